/*
 * Picks a screen file by trying extensions in the order the caller's emulation lists them, and
 * picks its reader by the extension alone, not the content.
 */
#include "terminal/screen_file.h"

#include <strings.h>

#include <cstring>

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

ScreenFileReader screen_file_reader(const std::string& path) {
  for (const ScreenFileKind& kind : kScreenFileKinds) {
    const size_t n = std::strlen(kind.extension);
    // The length test comes first, so the pointer cannot start before the path.
    if (path.size() >= n && strcasecmp(path.c_str() + path.size() - n, kind.extension) == 0) return kind.draw;
  }
  return draw_ansi;
}

}  // namespace pexhost
