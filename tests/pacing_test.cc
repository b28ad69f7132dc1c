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
// if the pace says so. The bytes sent in all.
uint64_t flush(AnswerPace& pace, uint64_t sent, uint64_t bytes, int64_t now) {
  sent += bytes;
  if (pace.should_ask(sent, false, now)) {
    sent += kCursorRequestBytes;
    pace.asked(sent, now);
  }
  return sent;
}

TEST(AnswerPace, AQuestionOnceALittleIsUnacknowledgedAndOneAtATime) {
  AnswerPace pace;
  EXPECT_FALSE(pace.should_ask(10000, false, 0)) << "a terminal not known to answer is not asked";
  pace.start(36);  // the probe's bytes, answered
  uint64_t sent = flush(pace, 36, kAskAfterBytes, 0);
  EXPECT_FALSE(pace.question_out()) << "no more than the threshold: no question";
  sent = flush(pace, sent, 1, 0);
  ASSERT_TRUE(pace.question_out());
  const uint64_t asked_at = sent;
  sent = flush(pace, sent, 500, 10);
  EXPECT_EQ(sent, asked_at + 500) << "a second question while one is out";
  EXPECT_FALSE(pace.should_ask(sent, true, 20));
  // Its answer acknowledges what went before the question, not after.
  EXPECT_TRUE(pace.answered(1000));
  EXPECT_EQ(pace.acknowledged(), asked_at);
  EXPECT_FALSE(pace.answered(1001)) << "an answer nobody asked for";
  EXPECT_EQ(pace.acknowledged(), asked_at);
  // The end asks no more, whatever is unacknowledged.
  EXPECT_FALSE(pace.should_ask(sent, true, 1002));
}

TEST(AnswerPace, TheAnswersMeasureTheLineAndHoldTheFrames) {
  AnswerPace pace;
  pace.start(0);
  uint64_t sent = flush(pace, 0, 200, 0);  // 204 with the question
  EXPECT_FALSE(pace.busy(sent)) << "up to a frame without a rate";
  EXPECT_TRUE(pace.busy(sent + kFrameBytes));
  // 204 bytes answered after 2 s: 102 bytes a second, so half a second of
  // it (51) may be unacknowledged.
  ASSERT_TRUE(pace.answered(2000));
  EXPECT_DOUBLE_EQ(pace.rate(), 102);
  EXPECT_FALSE(pace.busy(sent + 51));
  EXPECT_TRUE(pace.busy(sent + 52));
  // The next sample is averaged in: 204 more in 1 s.
  sent = flush(pace, sent, 200, 2000);
  ASSERT_TRUE(pace.question_out());
  ASSERT_TRUE(pace.answered(3000));
  EXPECT_DOUBLE_EQ(pace.rate(), (102 + 204) / 2.0);
  EXPECT_FALSE(pace.busy(sent)) << "all acknowledged: the frames go again";
}

TEST(AnswerPace, ATerminalThatStopsAnsweringIsNoLongerAsked) {
  struct {
    const char* what;
    double rate;             // measured before the silence (bytes a second); 0 none
    uint64_t ahead;          // bytes before the question
    int64_t still_asked_ms;  // the silence at which it is still waited for
    int64_t given_up_ms;     // and the one at which it is not
  } cases[] = {
      {"no rate yet: ten seconds", 0, 200, 10000, 10001},
      {"a fast line: ten seconds at least", 1020, 200, 10000, 10001},
      {"a slow line: three times what it needs", 10, 200, 3 * 20400, 3 * 20400 + 1},
  };
  for (const auto& c : cases) {
    AnswerPace pace;
    pace.start(0);
    int64_t now = 0;
    uint64_t sent = 0;
    if (c.rate > 0) {  // one answered question gives the rate: 204 bytes
      sent = flush(pace, sent, 200, now);
      now += static_cast<int64_t>(204 * 1000 / c.rate);
      ASSERT_TRUE(pace.answered(now)) << c.what;
      ASSERT_DOUBLE_EQ(pace.rate(), c.rate) << c.what;
    }
    sent = flush(pace, sent, c.ahead, now);
    ASSERT_TRUE(pace.question_out()) << c.what;
    const int64_t asked = now;
    EXPECT_FALSE(pace.should_ask(sent + 1000, false, asked + c.still_asked_ms)) << c.what;
    EXPECT_TRUE(pace.asking()) << c.what << ": given up too soon";
    pace.should_ask(sent + 1000, false, asked + c.given_up_ms);
    EXPECT_FALSE(pace.asking()) << c.what << ": still waiting";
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
