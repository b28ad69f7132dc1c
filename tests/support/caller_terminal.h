// The caller's end of a door's line: a real terminal emulator (libvterm)
// reading what arrives, through what the BBS does to the bytes on the way,
// and answering each cursor position request from where its cursor is, as
// a caller's terminal does. Reads may be limited to a slow line's rate.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "terminal/cp437.h"
#include "vterm_screen.h"

namespace testing_support {

class CallerTerminal {
 public:
  // `fd`: the caller's end (a pty's master, a socket). `relay`: what the
  // BBS does to the door's bytes on their way (none by default).
  CallerTerminal(int fd, pexhost::Charset charset, std::function<std::string(const std::string&)> relay = nullptr);
  // A terminal that ignores ESC[s/ESC[u; one that never answers.
  void ignore_save_restore();
  void never_answer() { answers_ = false; }
  // Reads for `ms` (at most a tenth of `bytes_per_second` every 100 ms when
  // it is not 0). False once the line is closed.
  bool take(int ms, int bytes_per_second = 0);
  // Reads what the line holds right now, without answering: how many bytes.
  size_t read_waiting();
  // Reads until the line closes, `ms` at most.
  void take_to_the_end(int ms, int bytes_per_second = 0);
  // The caller types `keys`.
  void send(const std::string& keys);
  // What the door sent, before the relay.
  const std::string& raw() const { return raw_; }
  const VtermScreen& screen() const { return vt_; }
  // Replays the door's bytes, through the relay, into a fresh terminal like
  // this one, and checks that at each flush of the trace it shows the
  // host's model. The number of flushes checked.
  size_t expect_every_flush(const std::vector<TraceEntry>& flushes) const;

 private:
  void feed(const std::string& bytes);
  int fd_;
  pexhost::Charset charset_;
  std::function<std::string(const std::string&)> relay_;
  bool answers_ = true;
  bool save_restore_ = true;
  VtermScreen vt_;
  std::string raw_;
  size_t fed_ = 0;
};

}  // namespace testing_support
