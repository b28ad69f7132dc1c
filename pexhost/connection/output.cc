/*
 * Moves encoded bytes to the caller's descriptor in two steps: flush() turns the encoder's buffer
 * into queued bytes, and pump() writes as many of them as pacing and the line accept. Bytes count
 * in sent_ once queued, so sent_ less the length of pending_ is what has been written. Cursor
 * questions join the same queue, and both steps look for one due before writing. drain() belongs
 * at the end, since it turns pacing off and empties the queue.
 */
#include "connection/output.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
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
#include "connection/telnet.h"

namespace pexhost {

Output::Output(int fd, bool telnet) : fd_(fd), telnet_(telnet) {
  struct stat st {};
  socket_ = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

size_t Output::kernel_queued() const {
  // TIOCOUTQ on a terminal, SIOCOUTQ (the same request) on a socket.
  int n = 0;
  // A descriptor that cannot tell counts as holding nothing.
  if (ioctl(fd_, TIOCOUTQ, &n) != 0 || n < 0) return 0;
  return static_cast<size_t>(n);
}

void Output::ask_probe(const std::string& probe, bool pacing, bool far_unknown) {
  const uint64_t start = sent_;
  buffer_ += probe;
  flush();
  talk_.probe_sent(probe, start, monotonic_ms(), probe_wait_ms(round_trip_ms(), far_unknown), pacing);
}

void Output::maybe_ask() {
  const int64_t now = monotonic_ms();
  if (!talk_.pace().should_ask(sent_, ending_, now)) return;
  pending_ += kCursorRequest;
  if (capture_) std::fwrite(kCursorRequest, 1, kCursorRequestBytes, capture_);
  sent_ += kCursorRequestBytes;
  // sent_ already includes the question here, so its position is the byte just past it, as
  // probe_sent() counts the probe's.
  talk_.pace().asked(sent_, now, cursor_);
}

TerminalTalk::Answer Output::answered(int row, int col, int64_t at_ms) {
  const TerminalTalk::Answer a = talk_.answered(row, col, at_ms, sent_ - pending_.size());
  // This only queues the next question; a later pump() or flush() writes it.
  if (a.question >= 0) maybe_ask();
  return a;
}

uint64_t Output::delivered() const {
  const uint64_t waiting = pending_.size() + static_cast<uint64_t>(std::max<int64_t>(0, line_.backlog(monotonic_us())));
  // The min keeps the unsigned difference from wrapping: 1000 sent with 200 queued and 300 on the
  // line gives 500.
  return sent_ - std::min(sent_, waiting);
}

int64_t Output::round_trip_ms() const {
  int64_t rtt = talk_.pace().quickest_ms();
  tcp_info info{};
  socklen_t size = sizeof info;
  if (socket_ && getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) == 0) {
    // Microseconds are rounded up, so a measured 200 becomes 1 ms and not 0, which would mean
    // unknown.
    rtt = std::max<int64_t>(rtt, (info.tcpi_rtt + 999) / 1000);
  }
  return rtt;
}

int64_t Output::answer_due_ms() const { return talk_.pace().answer_due_ms(monotonic_ms()); }

bool Output::busy() const {
  // The simulated rate goes before the known one. At 2400 baud the limit is 120 bytes; at 300 it
  // would be 15, so 16 holds.
  const int paced = line_.baud() ? line_.baud() : line_.line_rate();
  // With a known rate, half a second of it (at least a few bytes); else a frame.
  const size_t limit = paced ? std::max<size_t>(16, static_cast<size_t>(paced) / 10 / 2) : kFrameBytes;
  const size_t queued = pending_.size() + kernel_queued();
  // The answers tell, whatever the drop file says the line is; but what
  // still waits in the host and the kernel holds the frames as it would
  // without them, whatever the answers say.
  if (talk_.pace().asking()) return talk_.pace().busy(sent_) || queued > limit;
  return queued + static_cast<size_t>(line_.backlog(monotonic_us())) > limit;
}

void Output::flush() {
  if (!buffer_.empty()) {
    // Doubling comes before counting, so sent_ matches the bytes really written.
    if (telnet_) escape_telnet_data(buffer_);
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
  // Polling a writable descriptor now would wake the wait again and again with nothing allowed
  // out.
  if (line_.holding(monotonic_us())) return -1;  // the timer, not the line
  return fd_;
}

int64_t Output::next_write_ms() const { return pending_.empty() ? 0 : line_.next_write_ms(); }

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
    // Any other error, and a write that returns 0, counts as the caller being gone.
    throw SessionEnd{EndReason::kHangup};
  }
  pending_.erase(0, done);
  line_.wrote(done, monotonic_us());
}

void Output::pump() {
  maybe_ask();
  if (pending_.empty()) return;
  // At 9600 baud a byte takes 1041 us, so a 20 ms chunk is 19 bytes.
  const size_t n = line_.may_write(pending_.size(), monotonic_us());
  if (n) write_some(n);
}

void Output::drain(int64_t deadline_ms, int64_t stuck_ms) {
  line_.set_baud(0);  // the session is over: no more to simulate
  int64_t progress_ms = monotonic_ms();
  while (!pending_.empty()) {
    const size_t before = pending_.size();
    // Called directly and not through pump(), so no new question joins the queue.
    write_some(pending_.size());
    if (pending_.empty()) break;
    const int64_t now = monotonic_ms();
    if (pending_.size() < before) progress_ms = now;
    // Each write that gets bytes out restarts the stuck time, but the deadline stays fixed.
    const int64_t left = std::min(deadline_ms, progress_ms + stuck_ms) - now;
    if (left <= 0) break;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 100)));
  }
  pending_.clear();
}

}  // namespace pexhost
