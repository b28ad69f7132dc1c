// Finding a file whose name a sysop may have written in any letter case.
#pragma once

#include <string>

namespace pexhost {

// The path of the entry of `dir` named `file_name` in any case, an exact
// match first; "" when there is none. An empty `dir` is the current folder.
std::string find_file_any_case(const std::string& dir, const std::string& file_name);

}  // namespace pexhost
