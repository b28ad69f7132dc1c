/*
 * Plays the caller's side of a door's connection: bytes read from the descriptor are kept as they
 * came, passed through the relay into the emulator, and cursor requests are answered from the
 * emulator's position. take() reads directly, while run_line() puts timed queues between the
 * descriptor and the terminal once set_line() has been called; both hand their bytes to arrive().
 * raw_ holds what the door sent and fed_ marks how far arrive() has worked through it, so a
 * request split between two reads is still found. expect_every_flush() replays raw_ from the start
 * against the host's trace.
 */
#include "caller_terminal.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "connection/clock.h"

namespace testing_support {

CallerTerminal::CallerTerminal(int fd, pexhost::Charset charset, std::function<std::string(const std::string&)> relay)
    : fd_(fd), charset_(charset), relay_(std::move(relay)), vt_(charset) {}

void CallerTerminal::ignore_save_restore() {
  // Kept here as well as passed on, because expect_every_flush() has to give its fresh terminal
  // the same behaviour.
  save_restore_ = false;
  vt_.ignore_save_restore();
}

void CallerTerminal::type(const std::string& keys) {
  // Keys join the same queue as the answers, so both keep their order and use up the same rate.
  if (on_line_) {
    answer(keys);
    return;
  }
  send(keys);
}

void CallerTerminal::send(const std::string& keys) {
  for (size_t done = 0; done < keys.size();) {
    const ssize_t k = write(fd_, keys.data() + done, keys.size() - done);
    if (k <= 0) break;
    done += static_cast<size_t>(k);
  }
}

void CallerTerminal::feed(const std::string& bytes) { vt_.feed(relay_ ? relay_(bytes) : bytes); }

bool CallerTerminal::take(int ms, int bytes_per_second) {
  const int64_t deadline = pexhost::monotonic_ms() + ms;
  // A tenth of the rate for each 100 ms turn: 2400 bytes a second gives reads of at most 240
  // bytes, and a rate below 10 still reads 1.
  const size_t step = bytes_per_second ? static_cast<size_t>(std::max(1, bytes_per_second / 10)) : 65536;
  bool open = true;
  for (int64_t next = pexhost::monotonic_ms(); open && pexhost::monotonic_ms() < deadline;) {
    const int64_t wait = bytes_per_second ? std::max<int64_t>(0, next - pexhost::monotonic_ms()) : 0;
    if (wait) poll(nullptr, 0, static_cast<int>(wait));
    // The schedule moves on by a fixed step, not from the present time, so a turn that ran late is
    // made up by a shorter wait.
    next += 100;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1,
             bytes_per_second ? 0 : static_cast<int>(std::min<int64_t>(10, deadline - pexhost::monotonic_ms()))) <= 0) {
      continue;
    }
    char buf[65536];
    const ssize_t k = read(fd_, buf, std::min(step, sizeof buf));
    if (k <= 0) {
      open = false;
      break;
    }
    arrive(buf, static_cast<size_t>(k));
  }
  return open;
}

void CallerTerminal::arrive(const char* bytes, size_t size) {
  raw_.append(bytes, size);
  last_arrival_ms_ = pexhost::monotonic_ms();
  // Up to each request, then the answer from where the cursor is.
  while (fed_ < raw_.size()) {
    const size_t ask = raw_.find("\x1b[6n", fed_);
    if (ask == std::string::npos) {
      // A request may be cut at the end of this read: keep its start.
      size_t keep = raw_.size();
      // The longest start is tried first: if raw_ ends in ESC [ 6, n = 3 matches and those three
      // bytes stay unfed until the next read completes or refutes the request.
      for (size_t n = 3; n >= 1; --n) {
        if (raw_.size() - fed_ >= n && raw_.compare(raw_.size() - n, n, std::string("\x1b[6n", n)) == 0) {
          keep = raw_.size() - n;
          break;
        }
      }
      feed(raw_.substr(fed_, keep - fed_));
      fed_ = keep;
      break;
    }
    // The emulator must have all the text ahead of the request before its cursor is read. The
    // request's own 4 bytes are stepped over, not fed.
    feed(raw_.substr(fed_, ask - fed_));
    fed_ = ask + 4;
    if (answers_ && !fixed_answer_.empty()) {
      answer(fixed_answer_);
    } else if (answers_) {
      answer("\x1b[" + std::to_string(vt_.cursor_row()) + ";" + std::to_string(vt_.cursor_column()) + "R");
    }
  }
  if (on_arrival_) on_arrival_();
}

void CallerTerminal::answer(const std::string& bytes) {
  if (!on_line_) {
    send(bytes);
    return;
  }
  // The way back carries one byte after another at the line's rate.
  const int64_t now = pexhost::monotonic_ms();
  // Each answer starts when the one before has left: at 1000 bytes a second, 10 bytes queued at
  // 5000 ms hold the line until 5010, and 5 more queued at 5002 until 5015. The delay is added to
  // the due time only, so it does not lower the rate.
  const int64_t start = std::max(now, up_free_ms_);
  up_free_ms_ = start + (line_rate_ ? static_cast<int64_t>(bytes.size()) * 1000 / line_rate_ : 0);
  up_.push_back({up_free_ms_ + line_delay_ms_, bytes});
}

void CallerTerminal::set_line(int bytes_per_second, int delay_ms) {
  on_line_ = true;
  line_rate_ = bytes_per_second;
  line_delay_ms_ = delay_ms;
  credit_ms_ = pexhost::monotonic_ms();
}

bool CallerTerminal::run_line(int ms) {
  const int64_t deadline = pexhost::monotonic_ms() + ms;
  while (pexhost::monotonic_ms() < deadline) {
    const int64_t now = pexhost::monotonic_ms();
    size_t budget = 65536;
    // At 2400 bytes a second, 10 ms earn 24 bytes of credit and the cap is 120. The fraction cut
    // off by the cast stays in credit_ for the next turn.
    if (line_rate_) {
      // A few bytes at a time, never a burst the rate did not earn.
      credit_ = std::min(credit_ + static_cast<double>(line_rate_) * static_cast<double>(now - credit_ms_) / 1000,
                         std::max(4.0, line_rate_ / 20.0));
      budget = static_cast<size_t>(credit_);
    }
    credit_ms_ = now;
    pollfd p{fd_, POLLIN, 0};
    // With no whole byte of budget the read must be skipped: reading 0 bytes returns 0, which
    // would look like a closed line.
    if (line_open_ && budget > 0 && poll(&p, 1, 0) == 1) {
      char buf[65536];
      const ssize_t k = read(fd_, buf, std::min(budget, sizeof buf));
      if (k <= 0) {
        line_open_ = false;
      } else {
        credit_ -= static_cast<double>(k);
        down_.push_back({now + line_delay_ms_, std::string(buf, static_cast<size_t>(k))});
      }
    }
    // Entries stand in order of due time while the delay stays the same, so the first one not yet
    // due ends the loop.
    size_t d = 0;
    for (; d < down_.size() && down_[d].due_ms <= now; ++d) arrive(down_[d].bytes.data(), down_[d].bytes.size());
    down_.erase(down_.begin(), down_.begin() + static_cast<long>(d));
    size_t u = 0;
    for (; u < up_.size() && up_[u].due_ms <= now; ++u) send(up_[u].bytes);
    up_.erase(up_.begin(), up_.begin() + static_cast<long>(u));
    // Bytes still held back by the delay must reach the terminal before the line counts as
    // finished.
    if (!line_open_ && down_.empty()) return false;
    poll(nullptr, 0, 2);
  }
  return line_open_ || !down_.empty();
}

void CallerTerminal::run_line_to_the_end(int ms) {
  const int64_t deadline = pexhost::monotonic_ms() + ms;
  while (pexhost::monotonic_ms() < deadline && run_line(50)) {
  }
}

size_t CallerTerminal::read_waiting() {
  const size_t before = raw_.size();
  const bool answers = answers_;
  answers_ = false;
  for (pollfd p{fd_, POLLIN, 0}; poll(&p, 1, 0) == 1;) {
    char buf[65536];
    const ssize_t k = read(fd_, buf, sizeof buf);
    if (k <= 0) break;
    raw_.append(buf, static_cast<size_t>(k));
  }
  answers_ = answers;
  return raw_.size() - before;
}

void CallerTerminal::take_to_the_end(int ms, int bytes_per_second) {
  const int64_t deadline = pexhost::monotonic_ms() + ms;
  while (pexhost::monotonic_ms() < deadline && take(50, bytes_per_second)) {
  }
}

size_t CallerTerminal::expect_every_flush(const std::vector<TraceEntry>& flushes) const {
  VtermScreen replay(charset_);
  if (!save_restore_) replay.ignore_save_restore();
  size_t at = 0;
  for (size_t i = 0; i < flushes.size(); ++i) {
    // The offsets count from the start of the output and may not go backwards; the substr below
    // needs both to hold.
    if (flushes[i].bytes > raw_.size() || flushes[i].bytes < at) {
      ADD_FAILURE() << "the trace says " << flushes[i].bytes << " bytes at flush " << i + 1 << ", the caller got "
                    << raw_.size();
      return i;
    }
    const std::string part = raw_.substr(at, flushes[i].bytes - at);
    replay.feed(relay_ ? relay_(part) : part);
    at = flushes[i].bytes;
    if (replay.dump() != flushes[i].dump) {
      EXPECT_EQ(replay.dump(), flushes[i].dump) << "the caller's screen differs from the model at flush " << i + 1;
      return i;
    }
  }
  return flushes.size();
}

}  // namespace testing_support
