// What every encoder does: turn the screen model's changes into bytes for
// one kind of caller's terminal (ANSI, plain text), keeping what that
// terminal shows across flushes.
#pragma once

#include <string>

#include "terminal/cp437.h"
#include "terminal/screen.h"

namespace pexhost {

class ScreenEncoder {
 public:
  virtual ~ScreenEncoder() = default;
  // Appends the bytes that bring the terminal to what `screen` shows (or as
  // near as this terminal can come).
  virtual void update(const Screen& screen, std::string& out) = 0;
  // Appends the bytes that leave the terminal tidy at the end of a session.
  virtual void finish(std::string& out) = 0;
  // Whether output is held back for now (and pauses need not be waited
  // out): a teletype gets the screen only once it is built.
  virtual bool holding() const { return false; }
  // The plug-in waits for a key: the caller is to see the screen now.
  virtual void key_wait() {}
  // The caller's charset, once known.
  virtual void set_charset(Charset charset) = 0;
  // What the caller's terminal was found to do: ESC[s/ESC[u restore the
  // cursor; a bare LF arrives as one. Told again when a late answer says
  // more; what the sysop ruled out stays out.
  virtual void set_terminal(bool /*save_restore*/, bool /*bare_lf*/) {}
  // What was sent shows wrong on the terminal (its charset was found late):
  // the next update draws the whole screen anew.
  virtual void redraw() {}
  // Where the terminal's cursor is now (1-based), if this encoder knows.
  virtual bool cursor(int& /*row*/, int& /*col*/) const { return false; }
};

}  // namespace pexhost
