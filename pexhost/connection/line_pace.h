// Time on a serial line: pacing writes like a line of a given baud (the
// modem simulation), and knowing what a line of a known rate can still be
// carrying. A pure unit: the time is given to it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pexhost {

// 8N1: ten bits a byte.
inline int64_t us_per_byte(int baud) { return 10 * 1000000LL / baud; }

class LinePace {
 public:
  // Paces writes like a line of `baud` bits a second; 0 writes at once.
  void set_baud(int baud) { baud_ = baud; }
  int baud() const { return baud_; }
  // The line carries `baud` bits a second (known from the drop file); 0:
  // not known.
  void set_line_rate(int baud) { line_baud_ = baud; }
  int line_rate() const { return line_baud_; }
  // How many bytes may be written at `now_us` (pacing off: `waiting`).
  size_t may_write(size_t waiting, int64_t now_us);
  // `n` bytes were written at `now_us`.
  void wrote(size_t n, int64_t now_us);
  // When pacing lets the next bytes go (monotonic ms), 0 when it does not
  // hold them.
  int64_t next_write_ms() const { return baud_ ? next_us_ / 1000 + 1 : 0; }
  bool holding(int64_t now_us) const { return baud_ && next_us_ > now_us; }
  // Bytes a line of the known rate can still be carrying at `now_us`.
  int64_t backlog(int64_t now_us) const;

 private:
  int baud_ = 0;
  int line_baud_ = 0;
  int64_t next_us_ = 0;       // pacing: when the next bytes may go
  int64_t line_free_us_ = 0;  // known rate: when the line has carried all written
};

}  // namespace pexhost
