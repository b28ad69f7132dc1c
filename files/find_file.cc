/*
 * Looks a name up by reading its whole folder and comparing entries without regard to letter case.
 * Both lookups gather the matches in one sorted list and pick from it, differing in how they open
 * the folder. Resolving a path searches for its last part only; the folders before it are used as
 * written.
 */
#include "files/find_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace files {

namespace {

// Takes over `d` and closes it. A null `d` gives an empty list, so a folder that cannot be opened
// looks like one without a match.
std::vector<std::string> names_any_case(DIR* d, const std::string& file_name) {
  std::vector<std::string> names;
  if (!d) return names;
  while (const dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, file_name.c_str()) == 0) names.push_back(e->d_name);
  }
  closedir(d);
  // Callers take the front: of "readme" and "README", the latter, as capitals sort first.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> names_any_case(const std::string& dir, const std::string& file_name) {
  return names_any_case(opendir(dir.empty() ? "." : dir.c_str()), file_name);
}

std::string join(const std::string& dir, const std::string& name) {
  return dir + (dir.empty() || dir.back() == '/' ? "" : "/") + name;
}

}  // namespace

std::string find_file_any_case(const std::string& dir, const std::string& file_name, std::string* note) {
  const std::vector<std::string> names = names_any_case(dir, file_name);
  if (names.empty()) return "";
  const bool exact = std::find(names.begin(), names.end(), file_name) != names.end();
  const std::string& chosen = exact ? file_name : names.front();
  if (note && names.size() > 1) {
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    *note = "several files in " + (dir.empty() ? std::string(".") : dir) + " are named " + file_name +
            " in some letter case (" + list + "); using " + chosen;
  }
  return join(dir, chosen);
}

std::string find_name_any_case_at(int dir_fd, const std::string& file_name) {
  // A new descriptor, since closedir() closes it; `dir_fd` stays open with its read position
  // unmoved.
  const int own = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = own >= 0 ? fdopendir(own) : nullptr;
  if (!d && own >= 0) close(own);
  const std::vector<std::string> names = names_any_case(d, file_name);
  if (names.empty()) return "";
  return std::find(names.begin(), names.end(), file_name) != names.end() ? file_name : names.front();
}

std::string resolve_any_case(const std::string& path, std::string* note) {
  const size_t slash = path.rfind('/');
  // The slash stays, so "/x" searches "/" and not the current folder.
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") return path;
  const std::string found = find_file_any_case(dir, base, note);
  return found.empty() ? path : found;
}

}  // namespace files
