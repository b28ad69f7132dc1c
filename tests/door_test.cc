// pexhost as a door: over a telnet socket named by DOOR32.SYS, or on standard
// input and output, with hang-ups, idle callers, time limits and the log.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ansi_screen.h"
#include "caller_terminal.h"
#include "connection/clock.h"
#include "process.h"
#include "vterm_screen.h"

namespace {

using testing_support::ChildProcess;
using testing_support::TempDir;

constexpr int kSocketFd = 5;

std::string door32(int comm, int handle, int minutes, int node) {
  return std::to_string(comm) + "\r\n" + std::to_string(handle) +
         "\r\n38400\r\nTest BBS\r\n1\r\nJane Doe\r\njane\r\n"
         "20\r\n" +
         std::to_string(minutes) + "\r\n1\r\n" + std::to_string(node) + "\r\n";
}

std::string counter(const TempDir& home) { return testing_support::read_file(home.file("VUVORO.DAT")); }
const std::string kStart("\0\0\0\0\0\0\5", 7);
const std::string kCounted("\0\0\0\0\0\0\6", 7);

struct Door {
  TempDir home;
  std::unique_ptr<ChildProcess> p;
  int64_t started_ms = 0;  // just before the door started: its limits count from about here

  explicit Door(const std::vector<std::string>& extra = {}, int comm = 2, int minutes = 30) {
    testing_support::write_file(home.file("VUVORO.DAT"), kStart);
    testing_support::write_file(home.file("DOOR32.SYS"), door32(comm, kSocketFd, minutes, 7));
    std::vector<std::string> argv{testing_support::pexhost_bin(),
                                  "--dropfile",
                                  home.file("DOOR32.SYS"),
                                  "--home",
                                  home.path(),
                                  "--pause-unit-ms",
                                  "2",
                                  "--log",
                                  home.file("log")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("VUVORO");
    started_ms = pexhost::monotonic_ms();
    p = std::make_unique<ChildProcess>(argv, ChildProcess::OnSocket{kSocketFd});
  }
  // Waits for the prompt as a caller does: the counter screen drawn, the
  // prompt next, and a moment to read it.
  void wait_for_prompt() {
    ASSERT_TRUE(p->read_until(testing_support::kCounterDrawn));
    p->read_for(testing_support::kReadingMs);
  }
  pexhost::Screen screen() const {
    testing_support::VtermScreen vt(pexhost::Charset::kCp437);
    vt.feed(p->output());
    return vt.screen();
  }
  std::string log() const { return testing_support::read_file(home.file("log")); }
};

TEST(Door, TelnetSocketFromDoor32Sys) {
  Door d;
  d.wait_for_prompt();
  d.p->send("\r\n");  // Enter as a telnet client sends it
  EXPECT_EQ(d.p->wait(), 0);
  const pexhost::Screen s = d.screen();
  EXPECT_NE(testing_support::row_text(s, 3, 1, 80).find("T H E   C A L L   C O U N T E R"), std::string::npos);
  EXPECT_EQ(testing_support::row_text(s, 21, 24, 55), "VUVORO 1.1 by the VUVORO project");
  EXPECT_EQ(testing_support::row_text(s, 24, 34, 38), "PRESS");
  EXPECT_EQ(counter(d.home), kCounted);
  EXPECT_NE(d.log().find(" node 7 caller count 0000006 end enter after "), std::string::npos) << d.log();
}

TEST(Door, TelnetNegotiationsAmongTheKeys) {
  Door d;
  d.wait_for_prompt();
  const std::string iac = "\xFF";
  // WILL NAWS, a window size (with an escaped 255 in it), DO ECHO, a NOP,
  // an 'x', then Enter as CR NUL: only the 'x' and the Enter are keys.
  d.p->send(iac + "\xFB\x1F" + iac + "\xFA\x1F\x00\x50" + iac + iac + "\x00\x19" + iac + "\xF0" + iac + "\xFD\x01");
  d.p->read_for(100);
  d.p->send(iac + "\xF1" + "x");
  d.p->read_for(100);
  ASSERT_EQ(waitpid(d.p->pid(), nullptr, WNOHANG), 0) << "a negotiation ended the prompt";
  d.p->send(std::string("\r\0", 2));
  EXPECT_EQ(d.p->wait(), 0);
  EXPECT_EQ(counter(d.home), kCounted);
}

TEST(Door, CallerHangingUpEndsTheSessionAtOnce) {
  Door d;
  d.wait_for_prompt();
  d.p->read_for(100);
  const int64_t hung_up = pexhost::monotonic_ms();
  d.p->hang_up();
  EXPECT_EQ(d.p->wait(3000), 3);
  EXPECT_LT(pexhost::monotonic_ms() - hung_up, 1000);
  EXPECT_EQ(counter(d.home), kCounted);  // saved, and once
  EXPECT_NE(d.log().find(" end hang-up "), std::string::npos) << d.log();
}

// Signals from the BBS: SIGHUP is a dropped line, SIGTERM a stop. Either
// ends the session at once, and the terminal gets its mode back.
TEST(Door, SignalsEndTheSessionAndRestoreTheTerminal) {
  struct {
    int sig;
    int status;
    const char* logged;
  } cases[] = {{SIGTERM, 6, " end terminated "}, {SIGHUP, 3, " end hang-up "},     {SIGINT, 6, " end terminated "},
               {SIGQUIT, 6, " end terminated "}, {SIGUSR1, 6, " end terminated "}, {SIGUSR2, 6, " end terminated "},
               {SIGALRM, 6, " end terminated "}};
  for (const auto& c : cases) {
    TempDir home;
    testing_support::write_file(home.file("VUVORO.DAT"), kStart);
    ChildProcess p({testing_support::pexhost_bin(), "--home", home.path(), "--pause-unit-ms", "2", "--log",
                    home.file("log"), "VUVORO"});
    const termios before = p.initial_mode();
    ASSERT_TRUE(p.read_prompt());
    termios during{};
    ASSERT_EQ(tcgetattr(p.master(), &during), 0);
    EXPECT_FALSE(during.c_lflag & ICANON) << "not in raw mode while running";
    const int64_t sent = pexhost::monotonic_ms();
    kill(p.pid(), c.sig);
    EXPECT_EQ(p.wait(3000), c.status) << strsignal(c.sig);
    EXPECT_LT(pexhost::monotonic_ms() - sent, 1000);
    termios after{};
    ASSERT_EQ(tcgetattr(p.master(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << strsignal(c.sig);
    EXPECT_EQ(after.c_iflag, before.c_iflag) << strsignal(c.sig);
    EXPECT_EQ(after.c_oflag, before.c_oflag) << strsignal(c.sig);
    EXPECT_EQ(counter(home), kCounted);
    EXPECT_NE(testing_support::read_file(home.file("log")).find(c.logged), std::string::npos) << strsignal(c.sig);
  }
}

// No key is a signal: Ctrl-C from a caller of a standard-I/O door is a key,
// while the sysop's Ctrl-C at a local terminal still ends the session.
TEST(Door, CtrlCEndsOnlyALocalSession) {
  for (const bool door : {false, true}) {
    TempDir home;
    testing_support::write_file(home.file("VUVORO.DAT"), kStart);
    testing_support::write_file(home.file("DOOR32.SYS"), door32(2, 0, 30, 1));
    std::vector<std::string> argv{testing_support::pexhost_bin(), "--home", home.path(), "--pause-unit-ms", "2"};
    if (door) argv.insert(argv.end(), {"--stdio", "--dropfile", home.file("DOOR32.SYS")});
    argv.push_back("VUVORO");
    ChildProcess p(argv);
    ASSERT_TRUE(p.read_prompt());
    termios during{};
    ASSERT_EQ(tcgetattr(p.master(), &during), 0);
    EXPECT_FALSE(during.c_lflag & ISIG);
    p.send("\x03");
    if (door) {
      p.read_for(300);
      p.send("\r");
    }
    EXPECT_EQ(p.wait(3000), door ? 0 : 6) << (door ? "door" : "local");
  }
}

// While the door runs its line is raw, whatever the board left set: every
// byte a key (no flow control, no eighth bit stripped, CR and LF as they
// come), every byte out as sent, eight bits; and the mode comes back after.
TEST(Door, TheLineIsRawWhileTheDoorRuns) {
  TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), kStart);
  ChildProcess p({testing_support::pexhost_bin(), "--stdio", "--home", home.path(), "--pause-unit-ms", "2", "VUVORO"},
                 {}, true, "", 25, [](termios& t) {
                   t.c_iflag |= IXON | IXOFF | ISTRIP | ICRNL | INLCR | IGNCR | BRKINT;
                   t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
                   t.c_oflag |= OPOST | ONLCR;
                   t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB;
                 });
  const termios before = p.initial_mode();
  ASSERT_TRUE(p.read_prompt());
  termios during{};
  ASSERT_EQ(tcgetattr(p.master(), &during), 0);
  struct {
    const char* name;
    tcflag_t flags, bit;
  } off[] = {
      {"IXON", during.c_iflag, IXON},     {"IXOFF", during.c_iflag, IXOFF},   {"ISTRIP", during.c_iflag, ISTRIP},
      {"ICRNL", during.c_iflag, ICRNL},   {"INLCR", during.c_iflag, INLCR},   {"IGNCR", during.c_iflag, IGNCR},
      {"BRKINT", during.c_iflag, BRKINT}, {"ICANON", during.c_lflag, ICANON}, {"ECHO", during.c_lflag, ECHO},
      {"ISIG", during.c_lflag, ISIG},     {"IEXTEN", during.c_lflag, IEXTEN}, {"OPOST", during.c_oflag, OPOST},
      {"PARENB", during.c_cflag, PARENB},
  };
  for (const auto& f : off) EXPECT_FALSE(f.flags & f.bit) << f.name << " still set";
  EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(during.c_cc[VMIN], 1);
  p.send("\r");
  EXPECT_EQ(p.wait(5000), 0);
  termios after{};
  ASSERT_EQ(tcgetattr(p.master(), &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST(Door, IdleCallerIsToldAndLetGo) {
  // The idle clock runs from the start: no pauses, and the charset given
  // (this caller's terminal answers nothing), so the screen is up at once.
  Door d({"--idle", "2", "--pause-unit-ms", "0", "--charset", "cp437"});
  d.wait_for_prompt();
  EXPECT_EQ(d.p->wait(10000), 4);
  // The limit, not much less and not much more.
  const int64_t took = pexhost::monotonic_ms() - d.started_ms;
  EXPECT_GE(took, 1950);
  EXPECT_LT(took, 3500);
  EXPECT_EQ(testing_support::row_text(d.screen(), 25, 1, 38), "No key for too long: the session ends.");
  EXPECT_NE(d.log().find(" end idle "), std::string::npos) << d.log();
}

TEST(Door, EveryKeyStartsTheIdleClockAnew) {
  // The clock runs from the start, which a loaded machine (the sanitizers,
  // every test at once) can take a second or two to get through: a limit
  // of 3 s leaves the first key time to come (the charset given, so the
  // first screen does not wait for answers this terminal never gives).
  Door d({"--idle", "3", "--pause-unit-ms", "0", "--charset", "cp437"});
  d.wait_for_prompt();
  // A key every 0.7 s for twice the limit: the caller is there.
  for (int i = 0; i < 9; ++i) {
    d.p->send("x");
    d.p->read_for(700);
    ASSERT_EQ(waitpid(d.p->pid(), nullptr, WNOHANG), 0) << "idle after " << i + 1 << " keys";
  }
  d.p->send("\r");
  EXPECT_EQ(d.p->wait(), 0);
  EXPECT_NE(d.log().find(" end enter "), std::string::npos) << d.log();
}

// A terminal that answers every cursor request while its caller types
// nothing: the answers are not keys, and the caller is let go at the idle
// limit all the same.
TEST(Door, TheTerminalsAnswersKeepNoIdleCallerThere) {
  Door d({"--idle", "3", "--pause-unit-ms", "10"});
  testing_support::CallerTerminal caller(d.p->master(), pexhost::Charset::kCp437);
  caller.take_to_the_end(60000);
  // Let go near the limit, not once the answers stopped (here at 60 s).
  EXPECT_LT(pexhost::monotonic_ms() - d.started_ms, 30000);
  EXPECT_EQ(d.p->wait(5000), 4);
  size_t questions = 0;
  for (size_t at = caller.raw().find("\x1b[6n"); at != std::string::npos; at = caller.raw().find("\x1b[6n", at + 1)) {
    ++questions;
  }
  EXPECT_GT(questions, 3u) << "the pacing asked no question after the probe's";
  EXPECT_NE(d.log().find(" end idle "), std::string::npos) << d.log();
  EXPECT_NE(d.log().find(" terminal cp437 save-restore lf"), std::string::npos) << d.log();
}

// Keys typed while the figures build up (no key is taken then) fill the
// queue and keep it full: every key still restarts the idle clock, and the
// limit counts from the last one.
TEST(Door, KeysIntoAFullQueueAreNoIdleCaller) {
  Door d({"--idle", "1", "--pause-unit-ms", "10"});
  for (int i = 0; i < 60; ++i) {  // 3 s of a key every 50 ms: the build-up takes longer
    d.p->send("x");
    d.p->read_for(50);
  }
  ASSERT_EQ(waitpid(d.p->pid(), nullptr, WNOHANG), 0) << "idle while keys came";
  const int64_t last_key = pexhost::monotonic_ms();
  EXPECT_EQ(d.p->wait(), 4);
  EXPECT_GE(pexhost::monotonic_ms() - last_key, 900);
  EXPECT_NE(d.log().find(" end idle "), std::string::npos) << d.log();
}

// The time left from the drop file ends the session on time: from below
// and above, with none left at all, and in the middle of a long pause.
TEST(Door, TimeLeftBoundsTheSession) {
  struct {
    const char* what;
    const char* seconds;     // DOOR.SYS line 18
    const char* pause_unit;  // a figure's segment waits 8 units
    int64_t at_least_ms, at_most_ms;
  } cases[] = {{"one second, short pauses", "1", "1", 950, 2500},
               {"none left", "0", "1", 0, 1500},
               {"one second, in a pause of eight", "1", "1000", 950, 2500}};
  for (const auto& c : cases) {
    TempDir home;
    testing_support::write_file(home.file("VUVORO.DAT"), kStart);
    std::string door_sys;
    for (int line = 1; line <= 52; ++line) {
      door_sys += line == 1 ? std::string("COM1:") : line == 18 ? std::string(c.seconds) : std::string("3");
      door_sys += "\r\n";
    }
    testing_support::write_file(home.file("DOOR.SYS"), door_sys);
    // DOOR.SYS means standard input and output: here a terminal.
    const int64_t start = pexhost::monotonic_ms();
    ChildProcess p({testing_support::pexhost_bin(), "--dropfile", home.file("DOOR.SYS"), "--home", home.path(),
                    "--pause-unit-ms", c.pause_unit, "VUVORO"});
    EXPECT_EQ(p.wait(5000), 5) << c.what;
    EXPECT_GE(pexhost::monotonic_ms() - start, c.at_least_ms) << c.what;
    EXPECT_LT(pexhost::monotonic_ms() - start, c.at_most_ms) << c.what;
    EXPECT_NE(p.output().find("Your time is up: the session ends."), std::string::npos) << c.what;
    EXPECT_EQ(counter(home), kCounted) << c.what;  // a remote caller on COM1: is counted
  }
}

// Who is calling: a local logon is shown and not counted, except where the
// board writes "local" for its callers; -L and --mode win; the log says
// which way each session went.
TEST(Door, LocalLogonIsShownNotCounted) {
  const std::string synchronet = "Synchronet BBS for Linux  Version 3.22a";
  struct {
    const char* what;
    int comm;
    std::string board;
    std::vector<std::string> extra;
    bool counted;
    const char* note;  // in the log before the session's line, or nullptr
  } cases[] = {
      {"a board with a local logon", 0, "Test BBS", {}, false, nullptr},
      {"--local on a caller's drop file", 2, "Test BBS", {"--local"}, false, nullptr},
      {"--mode 1 on a local logon", 0, "Test BBS", {"--mode", "1"}, true, nullptr},
      // The expected case: just `caller` in the log, no note.
      {"Synchronet's standard-I/O door", 0, synchronet, {}, true, nullptr},
      {"the same with -L", 0, synchronet, {"-L"}, false, nullptr},
      {"WWIV's DOOR32.SYS", 0, "WWIV 5.9.0", {}, true, nullptr},
  };
  for (const auto& c : cases) {
    TempDir home;
    testing_support::write_file(home.file("VUVORO.DAT"), kStart);
    std::string drop = door32(c.comm, -1, 30, 1);
    drop.replace(drop.find("Test BBS"), 8, c.board);
    testing_support::write_file(home.file("DOOR32.SYS"), drop);
    std::vector<std::string> argv{testing_support::pexhost_bin(),
                                  "--dropfile",
                                  home.file("DOOR32.SYS"),
                                  "--home",
                                  home.path(),
                                  "--pause-unit-ms",
                                  "0",
                                  "--log",
                                  home.file("log")};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    argv.push_back("VUVORO");
    const auto r = testing_support::run_piped(argv, "\r", {}, 30000, testing_support::kCounterDrawn);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(counter(home), c.counted ? kCounted : kStart) << c.what;
    testing_support::VtermScreen vt(pexhost::Charset::kCp437);
    vt.feed(r.out);
    // The units figure: a 6 lights the lower left, a 5 does not.
    EXPECT_EQ(testing_support::row_text(vt.screen(), 15, 69, 76), c.counted ? "\xDB      \xDB" : "       \xDB")
        << c.what;
    const std::string log = testing_support::read_file(home.file("log"));
    EXPECT_NE(log.find(c.counted ? " node 1 caller count 0000006 end enter" : " node 1 local count 0000005 end enter"),
              std::string::npos)
        << c.what << ": " << log;
    EXPECT_EQ(log.find(" note ") != std::string::npos, c.note != nullptr) << c.what << ": " << log;
    if (c.note) {
      EXPECT_NE(log.find(c.note), std::string::npos) << c.what << ": " << log;
    }
  }
}

// A door on a pty whose standard error is that same pty, as boards run
// standard-I/O doors: a note for the sysop (no home folder given) never
// reaches the caller's screen, and is in the log.
TEST(Door, NotesNeverReachTheCaller) {
  TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), kStart);
  testing_support::write_file(home.file("DOOR32.SYS"), door32(2, 0, 30, 1));
  ChildProcess p({"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" --stdio --dropfile DOOR32.SYS --log log VUVORO",
                  testing_support::pexhost_bin(), home.path()},
                 {"PROBOARD"});
  ASSERT_TRUE(p.read_prompt());
  p.send("\r");
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(p.output().find("pexhost"), std::string::npos) << p.output().substr(p.output().find("pexhost"));
  EXPECT_EQ(p.output().find("PROBOARD"), std::string::npos);
  EXPECT_NE(testing_support::read_file(home.file("log")).find(" note no --home and no PROBOARD: the home folder is "),
            std::string::npos);
  EXPECT_EQ(counter(home), kCounted);
}

// A door that cannot start (its drop file missing or broken, a bad option
// value), run as boards run standard-I/O doors, with standard error the
// caller's pty: the reason reaches the sysop's log, never the caller's
// screen, and nothing is counted.
TEST(Door, AFailureBeforeTheSessionGoesToTheLogNotTheCaller) {
  struct {
    const char* what;
    std::vector<std::string> args;
    const char* logged;
  } cases[] = {
      {"a drop file that is not there", {"--dropfile", "@HOME@/NONE.SYS"}, "NONE.SYS"},
      {"a drop file cut short", {"--dropfile", "@HOME@/DOOR32.SYS"}, "DOOR32.SYS"},
      {"--telnet alone", {"--stdio", "--telnet"}, "--telnet needs --connect"},
  };
  for (const auto& c : cases) {
    TempDir home;
    testing_support::write_file(home.file("VUVORO.DAT"), kStart);
    testing_support::write_file(home.file("DOOR32.SYS"), "2\n");
    std::vector<std::string> argv{testing_support::pexhost_bin(), "--home", home.path(), "--log", home.file("log")};
    for (std::string a : c.args) {
      if (a.rfind("@HOME@", 0) == 0) a = home.path() + a.substr(6);
      argv.push_back(a);
    }
    argv.push_back("VUVORO");
    ChildProcess p(argv);
    EXPECT_EQ(p.wait(), 2) << c.what;
    EXPECT_EQ(p.output().find("pexhost"), std::string::npos) << c.what << ": " << p.output();
    const std::string log = testing_support::read_file(home.file("log"));
    EXPECT_NE(log.find(" note "), std::string::npos) << c.what << ": " << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << ": " << log;
    EXPECT_EQ(counter(home), kStart) << c.what;
  }
}

// A drop file that says local while the keys come over a socket: a line
// for the sysop, and the drop file's word stands.
TEST(Door, LocalDropFileOnASocketIsNoted) {
  TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), kStart);
  testing_support::write_file(home.file("DOOR32.SYS"), door32(0, 0, 30, 1));
  ChildProcess p({testing_support::pexhost_bin(), "--dropfile", home.file("DOOR32.SYS"), "--home", home.path(),
                  "--pause-unit-ms", "0", "--log", home.file("log"), "VUVORO"},
                 ChildProcess::OnSocket{0});
  // The screen goes to standard output, not to this socket: Enter every
  // 0.1 s until the door takes one (those before it drew anything are
  // dropped), 30 s at most.
  for (int i = 0; i < 300; ++i) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(p.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) break;
    p.send("\r");
    poll(nullptr, 0, 100);
  }
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(counter(home), kStart);
  const std::string log = testing_support::read_file(home.file("log"));
  EXPECT_NE(log.find(" note drop file " + home.file("DOOR32.SYS") + " says local, but the session runs on a socket"),
            std::string::npos)
      << log;
}

TEST(Door, HandleThatIsNotASocketMeansStandardIo) {
  TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), kStart);
  testing_support::write_file(home.file("DOOR32.SYS"), door32(2, 77, 30, 1));  // 77 is not open
  const auto r = testing_support::run_piped({testing_support::pexhost_bin(), "--dropfile", home.file("DOOR32.SYS"),
                                             "--home", home.path(), "--pause-unit-ms", "0", "VUVORO"},
                                            "\r", {}, 30000, testing_support::kCounterDrawn);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("VUVORO project"), std::string::npos);
  EXPECT_NE(r.err.find("handle 77 is not a socket"), std::string::npos) << r.err;
  EXPECT_EQ(counter(home), kCounted);
}

// A DOOR32.SYS handle that is a socket but carries no call (listening,
// datagram, never connected): a clear message, status 2, nothing counted.
TEST(Door, ASocketWithNoCallOnItIsRefused) {
  struct {
    const char* name;
    int type;
    bool listen;
  } cases[] = {{"listening", SOCK_STREAM, true}, {"datagram", SOCK_DGRAM, false}, {"unconnected", SOCK_STREAM, false}};
  for (const auto& c : cases) {
    TempDir home;
    testing_support::write_file(home.file("VUVORO.DAT"), kStart);
    testing_support::write_file(home.file("DOOR32.SYS"), door32(2, kSocketFd, 30, 1));
    int port = 0;
    const int sock = c.listen ? testing_support::listen_on_loopback(port) : socket(AF_INET, c.type, 0);
    ASSERT_GE(sock, 0);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(err[1], 2);  // first: the pipe may sit at the socket's number
      dup2(sock, kSocketFd);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      execl(testing_support::pexhost_bin().c_str(), "pexhost", "--dropfile", home.file("DOOR32.SYS").c_str(), "--home",
            home.path().c_str(), "VUVORO", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(err[1]);
    close(sock);
    std::string message;
    char buf[512];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<size_t>(n));
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.name << " status " << status;
    EXPECT_NE(message.find("is a socket with no call on it"), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(counter(home), kStart) << c.name;
  }
}

// The README's door trial as written: tools/try-door.py waits for a call,
// Debian's telnet calls it from a UTF-8 terminal, the caller sees the clean
// counter screen and prompt, and keys typed before Enter do not spoil the
// prompt row (the trial negotiates echo and character mode as a BBS does).
TEST(Door, TheReadmeTrialThroughDebiansTelnet) {
  if (access("/usr/bin/telnet", X_OK) != 0) GTEST_SKIP() << "Debian's telnet is not installed";
  TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), kStart);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t trial = fork();
  if (trial == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const std::string script = std::string(SOURCE_DIR) + "/tools/try-door.py";
    setenv("LANG", "C.UTF-8", 1);
    execlp("python3", "python3", script.c_str(), "--port", "0", testing_support::pexhost_bin().c_str(), "--home",
           home.path().c_str(), "VUVORO", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string said;
  char buf[256];
  while (said.find(" ...\n") == std::string::npos) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    ASSERT_GT(n, 0) << "try-door.py said: " << said;
    said.append(buf, static_cast<size_t>(n));
  }
  const size_t colon = said.find("127.0.0.1:");
  const std::string port = said.substr(colon + 10, said.find(' ', colon) - colon - 10);
  ChildProcess telnet({"/usr/bin/telnet", "127.0.0.1", port}, {"LANG=C.UTF-8", "TERM=xterm"});
  // The caller's UTF-8 terminal, which answers the door's probe: what
  // telnet prints before the door's first clear is cleared with it.
  testing_support::CallerTerminal caller(telnet.master(), pexhost::Charset::kUtf8);
  for (int i = 0; i < 250 && caller.raw().find("VUVORO project") == std::string::npos; ++i) caller.take(20);
  ASSERT_NE(caller.raw().find("VUVORO project"), std::string::npos) << caller.raw();
  caller.take(200);
  caller.send("abc");
  caller.take(500);
  const pexhost::Screen s = caller.screen().screen();
  EXPECT_NE(testing_support::row_text(s, 3).find("T H E   C A L L   C O U N T E R"), std::string::npos);
  EXPECT_EQ(testing_support::row_text(s, 21, 24, 55), "VUVORO 1.1 by the VUVORO project");
  const std::string row = testing_support::row_text(s, 24);
  EXPECT_EQ(row.substr(0, 31), std::string(31, ' ')) << "typed keys on the prompt row";
  EXPECT_EQ(row.substr(31, 7), "\xF0(PRESS");
  EXPECT_EQ(row.substr(41, 7), "ENTER)\xF0");
  EXPECT_EQ(row.substr(48), std::string(32, ' ')) << "typed keys on the prompt row";
  caller.send("\r");
  int status = 0;
  ASSERT_EQ(waitpid(trial, &status, 0), trial);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(out[0]);
  EXPECT_EQ(counter(home), kCounted);
  telnet.wait(5000);
}

// A socket door (ENiGMA's io: socket): the BBS listens, the door connects
// and talks to the caller over that connection; a port where nobody
// listens gives a clear message and status 2, nothing counted.
// A listener on IPv6's loopback, ::1, at a free port; -1 where there is none.
int listen_on_ipv6_loopback(int& port) {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  port = ntohs(addr.sin6_port);
  return fd;
}

TEST(Door, ConnectsToTheBbsSocket) {
  for (const bool v6 : {false, true}) {
    TempDir home;
    testing_support::write_file(home.file("VUVORO.DAT"), kStart);
    int port = 0;
    // An IPv6 address goes in brackets.
    const int listener = v6 ? listen_on_ipv6_loopback(port) : testing_support::listen_on_loopback(port);
    if (listener < 0) continue;  // no IPv6 here
    const std::string where = (v6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port);
    ChildProcess door({testing_support::pexhost_bin(), "--connect", where, "--home", home.path(), "--pause-unit-ms",
                       "0", "--charset", "cp437", "VUVORO"});
    const int call = accept(listener, nullptr, nullptr);
    ASSERT_GE(call, 0);
    close(listener);
    std::string seen;
    char buf[4096];
    while (seen.find("VUVORO project") == std::string::npos) {
      pollfd p{call, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 5000), 1) << "nothing from the door";
      const ssize_t n = read(call, buf, sizeof buf);
      ASSERT_GT(n, 0);
      seen.append(buf, static_cast<size_t>(n));
    }
    usleep(testing_support::kReadingMs * 1000);  // the caller reads the prompt
    ASSERT_EQ(write(call, "\r", 1), 1);
    EXPECT_EQ(door.wait(5000), 0);
    for (ssize_t n; (n = read(call, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
    close(call);
    testing_support::VtermScreen vt(pexhost::Charset::kCp437);
    vt.feed(seen);
    EXPECT_EQ(testing_support::row_text(vt.screen(), 21, 24, 55), "VUVORO 1.1 by the VUVORO project");
    EXPECT_EQ(counter(home), kCounted);
    EXPECT_EQ(door.output().find("VUVORO project"), std::string::npos) << "the pty got the caller's screen";
    if (v6) continue;

    const auto refused = testing_support::run_piped(
        {testing_support::pexhost_bin(), "--connect", where, "--home", home.path(), "VUVORO"}, "", {}, 10000);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("cannot connect to " + where + ": Connection refused"), std::string::npos)
        << refused.err;
    EXPECT_EQ(counter(home), kCounted);
  }
}

// A caller with 24 rows (DOOR.SYS line 21, or a 24-row pty) never has row
// 25 addressed: the notice and the final cursor go on row 24. A terminal
// that wraps at once, reading every byte, keeps row 25 blank and never
// scrolls.
TEST(Door, ATwentyFourRowCallerNeverSeesRow25) {
  for (bool from_drop_file : {true, false}) {
    TempDir home;
    testing_support::write_file(home.file("VUVORO.DAT"), kStart);
    std::string door_sys;
    for (int line = 1; line <= 52; ++line) {
      door_sys += (line == 1    ? "COM1:"
                   : line == 18 ? "600"
                   : line == 20 ? "GR"
                   : line == 21 ? "24"
                                : "3") +
                  std::string("\r\n");
    }
    testing_support::write_file(home.file("DOOR.SYS"), door_sys);
    std::vector<std::string> argv{testing_support::pexhost_bin(),
                                  "--home",
                                  home.path(),
                                  "--pause-unit-ms",
                                  "0",
                                  "--idle",
                                  "1",
                                  "--charset",
                                  "cp437"};
    if (from_drop_file) argv.insert(argv.end(), {"--dropfile", home.file("DOOR.SYS")});
    argv.push_back("VUVORO");
    ChildProcess p(argv, {}, true, "", from_drop_file ? 25 : 24);
    EXPECT_EQ(p.wait(10000), 4);
    const std::string out = p.output();
    const char* what = from_drop_file ? "DOOR.SYS line 21" : "a 24-row pty";
    EXPECT_EQ(out.find("\x1b[25H"), std::string::npos) << what;
    EXPECT_EQ(out.find("\x1b[25;"), std::string::npos) << what;
    // A 24-row terminal that wraps at once never scrolls while the door
    // draws, and shows the notice on its last row. A local run (the sysop's
    // own terminal) then ends on a fresh line: one scroll, at the very end.
    testing_support::AnsiScreen replay(pexhost::Charset::kCp437, 24);
    const std::string drawn = out.substr(0, out.find("pexhost: "));
    const bool local = !from_drop_file;
    replay.feed(local && !drawn.empty() && drawn.back() == '\n' ? drawn.substr(0, drawn.size() - 1) : drawn);
    EXPECT_EQ(replay.scrolls(), 0u) << what;
    EXPECT_EQ(testing_support::row_text(replay.screen(), 24, 1, 38), "No key for too long: the session ends.") << what;
    EXPECT_EQ(replay.cursor_row(), 24) << what;
    EXPECT_EQ(!drawn.empty() && drawn.back() == '\n', local) << what;
  }
}

}  // namespace

namespace {

// The log writes the count the caller was shown, every digit as it is (a
// 9 too, and a place above 9 as ?).
TEST(Door, TheLogShowsTheCountDigitForDigit) {
  struct {
    std::string stored;
    const char* logged;
  } cases[] = {{std::string("\0\1\2\3\4\5\10", 7), " count 0123459 "},
               {std::string("\11\11\11\11\11\11\10", 7), " count 9999999 "},
               {std::string("\0\0\0\0\0\xff\0", 7), " count 00000?1 "}};
  for (const auto& c : cases) {
    TempDir home;
    testing_support::write_file(home.file("VUVORO.DAT"), c.stored);
    const auto r = testing_support::run_piped({testing_support::pexhost_bin(), "--home", home.path(), "--pause-unit-ms",
                                               "0", "--log", home.file("log"), "VUVORO"},
                                              "\r");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(testing_support::read_file(home.file("log")).find(c.logged), std::string::npos)
        << testing_support::read_file(home.file("log"));
  }
}

}  // namespace

namespace {

// A socket door started from a terminal: the console is standard input and
// standard error both, the caller on the DOOR32.SYS socket. Its reason for
// failing goes to the console, never onto the caller's line. And a door
// whose standard error is the caller's line, with no --log and no system
// logger listening: the reason goes to pexhost-notes.log in the home.
TEST(Door, TheReasonForAFailedCallIsNeverLost) {
  for (const bool socket_door : {true, false}) {
    TempDir dir;
    const std::string home = socket_door ? dir.file("missing") : dir.path();
    if (!socket_door) {
      // A counter file no node may open: a link.
      (void)!symlink("/etc/hostname", dir.file("VUVORO.DAT").c_str());
    }
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    testing_support::write_file(dir.file("DOOR32.SYS"), testing_support::door32_sys(socket_door ? 2 : 0, 5, 38400));
    const std::string console = dir.file("console");
    testing_support::write_file(console, "");
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(120);
      dup2(sv[1], 5);
      // The socket door's console, or the stdio door's caller's line.
      const int shared = socket_door ? open(console.c_str(), O_RDWR) : sv[1];
      dup2(shared, 0);
      dup2(shared, 2);
      dup2(socket_door ? open("/dev/null", O_WRONLY) : shared, 1);
      std::vector<std::string> argv{testing_support::pexhost_bin(),
                                    "--dropfile",
                                    dir.file("DOOR32.SYS"),
                                    "--home",
                                    home,
                                    "--pause-unit-ms",
                                    "0",
                                    "--charset",
                                    "cp437"};
      if (!socket_door) argv.insert(argv.begin() + 1, "--stdio");
      argv.push_back("VUVORO");
      testing_support::exec_child(argv);
    }
    close(sv[1]);
    std::string line;  // what the caller got
    const int64_t until = pexhost::monotonic_ms() + 20000;
    bool pressed = false;
    for (char buf[4096]; pexhost::monotonic_ms() < until;) {
      pollfd p{sv[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = read(sv[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
      // Enter once, to a door that may have ended meanwhile.
      if (!pressed && line.find("CRITICAL ERROR") != std::string::npos) {
        pressed = true;
        (void)!send(sv[0], "\r", 1, MSG_NOSIGNAL);
      }
    }
    close(sv[0]);
    int raw = 0;
    waitpid(pid, &raw, 0);
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 7) << socket_door;
    EXPECT_EQ(line.find("pexhost:"), std::string::npos) << "said on the caller's line";
    if (socket_door) {
      const std::string said = testing_support::read_file(console);
      EXPECT_NE(said.find("home folder " + home + "/ does not exist"), std::string::npos) << said;
    } else if (access("/dev/log", F_OK) == 0) {
      GTEST_SKIP() << "a system logger listens here: the reason went to it";
    } else {
      const std::string notes = testing_support::read_file(dir.file("pexhost-notes.log"));
      EXPECT_NE(notes.find("VUVORO.DAT"), std::string::npos) << notes;
      EXPECT_NE(notes.find("symbolic link"), std::string::npos) << notes;
    }
  }
}

}  // namespace

namespace {

// The README's "check it works" commands, run as written on a scratch home
// (its /srv/bbs), with the build's programs: the counter at this terminal
// and as a door through try-door.py on a telnet connection of the test's
// own (a free port instead of 2323), then the count, which -L left alone.
TEST(Door, TheReadmesCheckRunsAsWrittenAndCountsNothing) {
  const std::string readme = testing_support::read_file(std::string(SOURCE_DIR) + "/README.md");
  const size_t marker = readme.find("<!-- check it works -->");
  ASSERT_NE(marker, std::string::npos);
  const size_t body = readme.find('\n', readme.find("```", marker)) + 1;
  std::istringstream block(readme.substr(body, readme.find("```", body) - body));
  TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), std::string("\0\0\0\0\0\4\2", 7));
  const std::string bin = testing_support::pexhost_bin();
  int ran = 0;
  for (std::string line; std::getline(block, line);) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) {
      if (w == "/srv/bbs") w = home.path();
      if (w == "pexhost" || w == "/usr/bin/pexhost") w = bin;
      if (w == "trovset") w = testing_support::trovset_bin();
      if (w == "/usr/share/doc/vuvoro/examples/try-door.py") w = std::string(SOURCE_DIR) + "/tools/try-door.py";
      words.push_back(w);
    }
    if (words.empty()) continue;
    ++ran;
    if (words[0] == "python3") {
      words.insert(words.begin() + 2, {"--port", "0"});
      int out[2];
      ASSERT_EQ(pipe(out), 0);
      const pid_t pid = fork();
      if (pid == 0) {
        dup2(out[1], 1);
        testing_support::exec_child(words);
      }
      close(out[1]);
      std::string said;
      char buf[512];
      while (said.find(" ...\n") == std::string::npos) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        said.append(buf, static_cast<size_t>(n));
      }
      const size_t colon = said.find("127.0.0.1:");
      ASSERT_NE(colon, std::string::npos) << said;
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(std::atoi(said.c_str() + colon + 10)));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const int call = socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_EQ(connect(call, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      testing_support::CallerTerminal caller(call, pexhost::Charset::kCp437);
      for (int i = 0; i < 200 && caller.raw().find(testing_support::kCounterDrawn) == std::string::npos; ++i) {
        caller.take(100);
      }
      ASSERT_NE(caller.raw().find(testing_support::kCounterDrawn), std::string::npos) << line;
      caller.take(testing_support::kReadingMs);
      caller.send("\r");
      caller.take_to_the_end(10000);
      close(call);
      for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
      close(out[0]);
      int raw = 0;
      waitpid(pid, &raw, 0);
      EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << said;
      EXPECT_NE(said.find("door status 0: the call ended with Enter"), std::string::npos) << said;
    } else if (words[0] == bin) {
      ChildProcess p(words);
      ASSERT_TRUE(p.read_prompt()) << line;
      p.send("\r");
      EXPECT_EQ(p.wait(10000), 0) << line;
    } else {
      const auto r = testing_support::run_piped(words, "");
      EXPECT_EQ(r.status, 0) << line << ": " << r.err;
      EXPECT_EQ(r.out, "0000042\n") << line;
    }
  }
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), std::string("\0\0\0\0\0\4\2", 7));
}

}  // namespace
