// Any line, any distance: a caller behind a modem of 300 to 2400 bps or a
// fast line far away (the drop file saying 115200, as boards write for
// telnet) gets a terminal asked right, a whole screen and an Enter
// answered in time; nothing the caller sends turns the pacing off or
// grows the queue; keys typed ahead never hold off Enter.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "caller_terminal.h"
#include "config.h"
#include "connection/clock.h"
#include "connection/terminal_talk.h"
#include "process.h"
#include "recording_host.h"
#include "report.h"

namespace {

using testing_support::CallerTerminal;
using testing_support::ChildProcess;
using testing_support::TempDir;

// A door on standard I/O (a pty) with the default home: the background
// screen, as installed.
struct Door {
  TempDir home;
  std::unique_ptr<ChildProcess> p;
  explicit Door(std::vector<std::string> more = {}) {
    testing_support::write_file(home.file("DOOR32.SYS"), testing_support::door32_sys(2, -1, 115200));
    std::vector<std::string> argv{testing_support::pexhost_bin(),
                                  "--stdio",
                                  "--dropfile",
                                  home.file("DOOR32.SYS"),
                                  "--home",
                                  home.path(),
                                  "--trace",
                                  home.file("trace"),
                                  "--log",
                                  home.file("log")};
    argv.insert(argv.end(), more.begin(), more.end());
    argv.push_back("VUVORO");
    p = std::make_unique<ChildProcess>(argv);
  }
  std::string log() const { return testing_support::read_file(home.file("log")); }
  // What the host had handed to the line at its last flush.
  unsigned long long sent() const {
    const auto trace = testing_support::read_trace(home.file("trace"));
    return trace.empty() ? 0 : trace.back().bytes;
  }
};

bool prompt_shown(const CallerTerminal& caller) {
  return testing_support::row_text(caller.screen().screen(), 24, 34, 38) == "PRESS";
}

struct Line {
  const char* name;
  int bytes_per_second;  // 0: fast
  int delay_ms;          // each way
  int prompt_within_s;   // about twice what the screen takes to arrive
};

void PrintTo(const Line& c, std::ostream* os) { *os << c.name; }

class AnyLine : public testing::TestWithParam<Line> {};

// A UTF-8 terminal with save/restore that answers every request: the log
// says so, the counter screen is whole once the prompt shows, and the
// caller's screen is done within 3 s of an Enter typed 3 s later (plus the
// way there and back).
TEST_P(AnyLine, TheTerminalIsAskedRightAndEnterAnsweredInTime) {
  const Line& c = GetParam();
  Door d;
  CallerTerminal caller(d.p->master(), pexhost::Charset::kUtf8);
  caller.set_line(c.bytes_per_second, c.delay_ms);
  for (int i = 0; i < c.prompt_within_s * 20 && !prompt_shown(caller); ++i) caller.run_line(50);
  ASSERT_TRUE(prompt_shown(caller)) << "no prompt after " << c.prompt_within_s << " s";
  // The flush that showed it, whole: its runs go in the order that costs
  // least, not row by row.
  for (const unsigned long long flushed = d.sent(); caller.raw().size() < flushed;) caller.run_line(20);
  const pexhost::Screen at_prompt = caller.screen().screen();
  caller.run_line(3000);
  const int64_t enter = pexhost::monotonic_ms();
  caller.type("\r");
  caller.run_line_to_the_end(60000);
  EXPECT_EQ(d.p->wait(5000), 0);
  EXPECT_LT(caller.last_arrival_ms() - enter, 3000 + 2 * c.delay_ms) << "the screen was done late after Enter";
  EXPECT_NE(d.log().find(" terminal utf8 save-restore lf"), std::string::npos) << d.log();
  // The caller ends with the host's last screen, and had the counter screen
  // (all but the prompt's row) when the prompt showed.
  const auto trace = testing_support::read_trace(d.home.file("trace"));
  ASSERT_FALSE(trace.empty());
  if (caller.screen().dump() != trace.back().dump) {
    std::istringstream a(caller.screen().dump()), b(trace.back().dump);
    std::string la, lb;
    for (int n = 0; std::getline(a, la) && std::getline(b, lb); ++n) {
      if (la != lb) {
        ADD_FAILURE() << "the caller's screen differs from the host's at dump line " << n << ":\n"
                      << testing_support::escaped(la) << "\n"
                      << testing_support::escaped(lb);
        break;
      }
    }
  }
  for (int row = 1; row <= 23; ++row) {
    EXPECT_EQ(testing_support::row_text(at_prompt, row, 1, 80),
              testing_support::row_text(caller.screen().screen(), row, 1, 80))
        << "row " << row << " at the prompt";
  }
}

// At 9600 bps 0.3 s away the probe's answers come after the first screen,
// which is then drawn again in UTF-8 over a paced line.
INSTANTIATE_TEST_SUITE_P(Lines, AnyLine,
                         testing::Values(Line{"300_bps", 30, 0, 150}, Line{"600_bps", 60, 0, 80},
                                         Line{"1200_bps", 120, 0, 45}, Line{"2400_bps", 240, 0, 30},
                                         Line{"9600_bps_0_3_s_away", 960, 300, 30}, Line{"fast_0_3_s_away", 0, 300, 20},
                                         Line{"fast_0_6_s_away", 0, 600, 20}),
                         [](const auto& test) { return std::string(test.param.name); });

// What a UTF-8 caller behind a fast line `delay_ms` away each way sees up
// to the prompt: when it shows, whether any chunk that arrived left a cell
// in the wrong charset, and how the build-up's flushes (the host's, up to
// the first that shows the prompt) came: how many went out (a frame held
// back by the pacing sends nothing), and how many of those arrived in the
// same chunk as the one before (lumped); then, Enter typed, how long the
// door took to end and what reached the board after it.
struct BuildUp {
  int64_t prompt_ms = 0;
  bool wrong_charset = false;
  int flushes_sent = 0;
  int lumped = 0;
  int64_t enter_to_end_ms = 0;
  std::string left_for_the_board;
};

BuildUp watch_build_up(int delay_ms) {
  Door d;
  CallerTerminal caller(d.p->master(), pexhost::Charset::kUtf8);
  caller.set_line(0, delay_ms);
  BuildUp seen;
  std::vector<std::pair<int64_t, size_t>> chunks;  // when each arrived, the bytes in by then
  caller.on_arrival([&] {
    chunks.push_back({pexhost::monotonic_ms(), caller.raw().size()});
    const pexhost::Screen s = caller.screen().screen();
    for (int r = 1; r <= pexhost::kRows; ++r) {
      for (int col = 1; col <= pexhost::kColumns; ++col) seen.wrong_charset |= s.at(col, r).ch == '?';
    }
  });
  const int64_t start = pexhost::monotonic_ms();
  for (int i = 0; i < 400 && !prompt_shown(caller); ++i) caller.run_line(50);
  seen.prompt_ms = pexhost::monotonic_ms() - start;
  caller.run_line(500);
  caller.on_arrival(nullptr);
  // The chunk each flush's last byte came in.
  unsigned long long before = 0;
  size_t chunk_before = SIZE_MAX;
  for (const auto& flush : testing_support::read_trace(d.home.file("trace"))) {
    if (flush.dump.find("PRESS") != std::string::npos) break;
    if (flush.bytes <= before) continue;
    before = flush.bytes;
    ++seen.flushes_sent;
    size_t chunk = 0;
    while (chunk < chunks.size() && chunks[chunk].second < flush.bytes) ++chunk;
    if (chunk == chunk_before) ++seen.lumped;
    chunk_before = chunk;
  }
  // The board's own end of the line, read once the door has ended.
  const int board = testing_support::open_board_end(d.p->master());
  const int64_t enter = pexhost::monotonic_ms();
  caller.type("\r");
  int status = -1;
  while (waitpid(d.p->pid(), &status, WNOHANG) == 0 && pexhost::monotonic_ms() - enter < 30000) caller.run_line(10);
  seen.enter_to_end_ms = pexhost::monotonic_ms() - enter;
  // Whatever the terminal still sends arrives now, and stays for the board.
  caller.run_line(2 * delay_ms + 500);
  seen.left_for_the_board = testing_support::left_for_the_board(board);
  return seen;
}

// A caller 0.3 or 1.5 s away sees the build-up as a near one does: never
// a cell in the wrong charset (the first screen waits for the probe's
// answers), each of its pieces sent and arriving on its own, at its pause,
// and the prompt within three one-way delays of the near caller's time
// (the probe's round trip, then the screen's way; a second more for
// a busy machine). After Enter the board has its line back within a round
// trip of the Enter's arrival (the close asks nothing of its own), and no
// answer reaches it after the door's end.
TEST(FarCaller, SeesTheBuildUpAsANearOneDoes) {
  const BuildUp near = watch_build_up(0);
  EXPECT_FALSE(near.wrong_charset);
  for (const int delay_ms : {300, 1500}) {
    const BuildUp far = watch_build_up(delay_ms);
    EXPECT_FALSE(far.wrong_charset) << delay_ms << " ms away";
    EXPECT_GE(far.flushes_sent, near.flushes_sent - 1) << delay_ms << " ms away: pieces of the build-up held back";
    EXPECT_LE(far.lumped, near.lumped + 2) << delay_ms << " ms away: pieces of the build-up arrived together";
    EXPECT_LE(far.prompt_ms, near.prompt_ms + 3 * delay_ms + 1000) << delay_ms << " ms away";
    EXPECT_LE(far.enter_to_end_ms, 3 * delay_ms + 1000) << delay_ms << " ms away: the Enter's way, then a round trip";
    EXPECT_EQ(far.left_for_the_board, "") << delay_ms << " ms away";
    std::printf("near: prompt %lld ms, %d flushes, %d lumped; %d ms away: %lld ms, %d, %d, ended %lld ms after Enter\n",
                static_cast<long long>(near.prompt_ms), near.flushes_sent, near.lumped, delay_ms,
                static_cast<long long>(far.prompt_ms), far.flushes_sent, far.lumped,
                static_cast<long long>(far.enter_to_end_ms));
  }
}

// Two callers at 1200 bps: an honest one, whose terminal reads what the
// line brings and answers; and one whose terminal answers the probe, then
// reads nothing more and sends made-up reports every 20 ms. The made-up
// reports get no more out of the host than the honest answers do.
TEST(Answers, MadeUpReportsGetNoMoreSent) {
  unsigned long long sent[2] = {};
  for (const bool forging : {false, true}) {
    Door d({"--idle", "0"});
    CallerTerminal caller(d.p->master(), pexhost::Charset::kUtf8);
    caller.set_line(120, 0);
    for (int i = 0; i < 200 && testing_support::read_trace(d.home.file("trace")).empty(); ++i) {
      caller.run_line(20);  // up to the first screen: the probe answered
    }
    const int64_t until = pexhost::monotonic_ms() + 15000;
    while (pexhost::monotonic_ms() < until) {
      if (forging) {
        caller.send("\x1b[1;2R");
        poll(nullptr, 0, 20);
      } else {
        caller.run_line(20);
      }
    }
    sent[forging] = d.sent();
    kill(d.p->pid(), SIGTERM);
    d.p->wait(5000);
  }
  EXPECT_LE(sent[1], sent[0]) << "forging: " << sent[1] << " bytes sent, honest: " << sent[0];
}

// The board reads the line again once the door has ended: on a line 1.2 s
// away the last question's answer comes more than two seconds after it
// was asked, on one 2 s away four, and the door waits for it (the end's
// time grows with the line's), so none reaches the board as keys.
class FarAnswers : public testing::TestWithParam<int> {};

TEST_P(FarAnswers, NoAnswerReachesTheBoardAfterTheDoor) {
  TempDir home;
  testing_support::write_file(home.file("DOOR32.SYS"), testing_support::door32_sys(2, -1, 115200));
  const std::string door = "'" + testing_support::pexhost_bin() + "' --stdio --dropfile '" + home.file("DOOR32.SYS") +
                           "' --home '" + home.path() + "' VUVORO";
  // The board after the door: its line raw, what comes is read as keys.
  ChildProcess board(
      {"/bin/sh", "-c",
       door + "; s=$?; stty raw -echo; timeout --foreground 5 cat > '" + home.file("keys") + "'; exit $s"});
  CallerTerminal caller(board.master(), pexhost::Charset::kUtf8);
  caller.set_line(0, GetParam());
  for (int i = 0; i < 600 && !prompt_shown(caller); ++i) caller.run_line(50);
  ASSERT_TRUE(prompt_shown(caller));
  caller.run_line(1000);
  caller.type("\r");
  caller.run_line_to_the_end(15000);
  EXPECT_EQ(board.wait(5000), 0);
  const std::string keys = testing_support::read_file(home.file("keys"));
  EXPECT_EQ(keys.find("\x1b["), std::string::npos) << "the board got " << testing_support::escaped(keys);
}

INSTANTIATE_TEST_SUITE_P(Lines, FarAnswers, testing::Values(1200, 2000),
                         [](const auto& test) { return std::to_string(test.param) + "_ms_away"; });

// A terminal that answers the probe and then never again, on a fast line:
// the frames stop for no longer than it takes to tell it gone silent.
TEST(Answers, ATerminalSilentAfterTheProbeHasOutputAgainWithinTwoSeconds) {
  Door d;
  CallerTerminal caller(d.p->master(), pexhost::Charset::kUtf8);
  caller.set_line(0, 0);
  for (int i = 0; i < 100 && caller.raw().find("\x1b[A\x1b[K") == std::string::npos; ++i) caller.run_line(20);
  caller.never_answer();
  int64_t last = pexhost::monotonic_ms(), longest = 0;
  size_t had = caller.raw().size();
  const int64_t until = last + 8000;
  while (pexhost::monotonic_ms() < until) {
    caller.run_line(20);
    if (caller.raw().size() != had) {
      had = caller.raw().size();
      longest = std::max(longest, pexhost::monotonic_ms() - last);
      last = pexhost::monotonic_ms();
    }
  }
  longest = std::max(longest, pexhost::monotonic_ms() - last);
  EXPECT_LT(longest, 2000) << "ms without output";
  EXPECT_TRUE(prompt_shown(caller));
  caller.type("\r");
  caller.run_line_to_the_end(5000);
  EXPECT_EQ(d.p->wait(5000), 0);
}

// A caller whose terminal neither reads nor answers types a key every
// 0.1 s for 6 s more than the first screen waits for its answers (more
// than the prompt takes, one a frame), then Enter, with an idle limit of
// 3 s: typing is not idling, and the keys before the Enter do not hold it
// off. A caller who types nothing while the terminal answers every request
// is idle all the same.
TEST(Keys, TypingIsNotIdlingAndAnswersAreNotKeys) {
  {
    Door d({"--idle", "3"});
    for (int i = 0; i < 60 + pexhost::kProbeFarWaitMs / 100; ++i) {
      d.p->send("x");
      poll(nullptr, 0, 100);
    }
    d.p->send("\r");
    const int64_t enter = pexhost::monotonic_ms();
    int status = -1;
    while (waitpid(d.p->pid(), &status, WNOHANG) == 0 && pexhost::monotonic_ms() - enter < 10000) {
      poll(nullptr, 0, 50);
    }
    ASSERT_TRUE(WIFEXITED(status)) << "still running 10 s after Enter";
    EXPECT_EQ(WEXITSTATUS(status), 0) << d.log();
  }
  {
    Door d({"--idle", "5"});
    CallerTerminal caller(d.p->master(), pexhost::Charset::kUtf8);
    caller.take_to_the_end(10000);
    EXPECT_EQ(d.p->wait(5000), 4) << "answers kept an idle caller";
    EXPECT_NE(d.log().find(" end idle "), std::string::npos) << d.log();
  }
}

// Locally only Enter ends the prompt unless --idle says otherwise; a door
// keeps its limit.
TEST(Keys, LocallyNoIdleLimitUnlessGiven) {
  struct {
    std::vector<std::string> args;
    int64_t idle_ms;
  } cases[] = {
      {{"pexhost", "--charset", "cp437", "VUVORO"}, 0},
      {{"pexhost", "--charset", "cp437", "--idle", "30", "VUVORO"}, 30000},
      {{"pexhost", "--stdio", "VUVORO"}, 200000},
      {{"pexhost", "--stdio", "--idle", "0", "VUVORO"}, 0},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    pexhost::HostConfig config;
    pexhost::Reports reports;
    ASSERT_EQ(pexhost::configure(static_cast<int>(argv.size()), argv.data(), config, reports), pexhost::kRunSession)
        << c.args[1];
    EXPECT_EQ(config.idle_ms, c.idle_ms) << c.args[1] << " " << c.args[2];
  }
}

}  // namespace
