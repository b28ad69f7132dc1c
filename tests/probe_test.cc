// What the start probe's answers say of the caller's terminal, for every
// way they can come: all, some, none.

#include "connection/probe.h"

#include <string>

#include "connection/terminal_talk.h"

#include <gtest/gtest.h>

namespace {

TEST(Probe, WhatTheAnswersSay) {
  struct {
    const char* what;
    int cols[pexhost::kProbeAnswers];
    size_t got;
    const char* described;
  } cases[] = {
      {"a UTF-8 terminal with save/restore and bare LF", {2, 2, 2}, 3, "utf8 save-restore lf"},
      {"CP437, a board turning LF into CR LF", {3, 3, 1}, 3, "cp437 save-restore"},
      {"no save/restore (the column moved on)", {2, 5, 5}, 3, "utf8 lf"},
      {"neither", {3, 6, 1}, 3, "cp437"},
      {"only the first answer came in time", {2, 0, 0}, 1, "utf8"},
      {"two of three", {2, 2, 0}, 2, "utf8 save-restore"},
      {"none", {0, 0, 0}, 0, "silent"},
      // Answers no terminal can give count as none.
      {"1;1 to everything", {1, 1, 1}, 3, "silent"},
      {"the first column neither 2 nor 3", {7, 7, 7}, 3, "silent"},
      {"the restore's column from nowhere", {2, 9, 9}, 3, "silent"},
      {"the line feed's column from nowhere", {3, 3, 8}, 3, "silent"},
  };
  for (const auto& c : cases) {
    const pexhost::TerminalFacts t = pexhost::read_probe_answers(c.cols, c.got);
    EXPECT_EQ(t.describe(), c.described) << c.what;
    EXPECT_EQ(t.answered, std::string(c.described) != "silent") << c.what;
  }
}

// The first screen waits for the answers until the last is in or the
// deadline comes: a near terminal's answers end the wait at once.
TEST(Probe, TheWaitEndsAsTheAnswersArrive) {
  constexpr int64_t kDeadline = 1000;
  struct {
    size_t got;
    int64_t now;
    bool waits;
  } cases[] = {{0, 0, true}, {2, 999, true}, {3, 1, false}, {3, 999, false}, {0, 1000, false}, {1, 5000, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(pexhost::probe_waits(c.got, c.now, kDeadline), c.waits) << c.got << " answers at " << c.now;
  }
}

// How long the first screen may wait: where the connection's round trip
// is known before any answer (a socket), half a second for a near caller,
// the round trip and a quarter second for a far one, 5 s at most; where
// nothing tells (a pty) and the answers are to say the charset, long
// enough for a caller far away; else half a second.
TEST(Probe, TheWaitCoversTheDistance) {
  struct {
    int64_t round_trip;
    bool far_unknown;
    int64_t wait;
  } cases[] = {{0, false, 500},      {100, false, 500}, {600, false, 850}, {3000, false, 3250},
               {20000, false, 5000}, {0, true, 4000},   {100, true, 500},  {3000, true, 3250}};
  for (const auto& c : cases) {
    EXPECT_EQ(pexhost::probe_wait_ms(c.round_trip, c.far_unknown), c.wait) << c.round_trip << " " << c.far_unknown;
  }
}

// The talk with the terminal, on a clock of the test's own: the probe's
// questions are the first answered, each says more of the terminal, the
// first one shortens the wait for the others, and answers after the first
// screen went still count.
TEST(Probe, TheTalkKeepsWhatTheAnswersSay) {
  const std::string probe = pexhost::kTerminalProbe;
  pexhost::TerminalTalk talk;
  talk.probe_sent(probe, 0, 1000, pexhost::probe_wait_ms(0, true), true);
  EXPECT_EQ(talk.probe_deadline_ms(), 5000);
  EXPECT_TRUE(talk.first_screen_waits(4999));
  EXPECT_FALSE(talk.first_screen_waits(5000));
  // A caller 1.5 s away: the first answer after 3 s; the others are due
  // as soon, so the wait ends 0.5 s after it at most (its own 4 s would
  // have ended at 5 s).
  auto a = talk.answered(1, 2, 4000, probe.size());
  EXPECT_EQ(a.question, 0);
  EXPECT_TRUE(a.facts_changed);
  EXPECT_EQ(talk.facts().describe(), "utf8");
  EXPECT_EQ(talk.probe_deadline_ms(), 5000) << "min(5000, 4000 + 2 x 3000)";
  pexhost::TerminalTalk near;
  near.probe_sent(probe, 0, 1000, pexhost::probe_wait_ms(0, true), true);
  ASSERT_EQ(near.answered(1, 2, 1010, probe.size()).question, 0);
  EXPECT_EQ(near.probe_deadline_ms(), 1510) << "a near terminal's others: half a second at most";
  a = talk.answered(1, 2, 4001, probe.size());
  EXPECT_EQ(a.question, 1);
  EXPECT_TRUE(a.facts_changed);
  EXPECT_TRUE(talk.first_screen_waits(4001)) << "two of three";
  talk.decide();
  EXPECT_FALSE(talk.first_screen_waits(4002));
  EXPECT_EQ(talk.probe_deadline_ms(), 0);
  a = talk.answered(1, 2, 4100, probe.size());
  EXPECT_EQ(a.question, 2);
  EXPECT_TRUE(a.facts_changed) << "a late answer still tells";
  EXPECT_EQ(talk.facts().describe(), "utf8 save-restore lf");
  EXPECT_EQ(talk.answered(1, 2, 4200, probe.size()).question, -1) << "unasked";
}

// The burst holds three questions, and the cleaning takes it off the rows.
TEST(Probe, TheBurstAsksThreeTimes) {
  for (const std::string burst : {pexhost::kTerminalProbe, pexhost::kTerminalProbeNoCharset}) {
    size_t questions = 0;
    for (size_t at = burst.find("\x1b[6n"); at != std::string::npos; at = burst.find("\x1b[6n", at + 1)) ++questions;
    EXPECT_EQ(questions, pexhost::kProbeAnswers);
  }
  for (const unsigned char c : std::string(pexhost::kTerminalProbeNoCharset)) EXPECT_LT(c, 0x80);
}

// A terminal that answers 1;1 to everything is not believed: it tells
// nothing of itself, and does not pace the output.
TEST(Probe, AnswersNoTerminalCanGivePaceNothing) {
  const std::string probe = pexhost::kTerminalProbe;
  pexhost::TerminalTalk talk;
  talk.probe_sent(probe, 0, 0, 500, true);
  for (long q = 0; q < 3; ++q) ASSERT_EQ(talk.answered(1, 1, 10, probe.size()).question, q);
  EXPECT_EQ(talk.facts().describe(), "silent");
  EXPECT_FALSE(talk.pace().asking());
  EXPECT_FALSE(talk.pace().should_ask(5000, false, 20));
  pexhost::TerminalTalk honest;
  honest.probe_sent(probe, 0, 0, 500, true);
  for (long q = 0; q < 3; ++q) ASSERT_EQ(honest.answered(1, 2, 10, probe.size()).question, q);
  EXPECT_TRUE(honest.pace().asking());
}

}  // namespace
