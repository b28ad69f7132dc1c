#include "terminal/output.h"

#include <poll.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "connection/clock.h"
#include "connection/session_end.h"
#include "connection/signals.h"

namespace pexhost {

void Output::write_all(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      written_ += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      check_signals();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 1000);
      check_signals();
      continue;
    }
    throw SessionEnd{EndReason::kHangup};
  }
}

void Output::write_paced(const char* data, size_t size) {
  // Chunks of about 20 ms of line time, each sent when the line would be free.
  const size_t chunk = std::max<size_t>(1, static_cast<size_t>(baud_) / 10 / 50);
  for (size_t at = 0; at < size; at += chunk) {
    const int64_t now_us = monotonic_us();
    if (next_write_us_ < now_us) next_write_us_ = now_us;
    if (next_write_us_ > now_us) {
      const int64_t wait = next_write_us_ - now_us;
      timespec ts{static_cast<time_t>(wait / 1000000), static_cast<long>(wait % 1000000) * 1000};
      while (nanosleep(&ts, &ts) != 0 && errno == EINTR) check_signals();
    }
    const size_t n = std::min(chunk, size - at);
    write_all(data + at, n);
    next_write_us_ += static_cast<int64_t>(n) * 10 * 1000000 / baud_;
  }
}

void Output::flush() {
  if (buffer_.empty()) return;
  if (telnet_ && buffer_.find('\xFF') != std::string::npos) {
    std::string doubled;
    doubled.reserve(buffer_.size() + 16);
    for (char c : buffer_) {
      doubled += c;
      if (c == '\xFF') doubled += c;  // IAC IAC is a data byte 255
    }
    buffer_.swap(doubled);
  }
  std::string data;
  data.swap(buffer_);
  if (capture_) std::fwrite(data.data(), 1, data.size(), capture_);
  if (baud_ > 0) {
    write_paced(data.data(), data.size());
  } else {
    write_all(data.data(), data.size());
  }
}

}  // namespace pexhost
