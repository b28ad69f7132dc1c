#include "connection/answer_pace.h"

#include <algorithm>

namespace pexhost {

double AnswerPace::rate() const { return *std::max_element(samples_.begin(), samples_.end()); }

uint64_t AnswerPace::limit() const {
  const double r = rate();
  const uint64_t first = probe_together_ && !measured_ ? kFirstWindowBytes : 0;
  if (r <= 0) return std::max(first, kFrameBytes);
  const double in_flight = r * static_cast<double>(quickest_ms()) / 1000;
  return std::max(first, static_cast<uint64_t>(in_flight) + std::max<uint64_t>(16, static_cast<uint64_t>(r / 2)));
}

int64_t AnswerPace::patience_ms(const Question& q) const {
  // The bytes ahead of it at the rate the answers have come at, delay and
  // all (a rate taken from answers read together may be too high, and a
  // terminal wrongly found silent would leave the frames unpaced), and
  // the line's delay.
  const double ahead = static_cast<double>(q.at - acked_);
  const double r = answer_rate_ > 0 ? std::min(rate(), answer_rate_) : rate();
  const int64_t expected = (r > 0 ? static_cast<int64_t>(ahead * 1000 / r) : 0) + quickest_ms_;
  return std::max(kSilentMs, 3 * expected);
}

int64_t AnswerPace::answer_due_ms(int64_t now_ms) const {
  if (!question_out()) return 0;
  return std::max<int64_t>(0, out_.back().ms + patience_ms(out_.back()) - now_ms);
}

bool AnswerPace::should_ask(uint64_t sent, bool ending, int64_t now_ms) {
  if (!pacing_ || !answering_) return false;
  if (!out_.empty() && !silent_ && now_ms - out_.front().ms > patience_ms(out_.front())) silent_ = true;
  // A silent terminal is asked no more until it answers what is out.
  if (ending || (silent_ && !out_.empty()) || out_.size() >= kMostQuestionsOut) return false;
  const uint64_t covered = std::max(acked_, last_asked_);
  // Half the window at most, so answers come before the window
  // closes; no less than a few frames' worth, as questions are bytes.
  const uint64_t step = std::min(kAskAfterBytes, limit() / 2);
  return sent - covered > step || (wanted_ > covered && sent >= wanted_);
}

void AnswerPace::asked(uint64_t sent, int64_t now_ms, CursorAt at) {
  out_.push_back({sent, now_ms, at, busy(sent), !answering_});
  last_asked_ = sent;
}

long AnswerPace::answered(int row, int col, int64_t at_ms, uint64_t written) {
  if (out_.empty()) return -1;  // nobody asked
  const Question q = out_.front();
  if (q.at > written) return -1;                                             // still here: not seen yet
  if (q.where.row && (q.where.row != row || q.where.col != col)) return -1;  // not where the cursor is
  out_.pop_front();
  const int64_t took = std::max<int64_t>(0, at_ms - q.ms);
  quickest_ms_ = answered_ == 0 ? took : std::min(quickest_ms_, took);
  // The bytes it acknowledges arrived after the last answer's question
  // did, so within the time since that answer. Answers read together lose
  // that: a line that delivers in packets (the probe's few bytes in one,
  // its answers back in one), or the host busy meanwhile; the time this
  // question waited past the quickest round trip stands for it, and no
  // less than kTogetherMs, so a few bytes read together do not make a
  // slow line look fast. A first answer: the time since its question went.
  const int64_t spell = answered_ == 0            ? took
                        : at_ms > last_answer_ms_ ? at_ms - last_answer_ms_
                                                  : std::max(took - quickest_ms_, kTogetherMs);
  const double bytes = q.at > acked_ ? static_cast<double>(q.at - acked_) : 0;
  const double sample = bytes * 1000 / static_cast<double>(std::max<int64_t>(1, spell));
  if (q.held || sample > rate()) samples_[next_sample_++ % kRateSamples] = sample;
  if (bytes > 0) {
    const double slow = bytes * 1000 / static_cast<double>(std::max<int64_t>(1, took));
    answer_rate_ = answer_rate_ > 0 ? (answer_rate_ + slow) / 2 : slow;
  }
  measured_ = measured_ || !q.probe;
  if (q.probe && answered_ > 0 && at_ms <= last_answer_ms_) probe_together_ = true;
  acked_ = std::max(acked_, q.at);
  last_answer_ms_ = at_ms;
  answering_ = true;
  silent_ = false;
  return answered_++;
}

}  // namespace pexhost
