// TROVSET through the real binary, with piped keys and on a terminal.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_run.h"
#include "process.h"

namespace {

using testing_support::TempDir;

// The counter file as most tests start with it: seven bytes, each the value of one digit, highest
// place first, so this is 0012345. The length 7 must be given, because the bytes begin with NUL
// and a plain C string would end there.
const std::string kStored("\0\0\1\2\3\4\5", 7);
const char kBanner[] = "TROVSET 1.0 The BEST way of editting your ProBoard Vuvoro 1.x PEX\n";

// One editing session: the keys typed and what must come of it. The same rows run twice, once with
// the keys from a pipe and once on a terminal, so a row may only expect what holds in both.
struct EditCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string keys;
  // 0 once the new count is confirmed, 3 when the input ends first.
  int status;
  std::string file_after;          // the whole counter file afterwards
  std::vector<std::string> shown;  // texts the screen must show
  int passes;                      // times the banner is drawn
};

// GoogleTest finds this by the argument's type and uses it in its messages; without it, a struct
// with no printer of its own is shown as raw bytes.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

// Copies kStored, and kCases below copies this. Globals in one file are initialised from top to
// bottom, so the order of the three must stay.
const std::string kUnchanged = kStored;

// Seven keys make a count and the eighth answers the question: y or Y saves, another key starts a
// new pass. A key is stored as its code minus that of '0', in one byte, digit or not. Space is 32
// - 48 = -16, which is 240 (F0) in a byte; 'a' is 97 - 48 = 49 (31 in hex). The question prints
// each byte as a decimal number, so a space and six zeros read 240000000, nine characters for
// seven places.
const EditCase kCases[] = {
    {"digits_then_lower_y",
     "0000123y",
     0,
     std::string("\0\0\0\0\1\2\3", 7),
     {"Callers Counted so far: 0012345\n", "Is this the number of calls you wanted: 0000123 Y/N?y"},
     1},
    {"no_and_other_key_ask_anew",
     "1111111N2222222x0000042Y",
     0,
     std::string("\0\0\0\0\0\4\2", 7),
     {"wanted: 1111111 Y/N?N", "wanted: 2222222 Y/N?x", "wanted: 0000042 Y/N?Y"},
     3},
    {"space_is_240", " 000000y", 0, std::string("\xF0\0\0\0\0\0\0", 7), {"wanted: 240000000 Y/N?"}, 1},
    {"letter_a_is_49", "a000000y", 0, std::string("\x31\0\0\0\0\0\0", 7), {"wanted: 49000000 Y/N?"}, 1},
    {"input_ends_after_three_digits", "123", 3, kUnchanged, {"Enter a NEW counter-nr: 123"}, 1},
    {"input_ends_at_the_question", "1234567", 3, kUnchanged, {"wanted: 1234567 Y/N?"}, 1},
};

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
int count_of(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// The checks that the pipe and the terminal share. The texts looked for end in a bare newline, so
// a caller with terminal output must first turn CR LF back into LF. These are EXPECTs, so one run
// reports each mismatch.
void check(const EditCase& c, int status, const std::string& out, const TempDir& home) {
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), c.file_after);
  for (const std::string& text : c.shown) EXPECT_NE(out.find(text), std::string::npos) << "missing: " << text;
  // An exact count, so a pass too many fails as well as one too few: the row with the answers N, x
  // and Y must draw the banner three times.
  EXPECT_EQ(count_of(out, kBanner), c.passes);
  // Every pass shows the stored count, never a typed one.
  EXPECT_EQ(count_of(out, "Callers Counted so far: 0012345\n"), c.passes);
}

// Empty, as is TrovsetTerminal below: a parameterized suite needs a class of its own, and two
// classes let the same rows run under two suite names.
class TrovsetPiped : public ::testing::TestWithParam<EditCase> {};

// PROBOARD is given without a slash at the end here and with one in the terminal test, so both
// spellings of the folder must lead to the same file.
TEST_P(TrovsetPiped, KeysFromAPipe) {
  const EditCase& c = GetParam();
  TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), kStored);
  const auto r = testing_support::run_piped({testing_support::trovset_bin()}, c.keys, {"PROBOARD=" + home.path()});
  check(c, r.status, r.out, home);
  if (c.status == 3) {
    EXPECT_NE(r.err.find("the input ended"), std::string::npos);
  }
}

class TrovsetTerminal : public ::testing::TestWithParam<EditCase> {};

// The keys go through a pseudo-terminal, where trovset has to change the terminal's mode to read
// single keys and put it back afterwards.
TEST_P(TrovsetTerminal, KeysTypedOnATerminal) {
  const EditCase& c = GetParam();
  TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), kStored);
  // A shell reports the terminal's mode after trovset, to show it restored;
  // where the line drops, trovset runs alone, since the shell would die of it.
  const bool hangs_up = c.status == 3;
  // The argument after the script becomes $0, so the shell runs trovset without its path being
  // quoted into the script. The status is kept in s because stty would replace $?, and the shell
  // then exits with it, so p.wait() still gives trovset's own status.
  std::vector<std::string> argv{"/bin/sh", "-c", "\"$0\"; s=$?; stty -a; exit $s", testing_support::trovset_bin()};
  if (hangs_up) argv = {testing_support::trovset_bin()};
  testing_support::ChildProcess p(argv, {"PROBOARD=" + home.path() + "/"});
  // No key is sent before trovset has asked for one. If the prompt does not come, the test stops
  // here.
  ASSERT_TRUE(p.read_until("Enter a NEW counter-nr: "));
  // One key at a time, as a person types, reading the output in between.
  for (char key : c.keys) {
    p.send(std::string(1, key));
    p.read_for(15);
  }
  // Dropping the line is the terminal's form of input that ends: the rows with status 3 have no
  // more keys, and trovset would otherwise go on waiting for one.
  if (hangs_up) p.hang_up();
  const int status = p.wait();
  std::string out = p.output();  // the terminal turns each "\n" into "\r\n"
  // Only the CR is erased, and the search starts again from the beginning. Each round removes one
  // character, so the loop ends.
  for (size_t at; (at = out.find("\r\n")) != std::string::npos;) out.erase(at, 1);
  check(c, status, out, home);
  // On a terminal every pass clears the screen first.
  EXPECT_EQ(count_of(out, "\x1b[2J\x1b[H===="), c.passes);
  // With the line dropped, no shell ran stty, so there is no report to look at.
  if (hangs_up) return;
  // The report of stty -a starts with the speed; searching from there keeps trovset's own text
  // from matching.
  const size_t modes = out.find("speed");
  ASSERT_NE(modes, std::string::npos);
  // stty writes a mode that is off with a minus sign, so the space in front tells " icanon" from
  // "-icanon". The space after " echo " below keeps it from matching echoe or echok.
  EXPECT_NE(out.find(" icanon", modes), std::string::npos) << "terminal left in key mode";
  EXPECT_NE(out.find(" echo ", modes), std::string::npos) << "terminal left without echo";
}

// The generator takes each test's name from its row, so a failing test is listed by its case and
// not by an index.
INSTANTIATE_TEST_SUITE_P(Cases, TrovsetPiped, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });
INSTANTIATE_TEST_SUITE_P(Cases, TrovsetTerminal, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A PROBOARD entry with no value and one with an empty value must end alike: status 1, with the
// message on standard output.
TEST(Trovset, ProboardUnsetShowsTheBannerThenItsMessage) {
  for (const char* env : {"PROBOARD", "PROBOARD="}) {
    const auto r = testing_support::run_piped({testing_support::trovset_bin()}, "", {env});
    EXPECT_EQ(r.status, 1);
    const size_t banner = r.out.find(kBanner);
    const size_t message = r.out.find("The PROBOARD environment variable NOT set, I cannot continue!\n");
    ASSERT_NE(banner, std::string::npos);
    // Needed before the comparison: a message that is missing gives npos, the largest value, and
    // the banner would then pass as coming before it.
    ASSERT_NE(message, std::string::npos);
    EXPECT_LT(banner, message);
  }
}

// The keys are a full and confirmed entry, so it is the missing file alone that keeps a count from
// being saved. Asking for a new count must not create the file; that is left to --setup.
TEST(Trovset, NoCounterFileIsReportedAndNotCreated) {
  TempDir home;
  const auto r = testing_support::run_piped({testing_support::trovset_bin()}, "0000001y", {"PROBOARD=" + home.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("I am unable to open " + home.file("VUVORO.DAT") + "!\n"), std::string::npos);
  EXPECT_FALSE(testing_support::file_exists(home.file("VUVORO.DAT")));
}

TEST(Trovset, ReadOnlyFileIsReportedAndKept) {
  TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), kStored);
  chmod(home.file("VUVORO.DAT").c_str(), 0444);
  // The user that trovset may run as below must be able to enter the folder, so that it is the
  // file's mode, and not the folder's, that refuses the write.
  chmod(home.path().c_str(), 0755);
  std::vector<std::string> argv{testing_support::trovset_bin()};
  // Root may write any file: run as a user who may not.
  if (geteuid() == 0)
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  // The entry is complete and confirmed, so a write that got past the file's mode would show up as
  // 9999999 in the file.
  const auto r = testing_support::run_piped(argv, "9999999y", {"PROBOARD=" + home.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), kStored);
}

// A link or a special file where the counter file should be: refused before
// anything is read or written, whatever it leads to.
TEST(Trovset, WhatIsNotARegularFileIsRefused) {
  struct {
    const char* name;
    const char* target;  // of a symbolic link; nullptr for a FIFO
  } cases[] = {{"link to a file outside", "outside"}, {"link to /dev/full", "/dev/full"}, {"FIFO", nullptr}};
  // Fresh folders for each row, since each puts something different at the counter file's name.
  for (const auto& c : cases) {
    TempDir home, elsewhere;
    testing_support::write_file(elsewhere.file("outside"), kStored);
    if (c.target) {
      // A target that begins with a slash is used as it stands; another name is a file in the
      // second folder, which holds a valid count. That link would work if it were followed, so
      // only the refusal can give status 2.
      const std::string target = c.target[0] == '/' ? c.target : elsewhere.file(c.target);
      ASSERT_EQ(symlink(target.c_str(), home.file("VUVORO.DAT").c_str()), 0);
    } else {
      ASSERT_EQ(mkfifo(home.file("VUVORO.DAT").c_str(), 0666), 0);
    }
    // The limit matters for the FIFO: nobody writes to it, so opening or reading it in the
    // ordinary way could wait without end.
    const auto r =
        testing_support::run_piped({testing_support::trovset_bin()}, "0000001y", {"PROBOARD=" + home.path()}, 5000);
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_NE(r.out.find("I am unable to open " + home.file("VUVORO.DAT") + "!\n"), std::string::npos) << c.name;
    // Tells something in the first row alone, where the link leads to this file; a write through
    // the link would change its count.
    EXPECT_EQ(testing_support::read_file(elsewhere.file("outside")), kStored) << c.name;
  }
}

TEST(Trovset, AFailedWriteIsReportedNotSaved) {
  TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), kStored);
  // The disk is full when the record is synced.
  const auto r = testing_support::run_piped({testing_support::trovset_bin()}, "0000001y",
                                            {"PROBOARD=" + home.path(), std::string("LD_PRELOAD=") + FAIL_FSYNC_LIB,
                                             "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=1"});
  // Only the status and the message are checked, not the file's bytes: when fsync fails, the write
  // before it may already be visible in the file.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("I am unable to write " + home.file("VUVORO.DAT") + "!\n"), std::string::npos);
}

// The world as a shared machine gives it: each case ends with a message
// and a status of its own, in bounded time, with nothing half written.
TEST(Trovset, HostileWorld) {
  // A preloaded library comes before the AddressSanitizer runtime, which by default refuses to
  // start when it is not first. The option turns that check off and is needed only in rows that
  // set LD_PRELOAD.
  const std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=1";
  struct {
    const char* name;
    // Put in front of an exec of trovset, so each text must end with a semicolon. Limits and
    // redirections set here stay in force across the exec.
    const char* shell;  // before exec, in sh -c
    std::vector<std::string> env;
    bool node_holds_lock;
    bool hard_link;
    // Status and file are separate questions: with standard output on /dev/full the count is saved
    // and the status is still 4, because the screen could not be written.
    int status;
    std::string file_after;
    // A part of the message; nullptr where standard error is closed and nothing can be read from
    // it.
    const char* said;  // on standard error
  } cases[] = {
      {"a node holding the lock", nullptr, {}, true, false, 2, kStored, "still locked by another process after 10 s"},
      {"no locks on the file system",
       nullptr,
       {std::string("LD_PRELOAD=") + NO_LOCKS_LIB, asan},
       false,
       false,
       0,
       std::string("\0\0\0\0\0\0\1", 7),
       "alone guards it"},
      {"file size limit 0", "ulimit -f 0;", {}, false, false, 2, kStored, "File too large"},
      {"standard output /dev/full",
       "exec >/dev/full;",
       {},
       false,
       false,
       4,
       std::string("\0\0\0\0\0\0\1", 7),
       "cannot write standard output"},
      {"standard error closed", "exec 2>&-;", {}, false, false, 0, std::string("\0\0\0\0\0\0\1", 7), nullptr},
      {"counter a hard link", nullptr, {}, false, true, 2, kStored, "more than one hard link"},
  };
  for (const auto& c : cases) {
    TempDir home, elsewhere;
    testing_support::write_file(home.file("VUVORO.DAT"), kStored);
    if (c.hard_link) {
      // A hard link cannot cross file systems, so both temporary folders must be on the same one.
      ASSERT_EQ(link(home.file("VUVORO.DAT").c_str(), elsewhere.file("outside").c_str()), 0);
    }
    pid_t holder = -1;
    if (c.node_holds_lock) {
      // The pipe tells the parent when the lock is held. Without it trovset could start first,
      // find the file free and save the count.
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      holder = fork();
      if (holder == 0) {
        const int fd = open(home.file("VUVORO.DAT").c_str(), O_RDWR);
        // Zeroed start and length mean the whole file from its beginning. The lock lasts as long
        // as the child that took it, which sleeps in pause() until it is killed.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fcntl(fd, F_SETLK, &lock) == 0) (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
      }
      char ch;
      // The parent closes its own writing end first, so that if the child dies the read returns 0
      // and the assertion fails, where it would otherwise wait forever.
      close(ready[1]);
      ASSERT_EQ(read(ready[0], &ch, 1), 1);
      close(ready[0]);
    }
    std::vector<std::string> argv{testing_support::trovset_bin()};
    // The path of trovset becomes $0. Because of the exec it replaces the shell, so the status
    // that comes back is its own.
    if (c.shell) argv.insert(argv.begin(), {"/bin/sh", "-c", std::string(c.shell) + " exec \"$0\" \"$@\""});
    std::vector<std::string> env = c.env;
    env.push_back("PROBOARD=" + home.path());
    // The limit must be longer than the 10 s that trovset waits for a lock, or the first row would
    // be cut off before its message.
    const auto r = testing_support::run_piped(argv, "0000001y", env, 20000);
    // Done before the checks, so that a failed one leaves no child behind; waitpid then collects
    // it.
    if (holder > 0) {
      kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
    }
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), c.file_after) << c.name;
    if (c.said) {
      EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << ": " << r.err;
    }
    // Holds for each row, the one whose file system has no locks included: trovset must not leave
    // a lock file beside the counter.
    EXPECT_FALSE(testing_support::file_exists(home.file("VUVORO.DAT.lock"))) << c.name;
  }
}

// Every signal that ends trovset puts the terminal back as it found it.
TEST(Trovset, EverySignalRestoresTheTerminal) {
  for (const int sig : {SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
    TempDir home;
    testing_support::write_file(home.file("VUVORO.DAT"), kStored);
    testing_support::ChildProcess p({testing_support::trovset_bin()}, {"PROBOARD=" + home.path()});
    const termios before = p.initial_mode();
    // The signal must come while trovset waits for a key, with the terminal in key mode; sent
    // earlier, the test could pass without anything having been restored.
    ASSERT_TRUE(p.read_until("Enter a NEW counter-nr: ")) << strsignal(sig);
    kill(p.pid(), sig);
    p.wait(3000);
    termios after{};
    // Asked through the master side, which on Linux reports the terminal's own settings and stays
    // open after trovset has ended.
    ASSERT_EQ(tcgetattr(p.master(), &after), 0);
    // The local flags hold line mode and echo, the two that reading single keys depends on.
    EXPECT_EQ(after.c_lflag, before.c_lflag) << strsignal(sig);
    EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), kStored);
  }
}

// The options a sysop and a script use; without them it is the editor.
TEST(Trovset, Options) {
  // The first folder has a counter file and the second has none; the rows pick one through --home
  // or PROBOARD, and where both are given --home must win.
  TempDir home, other;
  testing_support::write_file(home.file("VUVORO.DAT"), kStored);
  struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    // 0 for success, 1 when no home is named, 2 when the home or its counter file cannot be used,
    // 5 for a command line that is wrong.
    int status;
    const char* out;  // a part of standard output
    const char* err;  // a part of standard error, or nullptr
  } cases[] = {
      {"--show", {"--show"}, {"PROBOARD=" + home.path()}, 0, "0012345\n", nullptr},
      {"--home before PROBOARD",
       {"--home", home.path(), "--show"},
       {"PROBOARD=" + other.path()},
       0,
       "0012345\n",
       nullptr},
      {"--show without a file", {"--show"}, {"PROBOARD=" + other.path()}, 2, "", "VUVORO.DAT"},
      {"--show without a home", {"--show"}, {"PROBOARD"}, 1, "", "no --home and PROBOARD not set"},
      {"--help", {"--help"}, {}, 0, "Usage: trovset [--home DIR] [--show]", nullptr},
      {"-h", {"-h"}, {}, 0, "Usage: trovset [--home DIR] [--show]", nullptr},
      {"--version", {"--version"}, {}, 0, "trovset " VUVORO_VERSION "\n", nullptr},
      {"-V", {"-V"}, {}, 0, "trovset " VUVORO_VERSION "\n", nullptr},
      {"--home=DIR", {"--home=" + home.path(), "--show"}, {"PROBOARD"}, 0, "0012345\n", nullptr},
      {"a mistyped option", {"--sho"}, {"PROBOARD=" + home.path()}, 5, "", "unknown argument '--sho'"},
      {"an empty --home", {"--home", "", "--show"}, {"PROBOARD=" + home.path()}, 5, "", "--home needs a value"},
      // After the editor's own words, what to do.
      {"the editor without a home",
       {},
       {"PROBOARD"},
       1,
       "The PROBOARD environment variable NOT set, I cannot continue!\n"
       "Name the BBS home folder: trovset --home DIR, or PROBOARD=DIR trovset.\n",
       nullptr},
      {"the editor on a home with no counter file",
       {"--home", other.path()},
       {},
       2,
       "!\nThere is no counter file there yet: sudo trovset --setup USER --home ",
       nullptr},
      {"the editor on a home that is not there",
       {"--home", other.file("none")},
       {},
       2,
       "none does not exist: sudo trovset --setup USER --home ",
       nullptr},
      {"--show on a home that is a file",
       {"--show", "--home", home.file("VUVORO.DAT")},
       {},
       2,
       "",
       "VUVORO.DAT is a file: --home (or PROBOARD) names the BBS home folder"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{testing_support::trovset_bin()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = testing_support::run_piped(argv, "", c.env);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << ": " << r.out;
    if (c.err) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
    }
    EXPECT_EQ(r.out.find("\x1b[2J"), std::string::npos) << c.what << ": no clearing on a pipe";
    // Checked after each row, as they share one folder: a row that changed the count would also
    // spoil those after it.
    EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), kStored) << c.what;
  }
}

TEST(Trovset, FirstScreenByteForByte) {
  TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), kStored);
  const auto r = testing_support::run_piped({testing_support::trovset_bin()}, "", {"PROBOARD=" + home.path()});
  // The input ends at the first question, so the output is one screen and nothing after it.
  EXPECT_EQ(r.status, 3);
  std::string screen = r.out;
  const std::string path = home.file("VUVORO.DAT");
  // The temporary folder has a new name in each run, so its path is replaced by fixed text before
  // the comparison. Only the first place is replaced, and a screen without the path makes replace
  // throw, which fails the test.
  screen.replace(screen.find(path), path.size(), "@HOME@/VUVORO.DAT");
  testing_support::expect_golden("trovset_first_screen.txt", screen);
}

}  // namespace

namespace {

using testing_support::TempDir;

// Uses lstat, so a symbolic link is described itself and not what it leads to. If the call fails
// the result stays all zero, and a check for a particular mode or owner then fails.
struct stat stat_of(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// What setup refuses, and what it keeps: a count is never overwritten, no
// link is followed, a bad request changes nothing. As the user running
// the test, who may give files to itself.
TEST(TrovsetSetup, RefusesWhatItMustNotTouch) {
  // Numbers in the form user:group, so no account name has to be looked up. Giving files to
  // oneself needs no root.
  const std::string me = std::to_string(getuid()) + ":" + std::to_string(getgid());
  // Shared by the rows: the links made below lead to its one file, which must still read "keep"
  // after each run.
  TempDir outside;
  testing_support::write_file(outside.file("target"), "keep");
  struct {
    const char* what;
    std::vector<std::string> args;  // after trovset
    // Sets the scene in the fresh home before trovset runs; nullptr where an empty folder will do.
    // The lambdas capture nothing, which is what lets them convert to a plain function pointer, so
    // the folders are passed in.
    void (*prepare)(const TempDir& home, const TempDir& outside);
    // 2 when something already in the home stands in the way, 5 when the command line is refused.
    int status;
    const char* err;
  } cases[] = {
      {"--count where a count is stored",
       {"--setup", me, "--count", "5"},
       [](const TempDir& h, const TempDir&) { testing_support::write_file(h.file("VUVORO.DAT"), kStored); },
       2,
       "--count is refused"},
      {"the counter file a link",
       {"--setup", me},
       [](const TempDir& h, const TempDir& o) {
         (void)!symlink(o.file("target").c_str(), h.file("VUVORO.DAT").c_str());
       },
       2,
       "symbolic link"},
      {"the log a link",
       {"--setup", me, "--log", "@HOME@/log"},
       [](const TempDir& h, const TempDir& o) { (void)!symlink(o.file("target").c_str(), h.file("log").c_str()); },
       2,
       "symbolic link"},
      {"no such user", {"--setup", "no-such-user-here"}, nullptr, 5, "no user named 'no-such-user-here'"},
      {"a count that is not digits", {"--setup", me, "--count", "12a"}, nullptr, 5, "--count wants 1 to 7 digits"},
      {"eight digits", {"--setup", me, "--count", "12345678"}, nullptr, 5, "--count wants 1 to 7 digits"},
      {"--count without --setup", {"--count", "5"}, nullptr, 5, "--count goes with --setup"},
      {"--setup with --show", {"--setup", me, "--show"}, nullptr, 5, "two runs"},
      {"--check-locks with one folder", {"--check-locks", "@HOME@"}, nullptr, 5, "--check-locks needs two folders"},
      {"--check-locks with --show", {"--check-locks", "@HOME@", "@HOME@", "--show"}, nullptr, 5, "two runs"},
  };
  for (const auto& c : cases) {
    TempDir home;
    if (c.prepare) c.prepare(home, outside);
    // Taken after prepare, so that what the row itself put there counts as the state to keep.
    const std::string before = testing_support::tree_state(home.path());
    const mode_t mode_before = stat_of(home.path()).st_mode;
    const std::string dat_before = testing_support::file_exists(home.file("VUVORO.DAT"))
                                       ? testing_support::read_file(home.file("VUVORO.DAT"))
                                       : "";
    std::vector<std::string> argv{testing_support::trovset_bin(), "--home", home.path()};
    for (std::string a : c.args) {
      // The home gets its name only inside the loop, so the table writes @HOME@ for it. The 6 is
      // the length of that mark: "@HOME@/log" becomes the home's path followed by "/log".
      if (a.rfind("@HOME@", 0) == 0) a = home.path() + a.substr(6);
      argv.push_back(a);
    }
    const auto r = testing_support::run_piped(argv, "");
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(testing_support::read_file(outside.file("target")), "keep") << c.what;
    // Refused before anything changed: every name, mode and owner as it was.
    EXPECT_EQ(testing_support::tree_state(home.path()), before) << c.what << ": something was changed";
    // No row with status 5 prepares a counter file, so one found now was made by the refused run.
    if (c.status == 5) {
      EXPECT_EQ(stat_of(home.path()).st_mode, mode_before) << c.what << ": the home was changed";
      EXPECT_FALSE(testing_support::file_exists(home.file("VUVORO.DAT"))) << c.what;
    }
    if (!dat_before.empty()) {
      EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), dat_before) << c.what;
      EXPECT_EQ(stat_of(home.path()).st_mode, mode_before) << c.what << ": the home was changed";
    }
  }
}

// From an empty folder to the first counted call, as a sysop sets a board
// up: root runs the setup once for the board's user; the board's user
// counts the call and writes the log; the sysop, in the board's group,
// reads and sets the count, and another user cannot. The programs are
// copies, so that the other users can reach them wherever the tree is.
TEST(TrovsetSetup, AnEmptyFolderToTheFirstCallAndTheSysopInTheGroup) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  TempDir root;
  // The other users have to pass through this folder to reach the programs, the home and the log.
  chmod(root.path().c_str(), 0755);
  const std::string bin = root.file("bin");
  // The capital X adds execute permission to folders and to files that already have it, so plain
  // files do not become programs.
  ASSERT_EQ(system(("cp -r '" + std::string(BIN_DIR) + "' '" + bin + "' && chmod -R a+rX '" + bin + "'").c_str()), 0);
  const std::string board = "4242", sysop = "4343", stranger = "4444";
  // Puts setpriv before a command so that it runs under another user and group. as(sysop, board,
  // ...) gives user 4343, group 4343 and the extra group 4242. With no groups named they are
  // cleared, or root's own would be carried along and could grant access.
  auto as = [&](const std::string& uid, const std::string& groups, std::vector<std::string> argv) {
    std::vector<std::string> run{"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid};
    run.push_back(groups.empty() ? "--clear-groups" : "--groups=" + groups);
    run.insert(run.end(), argv.begin(), argv.end());
    return run;
  };
  // Neither the home nor the log's folder exists yet, so setup has to make both.
  const std::string home = root.file("bbs"), log = root.file("log/vuvoro.log");

  const auto setup =
      testing_support::run_piped({bin + "/trovset", "--setup", board + ":" + board, "--home", home, "--log", log}, "");
  ASSERT_EQ(setup.status, 0) << setup.err;
  const struct stat dat = stat_of(home + "/VUVORO.DAT");
  EXPECT_EQ(dat.st_uid, 4242u);
  EXPECT_EQ(dat.st_gid, 4242u);
  // Group write on the file is what lets the sysop set the count. The 2 in 02775 is the setgid
  // bit: files made in the home later take the board's group and not that of whoever makes them.
  EXPECT_EQ(dat.st_mode & 07777, 0664u);
  EXPECT_EQ(stat_of(home).st_mode & 07777, 02775u);
  EXPECT_EQ(stat_of(home).st_gid, 4242u);
  EXPECT_EQ(testing_support::read_file(home + "/VUVORO.DAT"), std::string(7, '\0'));

  // One caller who presses Enter at the end, run as the board's user without extra groups. Used
  // before and after the sysop's change, to show that counting goes on from the new value.
  auto call = [&] {
    return testing_support::run_piped(as(board, "",
                                         {bin + "/pexhost", "--stdio", "--home", home, "--log", log, "--pause-unit-ms",
                                          "0", "--charset", "cp437", "VUVORO"}),
                                      "\r", {}, 30000, testing_support::kCounterDrawn);
  };
  const auto first = call();
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(testing_support::read_file(log).find(" caller count 0000001 end enter"), std::string::npos)
      << testing_support::read_file(log);

  const auto shown = testing_support::run_piped(as(sysop, board, {bin + "/trovset", "--home", home, "--show"}), "");
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, "0000001\n");
  const auto set = testing_support::run_piped(as(sysop, board, {bin + "/trovset", "--home", home}), "0000100y");
  EXPECT_EQ(set.status, 0) << set.err;
  // The stranger is neither owner nor in the group, so mode 0664 leaves reading only.
  const auto refused = testing_support::run_piped(as(stranger, "", {bin + "/trovset", "--home", home}), "0000999y");
  EXPECT_EQ(refused.status, 2) << refused.err;
  const auto second = call();
  EXPECT_EQ(second.status, 0) << second.err;
  // 100 set by the sysop and one more call make 0000101. Had the stranger's 999 been saved, this
  // would be 0001000.
  EXPECT_EQ(testing_support::read_file(home + "/VUVORO.DAT"), std::string("\0\0\0\0\1\0\1", 7));
}

}  // namespace

namespace {

// --show prints seven characters whatever the file holds, says when a place
// is no digit (status 6), reads a file it may not write, and shows the
// sysop no raw control byte of the path.
TEST(TrovsetShow, SevenCharactersForAnyRecord) {
  // 1 << 20 bytes is 1 MiB, far more than the seven that count. The fixed seed gives the same
  // bytes in each run, so a failure can be repeated.
  std::string random(1 << 20, '\0');
  unsigned seed = 12345;
  for (char& c : random) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  // The seven places are chosen by hand so that the result is known: 1, 9, 0 and 5 print as
  // digits, while 255, 10 and 128 are no digits and print as question marks, which gives 1?90?5?.
  random.replace(0, 7, std::string("\x01\xff\x09\x00\x0a\x05\x80", 7));
  struct {
    const char* what;
    std::string stored;
    // Places that a short file lacks count as zero, so 1 and 2 alone show 1200000 with status 0;
    // only a byte above 9 leads to status 6.
    int status;
    const char* out;
  } cases[] = {
      {"seven 255s", std::string(7, '\xff'), 6, "???????\n"},
      {"1 MiB of random bytes", random, 6, "1?90?5?\n"},
      {"a short file", std::string("\x01\x02", 2), 0, "1200000\n"},
  };
  for (const auto& c : cases) {
    TempDir home;
    testing_support::write_file(home.file("VUVORO.DAT"), c.stored);
    const auto r = testing_support::run_piped({testing_support::trovset_bin(), "--home", home.path(), "--show"}, "");
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.what;
    if (c.status == 6) {
      EXPECT_NE(r.err.find("not a count of seven digits"), std::string::npos) << c.what << ": " << r.err;
    }
    // Showing must leave the file as it is, neither filling up the short one nor cutting the long
    // one.
    EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), c.stored) << c.what;
  }
  // A home whose name holds ESC and a newline, and no counter file there.
  TempDir parent;
  const std::string odd = parent.file("a\x1b[2Jb\nc");
  mkdir(odd.c_str(), 0700);
  const auto r = testing_support::run_piped({testing_support::trovset_bin(), "--home", odd, "--show"}, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  // The path must still be named, with ESC and the newline in escaped form, so that the sysop can
  // tell which folder is meant.
  EXPECT_NE(r.err.find("a\\x1B[2Jb\\x0Ac"), std::string::npos) << r.err;
}

// The file's mode allows no writing even to its owner, so --show fails here if it asks for write
// access when it opens the file.
TEST(TrovsetShow, ReadAccessIsEnough) {
  TempDir home;
  chmod(home.path().c_str(), 0755);
  testing_support::write_file(home.file("VUVORO.DAT"), kStored);
  chmod(home.file("VUVORO.DAT").c_str(), 0444);
  std::vector<std::string> argv{testing_support::trovset_bin(), "--home", home.path(), "--show"};
  // Root may write any file: the reader is then another user.
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to read as another user";
    // The other user may not be able to reach the build folder, so trovset is copied into the
    // home, which was opened to everyone above.
    const std::string bin = home.file("trovset");
    ASSERT_EQ(system(("cp '" + testing_support::trovset_bin() + "' '" + bin + "'").c_str()), 0);
    argv = {"/usr/bin/setpriv", "--reuid=4343", "--regid=4343", "--clear-groups", bin, "--home", home.path(), "--show"};
  }
  const auto r = testing_support::run_piped(argv, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0012345\n");
}

}  // namespace
