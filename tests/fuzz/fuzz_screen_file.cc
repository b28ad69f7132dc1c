// libFuzzer target: screen files drawn into the model. Only the reader: the
// encoder has its own random-drawing tests, and encoding every input (with
// its search over the order of runs) took nearly all of this target's time.
#include <cstddef>
#include <cstdint>
#include <string>

#include "terminal/screen_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  pexhost::Screen screen;
  pexhost::draw_ansi(pexhost::strip_sauce(file), screen);
  if (screen.column < 1 || screen.column > pexhost::kColumns || screen.row < 1 || screen.row > pexhost::kRows) {
    __builtin_trap();
  }
  for (const auto& row : screen.cells) {
    for (const pexhost::Cell& c : row) {
      // Blanks keep only their background; nothing below 0x20 is drawn.
      if (c.ch < 0x20 || (c.ch == ' ' && (c.attr & 0x8F) != pexhost::kDefaultAttr)) __builtin_trap();
    }
  }
  return 0;
}
