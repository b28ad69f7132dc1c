// The screen model: what the caller's 80x25 screen shows, cell by cell.
//
// Every service draws here first; the encoder then sends the caller only
// what changed. Columns and rows are 1-based, as ANSI terminals count.
// Wrapping is immediate, as on BBS terminals: a character in column 80 puts
// the cursor at column 1 of the next row, and past row 25 the screen scrolls.
#pragma once

#include <cstdint>
#include <string>

#include "terminal/attribute.h"

namespace pexhost {

constexpr int kColumns = 80;
constexpr int kRows = 25;

// A CP437 byte and a PC attribute (bits 0-3 foreground, 4-6 background,
// 7 blink). Blanks keep only their background: their foreground cannot be
// seen, so it is stored as the default.
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = kDefaultAttr;
  bool operator==(const Cell&) const = default;
};

bool is_blank(uint8_t ch);
Cell make_cell(uint8_t ch, uint8_t attr);

// What the host's in-text attribute codes switch to.
constexpr uint8_t kCode02Attr = 11;  // 0x02: light cyan
constexpr uint8_t kCode06Attr = 14;  // 0x06: yellow
constexpr uint8_t kCode11Attr = 12;  // 0x11: light red

struct Screen {
  Cell cells[kRows][kColumns];
  int column = 1;
  int row = 1;
  uint8_t attr = kDefaultAttr;
  // Counts of whole-screen events, so the encoder can send them as such.
  unsigned clears = 0;
  unsigned scrolls = 0;
  uint8_t clear_attr = kDefaultAttr;  // the attribute of the last clear
  // The spot ESC[s saved, for ESC[u (ANSI.SYS keeps it across clears).
  int saved_column = 1;
  int saved_row = 1;

  Cell& at(int col, int r) { return cells[r - 1][col - 1]; }
  const Cell& at(int col, int r) const { return cells[r - 1][col - 1]; }

  // Blanks the screen in the current background and homes the cursor.
  void clear();
  // Moves the cursor; positions off the screen are clamped to its edge.
  void move_to(int col, int r);
  // Draws one visible character at the cursor and advances it.
  void put(uint8_t ch);
  void carriage_return() { column = 1; }
  void line_feed();
  void tab();
  void backspace();
  // Blanks from the cursor to the end of its row.
  void erase_to_end_of_row();
  // Text as host_print gives it: CP437 with the host's attribute codes;
  // 0x0A is a new line, 0x0D a return to column 1, 0x09 a tab, 0x08 a
  // step back; other control bytes take no column and draw nothing.
  void print(const char* text);
};

// Readable dump: 25 rows of UTF-8 text, then a foreground layer (one hex
// digit per cell) and a background layer (0-7, plus 8 for blink).
std::string format_screen(const Screen& screen);

}  // namespace pexhost
