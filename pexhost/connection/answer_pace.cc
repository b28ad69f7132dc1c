#include "connection/answer_pace.h"

#include <algorithm>

namespace pexhost {

uint64_t AnswerPace::limit() const {
  return rate_ > 0 ? std::max<uint64_t>(16, static_cast<uint64_t>(rate_ / 2)) : kFrameBytes;
}

int64_t AnswerPace::patience_ms() const {
  // The bytes ahead of it explain a long wait on a slow line; the rate,
  // measured with the line's delay in it, also covers a far one.
  const double ahead = static_cast<double>(out_.front().at - acked_);
  const int64_t expected = std::max(rate_ > 0 ? static_cast<int64_t>(ahead * 1000 / rate_) : 0, quickest_ms_);
  return std::max(kSilentMs, 3 * expected);
}

bool AnswerPace::should_ask(uint64_t sent, bool ending, int64_t now_ms) {
  if (!pacing_ || !answering_) return false;
  if (!out_.empty()) {
    if (!silent_ && now_ms - out_.front().ms > patience_ms()) silent_ = true;
    return false;
  }
  // Half the limit at most, so the answer comes before the limit stops the
  // frames; no less than a few frames' worth, as questions are bytes.
  return !ending && (sent - acked_ > std::min(kAskAfterBytes, limit() / 2) || (wanted_ > acked_ && sent >= wanted_));
}

void AnswerPace::asked(uint64_t sent, int64_t now_ms, CursorAt at) { out_.push_back({sent, now_ms, at}); }

long AnswerPace::answered(int row, int col, int64_t at_ms) {
  if (out_.empty()) return -1;  // nobody asked
  const Question q = out_.front();
  if (q.where.row && (q.where.row != row || q.where.col != col)) return -1;  // not where the cursor is
  out_.pop_front();
  const int64_t took = std::max<int64_t>(0, at_ms - q.ms);
  quickest_ms_ = answered_ == 0 ? took : std::min(quickest_ms_, took);
  if (q.at > acked_) {
    const double bytes = static_cast<double>(q.at - acked_);
    const double sample = bytes * 1000 / static_cast<double>(std::max<int64_t>(1, took));
    rate_ = rate_ > 0 ? (rate_ + sample) / 2 : sample;
    acked_ = q.at;
  }
  answering_ = true;
  silent_ = false;
  return answered_++;
}

}  // namespace pexhost
