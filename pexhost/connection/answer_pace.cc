#include "connection/answer_pace.h"

#include <algorithm>

namespace pexhost {

void AnswerPace::start(uint64_t sent) {
  asking_ = true;
  acked_ = sent;
}

uint64_t AnswerPace::limit() const {
  // About a frame, or half a second of the measured rate.
  return rate_ > 0 ? std::max<uint64_t>(16, static_cast<uint64_t>(rate_ / 2)) : kFrameBytes;
}

bool AnswerPace::should_ask(uint64_t sent, bool ending, int64_t now_ms) {
  constexpr int64_t kSilentMs = 10000;
  if (!asking_) return false;
  if (question_out_) {
    // Give the line three times what it should need, ten seconds at least.
    const int64_t expected =
        rate_ > 0 ? static_cast<int64_t>(static_cast<double>(question_at_ - acked_) * 1000 / rate_) : 0;
    if (now_ms - question_ms_ > std::max(kSilentMs, 3 * expected)) asking_ = question_out_ = false;
    return false;
  }
  // Half the limit at most, so the answer comes before the limit stops the
  // frames; no less than a few frames' worth, as questions are bytes.
  return !ending && sent - acked_ > std::min(kAskAfterBytes, limit() / 2);
}

void AnswerPace::asked(uint64_t sent, int64_t now_ms) {
  question_at_ = sent;
  question_ms_ = now_ms;
  question_out_ = true;
}

bool AnswerPace::answered(int64_t at_ms) {
  if (!asking_ || !question_out_) return false;  // a late or stray answer
  const double bytes = static_cast<double>(question_at_ - acked_);
  const double sample = bytes * 1000 / static_cast<double>(std::max<int64_t>(1, at_ms - question_ms_));
  rate_ = rate_ > 0 ? (rate_ + sample) / 2 : sample;
  acked_ = question_at_;
  question_out_ = false;
  return true;
}

}  // namespace pexhost
