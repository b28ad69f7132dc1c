// The AVATAR screen-file reader: AVT/0 and the AVT/0+ codes, drawn into the
// screen model as an AVATAR terminal would.
#pragma once

#include <string>

#include "terminal/screen.h"

namespace pexhost {

// Draws AVATAR art (AVT/0: ^L, ^Y, ^V^A..^V^H; AVT/0+: ^V^J, ^V^K scroll an
// area, ^V^L, ^V^M clear or fill one of L lines by C columns, ^V^Y repeats
// a pattern) into `screen`, up to the 0x1A that ends it. A broken file (an
// unknown code, one cut short, an ESC) is drawn up to the fault.
// `every_chunk`, when given, is called after each 64 KiB drawn.
void draw_avatar(const std::string& data, Screen& screen, void (*every_chunk)() = nullptr);

}  // namespace pexhost
