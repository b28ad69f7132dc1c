// The door asks the caller's terminal instead of assuming: its charset,
// whether ESC[s/ESC[u restore the cursor, whether a bare LF arrives as
// one; and it paces its output by the terminal's answers, whatever rate
// the drop file claims.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caller_terminal.h"
#include "connection/clock.h"
#include "process.h"
#include "recording_host.h"

namespace {

using testing_support::CallerTerminal;
using testing_support::ChildProcess;
using testing_support::TempDir;

std::string lf_to_crlf(const std::string& bytes) {
  std::string out;
  for (const char ch : bytes) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  return out;
}

// A door on standard I/O (a pty, as boards give one), with its trace and log.
struct Door {
  TempDir home;
  std::unique_ptr<ChildProcess> p;
  explicit Door(int baud = 38400, const char* pause_unit = "2") {
    testing_support::write_file(home.file("VUVORO.DAT"), std::string("\0\0\0\0\0\0\5", 7));
    testing_support::write_file(home.file("DOOR32.SYS"), testing_support::door32_sys(2, -1, baud));
    p = std::make_unique<ChildProcess>(std::vector<std::string>{
        testing_support::pexhost_bin(), "--stdio", "--dropfile", home.file("DOOR32.SYS"), "--home", home.path(),
        "--pause-unit-ms", pause_unit, "--trace", home.file("trace"), "--log", home.file("log"), "VUVORO"});
  }
  std::string log() const { return testing_support::read_file(home.file("log")); }
  std::vector<testing_support::TraceEntry> trace() const { return testing_support::read_trace(home.file("trace")); }
};

// What the probe learns, and that the caller then sees the model at every
// flush: a terminal behind a board that turns LF into CR LF (no door line
// option needed), one that ignores ESC[s/ESC[u, one that never answers.
TEST(TerminalProbe, WhatTheTerminalDoesIsLearnedAndUsed) {
  struct {
    const char* name;
    bool crlf_relay;
    bool save_restore;
    bool answers;
    const char* learned;
  } cases[] = {
      {"a board turning LF into CR LF", true, true, true, " terminal cp437 save-restore after"},
      {"a terminal ignoring ESC[s/ESC[u", false, false, true, " terminal cp437 lf"},
      {"a terminal that never answers", false, true, false, " terminal silent"},
  };
  for (const auto& c : cases) {
    Door d;
    CallerTerminal caller(d.p->master(), pexhost::Charset::kCp437,
                          c.crlf_relay ? lf_to_crlf : std::function<std::string(const std::string&)>());
    if (!c.save_restore) caller.ignore_save_restore();
    if (!c.answers) caller.never_answer();
    for (int i = 0; i < 300 && caller.screen().dump().find("PRESS") == std::string::npos; ++i) caller.take(20);
    caller.take(500);
    caller.send("\r");
    caller.take_to_the_end(5000);
    EXPECT_EQ(d.p->wait(5000), 0) << c.name;
    EXPECT_GE(caller.expect_every_flush(d.trace()), 30u) << c.name;
    const std::string log = d.log();
    EXPECT_NE(log.find(std::string(c.learned).substr(0, std::string(c.learned).find(" after"))), std::string::npos)
        << c.name << ": " << log;
    // After the probe (its own ESC[s, ESC[u and bare LF), only what the
    // terminal was found to do.
    const std::string after = caller.raw().substr(caller.raw().find("\x1b[A\x1b[K") + 6);
    if (!c.save_restore || !c.answers) {
      EXPECT_EQ(after.find("\x1b[u"), std::string::npos) << c.name;
    }
    if (c.crlf_relay || !c.answers) {
      // LF only after CR (or after CR LF, still in column 1).
      for (size_t at = after.find('\n'); at != std::string::npos; at = after.find('\n', at + 1)) {
        ASSERT_TRUE(at > 0 && (after[at - 1] == '\r' || after[at - 1] == '\n'))
            << c.name << ": a bare LF at " << at << " in "
            << testing_support::escaped(after.substr(at > 40 ? at - 40 : 0, 60));
      }
    }
  }
}

// A caller whose line is slower than the drop file claims (115200), read
// at 60 bytes a second with pauses on, or 240 with pauses off, for 20 s:
// the terminal's answers pace the door, so little is queued at the end,
// Enter is answered within a second, and the final screen is whole.
struct Slow {
  const char* name;
  int bytes_per_second;
  const char* pause_unit;
};

void PrintTo(const Slow& c, std::ostream* os) { *os << c.name; }

class SlowUnknownLine : public testing::TestWithParam<Slow> {};

TEST_P(SlowUnknownLine, TheAnswersPaceTheDoor) {
  const Slow& c = GetParam();
  Door d(115200, c.pause_unit);
  CallerTerminal caller(d.p->master(), pexhost::Charset::kCp437);
  caller.take(20000, c.bytes_per_second);
  // Two seconds of the faster line at most: the window (the line's rate
  // times its round trip, and half a second) and a frame, where a busy
  // machine makes the round trip measure long.
  EXPECT_LT(caller.read_waiting(), 480u) << "bytes queued for the caller after 20 s";
  const int64_t enter = pexhost::monotonic_ms();
  caller.send("\r");
  caller.take_to_the_end(5000, c.bytes_per_second);
  EXPECT_LT(pexhost::monotonic_ms() - enter, 1000) << "Enter answered late";
  EXPECT_EQ(d.p->wait(5000), 0);
  EXPECT_EQ(testing_support::row_text(caller.screen().screen(), 21, 24, 55), "VUVORO 1.1 by the VUVORO project");
  EXPECT_EQ(testing_support::row_text(caller.screen().screen(), 24, 34, 38), "PRESS");
}

INSTANTIATE_TEST_SUITE_P(Lines, SlowUnknownLine,
                         testing::Values(Slow{"60_bytes_a_second", 60, "10"},
                                         Slow{"240_bytes_a_second_pauses_off", 240, "0"}),
                         [](const auto& test) { return std::string(test.param.name); });

// A fast line under a low nominal baud (2400): the answers show it fast,
// so every step of the figures' build-up is sent, none merged.
TEST(TerminalProbe, AFastLineUnderALowBaudDropsNothing) {
  Door d(2400, "10");
  CallerTerminal caller(d.p->master(), pexhost::Charset::kCp437);
  for (int i = 0; i < 300 && caller.screen().dump().find("PRESS") == std::string::npos; ++i) caller.take(20);
  caller.send("\r");
  caller.take_to_the_end(5000);
  EXPECT_EQ(d.p->wait(5000), 0);
  // The figures 0 0 0 0 0 6: five zeros of six segments and a six of six,
  // each drawn after its own pause, so each in a flush of its own.
  size_t build_up = 0;
  for (const auto& f : d.trace()) {
    if (f.dump.find("VUVORO 1.1 by the VUVORO project") != std::string::npos) break;
    ++build_up;
  }
  EXPECT_GE(build_up, 36u);
}

// A local run given --charset still asks about the rest: on a terminal
// that ignores ESC[s/ESC[u, none is sent after the probe, and the screen
// is the model at every flush.
TEST(TerminalProbe, ALocalRunGivenACharsetStillAsksAboutTheRest) {
  TempDir home;
  ChildProcess p({testing_support::pexhost_bin(), "--home", home.path(), "--charset", "utf8", "--pause-unit-ms", "2",
                  "--trace", home.file("trace"), "VUVORO"});
  CallerTerminal caller(p.master(), pexhost::Charset::kUtf8);
  caller.ignore_save_restore();
  for (int i = 0; i < 300 && caller.screen().dump().find("PRESS") == std::string::npos; ++i) caller.take(20);
  caller.send("\r");
  caller.take_to_the_end(5000);
  EXPECT_EQ(p.wait(5000), 0);
  EXPECT_GE(caller.expect_every_flush(testing_support::read_trace(home.file("trace"))), 30u);
  const size_t cleaned = caller.raw().find("\x1b[A\x1b[K");
  ASSERT_NE(cleaned, std::string::npos) << "no probe";
  EXPECT_EQ(caller.raw().find("\x1b[u", cleaned), std::string::npos);
}

}  // namespace
