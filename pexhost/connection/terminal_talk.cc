#include "connection/terminal_talk.h"

#include <algorithm>

namespace pexhost {

int64_t probe_wait_ms(int64_t round_trip_ms, bool far_unknown) {
  if (round_trip_ms <= 0 && far_unknown) return kProbeFarWaitMs;
  return std::clamp<int64_t>(round_trip_ms + 250, kProbeAnswerMs, kProbeAnswerMaxMs);
}

void TerminalTalk::probe_sent(const std::string& probe, uint64_t start, int64_t now_ms, int64_t wait_ms, bool pacing) {
  pace_.set_pacing(pacing);
  for (size_t at = probe.find(kCursorRequest); at != std::string::npos; at = probe.find(kCursorRequest, at + 1)) {
    pace_.asked(start + at + kCursorRequestBytes, now_ms);
  }
  sent_ms_ = now_ms;
  deadline_ms_ = now_ms + wait_ms;
}

TerminalTalk::Answer TerminalTalk::answered(int row, int col, int64_t at_ms, uint64_t written) {
  Answer a;
  a.question = pace_.answered(row, col, at_ms, written);
  if (a.question < 0 || a.question >= static_cast<long>(kProbeAnswers)) return a;
  const auto q = static_cast<size_t>(a.question);
  if (q == 0 && !decided_) {
    // The others were sent right after it: they come about as soon.
    const int64_t took = at_ms - sent_ms_;
    deadline_ms_ = std::min(deadline_ms_, at_ms + std::max<int64_t>(kProbeAnswerMs, 2 * took));
  }
  cols_[q] = col;
  got_ = q + 1;
  const TerminalFacts before = facts_;
  facts_ = read_probe_answers(cols_, got_);
  // Answers no terminal can give (1;1 to everything) say nothing of what
  // arrived either: such a terminal does not pace the output, nor hold
  // the caller's keys waiting for an answer that will never match.
  if (!facts_.answered) pace_.set_pacing(false);
  a.facts_changed = !(facts_ == before);
  return a;
}

bool TerminalTalk::first_screen_waits(int64_t now_ms) const {
  return !decided_ && deadline_ms_ && probe_waits(got_, now_ms, deadline_ms_);
}

}  // namespace pexhost
