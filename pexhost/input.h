// The caller's input: keys as they come, without ever blocking the plug-in.
#pragma once

#include <cstdint>
#include <deque>

#include "keys.h"

namespace pexhost {

class Input {
 public:
  Input(int fd, bool telnet) : fd_(fd), decoder_(telnet) {}

  // The next key, or 0 when none waits. When the input has ended and no
  // key is left, the caller is gone: SessionEnd.
  int next_key();
  // Waits `ms` milliseconds, taking in keys meanwhile; ends the session at
  // once on a signal or when the input ends with no key left.
  void wait(int64_t ms);
  // Milliseconds on the monotonic clock when the last key arrived.
  int64_t last_key_ms() const { return last_key_ms_; }

 private:
  // Reads once if input waits `timeout_ms` at most (-1: no limit).
  void read_some(int timeout_ms);
  void check_ended() const;

  int fd_;
  KeyDecoder decoder_;
  std::deque<uint8_t> keys_;
  bool ended_ = false;
  int64_t last_key_ms_ = 0;
};

int64_t monotonic_ms();

}  // namespace pexhost
