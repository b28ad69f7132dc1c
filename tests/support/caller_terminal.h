// The caller's end of a door's line: a real terminal emulator (libvterm)
// reading what arrives, through what the BBS does to the bytes on the way,
// and answering each cursor position request from where its cursor is, as
// a caller's terminal does. Reads may be limited to a slow line's rate.
#pragma once

#include <functional>
#include <string>
#include <utility>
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
  // One that answers every request with `answer` (ESC [ ... R), wherever
  // its cursor is: a broken or made-up terminal.
  void always_answer(const std::string& answer) { fixed_answer_ = answer; }
  // Reads for `ms` (at most a tenth of `bytes_per_second` every 100 ms when
  // it is not 0). False once the line is closed.
  bool take(int ms, int bytes_per_second = 0);
  // A modem line or a far one in between, from here on: `bytes_per_second`
  // each way (0: as fast as the pty), the bytes taken a few at a time as
  // the rate allows, and each direction held `delay_ms` more. Answers and
  // keys go back the same way.
  void set_line(int bytes_per_second, int delay_ms);
  // Runs that line and the terminal for `ms`; false once the line is
  // closed and nothing is left on its way.
  bool run_line(int ms);
  // Runs it until the line is closed and all has arrived, `ms` at most.
  void run_line_to_the_end(int ms);
  // Called each time bytes arrive, once the terminal has shown them.
  void on_arrival(std::function<void()> seen) { on_arrival_ = std::move(seen); }
  // When the last byte arrived at the terminal (monotonic ms).
  int64_t last_arrival_ms() const { return last_arrival_ms_; }
  // Reads what the line holds right now, without answering: how many bytes.
  size_t read_waiting();
  // Reads until the line closes, `ms` at most.
  void take_to_the_end(int ms, int bytes_per_second = 0);
  // The caller types `keys` (over the line, when one is set).
  void type(const std::string& keys);
  // Bytes straight to the door, past any line.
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
  // What the door sent arrives: into the terminal, each request answered.
  void arrive(const char* bytes, size_t size);
  void answer(const std::string& bytes);
  struct OnTheWay {
    int64_t due_ms;
    std::string bytes;
  };
  int line_rate_ = 0;
  int line_delay_ms_ = 0;
  bool on_line_ = false;
  bool line_open_ = true;
  double credit_ = 0;
  int64_t credit_ms_ = 0;
  int64_t up_free_ms_ = 0;
  int64_t last_arrival_ms_ = 0;
  std::vector<OnTheWay> down_, up_;
  int fd_;
  pexhost::Charset charset_;
  std::function<std::string(const std::string&)> relay_;
  bool answers_ = true;
  std::function<void()> on_arrival_;
  std::string fixed_answer_;
  bool save_restore_ = true;
  VtermScreen vt_;
  std::string raw_;
  size_t fed_ = 0;
};

}  // namespace testing_support
