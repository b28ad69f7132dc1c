// The caller's input: keys as they come, without ever blocking the plug-in.
#pragma once

#include <cstdint>
#include <deque>

#include "connection/keys.h"
#include "connection/line_writer.h"

namespace pexhost {

class Input {
 public:
  Input(int fd, bool telnet);

  // Ends the session (SessionEnd) after `idle_ms` without a key, and at
  // `end_at_ms` on the monotonic clock; 0 leaves either off.
  void set_limits(int64_t idle_ms, int64_t end_at_ms);
  // Ctrl-C among the bytes ends the session as terminated (a local
  // terminal's sysop); off by default.
  void set_ctrl_c_ends(bool on) { ctrl_c_ends_ = on; }
  // The caller's output, written while waits go on; none by default.
  void set_writer(LineWriter* writer) { writer_ = writer; }

  // The next key, or 0 when none waits; an Enter waiting behind other keys
  // is given at once (the keys before it dropped). When the input has
  // ended and no key is left, the caller is gone: SessionEnd.
  int next_key();
  // Waits until `deadline_ms` on the monotonic clock, taking in keys and
  // writing the output meanwhile; ends the session at once on a signal or
  // when the input ends with no key left.
  void wait_until(int64_t deadline_ms);
  // The same, but back as soon as a cursor report waits.
  void wait_for_report(int64_t deadline_ms);
  // Takes in what has arrived, then ends the session (SessionEnd) if it
  // must: a signal first, then a caller gone, then a limit, so the reason
  // given is the true one.
  void poll();
  // The same without reading: a signal, then a limit.
  void check_signals_and_limits() const;
  // The oldest cursor position report the terminal has sent (ESC [ row ;
  // col R), if any, stamped with when it was read. Reports are never keys.
  bool take_cursor_report(CursorReport& report);
  // Takes in what has arrived and drops every key waiting (cursor reports
  // stay).
  void drop_waiting_keys();
  // Drops the keys waiting that were decoded before the first `seen` keys
  // (a report's keys_before): those typed before it; the later ones stay.
  void drop_keys_before(uint64_t seen);
  // How many keys had been decoded by `ms` (as far as the last reads tell).
  uint64_t keys_seen_by(int64_t ms) const;
  // The session has ended (for whatever reason) and only waits for the
  // terminal's last answers: no signal or limit ends a wait again; a line
  // gone still does.
  void set_closing() { closing_ = true; }
  // The last key next_key gave a plug-in, 0 before any.
  int last_key_given() const { return last_given_; }

 private:
  // Waits until `deadline_ms`, or (`until_report`) until a cursor report
  // waits.
  void wait(int64_t deadline_ms, bool until_report);
  // Reads once if input waits `timeout_ms` at most (-1: no limit).
  void read_some(int timeout_ms);
  void check() const;
  void signals() const;
  void check_ended() const;
  void check_limits() const;
  // The next moment a limit ends the session, or `deadline` if sooner.
  int64_t wake_at(int64_t deadline) const;

  int fd_;
  LineWriter* writer_ = nullptr;
  KeyDecoder decoder_;
  std::deque<uint8_t> keys_;
  std::deque<CursorReport> reports_;
  struct Read {
    int64_t ms;
    uint64_t keys_seen;  // after it
  };
  std::deque<Read> reads_;  // the last reads that brought keys
  bool ended_ = false;
  bool ctrl_c_ends_ = false;
  bool closing_ = false;
  int64_t last_key_ms_ = 0;
  int last_given_ = 0;
  int64_t idle_ms_ = 0;
  int64_t end_at_ms_ = 0;
};

}  // namespace pexhost
