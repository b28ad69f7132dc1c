#include "terminal/screen_file.h"

#include <strings.h>

#include <algorithm>

#include "files/find_file.h"
#include "terminal/attribute.h"

namespace pexhost {

std::string find_screen_file(const std::string& dir, const std::string& name, Emulation emulation) {
  if (dir.empty() || name.empty()) return "";
  for (const char* ext : emulation_row(emulation).screen_files) {
    const std::string path = files::find_file_any_case(dir, name + ext);
    if (!path.empty()) return path;
  }
  return "";
}

bool is_avatar_file(const std::string& path) {
  return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".AVT") == 0;
}

std::string strip_sauce(const std::string& data) {
  constexpr size_t kSauceSize = 128;
  if (data.size() < kSauceSize || data.compare(data.size() - kSauceSize, 7, "SAUCE00") != 0) return data;
  size_t end = data.size() - kSauceSize;
  const unsigned comments = static_cast<unsigned char>(data[end + 104]);
  const size_t comment_size = 5 + 64 * static_cast<size_t>(comments);
  if (comments && end >= comment_size && data.compare(end - comment_size, 5, "COMNT") == 0) end -= comment_size;
  if (end > 0 && data[end - 1] == '\x1a') --end;
  return data.substr(0, end);
}

namespace {

constexpr int kMaxParams = 16;

void apply_sgr(const int* params, int count, Screen& s) {
  if (count == 0) {
    s.attr = kDefaultAttr;
    return;
  }
  for (int i = 0; i < count; ++i) {
    const int p = params[i];
    uint8_t a = s.attr;
    if (p == 0)
      a = kDefaultAttr;
    else if (p == 1)
      a |= kBrightBit;
    else if (p == 5 || p == 6)
      a |= kBlinkBit;
    else if (p == 7)
      a = static_cast<uint8_t>((a & 0x88) | ((a & 0x07) << 4) | ((a >> 4) & 0x07));
    else if (p == 22)
      a &= static_cast<uint8_t>(~kBrightBit);
    else if (p == 25)
      a &= static_cast<uint8_t>(~kBlinkBit);
    else if (p >= 30 && p <= 37)
      a = static_cast<uint8_t>((a & 0xF8) | ansi_to_pc(p - 30));
    else if (p == 39)
      a = static_cast<uint8_t>((a & 0xF8) | 0x07);
    else if (p >= 40 && p <= 47)
      a = static_cast<uint8_t>((a & ~kBackgroundBits) | (ansi_to_pc(p - 40) << 4));
    else if (p == 49)
      a &= static_cast<uint8_t>(~kBackgroundBits);
    else if (p >= 90 && p <= 97)
      a = static_cast<uint8_t>((a & 0xF0) | kBrightBit | ansi_to_pc(p - 90));
    s.attr = a;
  }
}

}  // namespace

void draw_ansi(const std::string& data, Screen& s, void (*every_chunk)()) {
  constexpr size_t kChunk = 64 * 1024;
  enum class State { kText, kEscape, kCsi } state = State::kText;
  int params[kMaxParams] = {};
  int count = 0;
  bool have_digit = false;
  bool private_seq = false;

  for (size_t i = 0; i < data.size(); ++i) {
    if (every_chunk && i % kChunk == kChunk - 1) every_chunk();
    const auto b = static_cast<uint8_t>(data[i]);
    switch (state) {
      case State::kText:
        if (b == 0x1A) return;  // end of the art; a SAUCE record may follow
        if (b == 0x1B) {
          state = State::kEscape;
        } else if (b == '\r') {
          s.carriage_return();
        } else if (b == '\n') {
          s.line_feed();
        } else if (b == '\t') {
          s.tab();
        } else if (b == '\b') {
          s.backspace();
        } else if (b >= 0x20 && b != 0x7F) {
          s.put(b);
        }
        break;
      case State::kEscape:
        if (b == '[') {
          state = State::kCsi;
          count = 0;
          have_digit = private_seq = false;
          std::fill(std::begin(params), std::end(params), 0);
        } else {
          state = State::kText;  // a two-byte escape we do not use
        }
        break;
      case State::kCsi:
        if (b >= '0' && b <= '9') {
          if (count < kMaxParams) params[count] = std::min(params[count] * 10 + (b - '0'), 9999);
          have_digit = true;
        } else if (b == ';') {
          if (count < kMaxParams) ++count;
          have_digit = false;
        } else if (b == '?' || b == '=' || b == '<' || b == '>') {
          private_seq = true;
        } else if (b >= 0x40 && b <= 0x7E) {
          const int n = std::min(count + (have_digit || count > 0 ? 1 : 0), kMaxParams);
          const int p1 = params[0] ? params[0] : 1;
          const int p2 = params[1] ? params[1] : 1;
          state = State::kText;
          if (private_seq) break;
          switch (b) {
            case 'A': s.move_to(s.column, s.row - p1); break;
            case 'B': s.move_to(s.column, s.row + p1); break;
            case 'C': s.move_to(s.column + p1, s.row); break;
            case 'D': s.move_to(s.column - p1, s.row); break;
            case 'H':
            case 'f': s.move_to(p2, p1); break;
            case 'J': s.clear(); break;  // as ANSI.SYS: any ED clears all and homes
            case 'K': s.erase_to_end_of_row(); break;
            case 'm': apply_sgr(params, n, s); break;
            case 's':
              s.saved_column = s.column;
              s.saved_row = s.row;
              break;
            case 'u': s.move_to(s.saved_column, s.saved_row); break;
            default: break;  // modes, reports, keyboard remaps: not for the screen
          }
        } else if (b < 0x20 || b > 0x7E) {
          state = State::kText;  // a broken sequence: drop it, keep the text
          if (b >= 0x20 && b != 0x7F) s.put(b);
        }
        break;
    }
  }
}

void draw_avatar(const std::string& data, Screen& s, void (*every_chunk)()) {
  constexpr size_t kChunk = 64 * 1024;
  size_t next_check = kChunk;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
  // Parameters other than ^Y's are 7-bit: the high bit is reset on receipt.
  auto param = [&](size_t i) { return static_cast<uint8_t>(byte(i) & 0x7F); };
  // Scrolls the area (1-based, inclusive) up or down by n lines; n of 0 or
  // at least the area's height clears it.
  auto scroll_area = [&](int n, int top, int left, int bottom, int right, bool up) {
    top = std::clamp(top, 1, kRows), bottom = std::clamp(bottom, 1, kRows);
    left = std::clamp(left, 1, kColumns), right = std::clamp(right, 1, kColumns);
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1;
    if (n <= 0 || n > height) n = height;
    for (int k = 0; k < height; ++k) {
      const int r = up ? top + k : bottom - k;
      const int from = up ? r + n : r - n;
      for (int c = left; c <= right; ++c) {
        s.at(c, r) = from >= top && from <= bottom ? s.at(c, from) : make_cell(' ', s.attr);
      }
    }
  };
  size_t i = 0;
  while (i < data.size()) {
    if (every_chunk && i >= next_check) {
      every_chunk();
      next_check += kChunk;
    }
    const uint8_t b = byte(i);
    const size_t left = data.size() - i;
    if (b == 0x1A) return;  // end of the art; a SAUCE record may follow
    if (b == 0x0C) {        // ^L: clear, attribute 3, cursor home
      s.attr = 3;
      s.clear();
      i += 1;
    } else if (b == 0x19) {  // ^Y c n: c, n times (both bytes 8-bit)
      if (left < 3) return;
      const uint8_t c = byte(i + 1);
      for (int k = 0; k < byte(i + 2); ++k) {
        if (c >= 0x20 && c != 0x7F) s.put(c);
      }
      i += 3;
    } else if (b == 0x16) {
      if (left < 2) return;
      const uint8_t code = byte(i + 1);
      if (code == 0x01) {  // ^V^A a
        if (left < 3) return;
        s.attr = param(i + 2);
        i += 3;
      } else if (code == 0x02) {  // ^V^B: blink on
        s.attr = static_cast<uint8_t>(s.attr | kBlinkBit);
        i += 2;
      } else if (code >= 0x03 && code <= 0x06) {  // one step; nothing at an edge
        s.move_to(s.column + (code == 0x05   ? -1
                              : code == 0x06 ? 1
                                             : 0),
                  s.row + (code == 0x03   ? -1
                           : code == 0x04 ? 1
                                          : 0));
        i += 2;
      } else if (code == 0x07) {  // ^V^G: clear to the end of the row, current attribute
        s.erase_to_end_of_row();
        i += 2;
      } else if (code == 0x08) {  // ^V^H row col
        if (left < 4) return;
        s.move_to(std::max<int>(1, param(i + 3)), std::max<int>(1, param(i + 2)));
        i += 4;
      } else if (code == 0x0A || code == 0x0B) {  // ^V^J / ^V^K n top left bottom right
        if (left < 7) return;
        scroll_area(param(i + 2), param(i + 3), param(i + 4), param(i + 5), param(i + 6), code == 0x0A);
        i += 7;
      } else if (code == 0x0C || code == 0x0D) {  // ^V^L a L C / ^V^M a ch L C: L lines by C columns
        const size_t size = code == 0x0C ? 5 : 6;
        if (left < size) return;
        s.attr = param(i + 2);
        const uint8_t ch = code == 0x0C ? ' ' : byte(i + 3);
        const int lines = param(i + size - 2), cols = param(i + size - 1);
        for (int r = s.row; r < s.row + lines && r <= kRows; ++r) {
          for (int c = s.column; c < s.column + cols && c <= kColumns; ++c) {
            s.at(c, r) = make_cell(ch >= 0x20 && ch != 0x7F ? ch : ' ', s.attr);
          }
        }
        i += size;
      } else if (code == 0x19) {  // ^V^Y n pattern k: the pattern, k times, as text
        if (left < 3) return;
        const size_t n = param(i + 2);
        if (left < 4 + n) return;
        const std::string pattern = data.substr(i + 3, n);
        for (int k = 0; k < byte(i + 3 + n); ++k) {
          for (const char ch : pattern) {
            const auto c = static_cast<uint8_t>(ch);
            if (c >= 0x20 && c != 0x7F) s.put(c);
          }
        }
        i += 4 + n;
      } else {
        return;  // a code this reader does not know: drawn up to here
      }
    } else if (b == '\r') {
      s.carriage_return();
      i += 1;
    } else if (b == '\n') {
      s.line_feed();
      i += 1;
    } else if (b == '\b') {
      s.backspace();
      i += 1;
    } else if (b == '\t') {
      s.tab();
      i += 1;
    } else if (b == 0x1B) {
      return;  // ANSI inside AVATAR: a broken file, drawn up to here
    } else {
      if (b >= 0x20 && b != 0x7F) s.put(b);
      i += 1;
    }
  }
}

}  // namespace pexhost
