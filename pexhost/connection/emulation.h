// What the caller's terminal understands, as the BBS recorded it or the
// sysop said: one row per emulation, and everything that differs between
// emulations is a field of its row (as tmux keeps a terminal's abilities in
// one table). The drop-file readers, the options, the screen-file lookup and
// the encoders ask the row; a new emulation is a row and its encoder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace pexhost {

enum class Emulation { kAscii, kAnsi, kAvatar, kCount };

// The codes an emulation's encoder writes (each has its table in
// terminal/codes.h; make_encoder picks the encoder from it).
enum class Codes {
  kTeletype,  // printable text, CR, LF, BS: what a teletype shows
  kAnsi,      // ANSI.SYS's escape sequences
  kAvatar,    // AVT/0's control codes, never an ESC
};

struct EmulationRow {
  Emulation emulation;
  const char* name;               // the --emulation word
  int door32_codes[3];            // DOOR32.SYS line 10 values that name it (-1: none)
  const char* door_sys_words[2];  // DOOR.SYS line 20 words that name it (nullptr: none)
  int dorinfo_graphics;           // DORINFOx.DEF line 10 value that names it (-1: none)
  const char* screen_files[3];    // screen-file extensions, its own kind first
  Codes codes;
  bool escapes;       // ESC may be sent (so the charset probe may ask)
  bool save_restore;  // ESC[s / ESC[u save and restore the cursor
  bool repeat;        // ^Y c n repeats a byte
};

constexpr EmulationRow kEmulations[] = {
    {
        .emulation = Emulation::kAscii,
        .name = "ascii",
        .door32_codes = {0, -1, -1},
        .door_sys_words = {"NG", nullptr},
        .dorinfo_graphics = 0,
        .screen_files = {".ASC", ".ANS", ".AVT"},
        .codes = Codes::kTeletype,
        .escapes = false,
        .save_restore = false,
        .repeat = false,
    },
    {
        .emulation = Emulation::kAnsi,
        .name = "ansi",
        .door32_codes = {1, 3, 4},  // ANSI, RIP and Max Graphics ANSI
        .door_sys_words = {"GR", "RIP"},
        .dorinfo_graphics = 1,
        .screen_files = {".ANS", ".AVT", ".ASC"},
        .codes = Codes::kAnsi,
        .escapes = true,
        .save_restore = true,
        .repeat = false,
    },
    {
        .emulation = Emulation::kAvatar,
        .name = "avatar",
        .door32_codes = {2, -1, -1},
        .door_sys_words = {nullptr, nullptr},
        .dorinfo_graphics = -1,
        .screen_files = {".AVT", ".ANS", ".ASC"},
        .codes = Codes::kAvatar,
        .escapes = false,
        .save_restore = false,
        .repeat = true,
    },
};

// Every emulation has its row, at its own index: an emulation added
// without one does not compile.
constexpr bool rows_in_order() {
  for (size_t i = 0; i < std::size(kEmulations); ++i) {
    if (kEmulations[i].emulation != static_cast<Emulation>(i)) return false;
  }
  return std::size(kEmulations) == static_cast<size_t>(Emulation::kCount);
}
static_assert(rows_in_order(), "one row per emulation, in the enum's order");

constexpr const EmulationRow& emulation_row(Emulation e) { return kEmulations[static_cast<size_t>(e)]; }

// The emulation an --emulation word, a DOOR32.SYS line 10 value, a DOOR.SYS
// line 20 word (any case) or a DORINFOx.DEF line 10 value names, if any.
std::optional<Emulation> emulation_named(const std::string& word);
std::optional<Emulation> emulation_of_door32(long code);
std::optional<Emulation> emulation_of_door_sys(const std::string& word);
std::optional<Emulation> emulation_of_dorinfo(long graphics);
// "ascii, ansi, avatar", for messages.
std::string emulation_names();

}  // namespace pexhost
