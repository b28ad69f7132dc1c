// Screen files: ANSI art (NAME.ANS) or plain text (NAME.ASC) drawn into the
// screen model as a BBS terminal would draw it.
#pragma once

#include <string>

#include "terminal/screen.h"

namespace pexhost {

// Finds NAME.ANS, then NAME.ASC, in `dir`, matching the name's case loosely.
// Returns the full path, or "" when there is none.
std::string find_screen_file(const std::string& dir, const std::string& name);

// Draws CP437 text with ANSI escape sequences into `screen`. Stops at the
// 0x1A that ends the art (and so never shows a SAUCE record). Sequences it
// does not know are skipped; nothing in the data can make it fail.
// `every_chunk`, when given, is called after each 64 KiB drawn.
void draw_ansi(const std::string& data, Screen& screen, void (*every_chunk)() = nullptr);

// Strips a SAUCE record (and its comment block) from the end, if present.
std::string strip_sauce(const std::string& data);

}  // namespace pexhost
