#include "terminal/avatar_reader.h"

#include <algorithm>
#include <cstdint>

#include "terminal/attribute.h"

namespace pexhost {

namespace {

// The data being drawn, from a code's first byte at `at`.
struct Code {
  const std::string& data;
  size_t at;
  Screen& s;
  uint8_t byte(size_t k) const { return static_cast<uint8_t>(data[at + k]); }
  // Parameters other than ^Y's are 7-bit: the high bit is reset on receipt.
  uint8_t param(size_t k) const { return static_cast<uint8_t>(byte(k) & 0x7F); }
  size_t left() const { return data.size() - at; }
};

void put_text(Screen& s, uint8_t c) {
  if (c >= 0x20 && c != 0x7F) s.put(c);
}

// Scrolls the area (1-based, inclusive) up or down by n lines; n of 0 or at
// least the area's height clears it.
void scroll_area(Screen& s, int n, int top, int left, int bottom, int right, bool up) {
  top = std::clamp(top, 1, kRows), bottom = std::clamp(bottom, 1, kRows);
  left = std::clamp(left, 1, kColumns), right = std::clamp(right, 1, kColumns);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  if (n <= 0 || n > height) n = height;
  for (int k = 0; k < height; ++k) {
    const int r = up ? top + k : bottom - k;
    const int from = up ? r + n : r - n;
    for (int c = left; c <= right; ++c)
      s.at(c, r) = from >= top && from <= bottom ? s.at(c, from) : make_cell(' ', s.attr);
  }
}

// One handler per ^V code. Each returns the bytes the code takes, or 0
// when the data ends inside it.
using Handler = size_t (*)(const Code&);

size_t set_attr(const Code& c) {  // ^V^A a
  if (c.left() < 3) return 0;
  c.s.attr = c.param(2);
  return 3;
}
size_t blink_on(const Code& c) {  // ^V^B
  c.s.attr = static_cast<uint8_t>(c.s.attr | kBlinkBit);
  return 2;
}
size_t step(const Code& c, int dc, int dr) {  // one step; nothing at an edge
  c.s.move_to(c.s.column + dc, c.s.row + dr);
  return 2;
}
size_t up(const Code& c) { return step(c, 0, -1); }    // ^V^C
size_t down(const Code& c) { return step(c, 0, 1); }   // ^V^D
size_t left(const Code& c) { return step(c, -1, 0); }  // ^V^E
size_t right(const Code& c) { return step(c, 1, 0); }  // ^V^F
size_t clear_eol(const Code& c) {                      // ^V^G, in the current attribute
  c.s.erase_to_end_of_row();
  return 2;
}
size_t go_to(const Code& c) {  // ^V^H row col
  if (c.left() < 4) return 0;
  c.s.move_to(std::max<int>(1, c.param(3)), std::max<int>(1, c.param(2)));
  return 4;
}
size_t scroll(const Code& c) {  // ^V^J / ^V^K n top left bottom right
  if (c.left() < 7) return 0;
  scroll_area(c.s, c.param(2), c.param(3), c.param(4), c.param(5), c.param(6), c.byte(1) == 0x0A);
  return 7;
}
size_t fill(const Code& c) {  // ^V^L a L C / ^V^M a ch L C: L lines by C columns
  const bool clear = c.byte(1) == 0x0C;
  const size_t size = clear ? 5 : 6;
  if (c.left() < size) return 0;
  c.s.attr = c.param(2);
  const uint8_t ch = clear ? ' ' : c.byte(3);
  const int lines = c.param(size - 2), cols = c.param(size - 1);
  for (int r = c.s.row; r < c.s.row + lines && r <= kRows; ++r) {
    for (int col = c.s.column; col < c.s.column + cols && col <= kColumns; ++col) {
      c.s.at(col, r) = make_cell(ch >= 0x20 && ch != 0x7F ? ch : ' ', c.s.attr);
    }
  }
  return size;
}
size_t repeat_pattern(const Code& c) {  // ^V^Y n pattern k: the pattern, k times, as text
  if (c.left() < 3) return 0;
  const size_t n = c.param(2);
  if (c.left() < 4 + n) return 0;
  for (int k = 0; k < c.byte(3 + n); ++k) {
    for (size_t j = 0; j < n; ++j) put_text(c.s, c.byte(3 + j));
  }
  return 4 + n;
}

// The ^V codes by their second byte; nullptr: not one this reader knows.
constexpr Handler kCodes[0x1A] = {
    nullptr, set_attr, blink_on, up,      down,    left,    right,   clear_eol,      go_to,
    nullptr, scroll,   scroll,   fill,    fill,    nullptr, nullptr, nullptr,        nullptr,
    nullptr, nullptr,  nullptr,  nullptr, nullptr, nullptr, nullptr, repeat_pattern,
};

// One code or byte at `at`: the bytes it takes, or 0 to stop drawing (the
// end of the art, a code cut short or unknown, an ESC).
size_t draw_one(const std::string& data, size_t at, Screen& s) {
  const Code c{data, at, s};
  switch (const uint8_t b = c.byte(0)) {
    case 0x1A: return 0;  // end of the art; a SAUCE record may follow
    case 0x1B: return 0;  // ANSI inside AVATAR: a broken file, drawn up to here
    case 0x0C:            // ^L: clear, attribute 3, cursor home
      s.attr = 3;
      s.clear();
      return 1;
    case 0x19:  // ^Y c n: c, n times (both bytes 8-bit)
      if (c.left() < 3) return 0;
      for (int k = 0; k < c.byte(2); ++k) put_text(s, c.byte(1));
      return 3;
    case 0x16: {
      if (c.left() < 2) return 0;
      const uint8_t code = c.byte(1);
      const Handler h = code < std::size(kCodes) ? kCodes[code] : nullptr;
      return h ? h(c) : 0;
    }
    case '\r': s.carriage_return(); return 1;
    case '\n': s.line_feed(); return 1;
    case '\b': s.backspace(); return 1;
    case '\t': s.tab(); return 1;
    default: put_text(s, b); return 1;
  }
}

}  // namespace

void draw_avatar(const std::string& data, Screen& s, void (*every_chunk)()) {
  constexpr size_t kChunk = 64 * 1024;
  size_t next_check = kChunk;
  for (size_t i = 0; i < data.size();) {
    if (every_chunk && i >= next_check) {
      every_chunk();
      next_check += kChunk;
    }
    const size_t n = draw_one(data, i, s);
    if (n == 0) return;
    i += n;
  }
}

}  // namespace pexhost
