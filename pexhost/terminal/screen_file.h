// Screen files: ANSI art (NAME.ANS), AVATAR art (NAME.AVT) or plain text
// (NAME.ASC), drawn into the screen model as a BBS terminal would draw it,
// so that any file serves any caller. This finds them; a reader per format
// draws them (ansi_reader.h, avatar_reader.h), after sauce.h takes off the
// record at the end.
#pragma once

#include <string>

#include "connection/emulation.h"
#include "terminal/ansi_reader.h"
#include "terminal/avatar_reader.h"
#include "terminal/sauce.h"

namespace pexhost {

// Finds NAME.ANS, NAME.AVT or NAME.ASC in `dir`, the name's case matched
// loosely, the caller's own kind first (AVATAR: .AVT, .ANS, .ASC; ANSI:
// .ANS, .AVT, .ASC; ASCII: .ASC, .ANS, .AVT). Returns the full path, or ""
// when there is none.
std::string find_screen_file(const std::string& dir, const std::string& name, Emulation emulation = Emulation::kAnsi);

// Each kind of screen file, by its extension (any case), and its reader.
struct ScreenFileKind {
  const char* extension;
  void (*draw)(const std::string& data, Screen& screen, void (*every_chunk)());
};
constexpr ScreenFileKind kScreenFileKinds[] = {
    {".ANS", draw_ansi},
    {".AVT", draw_avatar},
    {".ASC", draw_ansi},  // plain text: CR, LF and the characters, as ANSI art has them
};

// The reader for the screen file at `path`, by its extension; ANSI's for
// any other.
using ScreenFileReader = void (*)(const std::string& data, Screen& screen, void (*every_chunk)());
ScreenFileReader screen_file_reader(const std::string& path);

}  // namespace pexhost
