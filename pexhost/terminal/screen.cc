/*
 * Keeps a grid of cells and a cursor current as text is drawn, and dumps the grid as text. print()
 * splits a string into attribute changes, cursor steps and characters; the characters go through
 * put(), which at the right edge calls line_feed(), which scrolls at the bottom. Cells are written
 * through make_cell(), so a space and 0xFF on the same background compare equal.
 */
#include "terminal/screen.h"

#include <algorithm>

#include "terminal/cp437.h"

namespace pexhost {

bool is_blank(uint8_t ch) { return ch == ' ' || ch == 0xFF; }

Cell make_cell(uint8_t ch, uint8_t attr) {
  if (is_blank(ch)) return Cell{' ', static_cast<uint8_t>((attr & kBackgroundBits) | kDefaultAttr)};
  return Cell{ch, attr};
}

void Screen::clear() {
  const Cell blank = make_cell(' ', attr);
  for (auto& r : cells) std::fill(std::begin(r), std::end(r), blank);
  column = row = 1;
  clear_attr = attr;
  // Counted even if no cell changed, so that comparing counts still shows the clear.
  ++clears;
}

void Screen::move_to(int col, int r) {
  column = std::clamp(col, 1, kColumns);
  row = std::clamp(r, 1, kRows);
}

void Screen::line_feed() {
  if (row < kRows) {
    ++row;
    return;
  }
  Cell* flat = &cells[0][0];
  // Source and target overlap, which std::move allows because the target starts first; the cursor
  // stays on row 25, in its column.
  std::move(flat + kColumns, flat + kRows * kColumns, flat);
  std::fill(std::begin(cells[kRows - 1]), std::end(cells[kRows - 1]), make_cell(' ', attr));
  ++scrolls;
}

void Screen::put(uint8_t ch) {
  at(column, row) = make_cell(ch, attr);
  if (column < kColumns) {
    ++column;
  } else {
    column = 1;
    line_feed();
  }
}

// Column 8 goes to 9 and column 9 to 17; from 73 the sum is 81, held at 80.
void Screen::tab() { column = std::min(kColumns, (column - 1) / 8 * 8 + 9); }

void Screen::backspace() {
  if (column > 1) --column;
}

void Screen::erase_to_end_of_row() {
  for (int c = column; c <= kColumns; ++c) at(c, row) = make_cell(' ', attr);
}

void Screen::print(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    switch (*p) {
      case 0x02: attr = kCode02Attr; break;
      case 0x06: attr = kCode06Attr; break;
      case 0x11: attr = kCode11Attr; break;
      case 0x0A:
        carriage_return();
        line_feed();
        break;
      case 0x0D: carriage_return(); break;
      case 0x09: tab(); break;
      case 0x08: backspace(); break;
      default:
        if (*p >= 0x20 && *p != 0x7F) put(*p);
        break;
    }
  }
}

std::string format_screen(const Screen& screen) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "text:\n";
  for (const auto& r : screen.cells) {
    for (const Cell& c : r) append_utf8(cp437_to_unicode(c.ch), out);
    out += '\n';
  }
  out += "fg:\n";
  for (const auto& r : screen.cells) {
    for (const Cell& c : r) out += kHex[c.attr & 0x0F];
    out += '\n';
  }
  out += "bg:\n";
  for (const auto& r : screen.cells) {
    // Blink goes in as bit 3: background 1, blinking, prints as 9.
    for (const Cell& c : r) out += kHex[attr_bg(c.attr) | (attr_blink(c.attr) ? 8 : 0)];
    out += '\n';
  }
  return out;
}

}  // namespace pexhost
