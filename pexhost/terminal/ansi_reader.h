// The ANSI screen-file reader: CP437 text with ANSI escape sequences, drawn
// into the screen model as ANSI.SYS would.
#pragma once

#include <string>

#include "terminal/screen.h"

namespace pexhost {

// Draws CP437 text with ANSI escape sequences into `screen`. Stops at the
// 0x1A that ends the art (and so never shows a SAUCE record). Sequences it
// does not know are skipped; nothing in the data can make it fail.
// `every_chunk`, when given, is called after each 64 KiB drawn.
void draw_ansi(const std::string& data, Screen& screen, void (*every_chunk)() = nullptr);

}  // namespace pexhost
