// Pacing by the caller's terminal's answers: after output the host asks
// where the cursor is (ESC[6n, once more than a little is unacknowledged),
// and each answer acknowledges every byte sent before its question and
// measures the rate the line really carries. A pure unit: the bytes sent
// and the time are given to it, so tests drive it with a clock of their
// own.
//
// Questions are answered in the order asked, so they wait in a line: the
// start probe's three, then one at a time. An answer is taken only for
// the oldest question, and only where it says the cursor is where the
// host knows it to be (when it knows): a report nobody asked for, or one
// made up by the caller, acknowledges nothing and is dropped. Answers count
// whenever they come: a slow or far line answers late, not never.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>

namespace pexhost {

// The question: where is the cursor?
constexpr char kCursorRequest[] = "\x1b[6n";
constexpr uint64_t kCursorRequestBytes = sizeof kCursorRequest - 1;
// With no question out, one is asked once this much is unacknowledged (or
// half the limit, when that is less).
constexpr uint64_t kAskAfterBytes = 128;
// Without a measured rate, more than this unacknowledged holds the frames.
constexpr uint64_t kFrameBytes = 256;
// An answer later than three times what the bytes before its question
// should take (and than the quickest answer took: a far line's round
// trip), and at least this, is a terminal that stopped answering:
// the frames go again, paced as if it never answered, until it answers.
constexpr int64_t kSilentMs = 1500;

// Where an answer must say the cursor is; row 0: anywhere (the host does
// not know, or the question is the probe's).
struct CursorAt {
  int row = 0;
  int col = 0;
};

class AnswerPace {
 public:
  // Whether the answers may pace the output (a door); questions are
  // matched with their answers either way.
  void set_pacing(bool on) { pacing_ = on; }
  // The answers pace the output: the terminal has answered, and not gone
  // silent since.
  bool asking() const { return pacing_ && answering_ && !silent_; }
  // Whether a pacing question should go out now, after `sent` bytes, at
  // `now_ms` (false once `ending`, or while one is out). Also notes a
  // terminal gone silent.
  bool should_ask(uint64_t sent, bool ending, int64_t now_ms);
  // A question went out as the last of `sent` bytes at `now_ms`; its answer
  // must say `at`.
  void asked(uint64_t sent, int64_t now_ms, CursorAt at = {});
  // An answer read at `at_ms` saying the cursor is at `row`, `col`: the
  // number of the question it answers (the first asked is 0), or -1 for
  // one dropped.
  long answered(int row, int col, int64_t at_ms);
  // What was sent shows otherwise than the host knew (a charset found
  // late): the questions out take any answer.
  void forget_positions() {
    for (Question& q : out_) q.where = {};
  }
  // Whether the end should wait for an answer (one out, from a terminal
  // that answers).
  bool question_out() const { return answering_ && !silent_ && !out_.empty(); }
  // How much longer the oldest question's answer is worth waiting for at
  // `now_ms` (0 when none is out).
  int64_t answer_due_ms(int64_t now_ms) const {
    return question_out() ? std::max<int64_t>(0, out_.front().ms + patience_ms() - now_ms) : 0;
  }
  // More than about a frame (half a second of the measured rate) of `sent`
  // unacknowledged: the next frame waits.
  bool busy(uint64_t sent) const { return sent - acked_ > limit(); }
  // About a frame, or half a second of the measured rate.
  uint64_t limit() const;
  uint64_t acknowledged() const { return acked_; }
  // A question is wanted as soon as none is out, until an answer
  // acknowledges the first `bytes` sent (where the answers pace).
  void want_acknowledged(uint64_t bytes) { wanted_ = std::max(wanted_, bytes); }
  // The quickest answer yet (the line's round trip, at least); 0 for none.
  int64_t quickest_ms() const { return answered_ ? quickest_ms_ : 0; }
  double rate() const { return rate_; }  // bytes a second; 0: none measured

 private:
  struct Question {
    uint64_t at;  // the bytes sent up to and including it
    int64_t ms;
    CursorAt where;
  };
  // How long the oldest question may wait for its answer.
  int64_t patience_ms() const;
  bool pacing_ = false;
  bool answering_ = false;
  bool silent_ = false;
  std::deque<Question> out_;  // the probe's three at most, then one at a time
  long answered_ = 0;         // questions answered so far
  int64_t quickest_ms_ = 0;   // the shortest wait for an answer yet: the line's round trip, at least
  uint64_t acked_ = 0;
  uint64_t wanted_ = 0;
  double rate_ = 0;
};

}  // namespace pexhost
