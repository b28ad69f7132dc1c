#include "binding/find_file.h"

#include <dirent.h>
#include <strings.h>

namespace pexhost {

std::string find_file_any_case(const std::string& dir, const std::string& file_name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return "";
  std::string found;
  while (const dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, file_name.c_str()) == 0) {
      found = e->d_name;
      if (found == file_name) break;  // an exact match wins
    }
  }
  closedir(d);
  if (found.empty()) return "";
  return dir + (dir.empty() || dir.back() == '/' ? "" : "/") + found;
}

}  // namespace pexhost
