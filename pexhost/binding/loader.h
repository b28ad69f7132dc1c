// Loading a plug-in: a shared object NAME.pex with two tables and an entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "binding/host_services_host.h"

namespace pexhost {

struct Plugin {
  std::string path;
  void** functions = nullptr;
  intptr_t* data = nullptr;
  pex::EntryFn entry = nullptr;
};

// A plug-in's name as given, without a ".pex" (any case) it may end in.
std::string plugin_name(const std::string& given);

// NAME.pex in `dir`, the name's case matched loosely; "" when there is none.
// A name is a plain file name: no '/' and no leading '.'.
std::string find_plugin(const std::string& dir, const std::string& name);

// Loads the shared object at `path` and finds its tables and entry.
bool load_plugin(const std::string& path, Plugin& plugin, std::string& error);

// Finds NAME.pex in `dir` and loads it; on failure `error` names the file.
bool open_plugin(const std::string& dir, const std::string& name, Plugin& plugin, std::string& error);

// Fills the plug-in's tables from `functions` and `data`, then calls its
// entry with NAME and `args`. Returns when the entry returns or when the
// plug-in calls host_exit, from any depth. SessionEnd passes through.
void call_plugin(const Plugin& plugin, const std::string& name, const std::vector<std::string>& args,
                 void* const* functions, const intptr_t* data);

}  // namespace pexhost
