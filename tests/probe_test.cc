// What the start probe's answers say of the caller's terminal, for every
// way they can come: all, some, none.

#include "connection/probe.h"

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

// Where the connection's round trip is known before any answer (a socket),
// the wait covers it: half a second for a near caller (or one not known),
// the round trip and a quarter second for a far one, 5 s at most.
TEST(Probe, TheWaitCoversAKnownRoundTrip) {
  struct {
    int64_t round_trip, wait;
  } cases[] = {{0, 500}, {100, 500}, {600, 850}, {3000, 3250}, {20000, 5000}};
  for (const auto& c : cases) EXPECT_EQ(pexhost::probe_wait_ms(c.round_trip), c.wait) << c.round_trip;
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

}  // namespace
