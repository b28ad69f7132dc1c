/*
 * Finds a plug-in by name, loads it as a shared object and runs its entry. open_plugin fills a
 * Plugin with pointers into the loaded module; call_plugin needs it filled, writes the host's
 * tables through those pointers and then enters the module. A successful load is not closed here,
 * so the pointers stay valid.
 */
#include "binding/loader.h"

#include <dlfcn.h>

#include <algorithm>

#include "connection/session_end.h"
#include "files/find_file.h"

namespace pexhost {

std::string find_plugin(const std::string& dir, const std::string& name) {
  // A slash would let the name reach outside dir.
  if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos) return "";
  return files::find_file_any_case(dir, name + ".pex");
}

bool load_plugin(const std::string& path, Plugin& plugin, std::string& error) {
  // RTLD_NOW makes an unresolved function fail here, not in the middle of a call; RTLD_LOCAL keeps
  // the table names, the same in each plug-in, apart.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    error = "cannot load plug-in " + path + ": " + (why ? why : "not a shared object");
    return false;
  }
  auto* functions = static_cast<void**>(dlsym(handle, pex::kFunctionTableSymbol));
  auto* data = static_cast<intptr_t*>(dlsym(handle, pex::kDataTableSymbol));
  void* entry = dlsym(handle, pex::kEntrySymbol);
  if (!functions || !data || !entry) {
    const char* missing = !functions ? pex::kFunctionTableSymbol : !data ? pex::kDataTableSymbol : pex::kEntrySymbol;
    error = "plug-in " + path + " is not a PEX module: it has no " + missing;
    dlclose(handle);
    return false;
  }
  plugin.path = path;
  plugin.functions = functions;
  plugin.data = data;
  plugin.entry = reinterpret_cast<pex::EntryFn>(entry);
  return true;
}

bool open_plugin(const std::string& dir, const std::string& name, Plugin& plugin, std::string& error) {
  const std::string path = find_plugin(dir, name);
  if (path.empty()) {
    error = "no plug-in " + name + ".pex in " + (dir.empty() ? "." : dir);
    return false;
  }
  return load_plugin(path, plugin, error);
}

void call_plugin(const Plugin& plugin, const std::string& name, const std::vector<std::string>& args,
                 void* const* functions, const intptr_t* data) {
  // Copied afresh on each call, so whatever the plug-in wrote into its tables last time is
  // replaced.
  std::copy(functions, functions + pex::kFunctionSlots, plugin.functions);
  std::copy(data, data + pex::kDataEntries, plugin.data);
  std::vector<std::string> strings{name};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once strings is complete, since growth could move the text.
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  try {
    plugin.entry(static_cast<int>(strings.size()), argv.data());
  } catch (const PluginExit&) {
  }
}

}  // namespace pexhost
