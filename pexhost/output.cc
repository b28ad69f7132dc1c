/*
 * Sends the buffered output to the caller, doubling 0xFF bytes first on a telnet line, and carries
 * on through short writes, interruptions and a full descriptor until all is out or SessionEnd is
 * thrown.
 */
#include "output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "session_end.h"
#include "signals.h"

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
  // The buffer is emptied before writing, so a SessionEnd thrown part way leaves nothing behind
  // for a later flush to send twice.
  data.swap(buffer_);
  write_all(data.data(), data.size());
}

}  // namespace pexhost
