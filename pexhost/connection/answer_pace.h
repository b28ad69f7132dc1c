// Pacing by the caller's terminal's answers: after output the host asks
// where the cursor is (ESC[6n), and each answer acknowledges every byte
// sent before its question. A pure unit: the bytes sent and the time are
// given to it, so tests drive it with a clock of their own.
//
// The answers measure two things apart: the line's rate, from their
// spacing (the bytes one answer acknowledges past the one before, over
// the time between them; the most of the last few), and its delay, from
// the quickest answer. A line given less than it could carry answers
// slower than it could: such an answer can raise the rate, never lower
// it. Up to a window in flight, rate x round trip and half a second more,
// so a far fast line carries every frame and a near slow one what it can;
// several questions out at once, one each time a few more bytes are sent,
// so the acknowledgements keep coming as the bytes arrive.
//
// Questions are answered in the order asked, so they wait in a line. An
// answer is taken only for the oldest question, only once the question
// has left the host (an answer to one still queued here is made up), and
// only where it says the cursor is where the host knows it to be (when
// it knows): a report nobody asked for, or one made up by the caller,
// acknowledges nothing and is dropped. Answers count whenever they come:
// a slow or far line answers late, not never.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace pexhost {

// The question: where is the cursor?
constexpr char kCursorRequest[] = "\x1b[6n";
constexpr uint64_t kCursorRequestBytes = sizeof kCursorRequest - 1;
// A question goes once this much has been sent since the last one (or
// half the window, when that is less).
constexpr uint64_t kAskAfterBytes = 128;
// Without a measured rate, more than this unacknowledged holds the frames.
constexpr uint64_t kFrameBytes = 256;
// Where the probe's answers came together (a line that carries bytes in
// packets: their spacing cannot tell a far fast line from a slow one), up
// to this much may be in flight until an answer past the probe's measures
// the line: a first screen and the start of its build-up, which would
// otherwise wait a round trip for the first screen's answer. On a serial
// line the probe's answers come apart, at the line's rate, and tell.
constexpr uint64_t kFirstWindowBytes = 2048;
// The most questions out at once: answers a few times each round trip.
constexpr size_t kMostQuestionsOut = 8;
// Answers read together are taken as this far apart at least.
constexpr int64_t kTogetherMs = 20;
// The rate is the most of this many last samples.
constexpr size_t kRateSamples = 8;
// An answer later than three times what the bytes before its question
// should take (at the measured rate, plus the round trip), and at least
// this, is a terminal that stopped answering: the frames go again, paced
// as if it never answered, until it answers.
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
  // `now_ms` (false once `ending`, or while the most are out). Also notes
  // a terminal gone silent.
  bool should_ask(uint64_t sent, bool ending, int64_t now_ms);
  // A question went out as the last of `sent` bytes at `now_ms`; its answer
  // must say `at`.
  void asked(uint64_t sent, int64_t now_ms, CursorAt at = {});
  // An answer read at `at_ms` saying the cursor is at `row`, `col`, when
  // the first `written` bytes sent have left the host: the number of the
  // question it answers (the first asked is 0), or -1 for one dropped.
  long answered(int row, int col, int64_t at_ms, uint64_t written = UINT64_MAX);
  // What was sent shows otherwise than the host knew (a charset found
  // late): the questions out take any answer.
  void forget_positions() {
    for (Question& q : out_) q.where = {};
  }
  // Whether the end should wait for an answer (one out, from a terminal
  // that answers).
  bool question_out() const { return answering_ && !silent_ && !out_.empty(); }
  // How much longer the answers out are worth waiting for at `now_ms`:
  // until the newest one's is due (0 when none is out).
  int64_t answer_due_ms(int64_t now_ms) const;
  // More than the window of `sent` unacknowledged: the next frame waits.
  bool busy(uint64_t sent) const { return sent - acked_ > limit(); }
  // The window: rate x round trip and half a second of the rate (16 bytes
  // at least), or a frame while no rate is measured; kFirstWindowBytes at
  // least until a question past the probe's is answered.
  uint64_t limit() const;
  uint64_t acknowledged() const { return acked_; }
  // A question is wanted as soon as one may go, until an answer
  // acknowledges the first `bytes` sent (where the answers pace).
  void want_acknowledged(uint64_t bytes) { wanted_ = std::max(wanted_, bytes); }
  // The quickest answer yet (the line's round trip, at least); 0 for none.
  int64_t quickest_ms() const { return answered_ ? quickest_ms_ : 0; }
  double rate() const;  // bytes a second; 0: none measured
  size_t questions_out() const { return out_.size(); }

 private:
  struct Question {
    uint64_t at;  // the bytes sent up to and including it
    int64_t ms;
    CursorAt where;
    bool held;   // the window was full as it went: its answer says what the line can carry
    bool probe;  // asked before the terminal was known to answer
  };
  // How long a question may wait for its answer.
  int64_t patience_ms(const Question& q) const;
  bool pacing_ = false;
  bool answering_ = false;
  bool silent_ = false;
  std::deque<Question> out_;
  uint64_t last_asked_ = 0;  // where the newest question went
  long answered_ = 0;        // questions answered so far
  int64_t quickest_ms_ = 0;  // the shortest wait for an answer yet: the line's round trip, at least
  int64_t last_answer_ms_ = 0;
  uint64_t acked_ = 0;
  uint64_t wanted_ = 0;
  std::array<double, kRateSamples> samples_{};  // bytes a second
  size_t next_sample_ = 0;
  bool measured_ = false;        // a question past the probe's answered
  bool probe_together_ = false;  // the probe's answers came together
  double answer_rate_ = 0;       // the bytes each answer acknowledged over its wait, averaged
};

}  // namespace pexhost
