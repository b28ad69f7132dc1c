#include "connection/input.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "connection/clock.h"
#include "connection/session_end.h"
#include "connection/signals.h"

namespace pexhost {

Input::Input(int fd, bool telnet) : fd_(fd), decoder_(telnet), last_key_ms_(monotonic_ms()) {}

void Input::set_limits(int64_t idle_ms, int64_t end_at_ms) {
  idle_ms_ = idle_ms;
  end_at_ms_ = end_at_ms;
}

void Input::check_limits() const {
  const int64_t now = monotonic_ms();
  if (end_at_ms_ && now >= end_at_ms_) throw SessionEnd{EndReason::kTimeLimit};
  if (idle_ms_ && now - last_key_ms_ >= idle_ms_) throw SessionEnd{EndReason::kIdle};
}

int64_t Input::wake_at(int64_t deadline) const {
  if (end_at_ms_) deadline = std::min(deadline, end_at_ms_);
  if (idle_ms_) deadline = std::min(deadline, last_key_ms_ + idle_ms_);
  return deadline;
}

void Input::check() const {
  check_signals();
  check_ended();
  check_limits();
}

void Input::check_signals_and_limits() const {
  check_signals();
  check_limits();
}

void Input::poll() {
  read_some(0);
  check();
}

void Input::check_ended() const {
  if (ended_ && keys_.empty()) throw SessionEnd{EndReason::kHangup};
}

void Input::read_some(int timeout_ms) {
  check_signals();
  if (ended_) {
    // Nothing more will come: just sleep, never spin on a dead descriptor.
    if (timeout_ms > 0) ::poll(nullptr, 0, timeout_ms);
    check_signals();
    return;
  }
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeout_ms);
  if (ready < 0) {
    check_signals();
    return;
  }
  if (ready == 0) return;
  uint8_t buf[4096];
  const ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n > 0) {
    const size_t before = keys_.size();
    decoder_.feed(buf, static_cast<size_t>(n), keys_);
    if (keys_.size() != before) last_key_ms_ = monotonic_ms();
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
    ended_ = true;  // end of input, or the line is gone (EIO on a hung-up tty)
  }
  check_signals();
}

int Input::next_key() {
  poll();
  if (keys_.empty()) return 0;
  last_given_ = keys_.front();
  keys_.pop_front();
  return last_given_;
}

void Input::wait(int64_t ms) {
  const int64_t deadline = monotonic_ms() + (ms > 0 ? ms : 0);
  do {
    check();
    const int64_t left = wake_at(deadline) - monotonic_ms();
    read_some(left > 0 ? static_cast<int>(left) : 0);
  } while (monotonic_ms() < deadline);
  check();
}

}  // namespace pexhost
