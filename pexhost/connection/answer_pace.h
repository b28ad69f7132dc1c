// Pacing by the caller's terminal's answers: after output the host asks
// where the cursor is (ESC[6n, one question at a time, once more than a
// little is unacknowledged), and each answer acknowledges every byte sent
// before its question and measures the rate the line really carries. A
// pure unit: the bytes sent and the time are given to it, so tests drive
// it with a clock of their own.
#pragma once

#include <cstdint>

namespace pexhost {

// The question: where is the cursor?
constexpr char kCursorRequest[] = "\x1b[6n";
constexpr uint64_t kCursorRequestBytes = sizeof kCursorRequest - 1;
// With no question out, one is asked once this much is unacknowledged (or
// half the limit, when that is less).
constexpr uint64_t kAskAfterBytes = 128;
// Without a measured rate, more than this unacknowledged holds the frames.
constexpr uint64_t kFrameBytes = 256;

class AnswerPace {
 public:
  // The terminal answers: pace by it from here, all `sent` so far counted
  // as arrived.
  void start(uint64_t sent);
  bool asking() const { return asking_; }
  // Whether a question should go out now, after `sent` bytes, at `now_ms`
  // (false once `ending`). A question unanswered for ten seconds, or three
  // times what the measured rate says it needs, turns the asking off.
  bool should_ask(uint64_t sent, bool ending, int64_t now_ms);
  // The question went out as the last of `sent` bytes at `now_ms`.
  void asked(uint64_t sent, int64_t now_ms);
  // An answer read at `at_ms`; false for one nobody waits for (dropped).
  bool answered(int64_t at_ms);
  bool question_out() const { return question_out_; }
  // More than about a frame (half a second of the measured rate) of `sent`
  // unacknowledged: the next frame waits.
  bool busy(uint64_t sent) const { return sent - acked_ > limit(); }
  uint64_t acknowledged() const { return acked_; }
  double rate() const { return rate_; }  // bytes a second; 0: none measured

 private:
  uint64_t limit() const;
  bool asking_ = false;
  bool question_out_ = false;
  uint64_t question_at_ = 0;  // the bytes sent up to and including the question
  int64_t question_ms_ = 0;
  uint64_t acked_ = 0;
  double rate_ = 0;
};

}  // namespace pexhost
