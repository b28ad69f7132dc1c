// Finding a file whose name a sysop may have written in any letter case.
#pragma once

#include <string>

namespace pexhost {

// The path of the entry of `dir` named `file_name` in any case, an exact
// match first; "" when there is none. An empty `dir` is the current folder.
std::string find_file_any_case(const std::string& dir, const std::string& file_name);

// `path` itself when something has that name; else the entry of its folder
// whose name differs only in letter case, as DOS would find it; else `path`
// unchanged (a file created then gets the name as given).
std::string resolve_any_case(const std::string& path);

}  // namespace pexhost
