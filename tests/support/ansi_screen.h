// An ANSI.SYS terminal written for the tests from how ANSI.SYS behaves,
// sharing no code with the host: CUP (H, f), CUU/CUD/CUF/CUB, ED (any
// clears the whole screen in the current colour and homes), EL, SGR (0, 1,
// 5, 7, 30-37, 40-47), ESC[s/ESC[u (the cursor only), CR, LF, BS, and the
// wrap at once: a character in the last column moves the cursor to the
// next line, scrolling at the bottom. It reads the host's bytes into the
// host's cell form, `rows` rows (24 or 25) of 80 columns.
#pragma once

#include <string>

#include "terminal/cp437.h"
#include "terminal/screen.h"

namespace testing_support {

class AnsiScreen {
 public:
  explicit AnsiScreen(pexhost::Charset charset, int rows = pexhost::kRows);
  // A terminal that ignores ESC[s/ESC[u.
  void ignore_save_restore() { save_restore_ = false; }
  void feed(const std::string& bytes);
  // The screen, the rows below the terminal's blank.
  const pexhost::Screen& screen() const { return screen_; }
  int cursor_row() const { return row_; }
  int cursor_column() const { return col_; }
  uint8_t attr() const { return attr_; }
  // Times the screen scrolled.
  unsigned scrolls() const { return scrolls_; }

 private:
  void put(unsigned char ch);
  void line_feed();
  void csi(char final);
  pexhost::Charset charset_;
  int rows_;
  bool save_restore_ = true;
  pexhost::Screen screen_;
  int col_ = 1, row_ = 1;
  int saved_col_ = 1, saved_row_ = 1;
  uint8_t attr_ = 7;
  unsigned scrolls_ = 0;
  enum class State { kText, kEsc, kCsi } state_ = State::kText;
  std::string params_;
};

}  // namespace testing_support
