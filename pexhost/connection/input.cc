#include "connection/input.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "connection/clock.h"
#include "connection/session_end.h"
#include "connection/signals.h"

namespace pexhost {

Input::Input(int fd, bool telnet) : fd_(fd), decoder_(telnet), last_key_ms_(monotonic_ms()) {}

void Input::set_limits(int64_t idle_ms, int64_t end_at_ms) {
  idle_ms_ = idle_ms;
  end_at_ms_ = end_at_ms;
}

void Input::signals() const {
  if (!closing_) check_signals();
}

void Input::check_limits() const {
  if (closing_) return;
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
  signals();
  check_ended();
  check_limits();
}

void Input::check_signals_and_limits() const {
  signals();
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
  signals();
  if (writer_) {
    writer_->pump();
    if (const int64_t at = writer_->next_write_ms()) {
      timeout_ms =
          static_cast<int>(std::clamp<int64_t>(at - monotonic_ms(), 0, timeout_ms < 0 ? INT32_MAX : timeout_ms));
    }
  }
  // Keys, unless the input has ended (then never spin on a dead
  // descriptor: just sleep); and the line, when output waits for it.
  pollfd p[2] = {{ended_ ? -1 : fd_, POLLIN, 0}, {writer_ ? writer_->write_fd() : -1, POLLOUT, 0}};
  const int ready = ::poll(p, 2, timeout_ms);
  if (ready < 0) {
    signals();
    return;
  }
  if (writer_ && (p[1].revents || (ready == 0 && writer_->next_write_ms()))) writer_->pump();
  // POLLNVAL too: a descriptor closed under us is a line gone, not a key
  // to poll for again at once.
  if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
    signals();
    return;
  }
  uint8_t buf[4096];
  const ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n > 0) {
    if (ctrl_c_ends_ && !closing_ && std::memchr(buf, 0x03, static_cast<size_t>(n)))
      throw SessionEnd{EndReason::kTerminated};
    const uint64_t before = decoder_.keys_seen();
    decoder_.feed(buf, static_cast<size_t>(n), keys_, &reports_);
    // Any key restarts the idle clock, one the full queue dropped too; a
    // terminal's answers are not the caller's keys and keep no idle caller.
    if (decoder_.keys_seen() != before) {
      last_key_ms_ = monotonic_ms();
      constexpr size_t kReadsKept = 64;
      if (reads_.size() >= kReadsKept) reads_.pop_front();
      reads_.push_back({last_key_ms_, decoder_.keys_seen()});
    }
    for (auto it = reports_.rbegin(); it != reports_.rend() && it->at_ms == 0; ++it) it->at_ms = monotonic_ms();
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
    ended_ = true;  // end of input, or the line is gone (EIO on a hung-up tty)
  }
  signals();
}

bool Input::take_cursor_report(CursorReport& report) {
  if (reports_.empty()) return false;
  report = reports_.front();
  reports_.pop_front();
  return true;
}

void Input::drop_waiting_keys() {
  read_some(0);
  keys_.clear();
}

void Input::drop_keys_before(uint64_t seen) {
  const uint64_t later = decoder_.keys_seen() - std::min(seen, decoder_.keys_seen());
  while (keys_.size() > later) keys_.pop_front();
}

uint64_t Input::keys_seen_by(int64_t ms) const {
  uint64_t seen = 0;
  for (const Read& r : reads_) {
    if (r.ms > ms) return seen;
    seen = r.keys_seen;
  }
  return decoder_.keys_seen();
}

int Input::next_key() {
  poll();
  if (keys_.empty()) return 0;
  // A plug-in polls once a frame: an Enter behind keys typed ahead would
  // wait a frame for each. It comes first; the keys before it, typed while
  // nothing asked for them, are dropped.
  const auto enter = std::find(keys_.begin() + 1, keys_.end(), uint8_t{13});
  if (enter != keys_.end()) keys_.erase(keys_.begin(), enter);
  last_given_ = keys_.front();
  keys_.pop_front();
  return last_given_;
}

void Input::wait_for_report(int64_t deadline) { wait(deadline, true); }

void Input::wait_until(int64_t deadline) { wait(deadline, false); }

void Input::wait(int64_t deadline, bool until_report) {
  do {
    check();
    if (until_report && !reports_.empty()) return;
    const int64_t left = wake_at(deadline) - monotonic_ms();
    read_some(left > 0 ? static_cast<int>(left) : 0);
  } while (monotonic_ms() < deadline);
  check();
}

}  // namespace pexhost
