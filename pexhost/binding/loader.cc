/*
 * Takes a plug-in from a name to a finished call: the name is matched to a .pex file in a folder,
 * the shared object is loaded and its three symbols are looked up, and its entry is called after
 * the host's tables are copied into its own. call_plugin relies on the pointers load_plugin fills
 * in and does not check them, so it may follow only a load that returned true.
 */
#include "binding/loader.h"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "connection/session_end.h"
#include "files/find_file.h"
#include "files/text_escape.h"

namespace pexhost {

// Cuts a .pex ending in any letter case: "QUIVAR.PEX" gives "QUIVAR", but a bare ".pex" has only
// four characters and stays whole.
std::string plugin_name(const std::string& given) {
  const size_t n = given.size();
  if (n > 4 && given[n - 4] == '.' && std::tolower(static_cast<unsigned char>(given[n - 3])) == 'p' &&
      std::tolower(static_cast<unsigned char>(given[n - 2])) == 'e' &&
      std::tolower(static_cast<unsigned char>(given[n - 1])) == 'x') {
    return given.substr(0, n - 4);
  }
  return given;
}

std::string find_plugin(const std::string& dir, const std::string& given) {
  const std::string name = plugin_name(given);
  // A slash could lead out of `dir`, so a name holding one is refused before the search.
  if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos) return "";
  return files::find_file_any_case(dir, name + ".pex");
}

namespace {

// The plug-ins in `dir`, by name, for a sysop who named one that is not
// there: "QUIVAR, VUVORO", or "none".
std::string plugins_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.empty() ? "." : dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      // A name that plugin_name leaves unchanged has no .pex ending and is passed over.
      if (n.size() > 4 && n[0] != '.' && plugin_name(n) != n) names.push_back(plugin_name(n));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string list;
  for (size_t i = 0; i < names.size() && i < 20; ++i) list += (i ? ", " : "") + files::escape_controls(names[i]);
  if (names.size() > 20) list += ", ...";
  return list.empty() ? "none" : list;
}

}  // namespace

bool load_plugin(const std::string& path, Plugin& plugin, std::string& error) {
  // RTLD_NOW makes an unresolved function fail the load here instead of in the middle of a call;
  // RTLD_LOCAL keeps the table names, the same in every plug-in, from binding across plug-ins.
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
    error = "no plug-in " + plugin_name(name) + ".pex in " + (dir.empty() ? "." : dir) +
            " (the plug-ins there: " + plugins_in(dir) + ")";
    return false;
  }
  return load_plugin(path, plugin, error);
}

void call_plugin(const Plugin& plugin, const std::string& name, const std::vector<std::string>& args,
                 void* const* functions, const intptr_t* data) {
  // Copied anew on each call, so entries a plug-in overwrote earlier are restored before its entry
  // runs.
  std::copy(functions, functions + pex::kFunctionSlots, plugin.functions);
  std::copy(data, data + pex::kDataEntries, plugin.data);
  std::vector<std::string> strings{name};
  strings.insert(strings.end(), args.begin(), args.end());
  // Pointers are taken only once `strings` is complete, since its growth would move the strings.
  // They last until this call returns.
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  // PluginExit ends the plug-in from any depth and counts as a normal return; other exceptions
  // pass to the caller.
  try {
    plugin.entry(static_cast<int>(strings.size()), argv.data());
  } catch (const PluginExit&) {
  }
}

}  // namespace pexhost
