/*
 * Recognises the counter plug-in and its file by name, whatever the case, and turns the newest
 * full-size record into text.
 */
#include "door/counter_record.h"

#include <strings.h>

namespace pexhost {

namespace {

constexpr size_t kRecordSize = 7;

bool is_counter_file(const std::string& path) {
  // Without a slash, npos + 1 wraps to 0 and the whole path is compared.
  return strcasecmp(path.substr(path.rfind('/') + 1).c_str(), kCounterFileName) == 0;
}

}  // namespace

bool counts_calls(const std::string& name) { return strcasecmp(name.c_str(), "VUVORO") == 0; }

std::string count_for_log(const std::vector<StoredFile>& stored) {
  for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
    if (!is_counter_file(it->path) || it->last_write.size() != kRecordSize) continue;
    std::string digits;
    for (const char c : it->last_write) {
      const auto b = static_cast<unsigned char>(c);
      // Bytes are values, not characters: 0 0 0 0 1 2 12 gives "000012?".
      digits += b <= 9 ? static_cast<char>('0' + b) : '?';
    }
    return digits;
  }
  return "";
}

}  // namespace pexhost
