/*
 * Keeps a text screen by interpreting a byte stream. feed() turns UTF-8 into CP437, then takes one
 * byte at a time through three states: plain text, after ESC, and inside a CSI sequence. State,
 * parameters, cursor and attribute live in the object, so a sequence may be split between calls.
 * Text goes through put() and finished sequences through csi(); both leave the cursor within
 * columns 1 to 80 and rows 1 to rows_, which the next cell write relies on.
 */
#include "ansi_screen.h"

#include <algorithm>
#include <vector>

#include "vterm_screen.h"

namespace testing_support {

namespace {

// ANSI colour n (0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta,
// 6 cyan, 7 white) as a PC colour (1 blue, 2 green, 4 red).
constexpr uint8_t kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::vector<int> numbers(const std::string& params) {
  // Starts with one zero, so the result is never empty: "" gives {0}, ";7" gives {0, 7}, and "?25"
  // gives {25} because '?' is skipped. The cap at 9999 keeps a long run of digits from overflowing
  // the int.
  std::vector<int> out{0};
  for (const char c : params) {
    if (c == ';') {
      out.push_back(0);
    } else if (c >= '0' && c <= '9') {
      out.back() = std::min(out.back() * 10 + (c - '0'), 9999);
    }
  }
  return out;
}

}  // namespace

AnsiScreen::AnsiScreen(pexhost::Charset charset, int rows) : charset_(charset), rows_(rows) {
  for (auto& r : screen_.cells) std::fill(std::begin(r), std::end(r), pexhost::make_cell(' ', 7));
}

void AnsiScreen::line_feed() {
  if (row_ < rows_) {
    ++row_;
    return;
  }
  ++scrolls_;
  for (int r = 1; r < rows_; ++r) {
    for (int c = 1; c <= pexhost::kColumns; ++c) screen_.at(c, r) = screen_.at(c, r + 1);
  }
  for (int c = 1; c <= pexhost::kColumns; ++c) screen_.at(c, rows_) = pexhost::make_cell(' ', attr_);
}

void AnsiScreen::put(unsigned char ch) {
  screen_.at(col_, row_) = pexhost::make_cell(ch, attr_);
  if (++col_ > pexhost::kColumns) {  // the wrap at once
    col_ = 1;
    line_feed();
  }
}

void AnsiScreen::csi(char final) {
  const std::vector<int> n = numbers(params_);
  // A missing parameter and an explicit 0 both count as 1, so ESC[;10H goes to row 1, column 10.
  const int p1 = n[0] ? n[0] : 1;
  const int p2 = n.size() > 1 && n[1] ? n[1] : 1;
  auto clamp = [&] {
    col_ = std::clamp(col_, 1, pexhost::kColumns);
    row_ = std::clamp(row_, 1, rows_);
  };
  switch (final) {
    case 'A': row_ -= p1; break;
    case 'B': row_ += p1; break;
    case 'C': col_ += p1; break;
    case 'D': col_ -= p1; break;
    case 'H':
    case 'f':
      row_ = p1;
      col_ = p2;
      break;
    case 'J':
      for (int r = 1; r <= rows_; ++r) {
        for (int c = 1; c <= pexhost::kColumns; ++c) screen_.at(c, r) = pexhost::make_cell(' ', attr_);
      }
      col_ = row_ = 1;
      break;
    case 'K':
      for (int c = col_; c <= pexhost::kColumns; ++c) screen_.at(c, row_) = pexhost::make_cell(' ', attr_);
      break;
    case 'm':
      for (const int v : n) {
        if (v == 0) attr_ = 7;
        if (v == 1) attr_ |= 0x08;
        if (v == 5) attr_ |= 0x80;
        // Swaps the two three-bit colours and leaves bits 0x88 in place: 0x1E becomes 0x69.
        if (v == 7) attr_ = static_cast<uint8_t>((attr_ & 0x88) | ((attr_ & 7) << 4) | ((attr_ >> 4) & 7));
        if (v >= 30 && v <= 37) attr_ = static_cast<uint8_t>((attr_ & ~7) | kPcOfAnsi[v - 30]);
        if (v >= 40 && v <= 47) attr_ = static_cast<uint8_t>((attr_ & ~0x70) | (kPcOfAnsi[v - 40] << 4));
      }
      break;
    case 's':
      if (save_restore_) saved_col_ = col_, saved_row_ = row_;
      break;
    case 'u':
      if (save_restore_) col_ = saved_col_, row_ = saved_row_;
      break;
    default: break;  // reports, modes: nothing on the screen
  }
  // Moves are computed freely and limited here: from row 3, ESC[99A gives -96, which becomes 1.
  clamp();
}

void AnsiScreen::feed(const std::string& bytes) {
  // The host ends every flush after a whole character.
  const std::string data = charset_ == pexhost::Charset::kUtf8 ? utf8_to_cp437(bytes) : bytes;
  for (const char ch : data) {
    const auto b = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::kText:
        if (b == 0x1B) {
          state_ = State::kEsc;
        } else if (b == '\r') {
          col_ = 1;
        } else if (b == '\n') {
          line_feed();
        } else if (b == '\b') {
          col_ = std::max(1, col_ - 1);
        } else if (b >= 0x20) {
          put(b);
        }
        break;
      case State::kEsc:
        // Any byte but '[' after ESC is swallowed, and text resumes.
        state_ = b == '[' ? State::kCsi : State::kText;
        params_.clear();
        break;
      case State::kCsi:
        if ((b >= '0' && b <= '9') || b == ';' || b == '?') {
          params_ += static_cast<char>(b);
        } else {
          state_ = State::kText;
          csi(static_cast<char>(b));
        }
        break;
    }
  }
}

}  // namespace testing_support
