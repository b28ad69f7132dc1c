#include "connection/line_pace.h"

#include <algorithm>

namespace pexhost {

namespace {

// Pacing writes chunks of about this much line time.
constexpr int64_t kChunkUs = 20000;

}  // namespace

size_t LinePace::may_write(size_t waiting, int64_t now_us) {
  if (!baud_) return waiting;
  if (next_us_ < now_us - kChunkUs) next_us_ = now_us;  // an idle line saves up no burst
  if (next_us_ > now_us) return 0;
  return std::min(waiting, std::max<size_t>(1, static_cast<size_t>(kChunkUs / us_per_byte(baud_))));
}

void LinePace::wrote(size_t n, int64_t now_us) {
  if (!n) return;
  if (line_baud_) line_free_us_ = std::max(line_free_us_, now_us) + static_cast<int64_t>(n) * us_per_byte(line_baud_);
  if (baud_) next_us_ += static_cast<int64_t>(n) * us_per_byte(baud_);
}

int64_t LinePace::backlog(int64_t now_us) const {
  if (!line_baud_) return 0;
  const int64_t left_us = line_free_us_ - now_us;
  return left_us > 0 ? left_us / us_per_byte(line_baud_) : 0;
}

}  // namespace pexhost
