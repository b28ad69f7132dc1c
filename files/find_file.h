// Finding a file whose name a sysop may have written in any letter case,
// by one rule for the host and trovset: the exact name first; else, of the
// names that differ from it only in letter case, the first in byte order
// (so every program on every node picks the same one, whatever order the
// folder lists them in). When more than one such name exists, `note` (if
// given) says which one is used, for the sysop.
#pragma once

#include <string>

namespace files {

// The path of the entry of `dir` named `file_name` in any case, by the rule
// above; "" when there is none. An empty `dir` is the current folder.
std::string find_file_any_case(const std::string& dir, const std::string& file_name, std::string* note = nullptr);

// The same in the open folder `dir_fd`: the entry's name, or "".
std::string find_name_any_case_at(int dir_fd, const std::string& file_name);

// `path` itself when something has that name; else the entry of its folder
// whose name differs only in letter case, by the rule above; else `path`
// unchanged (a file created then gets the name as given).
std::string resolve_any_case(const std::string& path, std::string* note = nullptr);

}  // namespace files
