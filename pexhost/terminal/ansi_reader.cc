/*
 * Plays ANSI art bytes onto a Screen through a three-state machine: plain text, just after ESC,
 * and inside a CSI sequence. Text is drawn at once, while a CSI sequence collects its numbers
 * until a final byte hands them to apply_csi, which moves, erases or passes colours on to
 * apply_sgr. The parser starts afresh with each draw_ansi call, so a sequence must be whole within
 * one string; colour, cursor and saved position live in the Screen and carry over.
 */
#include "terminal/ansi_reader.h"

#include <algorithm>

#include "terminal/attribute.h"

namespace pexhost {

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
    // The low three bits are the foreground and bits 4 to 6 the background; 7 swaps the two and
    // leaves bright and blink where they are: 0x1E becomes 0x69.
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

namespace {

// A text byte: printed, or the control it is.
void draw_text_byte(uint8_t b, Screen& s) {
  if (b == '\r') {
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
}

// A whole CSI sequence, ended by `final` with `n` parameters.
void apply_csi(uint8_t final, const int* params, int n, Screen& s) {
  // A missing or zero parameter counts as 1, so ESC[A goes up one row and ESC[;5H goes to row 1,
  // column 5.
  const int p1 = params[0] ? params[0] : 1;
  const int p2 = params[1] ? params[1] : 1;
  switch (final) {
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
    // The first call comes with the 65536th byte; shorter data makes none.
    if (every_chunk && i % kChunk == kChunk - 1) every_chunk();
    const auto b = static_cast<uint8_t>(data[i]);
    switch (state) {
      case State::kText:
        if (b == 0x1A) return;  // end of the art; a SAUCE record may follow
        if (b == 0x1B) {
          state = State::kEscape;
        } else {
          draw_text_byte(b, s);
        }
        break;
      case State::kEscape:
        if (b == '[') {
          state = State::kCsi;
          count = 0;
          have_digit = private_seq = false;
          // apply_csi reads the first two whatever the count, so nothing may remain from the
          // sequence before.
          std::fill(std::begin(params), std::end(params), 0);
        } else {
          state = State::kText;  // a two-byte escape we do not use
        }
        break;
      case State::kCsi:
        if (b >= '0' && b <= '9') {
          // The cap keeps a long run of digits from overflowing the int; numbers past the
          // sixteenth are skipped.
          if (count < kMaxParams) params[count] = std::min(params[count] * 10 + (b - '0'), 9999);
          have_digit = true;
        } else if (b == ';') {
          if (count < kMaxParams) ++count;
          have_digit = false;
        } else if (b == '?' || b == '=' || b == '<' || b == '>') {
          private_seq = true;
        } else if (b >= 0x40 && b <= 0x7E) {
          state = State::kText;
          // count holds the semicolons, so the last number adds one: "1;31" gives 2, "1;" gives 2
          // with a closing 0, and a bare ESC[m gives 0, which resets the colours.
          if (!private_seq) apply_csi(b, params, std::min(count + (have_digit || count > 0 ? 1 : 0), kMaxParams), s);
        } else if (b < 0x20 || b > 0x7E) {
          state = State::kText;  // a broken sequence: drop it, keep the text
          if (b >= 0x20 && b != 0x7F) s.put(b);
        }
        break;
    }
  }
}

}  // namespace pexhost
