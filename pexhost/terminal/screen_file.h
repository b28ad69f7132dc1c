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

// Whether `path` names an AVATAR file (.AVT, any case).
bool is_avatar_file(const std::string& path);

}  // namespace pexhost
