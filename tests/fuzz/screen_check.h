// What every screen-file reader must leave, whatever the file: the cursor
// on the screen, no control byte in a cell, blanks with nothing but their
// background. A fuzz target traps on anything else.
#pragma once

#include "terminal/screen.h"

inline void check_screen(const pexhost::Screen& screen) {
  if (screen.column < 1 || screen.column > pexhost::kColumns || screen.row < 1 || screen.row > pexhost::kRows) {
    __builtin_trap();
  }
  for (const auto& row : screen.cells) {
    for (const pexhost::Cell& c : row) {
      if (c.ch < 0x20 || (c.ch == ' ' && (c.attr & 0x8F) != pexhost::kDefaultAttr)) __builtin_trap();
    }
  }
}
