/*
 * Looks up a file name in one folder without regard to letter case. resolve_any_case tries the
 * path as given first and scans the folder only when that fails.
 */
#include "binding/find_file.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace pexhost {

std::string find_file_any_case(const std::string& dir, const std::string& file_name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return "";
  std::string found;
  while (const dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, file_name.c_str()) == 0) {
      found = e->d_name;
      // Without an exact match the scan runs on, and the last match in readdir order is kept.
      if (found == file_name) break;  // an exact match wins
    }
  }
  closedir(d);
  if (found.empty()) return "";
  return dir + (dir.empty() || dir.back() == '/' ? "" : "/") + found;
}

std::string resolve_any_case(const std::string& path) {
  struct stat st {};
  if (path.empty() || lstat(path.c_str(), &st) == 0) return path;
  const size_t slash = path.rfind('/');
  // For a/B.TXT, dir is a/ and base is B.TXT; folder names keep their case as given.
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return path;
  const std::string found = find_file_any_case(dir, base);
  return found.empty() ? path : found;
}

}  // namespace pexhost
