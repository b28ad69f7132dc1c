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

TEST(AnswerPace, AQuestionOnceALittleIsUnacknowledgedAndOneAtATime) {
  AnswerPace pace;
  pace.set_pacing(true);
  pace.asked(26, 0);  // the probe's, not yet answered
  EXPECT_FALSE(pace.should_ask(10000, false, 0)) << "a terminal not known to answer is not asked";
  EXPECT_FALSE(pace.asking());
  ASSERT_EQ(pace.answered(1, 3, 100), 0);
  EXPECT_TRUE(pace.asking()) << "one answer shows a terminal that answers";
  uint64_t sent = flush(pace, 26, std::min<uint64_t>(kAskAfterBytes, pace.limit() / 2), 100);
  EXPECT_FALSE(pace.question_out()) << "no more than the threshold: no question";
  sent = flush(pace, sent, 1, 100);
  ASSERT_TRUE(pace.question_out());
  const uint64_t asked_at = sent;
  sent = flush(pace, sent, 500, 110);
  EXPECT_EQ(sent, asked_at + 500) << "a second question while one is out";
  // Its answer acknowledges what went before the question, not after.
  EXPECT_EQ(pace.answered(24, 40, 1000), 1);
  EXPECT_EQ(pace.acknowledged(), asked_at);
  // The end asks no more, whatever is unacknowledged.
  EXPECT_FALSE(pace.should_ask(sent, true, 1002));
  AnswerPace local;
  local.asked(26, 0);
  EXPECT_EQ(local.answered(1, 3, 10), 0) << "matched without pacing too";
  EXPECT_FALSE(local.asking()) << "but a local run is not paced";
  EXPECT_FALSE(local.should_ask(10000, false, 20));
}

// A report nobody asked for, or one that says the cursor is not where the
// host knows it is (made up by the caller), acknowledges nothing and does
// not shift which question the next answer is for.
TEST(AnswerPace, OnlyAnswersToQuestionsAskedCount) {
  AnswerPace pace = answered_probe(10);
  EXPECT_EQ(pace.answered(1, 2, 20), -1) << "unasked";
  uint64_t sent = flush(pace, 26, 1000, 30);
  ASSERT_TRUE(pace.question_out());
  for (auto [row, col] : {std::pair{1, 2}, {24, 41}, {23, 40}}) {
    EXPECT_EQ(pace.answered(row, col, 40), -1) << row << ";" << col;
    EXPECT_EQ(pace.acknowledged(), 26u);
    EXPECT_TRUE(pace.busy(sent));
  }
  EXPECT_EQ(pace.answered(24, 40, 2000), 3);
  EXPECT_EQ(pace.acknowledged(), sent);
  EXPECT_EQ(pace.answered(24, 40, 2001), -1) << "answered twice";
  // Where the host does not know the cursor, any answer is its answer.
  sent += 500;
  pace.asked(sent, 2100);
  EXPECT_EQ(pace.answered(7, 7, 2200), 4);
}

TEST(AnswerPace, TheAnswersMeasureTheLineAndHoldTheFrames) {
  AnswerPace pace;
  pace.set_pacing(true);
  pace.asked(204, 0);
  EXPECT_FALSE(pace.busy(kFrameBytes)) << "no rate yet: up to a frame";
  EXPECT_TRUE(pace.busy(kFrameBytes + 1));
  // 204 bytes answered after 2 s: 102 bytes a second, so half a second of
  // it (51) may be unacknowledged.
  ASSERT_EQ(pace.answered(1, 1, 2000), 0);
  EXPECT_DOUBLE_EQ(pace.rate(), 102);
  uint64_t sent = 204;
  EXPECT_FALSE(pace.busy(sent + 51));
  EXPECT_TRUE(pace.busy(sent + 52));
  // The next sample is averaged in: 204 more in 1 s.
  sent = flush(pace, sent, 200, 2000);
  ASSERT_TRUE(pace.question_out());
  ASSERT_EQ(pace.answered(24, 40, 3000), 1);
  EXPECT_DOUBLE_EQ(pace.rate(), (102 + 204) / 2.0);
  EXPECT_FALSE(pace.busy(sent)) << "all acknowledged: the frames go again";
}

// An answer is waited for as long as the bytes ahead of its question
// explain (three times what they take at the measured rate), 1.5 s at
// least; then the frames go again, unpaced, until the terminal answers.
TEST(AnswerPace, ATerminalThatStopsAnsweringIsNoLongerWaitedFor) {
  struct {
    const char* what;
    int64_t probe_ms;        // the probe's 26 bytes answered after this
    uint64_t ahead;          // bytes before the question
    int64_t still_asked_ms;  // the silence at which it is still waited for
  } cases[] = {
      {"a fast line: 1.5 s", 1, 200, 1500},
      // 26 bytes in 0.9 s: 28.9 bytes a second; the 2004 bytes ahead of
      // the question take 69.4 s.
      {"300 bps behind a first screen", 900, 2000, 3 * 69369},
      // The probe answered in 1.2 s: its 26 bytes give 21.7 bytes a
      // second, so the 104 bytes ahead are given 3 x 4.8 s.
      {"0.6 s each way", 1200, 100, 3 * 4800},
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
    pace.should_ask(sent, false, c.probe_ms + c.still_asked_ms + 10);
    EXPECT_FALSE(pace.asking()) << c.what << ": still waiting";
    EXPECT_FALSE(pace.question_out()) << c.what << ": the end would wait for it";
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
