#include "terminal/screen_file.h"

#include <strings.h>

#include "files/find_file.h"

namespace pexhost {

std::string find_screen_file(const std::string& dir, const std::string& name, Emulation emulation) {
  if (dir.empty() || name.empty()) return "";
  for (const char* ext : emulation_row(emulation).screen_files) {
    const std::string path = files::find_file_any_case(dir, name + ext);
    if (!path.empty()) return path;
  }
  return "";
}

bool is_avatar_file(const std::string& path) {
  return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".AVT") == 0;
}

}  // namespace pexhost
