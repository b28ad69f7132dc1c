// libFuzzer target: AVATAR screen files drawn into the model.
#include <cstddef>
#include <cstdint>
#include <string>

#include "terminal/screen_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  pexhost::Screen screen;
  pexhost::draw_avatar(pexhost::strip_sauce(file), screen);
  if (screen.column < 1 || screen.column > pexhost::kColumns || screen.row < 1 || screen.row > pexhost::kRows) {
    __builtin_trap();
  }
  for (const auto& row : screen.cells) {
    for (const pexhost::Cell& c : row) {
      if (c.ch < 0x20 || (c.ch == ' ' && (c.attr & 0x8F) != pexhost::kDefaultAttr)) __builtin_trap();
    }
  }
  return 0;
}
