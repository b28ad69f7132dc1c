// A real terminal emulator (libvterm) reading what the host sent, with its
// screen read back into the host's own cell form for comparison.
#pragma once

#include <string>
#include <vector>

#include "terminal/cp437.h"
#include "terminal/screen.h"

#include <vterm.h>

namespace testing_support {

class VtermScreen {
 public:
  // `charset` is how the bytes were sent; CP437 is turned into UTF-8 first,
  // since libvterm reads 0x9B as a control in 8-bit mode.
  explicit VtermScreen(pexhost::Charset charset);
  // A terminal that ignores ESC[s and ESC[u, as libvterm 0.1.4 and pyte do
  // (by default they are done, as every BBS terminal does them).
  void ignore_save_restore() { save_restore_ = false; }
  ~VtermScreen();
  void feed(const std::string& bytes);
  pexhost::Screen screen() const;
  std::string dump() const { return pexhost::format_screen(screen()); }
  // The cursor, 1-based, as a cursor position report would give it.
  int cursor_row() const;
  int cursor_column() const;

 private:
  void write(const std::string& bytes);
  VTerm* vt_;
  pexhost::Charset charset_;
  VTermPos saved_{0, 0};
  bool save_restore_ = true;
  std::string held_;
};

// Bytes as CP437 text to UTF-8 (ASCII as it is), and UTF-8 back to CP437
// ('?' where CP437 has no such character), as the tests' readers need them.
std::string cp437_to_utf8(const std::string& bytes);
std::string utf8_to_cp437(const std::string& bytes);

// The CP437 bytes a screen shows on `row`, columns `from` to `to`.
std::string row_text(const pexhost::Screen& s, int row, int from = 1, int to = pexhost::kColumns);

// The screens a --trace file holds, with the output byte count at each.
struct TraceEntry {
  unsigned long long bytes;
  std::string dump;
};
std::vector<TraceEntry> read_trace(const std::string& path);

}  // namespace testing_support
