// Screen files: ANSI art (NAME.ANS), AVATAR art (NAME.AVT) or plain text
// (NAME.ASC), drawn into the screen model as a BBS terminal would draw it,
// so that any file serves any caller.
#pragma once

#include <string>

#include "connection/emulation.h"
#include "terminal/screen.h"

namespace pexhost {

// Finds NAME.ANS, NAME.AVT or NAME.ASC in `dir`, the name's case matched
// loosely, the caller's own kind first (AVATAR: .AVT, .ANS, .ASC; ANSI:
// .ANS, .AVT, .ASC; ASCII: .ASC, .ANS, .AVT). Returns the full path, or ""
// when there is none.
std::string find_screen_file(const std::string& dir, const std::string& name, Emulation emulation = Emulation::kAnsi);

// Whether `path` names an AVATAR file (.AVT, any case).
bool is_avatar_file(const std::string& path);

// Draws AVATAR art (AVT/0: ^L, ^Y, ^V^A..^V^H; AVT/0+: ^V^J, ^V^K scroll an
// area, ^V^L, ^V^M clear or fill one of L lines by C columns, ^V^Y repeats
// a pattern) into `screen`, up to the 0x1A that ends it. A broken file (an
// unknown code, one cut short, an ESC) is drawn up to the fault.
void draw_avatar(const std::string& data, Screen& screen, void (*every_chunk)() = nullptr);

// Draws CP437 text with ANSI escape sequences into `screen`. Stops at the
// 0x1A that ends the art (and so never shows a SAUCE record). Sequences it
// does not know are skipped; nothing in the data can make it fail.
// `every_chunk`, when given, is called after each 64 KiB drawn.
void draw_ansi(const std::string& data, Screen& screen, void (*every_chunk)() = nullptr);

// Strips a SAUCE record (and its comment block) from the end, if present.
std::string strip_sauce(const std::string& data);

}  // namespace pexhost
