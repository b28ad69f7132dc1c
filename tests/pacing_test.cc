// The output's two clocks in process, on a clock of the test's own: the
// answers' pacing (when a question goes out, what an answer acknowledges,
// when the frames wait and go again, when a silent terminal stops being
// asked) and a serial line's (how much goes when, what a line of a known
// rate still carries).

#include "connection/answer_pace.h"
#include "connection/line_pace.h"

#include <gtest/gtest.h>

namespace {

using pexhost::AnswerPace;
using pexhost::kAskAfterBytes;
using pexhost::kCursorRequestBytes;
using pexhost::kFrameBytes;
using pexhost::LinePace;

// The output's use of it: after each flush of `bytes` at `now`, a question
// if the pace says so, whose answer must say the cursor is at 24;40. The
// bytes sent in all.
uint64_t flush(AnswerPace& pace, uint64_t sent, uint64_t bytes, int64_t now) {
  sent += bytes;
  if (pace.should_ask(sent, false, now)) {
    sent += kCursorRequestBytes;
    pace.asked(sent, now, {24, 40});
  }
  return sent;
}

// A door's pace after the probe (three questions in 26 bytes) was answered
// at `now` (each answer acknowledging 10 more bytes).
AnswerPace answered_probe(int64_t now) {
  AnswerPace pace;
  pace.set_pacing(true);
  for (uint64_t at : {6, 16, 26}) pace.asked(at, 0);
  for (long q = 0; q < 3; ++q) EXPECT_EQ(pace.answered(1, 1, now), q);
  return pace;
}

TEST(AnswerPace, AQuestionEachFewBytesAndSeveralOut) {
  AnswerPace pace;
  pace.set_pacing(true);
  pace.asked(26, 0);  // the probe's, not yet answered
  EXPECT_FALSE(pace.should_ask(10000, false, 0)) << "a terminal not known to answer is not asked";
  EXPECT_FALSE(pace.asking());
  ASSERT_EQ(pace.answered(1, 3, 100), 0);
  EXPECT_TRUE(pace.asking()) << "one answer shows a terminal that answers";
  const uint64_t step = std::min<uint64_t>(kAskAfterBytes, pace.limit() / 2);
  uint64_t sent = flush(pace, 26, step, 100);
  EXPECT_FALSE(pace.question_out()) << "no more than the step: no question";
  sent = flush(pace, sent, 1, 100);
  ASSERT_EQ(pace.questions_out(), 1u);
  const uint64_t first = sent;
  sent = flush(pace, sent, step, 110);
  EXPECT_EQ(pace.questions_out(), 1u) << "a step since the last question: no second yet";
  sent = flush(pace, sent, 1, 110);
  EXPECT_EQ(pace.questions_out(), 2u) << "one out does not stop the next";
  for (int i = 0; i < 20; ++i) sent = flush(pace, sent, step + 1, 120);
  EXPECT_EQ(pace.questions_out(), pexhost::kMostQuestionsOut);
  // Its answer acknowledges what went before the question, not after.
  EXPECT_EQ(pace.answered(24, 40, 1000), 1);
  EXPECT_EQ(pace.acknowledged(), first);
  // The end asks no more, whatever is unacknowledged.
  EXPECT_FALSE(pace.should_ask(sent + 1000, true, 1002));
  AnswerPace local;
  local.asked(26, 0);
  EXPECT_EQ(local.answered(1, 3, 10), 0) << "matched without pacing too";
  EXPECT_FALSE(local.asking()) << "but a local run is not paced";
  EXPECT_FALSE(local.should_ask(10000, false, 20));
}

// A report nobody asked for, one that says the cursor is not where the
// host knows it is, or one for a question still queued in the host (made
// up by the caller) acknowledges nothing and does not shift which question
// the next answer is for.
TEST(AnswerPace, OnlyAnswersToQuestionsAskedCount) {
  AnswerPace pace = answered_probe(10);
  EXPECT_EQ(pace.answered(1, 2, 20), -1) << "unasked";
  uint64_t sent = flush(pace, 26, 6000, 30);  // more than the window of a line answering in 10 ms
  ASSERT_TRUE(pace.question_out());
  EXPECT_EQ(pace.answered(24, 40, 35, sent - 1), -1) << "its question not yet written";
  for (auto [row, col] : {std::pair{1, 2}, {24, 41}, {23, 40}}) {
    EXPECT_EQ(pace.answered(row, col, 40), -1) << row << ";" << col;
    EXPECT_EQ(pace.acknowledged(), 26u);
    EXPECT_TRUE(pace.busy(sent));
  }
  EXPECT_EQ(pace.answered(24, 40, 2000, sent), 3);
  EXPECT_EQ(pace.acknowledged(), sent);
  EXPECT_EQ(pace.answered(24, 40, 2001), -1) << "answered twice";
  // Where the host does not know the cursor, any answer is its answer.
  sent += 500;
  pace.asked(sent, 2100);
  EXPECT_EQ(pace.answered(7, 7, 2200), 4);
}

// The rate from the answers' spacing, the delay from the quickest; the
// window is the one times the other and half a second of the rate.
TEST(AnswerPace, TheAnswersMeasureTheRateAndTheDelayApart) {
  AnswerPace pace;
  pace.set_pacing(true);
  pace.asked(200, 0);
  EXPECT_FALSE(pace.busy(kFrameBytes)) << "no rate yet: up to a frame";
  EXPECT_TRUE(pace.busy(kFrameBytes + 1));
  // 200 bytes answered after 600 ms: the first answer has only its wait
  // to go by (333 bytes a second at least), and the line's round trip is
  // 600 ms at most.
  ASSERT_EQ(pace.answered(1, 1, 600), 0);
  EXPECT_NEAR(pace.rate(), 333.3, 0.1);
  EXPECT_EQ(pace.quickest_ms(), 600);
  EXPECT_EQ(pace.limit(), 200u + 166u);
  // Two questions out together, 1000 bytes apart, answered 100 ms apart:
  // 10,000 bytes a second, whatever the delay.
  pace.asked(1200, 700);
  pace.asked(2200, 700);
  ASSERT_EQ(pace.answered(1, 1, 1400), 1);
  ASSERT_EQ(pace.answered(1, 1, 1500), 2);
  EXPECT_DOUBLE_EQ(pace.rate(), 10000);
  EXPECT_EQ(pace.quickest_ms(), 600);
  EXPECT_EQ(pace.limit(), 6000u + 5000u);
  // A line with little to carry answers slowly; the rate stays the most
  // of the last answers'.
  pace.asked(2300, 1600);
  ASSERT_EQ(pace.answered(1, 1, 3000), 3);
  EXPECT_DOUBLE_EQ(pace.rate(), 10000);
  // Answers read together after a wait of the host's own: the spacing is
  // lost, the time the question waited past the round trip stands for it.
  pace.asked(2400, 3000);
  pace.asked(6400, 3000);
  ASSERT_EQ(pace.answered(1, 1, 5000), 4);
  ASSERT_EQ(pace.answered(1, 1, 5000), 5);
  EXPECT_LT(pace.rate(), 10000.1) << "4000 bytes taken as arriving at once";
}

// An answer is waited for as long as the bytes ahead of its question take
// at the measured rate and the round trip, three times over, 1.5 s at
// least; then the frames go again, unpaced, until the terminal answers.
TEST(AnswerPace, ATerminalThatStopsAnsweringIsNoLongerWaitedFor) {
  struct {
    const char* what;
    int64_t probe_ms;        // the probe's 26 bytes answered after this
    uint64_t ahead;          // bytes before the question
    int64_t still_asked_ms;  // the silence at which it is still waited for
  } cases[] = {
      {"a fast line: 1.5 s", 1, 200, 1500},
      // 26 bytes in 0.9 s: 28.9 bytes a second at least; the 2004 bytes
      // ahead of the question (its own among them) take 69.4 s, and the
      // round trip 0.9 s more.
      {"300 bps behind a first screen", 900, 2000, 3 * (69369 + 900)},
      // The probe answered in 1.2 s: the round trip, and 26 bytes in it
      // (21.7 bytes a second): the 104 bytes ahead take 4.8 s more.
      {"0.6 s each way", 1200, 100, 3 * (4800 + 1200)},
  };
  for (const auto& c : cases) {
    AnswerPace pace;
    pace.set_pacing(true);
    pace.asked(26, 0);
    ASSERT_EQ(pace.answered(1, 1, c.probe_ms), 0) << c.what;
    const uint64_t sent = flush(pace, 26, c.ahead, c.probe_ms);
    ASSERT_TRUE(pace.question_out()) << c.what;
    EXPECT_FALSE(pace.should_ask(sent, false, c.probe_ms + c.still_asked_ms)) << c.what;
    EXPECT_TRUE(pace.asking()) << c.what << ": given up too soon";
    EXPECT_TRUE(pace.busy(sent + pace.limit())) << c.what;
    EXPECT_GE(pace.answer_due_ms(c.probe_ms), c.still_asked_ms) << c.what << ": the end would not wait for it";
    pace.should_ask(sent + 1000, false, c.probe_ms + c.still_asked_ms + 10);
    EXPECT_FALSE(pace.asking()) << c.what << ": still waiting";
    EXPECT_FALSE(pace.question_out()) << c.what << ": the end would wait for it";
    EXPECT_FALSE(pace.should_ask(sent + 1000, false, c.probe_ms + c.still_asked_ms + 20))
        << c.what << ": a silent terminal asked again";
    // A late answer still counts: the terminal paces again.
    EXPECT_EQ(pace.answered(24, 40, c.probe_ms + c.still_asked_ms + 20), 1) << c.what;
    EXPECT_TRUE(pace.asking()) << c.what;
    EXPECT_EQ(pace.acknowledged(), sent) << c.what;
  }
}

TEST(SerialLine, ASerialLineTakesItsBytesOnTime) {
  LinePace line;
  EXPECT_EQ(line.may_write(5000, 0), 5000u) << "no pacing: everything at once";
  line.set_baud(2400);  // 240 bytes a second: 4.8 in 20 ms, so chunks of 4
  int64_t now = 1000000;
  size_t n = line.may_write(100, now);
  EXPECT_EQ(n, 4u);
  line.wrote(n, now);
  EXPECT_EQ(line.may_write(100, now), 0u) << "the next bytes wait for the line";
  EXPECT_TRUE(line.holding(now));
  EXPECT_EQ(line.next_write_ms(), (now + 4 * 4166) / 1000 + 1);
  now += 4 * 4166;
  EXPECT_EQ(line.may_write(100, now), 4u);
  // An idle line saves up no burst.
  now += 10 * 1000000;
  EXPECT_EQ(line.may_write(100, now), 4u);
}

TEST(SerialLine, ALineOfAKnownRateStillCarriesWhatItWasGiven) {
  LinePace line;
  line.set_line_rate(9600);  // 960 bytes a second
  EXPECT_EQ(line.backlog(0), 0);
  line.wrote(960, 0);
  EXPECT_NEAR(static_cast<double>(line.backlog(500000)), 480, 1);
  EXPECT_EQ(line.backlog(1000000), 0);
  EXPECT_EQ(line.may_write(960, 0), 960u) << "a known rate does not pace, it only tells";
}

}  // namespace
