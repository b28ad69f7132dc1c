#include "terminal/output.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "connection/clock.h"
#include "connection/session_end.h"
#include "connection/signals.h"

namespace pexhost {

namespace {

// More than this still on its way to the caller: the next frame waits.
constexpr size_t kFrameBytes = 256;
// Pacing writes chunks of about this much line time.
constexpr int64_t kChunkUs = 20000;

int64_t us_per_byte(int baud) { return 10 * 1000000LL / baud; }  // 8N1: ten bits a byte

}  // namespace

Output::Output(int fd, bool telnet) : fd_(fd), telnet_(telnet) {
  struct stat st {};
  socket_ = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

size_t Output::kernel_queued() const {
  // TIOCOUTQ on a terminal, SIOCOUTQ (the same request) on a socket.
  int n = 0;
  if (ioctl(fd_, TIOCOUTQ, &n) != 0 || n < 0) return 0;
  return static_cast<size_t>(n);
}

int64_t Output::line_backlog() const {
  if (!line_baud_) return 0;
  const int64_t left_us = line_free_us_ - monotonic_us();
  return left_us > 0 ? left_us / us_per_byte(line_baud_) : 0;
}

void Output::pace_by_answers() {
  asking_ = true;
  acked_ = sent_;
}

uint64_t Output::unacknowledged_limit() const {
  // About a frame, or half a second of the measured rate.
  return rate_ > 0 ? std::max<uint64_t>(16, static_cast<uint64_t>(rate_ / 2)) : kFrameBytes;
}

void Output::maybe_ask() {
  // Half the limit at most, so the answer comes before the limit stops
  // the frames; no less than a few frames' worth, as questions are bytes.
  constexpr int64_t kSilentMs = 10000;
  if (!asking_) return;
  const int64_t now = monotonic_ms();
  if (question_out_) {
    // Give the line three times what it should need, ten seconds at least.
    const int64_t expected =
        rate_ > 0 ? static_cast<int64_t>(static_cast<double>(question_at_ - acked_) * 1000 / rate_) : 0;
    if (now - question_ms_ > std::max(kSilentMs, 3 * expected)) asking_ = question_out_ = false;
    return;
  }
  if (ending_ || sent_ - acked_ <= std::min(kAskAfterBytes, unacknowledged_limit() / 2)) return;
  pending_ += kCursorRequest;
  if (capture_) std::fwrite(kCursorRequest, 1, sizeof kCursorRequest - 1, capture_);
  sent_ += sizeof kCursorRequest - 1;
  question_at_ = sent_;
  question_ms_ = now;
  question_out_ = true;
}

void Output::answered(int64_t at_ms) {
  if (!asking_ || !question_out_) return;  // a late or stray answer
  const double bytes = static_cast<double>(question_at_ - acked_);
  const double sample = bytes * 1000 / static_cast<double>(std::max<int64_t>(1, at_ms - question_ms_));
  rate_ = rate_ > 0 ? (rate_ + sample) / 2 : sample;
  acked_ = question_at_;
  question_out_ = false;
  maybe_ask();
}

bool Output::busy() const {
  // The answers tell, whatever the drop file says the line is.
  if (asking_) return sent_ - acked_ > unacknowledged_limit();
  const int paced = pace_baud_ ? pace_baud_ : line_baud_;
  // With a known rate, half a second of it (at least a few bytes); else a frame.
  const size_t limit = paced ? std::max<size_t>(16, static_cast<size_t>(paced) / 10 / 2) : kFrameBytes;
  const size_t held = pending_.size() + kernel_queued() + static_cast<size_t>(line_backlog());
  return held > limit;
}

void Output::flush() {
  if (!buffer_.empty()) {
    if (telnet_ && buffer_.find('\xFF') != std::string::npos) {
      std::string doubled;
      doubled.reserve(buffer_.size() + 16);
      for (char c : buffer_) {
        doubled += c;
        if (c == '\xFF') doubled += c;  // IAC IAC is a data byte 255
      }
      buffer_.swap(doubled);
    }
    if (capture_) std::fwrite(buffer_.data(), 1, buffer_.size(), capture_);
    sent_ += buffer_.size();
    pending_ += buffer_;
    buffer_.clear();
  }
  maybe_ask();
  pump();
}

int Output::write_fd() const {
  if (pending_.empty()) return -1;
  if (pace_baud_ && next_paced_us_ > monotonic_us()) return -1;  // the timer, not the line
  return fd_;
}

int64_t Output::next_write_ms() const {
  if (pending_.empty() || !pace_baud_) return 0;
  return next_paced_us_ / 1000 + 1;
}

void Output::write_some(size_t max) {
  size_t done = 0;
  while (done < max && done < pending_.size()) {
    const size_t len = std::min(max, pending_.size()) - done;
    const ssize_t n = socket_ ? ::send(fd_, pending_.data() + done, len, MSG_DONTWAIT | MSG_NOSIGNAL)
                              : ::write(fd_, pending_.data() + done, len);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      check_signals();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // the line takes no more now
    throw SessionEnd{EndReason::kHangup};
  }
  pending_.erase(0, done);
  if (line_baud_ && done) {
    const int64_t now = monotonic_us();
    line_free_us_ = std::max(line_free_us_, now) + static_cast<int64_t>(done) * us_per_byte(line_baud_);
  }
  if (pace_baud_ && done) {
    next_paced_us_ += static_cast<int64_t>(done) * us_per_byte(pace_baud_);
  }
}

void Output::pump() {
  maybe_ask();
  if (pending_.empty()) return;
  if (!pace_baud_) {
    write_some(pending_.size());
    return;
  }
  const int64_t now = monotonic_us();
  if (next_paced_us_ < now - kChunkUs) next_paced_us_ = now;  // an idle line saves up no burst
  if (next_paced_us_ > now) return;
  const size_t chunk = std::max<size_t>(1, static_cast<size_t>(kChunkUs / us_per_byte(pace_baud_)));
  write_some(chunk);
}

void Output::drain(int64_t deadline_ms) {
  // A line that takes nothing for this long is stuck: what it has not
  // taken is left out (the closing bytes), so the session ends anyway.
  constexpr int64_t kStuckMs = 500;
  pace_baud_ = 0;  // the session is over: no more to simulate
  int64_t progress_ms = monotonic_ms();
  while (!pending_.empty()) {
    const size_t before = pending_.size();
    write_some(pending_.size());
    if (pending_.empty()) break;
    const int64_t now = monotonic_ms();
    if (pending_.size() < before) progress_ms = now;
    const int64_t left = std::min(deadline_ms, progress_ms + kStuckMs) - now;
    if (left <= 0) break;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 100)));
  }
  pending_.clear();
}

}  // namespace pexhost
