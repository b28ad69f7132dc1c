// The caller's keys as a door meets them at logon: keys typed ahead while
// the counter builds up never end it unseen, an Enter is never lost among
// other keys, and no answer of the caller's terminal is left for the board
// after the door ends, however it ends.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "caller_terminal.h"
#include "connection/clock.h"
#include "process.h"

namespace {

using testing_support::CallerTerminal;
using testing_support::ChildProcess;
using testing_support::TempDir;

const std::string kStart("\0\0\0\0\0\0\5", 7);

// A door on a pty for a caller of `emulation`, with its DOOR32.SYS (ANSI
// callers are probed) and a log.
struct Door {
  TempDir home;
  std::unique_ptr<ChildProcess> p;
  int64_t started_ms = 0;
  explicit Door(const std::vector<std::string>& extra, const std::string& typed_ahead = "") {
    testing_support::write_file(home.file("VUVORO.DAT"), kStart);
    testing_support::write_file(home.file("DOOR32.SYS"), testing_support::door32_sys(2, 0, 38400));
    std::vector<std::string> argv{testing_support::pexhost_bin(),
                                  "--dropfile",
                                  home.file("DOOR32.SYS"),
                                  "--home",
                                  home.path(),
                                  "--log",
                                  home.file("log")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("VUVORO");
    started_ms = pexhost::monotonic_ms();
    p = std::make_unique<ChildProcess>(argv, std::vector<std::string>{}, /*echo=*/false, typed_ahead);
  }
  // Without reaping it, so that its status is still there for wait().
  bool running() const {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(p->pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }
};

// Reads until the counter screen is drawn, 10 s at most.
bool take_until_counter(CallerTerminal& caller) {
  for (int i = 0; i < 500 && caller.raw().find(testing_support::kCounterDrawn) == std::string::npos; ++i) {
    caller.take(20);
  }
  return caller.raw().find(testing_support::kCounterDrawn) != std::string::npos;
}

struct Caller {
  const char* what;
  std::vector<std::string> args;
  bool answers;
  bool builds_up = true;  // a plain-text caller's page goes out at once
};
const Caller kCallers[] = {
    {"ANSI, answering", {}, true},
    {"ANSI, silent", {}, false},
    {"AVATAR", {"--emulation", "avatar"}, false},
    {"ASCII", {"--emulation", "ascii"}, false, false},
};

// A door for `c` with `typed_ahead` waiting in the line as it starts, and
// an Enter `enter_after_ms` after it started (none when negative): the
// prompt shows and stays until an Enter typed once it is seen.
void expect_the_prompt_waits(const Caller& c, const std::string& typed_ahead, int enter_after_ms) {
  const std::string what =
      std::string(c.what) +
      (enter_after_ms < 0 ? ", Enter waiting at the start" : ", Enter after " + std::to_string(enter_after_ms) + " ms");
  std::vector<std::string> args{"--pause-unit-ms", "10"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Door d(args, typed_ahead);
  CallerTerminal caller(d.p->master(), pexhost::Charset::kUtf8);
  if (!c.answers) caller.never_answer();
  if (enter_after_ms >= 0) {
    caller.take(enter_after_ms);
    caller.send("\r");
  }
  ASSERT_TRUE(take_until_counter(caller)) << what;
  caller.take(1500);  // the prompt's frames, for a second and a half
  EXPECT_TRUE(d.running()) << what << ": the Enter typed ahead ended the prompt\n"
                           << testing_support::read_file(d.home.file("log"));
  caller.send("\r");
  caller.take_to_the_end(5000);
  EXPECT_EQ(d.p->wait(5000), 0) << what;
  EXPECT_NE(testing_support::read_file(d.home.file("log")).find(" end enter "), std::string::npos) << what;
}

// Enter pressed through the board's prompts reaches the door 0.05, 0.3 and
// 1 s after it starts, while the counter builds up. (A plain-text caller
// gets no build-up: the page, prompt and all, goes out at once, and a key
// after it is an answer.)
TEST(TypedAhead, AnEnterBeforeThePromptNeverEndsIt) {
  for (const Caller& c : kCallers) {
    if (!c.builds_up) continue;
    for (const int after_ms : {50, 300, 1000}) expect_the_prompt_waits(c, "", after_ms);
  }
}

// The Enter of the board's last prompt, waiting in the line as the door
// starts, for every kind of caller (a plain-text one too).
TEST(TypedAhead, AnEnterWaitingAsTheDoorStartsIsDropped) {
  for (const Caller& c : kCallers) expect_the_prompt_waits(c, "\r", -1);
}

// An Enter followed at once by more keys than the queue holds (a paste,
// arrow keys, a mouse wheel's notches): the door ends at once, not at the
// idle limit.
TEST(TypedAhead, AnEnterAmongAFloodOfKeysIsTaken) {
  struct {
    const char* what;
    std::string after_enter;
  } cases[] = {
      {"16 letters", "abcdefghijklmnop"},
      {"6 arrow keys", "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[A\x1b[B"},
      {"two wheel notches", "\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B"},
      {"40 letters", std::string(40, 'x')},
  };
  for (const auto& c : cases) {
    Door d({"--pause-unit-ms", "2", "--idle", "60"});
    ASSERT_TRUE(d.p->read_prompt()) << c.what;
    d.p->send("\r" + c.after_enter);
    EXPECT_EQ(d.p->wait(5000), 0) << c.what << ": the Enter was lost";
  }
}

// However the door ends (Enter, idle, time limit, a signal), an answer to
// its last question reaches the door, not the board: after the door's end
// nothing waits on the board's side of the line. The caller's terminal
// answers at once, behind a line 0.4 s away each way.
TEST(TypedAhead, NoAnswerIsLeftForTheBoard) {
  struct {
    const char* what;
    std::vector<std::string> args;
    bool enter, terminate;
    int status;
  } cases[] = {
      {"Enter", {}, true, false, 0},
      {"idle", {"--idle", "3"}, false, false, 4},
      {"a signal", {}, false, true, 6},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--pause-unit-ms", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Door d(args);
    // The board's own end of the line, read once the door has ended.
    const int board = testing_support::open_board_end(d.p->master());
    ASSERT_GE(board, 0);
    CallerTerminal caller(d.p->master(), pexhost::Charset::kUtf8);
    caller.set_line(0, 400);
    for (int i = 0; i < 300 && caller.raw().find(testing_support::kCounterDrawn) == std::string::npos; ++i) {
      caller.run_line(20);
    }
    caller.run_line(1000);
    if (c.enter) caller.type("\r");
    if (c.terminate) kill(d.p->pid(), SIGTERM);
    int status = -1;
    for (int i = 0; i < 1000 && waitpid(d.p->pid(), &status, WNOHANG) == 0; ++i) caller.run_line(10);
    // Whatever the terminal still sends arrives now, and stays for the board.
    caller.run_line(500);
    EXPECT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.what;
    EXPECT_EQ(testing_support::left_for_the_board(board), "") << c.what;
  }
}

// A terminal that answers every question with 1;1 (made up, or broken),
// and does not restore a saved cursor: its answers say nothing, and the
// caller's screen is the counter drawn right.
TEST(TypedAhead, AnswersNoTerminalCanGiveAreNotBelieved) {
  Door d({"--pause-unit-ms", "2"});
  CallerTerminal caller(d.p->master(), pexhost::Charset::kCp437);
  caller.always_answer("\x1b[1;1R");
  caller.ignore_save_restore();
  ASSERT_TRUE(take_until_counter(caller));
  caller.take(testing_support::kReadingMs);
  const pexhost::Screen s = caller.screen().screen();
  EXPECT_NE(testing_support::row_text(s, 3).find("T H E   C A L L   C O U N T E R"), std::string::npos)
      << caller.screen().dump();
  EXPECT_EQ(testing_support::row_text(s, 21, 24, 55), "VUVORO 1.1 by the VUVORO project");
  // The units figure: a 6 now (the lower left lit), from the stored 5.
  EXPECT_EQ(testing_support::row_text(s, 15, 69, 76), "\xDB      \xDB") << caller.screen().dump();
  caller.send("\r");
  caller.take_to_the_end(5000);
  EXPECT_EQ(d.p->wait(5000), 0);
  EXPECT_NE(testing_support::read_file(d.home.file("log")).find(" terminal silent"), std::string::npos)
      << testing_support::read_file(d.home.file("log"));
}

}  // namespace
