// The plain-text encoder, for ASCII callers: their terminal understands
// printable characters, CR, LF and BS, and nothing else (no escape
// sequences, no colour, no cursor addressing).
//
// Such a terminal cannot move the cursor up, so nothing goes out until the
// plug-in first waits for a key. Then the screen is sent as it stands, top
// row down, as plain lines without their trailing blanks, down to the last
// row drawn (or the cursor's, if lower); the terminal's cursor stays on that
// row. After that, changes on that row or below are sent (CR, BS, LF and
// reprinting), so an animation on the cursor's row and a notice below it
// show; a change above it cannot be shown and is dropped. Column 80 is
// never printed (terminals disagree on the wrap there). A clear of the
// model starts a fresh page below.
#pragma once

#include <string>

#include "terminal/cp437.h"
#include "terminal/screen_encoder.h"

namespace pexhost {

class TeletypeEncoder : public ScreenEncoder {
 public:
  explicit TeletypeEncoder(Charset charset) : charset_(charset) {}
  void update(const Screen& screen, std::string& out) override;
  void finish(std::string& out) override;
  void set_charset(Charset charset) override { charset_ = charset; }
  bool holding() const override { return !started_; }
  void key_wait() override { started_ = true; }

 private:
  static constexpr int kLastColumn = kColumns - 1;
  void send_page(const Screen& screen, std::string& out);
  // Brings the terminal's row `row_` to the model's, from column 1 on.
  void send_row_changes(const Screen& screen, std::string& out);
  void go_down(int rows, std::string& out);
  void put(unsigned char ch, std::string& out);

  Charset charset_;
  bool started_ = false;
  bool page_sent_ = false;
  unsigned clears_seen_ = 0;
  int row_ = 1;  // the model's row the terminal's cursor is on
  int col_ = 1;
  // What the terminal shows on rows row_ and below, as the model's rows.
  std::string shown_[kRows];
};

}  // namespace pexhost
