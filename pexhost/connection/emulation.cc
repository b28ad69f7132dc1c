/*
 * Each lookup scans kEmulations in order and returns the first matching row's emulation, or
 * nullopt, so a value listed twice would name the earlier row.
 */
#include "connection/emulation.h"

#include <strings.h>

namespace pexhost {

std::optional<Emulation> emulation_named(const std::string& word) {
  for (const EmulationRow& row : kEmulations) {
    if (word == row.name) return row.emulation;
  }
  return std::nullopt;
}

std::optional<Emulation> emulation_of_door32(long code) {
  for (const EmulationRow& row : kEmulations) {
    for (const int c : row.door32_codes) {
      // -1 fills unused slots, so it must never match: 3 gives kAnsi, -1 gives nothing.
      if (c >= 0 && c == code) return row.emulation;
    }
  }
  return std::nullopt;
}

std::optional<Emulation> emulation_of_door_sys(const std::string& word) {
  for (const EmulationRow& row : kEmulations) {
    for (const char* w : row.door_sys_words) {
      // Unused slots are null, which strcasecmp must not be given.
      if (w && strcasecmp(w, word.c_str()) == 0) return row.emulation;
    }
  }
  return std::nullopt;
}

std::optional<Emulation> emulation_of_dorinfo(long graphics) {
  for (const EmulationRow& row : kEmulations) {
    // Without the first test, -1 would name kAvatar.
    if (row.dorinfo_graphics >= 0 && row.dorinfo_graphics == graphics) return row.emulation;
  }
  return std::nullopt;
}

std::string emulation_names() {
  std::string names;
  for (const EmulationRow& row : kEmulations) names += (names.empty() ? "" : ", ") + std::string(row.name);
  return names;
}

}  // namespace pexhost
