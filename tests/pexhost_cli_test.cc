// pexhost as a sysop runs it: its command line, bad plug-ins, and counting
// calls through the real binary, many nodes at once.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "connection/session_end.h"
#include "options.h"
#include "process.h"

// Runs the built pexhost, and trovset beside it, as child processes and judges them by exit
// status, output and the files they leave behind. Most tests give a run a fresh temporary home
// through run_piped, then read back the seven-byte counter record, which holds one raw digit value
// per byte, not ASCII. The parallel tests point many processes at one home, so the counter file is
// the state they share, and count_of turns its record into a number to compare with the calls
// made. Children forked here leave through _exit, so they never run on into the test runner.
extern char** environ;

namespace {

using testing_support::pexhost_bin;
using testing_support::run_piped;
using testing_support::TempDir;

// One faulty command line and how it must fail. In the table below, status 1 goes with a plug-in
// that cannot be loaded or used and status 2 with a command line that is wrong in itself.
struct BadCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* message;  // a part of the one line on standard error
};

// GoogleTest finds this by argument-dependent lookup and prints the case by its name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, OneClearLineAndItsStatus) {
  const BadCase& c = GetParam();
  TempDir dir;
  // Written for every case, though it matters just to the one that passes the temporary folder as
  // --pex-dir.
  testing_support::write_file(dir.file("JUNK.pex"), "this is not a shared object\n");
  std::vector<std::string> argv{pexhost_bin()};
  // The argument is copied because the parameter is const: "@tmp" stands for a folder whose path
  // is not known until the test runs.
  for (std::string a : c.args) {
    if (a == "@tmp") a = dir.path();
    argv.push_back(a);
  }
  const auto r = run_piped(argv, "", {"PROBOARD=" + dir.path()});  // a home, so that only the fault is said
  EXPECT_EQ(r.status, c.status);
  // Counting newlines checks two things at once: the message ends its line, and no second message
  // follows it.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");  // the caller's screen is not touched
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(BadCase{"missing_plugin",
                              {"--pex-dir", FIXTURE_PEX_DIR, "NOPE"},
                              1,
                              "NOPE.pex in " FIXTURE_PEX_DIR
                              " (the plug-ins there: NESTINNER, NESTOUTER, NOENTRY, NOTABLES)"},
                      BadCase{"unknown_short_option", {"-v"}, 2, "unknown option -v"},
                      BadCase{"unknown_short_option_then_a_name", {"-x", "VUVORO"}, 2, "unknown option -x"},
                      BadCase{"option_after_the_name",
                              {"VUVORO", "--home", "@tmp"},
                              2,
                              "--home comes after the plug-in's name VUVORO: options go before it"},
                      BadCase{"option_with_value_after_the_name",
                              {"QUIVAR", "--mode=1"},
                              2,
                              "--mode=1 comes after the plug-in's name QUIVAR"},
                      BadCase{"not_a_shared_object", {"--pex-dir", "@tmp", "JUNK"}, 1, "JUNK.pex"},
                      BadCase{"no_entry", {"--pex-dir", FIXTURE_PEX_DIR, "NOENTRY"}, 1, "has no pex_main"},
                      BadCase{"no_tables", {"--pex-dir", FIXTURE_PEX_DIR, "NOTABLES"}, 1, "has no pex_functions"},
                      BadCase{"path_as_name", {"--pex-dir", FIXTURE_PEX_DIR, "../pex/NOENTRY"}, 1, "no plug-in"},
                      BadCase{"unknown_option", {"--frobnicate", "VUVORO"}, 2, "unknown option --frobnicate"},
                      BadCase{"mode_not_a_number", {"--mode", "abc", "VUVORO"}, 2, "--mode"},
                      BadCase{"negative_pause_unit", {"--pause-unit-ms", "-1", "VUVORO"}, 2, "--pause-unit-ms"},
                      BadCase{"unknown_charset", {"--charset=latin1", "VUVORO"}, 2, "--charset"},
                      BadCase{"option_without_value", {"--home"}, 2, "--home needs a value"},
                      BadCase{"no_plugin_named", {"--mode", "1"}, 2, "no plug-in named"},
                      BadCase{"port_out_of_range",
                              {"--connect", "127.0.0.1:99999", "VUVORO"},
                              2,
                              "the port 99999 is not one from 1 to 65535"},
                      BadCase{"port_zero", {"--connect", "127.0.0.1:0", "VUVORO"}, 2, "is not one from 1 to 65535"},
                      BadCase{"rows_below_24", {"--rows", "23", "VUVORO"}, 2, "--rows"},
                      BadCase{"telnet_without_connect", {"--telnet", "VUVORO"}, 2, "--telnet needs --connect"},
                      BadCase{"empty_home", {"--home", "", "VUVORO"}, 2, "--home needs a folder"},
                      BadCase{"empty_home_attached", {"--home=", "VUVORO"}, 2, "--home needs a folder"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(PexhostCli, HelpAndVersion) {
  for (const char* ask : {"--help", "-h", "-?"}) {
    const auto help = run_piped({pexhost_bin(), ask}, "");
    EXPECT_EQ(help.status, 0) << ask;
    EXPECT_NE(help.out.find("Usage: pexhost"), std::string::npos) << ask;
    EXPECT_NE(help.out.find("3  the caller hung up"), std::string::npos) << ask;
    // Within 80 columns, the plug-ins named, and example lines.
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_NE(help.out.find("VUVORO, the call\ncounter, or QUIVAR"), std::string::npos) << ask;
    EXPECT_NE(help.out.find("\nExamples:\n  pexhost --home /srv/bbs -L VUVORO\n"), std::string::npos) << ask;
  }
  for (const char* ask : {"--version", "-V"}) {
    const auto version = run_piped({pexhost_bin(), ask}, "");
    EXPECT_EQ(version.status, 0) << ask;
    EXPECT_EQ(version.out, std::string("pexhost ") + VUVORO_VERSION + "\n") << ask;
  }
}

// --help comes from the option table; the man page is written by hand and
// must name the same options, with the same values, and the same statuses.
TEST(PexhostCli, ManPageAndHelpSayTheSame) {
  std::string man = testing_support::read_file(std::string(SOURCE_DIR) + "/man/pexhost.1");
  for (size_t at; (at = man.find("\\-")) != std::string::npos;) man.replace(at, 2, "-");
  // The option lines: .B, .BI or .BR after a .TP, naming --options.
  std::set<std::string> in_man;
  std::map<std::string, std::string> line_of;
  std::istringstream lines(man);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".B", 0) != 0) continue;
    for (size_t at = 0; (at = line.find("--", at)) != std::string::npos;) {
      const size_t end = line.find_first_of(" \",", at);
      const std::string name = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
      in_man.insert(name);
      line_of[name] = line;
      at += 2;
    }
  }
  std::set<std::string> in_table;
  for (const pexhost::OptionSpec& spec : pexhost::option_table()) {
    in_table.insert(spec.name);
    const std::string& line = line_of[spec.name];
    if (spec.value) {
      EXPECT_NE(line.find(spec.value), std::string::npos) << spec.name << " " << spec.value;
    }
    if (spec.alias) {
      EXPECT_NE(line.find(spec.alias), std::string::npos) << spec.name << " " << spec.alias;
    }
  }
  EXPECT_EQ(in_man, in_table);
  // --help folds a status's text within 80 columns, its next lines under it.
  std::string help = run_piped({pexhost_bin(), "--help"}, "").out;
  for (size_t at; (at = help.find("\n     ")) != std::string::npos;) help.replace(at, 6, " ");
  for (const pexhost::ExitStatusText& s : pexhost::kExitStatusTexts) {
    EXPECT_NE(man.find(".B " + std::to_string(s.status) + "\n" + s.text + "\n"), std::string::npos) << s.text;
    EXPECT_NE(help.find(std::to_string(s.status) + "  " + s.text + "\n"), std::string::npos) << s.text;
  }
}

// The door kits' short switches mean their long options, with the value
// apart or attached.
TEST(PexhostCli, DoorKitSwitches) {
  TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), std::string("\0\0\0\0\0\0\5", 7));
  testing_support::write_file(home.file("DOOR32.SYS"),
                              "2\r\n0\r\n38400\r\nBBS\r\n1\r\nA\r\nA\r\n20\r\n30\r\n1\r\n4\r\n");
  struct {
    std::vector<std::string> args;
    const char* counted;
    const char* node;
  } cases[] = {{{"-D", home.file("DOOR32.SYS")}, "\6", " node 4 "},
               {{"-D" + home.file("DOOR32.SYS"), "-N", "9"}, "\7", " node 9 "},
               {{"-D", home.file("DOOR32.SYS"), "-L", "-N12"}, "\7", " node 12 "},
               // Node 0, a console's, is a node.
               {{"-D", home.file("DOOR32.SYS"), "-N", "0"}, "\10", " node 0 "}};
  for (const auto& c : cases) {
    std::vector<std::string> argv{pexhost_bin(), "--home", home.path(),     "--pause-unit-ms",
                                  "0",           "--log",  home.file("log")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("VUVORO");
    const auto r = run_piped(argv, "\r", {}, 30000, testing_support::kCounterDrawn);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), std::string("\0\0\0\0\0\0", 6) + c.counted);
    const std::string log = testing_support::read_file(home.file("log"));
    EXPECT_NE(log.substr(log.rfind('\n', log.size() - 2) + 1).find(c.node), std::string::npos) << log;
  }
  // --help folds a status's text within 80 columns, its next lines under it.
  std::string help = run_piped({pexhost_bin(), "--help"}, "").out;
  for (size_t at; (at = help.find("\n     ")) != std::string::npos;) help.replace(at, 6, " ");
  for (const char* s : {"  -D, --dropfile FILE", "  -N, --node N", "  -L, --local"}) {
    EXPECT_NE(help.find(s), std::string::npos) << s;
  }
}

// Names as DOS finds them: a counter file or a drop file in another letter
// case is the one meant; there are never two counter files.
TEST(PexhostCli, NamesInAnyLetterCase) {
  TempDir home;
  testing_support::write_file(home.file("vuvoro.dat"), std::string("\0\0\0\0\0\0\5", 7));
  testing_support::write_file(home.file("door32.sys"),
                              "2\r\n0\r\n38400\r\nBBS\r\n1\r\nA\r\nA\r\n20\r\n30\r\n1\r\n4\r\n");
  const auto r = run_piped(
      {pexhost_bin(), "--home", home.path(), "--pause-unit-ms", "0", "--dropfile", home.file("DOOR32.SYS"), "VUVORO"},
      "\r", {}, 30000, testing_support::kCounterDrawn);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing_support::read_file(home.file("vuvoro.dat")), std::string("\0\0\0\0\0\0\6", 7));
  EXPECT_FALSE(testing_support::file_exists(home.file("VUVORO.DAT")));
  // And the reverse: DOOR32.SYS on disk, door32.sys named.
  TempDir other;
  testing_support::write_file(other.file("DOOR32.SYS"),
                              "2\r\n0\r\n38400\r\nBBS\r\n1\r\nA\r\nA\r\n20\r\n30\r\n1\r\n4\r\n");
  const auto r2 = run_piped(
      {pexhost_bin(), "--home", other.path(), "--pause-unit-ms", "0", "--dropfile", other.file("door32.sys"), "VUVORO"},
      "\r", {}, 30000, testing_support::kCounterDrawn);
  EXPECT_EQ(r2.status, 0) << r2.err;
  // This home had no counter file, so the call creates one under the upper-case name and counts
  // from zero to 1.
  EXPECT_EQ(testing_support::read_file(other.file("VUVORO.DAT")), std::string("\0\0\0\0\0\0\1", 7));
  // trovset sets the same file.
  const auto t = run_piped({testing_support::trovset_bin()}, "0000042y", {"PROBOARD=" + home.path()});
  EXPECT_EQ(t.status, 0) << t.out;
  // The typed characters 0000042 are stored as digit values, so the last two bytes are 4 and 2.
  // They replace the 6 left by the first run.
  EXPECT_EQ(testing_support::read_file(home.file("vuvoro.dat")), std::string("\0\0\0\0\0\4\2", 7));
  EXPECT_FALSE(testing_support::file_exists(home.file("VUVORO.DAT")));
  EXPECT_EQ(t.out.back(), '\n') << "trovset's last line ends";
}

// One home for both programs: --home, else PROBOARD, else the current
// folder, said to the sysop (and in door mode to the log).
TEST(PexhostCli, HomeFromProboardElseTheCurrentFolderSaid) {
  TempDir home, cwd;
  // After -c, the shell takes the first extra argument as $0 and the next as $1, so paths need no
  // quoting inside the script. With exec, pexhost replaces the shell and the status is its own.
  const auto r =
      run_piped({"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" --pause-unit-ms 0 VUVORO", pexhost_bin(), cwd.path()}, "\r",
                {"PROBOARD=" + home.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testing_support::file_exists(home.file("VUVORO.DAT")));
  EXPECT_FALSE(testing_support::file_exists(cwd.file("VUVORO.DAT")));
  // A home taken from PROBOARD calls for no note.
  EXPECT_EQ(r.err, "");
  testing_support::write_file(cwd.file("DOOR32.SYS"),
                              "2\r\n0\r\n38400\r\nBBS\r\n1\r\nA\r\nA\r\n20\r\n30\r\n1\r\n4\r\n");
  const auto d =
      run_piped({"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" --pause-unit-ms 0 -D DOOR32.SYS --log log VUVORO",
                 pexhost_bin(), cwd.path()},
                "\r", {"PROBOARD"}, 30000, testing_support::kCounterDrawn);
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_TRUE(testing_support::file_exists(cwd.file("VUVORO.DAT")));
  EXPECT_NE(d.err.find("no --home and no PROBOARD: the home folder is the current folder " + cwd.path()),
            std::string::npos)
      << d.err;
  // The log was named by a relative path, so it lands in the folder the shell changed to.
  EXPECT_NE(testing_support::read_file(cwd.file("log")).find(" note no --home and no PROBOARD"), std::string::npos);
}

// The plug-in named as it is, with its file's suffix in any case, and with
// arguments of its own after "--".
TEST(PexhostCli, CountsACallInTheHomeFolder) {
  const std::vector<std::vector<std::string>> names{{"VUVORO"}, {"VUVORO.pex"}, {"vuvoro.PEX"}, {"VUVORO", "--", "-x"}};
  for (const auto& name : names) {
    TempDir home;
    std::vector<std::string> argv{pexhost_bin(), "--home", home.path(), "--pause-unit-ms", "0"};
    argv.insert(argv.end(), name.begin(), name.end());
    const auto r = run_piped(argv, "\r");
    EXPECT_EQ(r.status, 0) << name.front() << ": " << r.err;
    EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), std::string("\0\0\0\0\0\0\1", 7)) << name.front();
  }
}

// A local run whose input is no terminal: its end is a hang-up, and the
// sysop is told why the run ended so.
TEST(PexhostCli, EndOfInputIsAHangUpAfterTheCountIsSaved) {
  for (const bool dev_null : {false, true}) {
    TempDir home;
    std::vector<std::string> argv{pexhost_bin(), "--home", home.path(), "--pause-unit-ms", "0", "VUVORO"};
    if (dev_null) argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null"});
    const auto r = run_piped(argv, "");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), std::string("\0\0\0\0\0\0\1", 7));
    const std::string said = std::string("standard input (") + (dev_null ? "/dev/null" : "a pipe") +
                             ") ended before the plug-in did, which is a caller hanging up (status 3)";
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  }
}

// The home folder named here does not exist. The error goes to the caller's screen on standard
// output, and the missing folder must not be made on the way.
TEST(PexhostCli, CriticalErrorEndsWithTheFileErrorStatusAndCreatesNothing) {
  TempDir dir;
  const std::string home = dir.file("missing");
  const auto r = run_piped({pexhost_bin(), "--home", home, "--pause-unit-ms", "0", "--charset", "cp437", "VUVORO"}, "");
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_NE(r.out.find("CRITICAL ERROR"), std::string::npos);
  EXPECT_NE(r.out.find("PROGRAM ABORTED!!"), std::string::npos);
  EXPECT_FALSE(testing_support::file_exists(home));
}

// Runs `calls` calls one after another in each of `nodes` processes at once,
// each session logged to `log` when one is given.
void count_in_parallel(const std::string& home, int nodes, int calls, const std::string& log = "") {
  TempDir keys;
  const std::string enter = keys.file("enter");
  // A file, not a pipe: each run opens it anew and reads from its start, so each gets its own
  // Enter followed by the end of input.
  testing_support::write_file(enter, "\r");
  const std::string bin = pexhost_bin();
  std::vector<std::string> args{bin, "--home", home, "--pause-unit-ms", "0", "--idle", "0"};
  if (!log.empty()) args.insert(args.end(), {"--log", log});
  args.push_back("VUVORO");
  // These pointers lead into the strings of args, which must not change or go away while argv is
  // in use.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<pid_t> workers;
  for (int n = 0; n < nodes; ++n) {
    const pid_t pid = fork();
    // The ASSERT macros return without a value, so this helper has to return void.
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < calls; ++i) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Standard error is not redirected, so a failing run's message still shows in the test
        // output.
        posix_spawn_file_actions_addopen(&fa, 0, enter.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        pid_t child = -1;
        int status = 0;
        if (posix_spawn(&child, argv[0], &fa, nullptr, argv.data(), environ) != 0 ||
            waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
          ++failures;
        }
        posix_spawn_file_actions_destroy(&fa);
      }
      // An exit status keeps eight bits, so 256 failures would read as success; the cap prevents
      // that. _exit also skips destructors and the flushing of buffers copied from the parent.
      _exit(failures > 100 ? 100 : failures);
    }
    workers.push_back(pid);
  }
  for (pid_t w : workers) {
    int status = 0;
    ASSERT_EQ(waitpid(w, &status, 0), w);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a node's runs failed";
  }
}

// Reads the digits in base ten, most significant first: the bytes 0 0 0 1 2 3 4 give 1234.
long count_of(const std::string& record) {
  long n = 0;
  for (const char d : record) n = n * 10 + static_cast<unsigned char>(d);
  return n;
}

TEST(PexhostCli, SixteenNodesCountingAtOnceLoseNoCall) {
  TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), std::string("\0\0\0\1\2\3\4", 7));
  count_in_parallel(home.path(), 16, 50);
  // 16 nodes making 50 calls each add 800, giving 2034; a lost update would leave less.
  EXPECT_EQ(count_of(testing_support::read_file(home.file("VUVORO.DAT"))), 1234 + 800);
}

// No file at first: all 32 nodes race to create it, then count on.
TEST(PexhostCli, ThirtyTwoNodesCreatingAndCountingLoseNoCall) {
  TempDir home;
  count_in_parallel(home.path(), 32, 100);
  EXPECT_EQ(count_of(testing_support::read_file(home.file("VUVORO.DAT"))), 3200);
}

// Nodes released at the same instant onto a home with no counter file:
// creation must never wipe a count another node has already made.
TEST(PexhostCli, NodesFindingTheFileMissingAtOnceAllCount) {
  const std::string bin = pexhost_bin();
  TempDir keys;
  const std::string enter = keys.file("enter");
  testing_support::write_file(enter, "\r");
  for (int round = 0; round < 20; ++round) {
    // A fresh home for each round, because the race to create the file can happen just once in a
    // home.
    TempDir home;
    // Enter typed ahead, then the end of input: the caller is still there
    // for the count (a line that ends with no key left ends a lock wait as
    // a hang-up).
    testing_support::run_together(16, {bin, "--home", home.path(), "--pause-unit-ms", "0", "--idle", "0", "VUVORO"},
                                  enter);
    ASSERT_EQ(count_of(testing_support::read_file(home.file("VUVORO.DAT"))), 16) << "round " << round;
  }
}

// trovset writes counts of the form ddd0000 while nodes count: every count
// a node read (and logged after its step) is a whole record, never a mix.
TEST(PexhostCli, TrovsetWritingWhileNodesCountNeverMixesRecords) {
  TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), std::string(7, '\0'));
  const pid_t editor = fork();
  ASSERT_GE(editor, 0);
  if (editor == 0) {
    for (int i = 0; i < 60; ++i) {
      // The digit cycles from 1 to 9, so the first round types 1110000y and the tenth the same
      // again.
      const char d = static_cast<char>('1' + i % 9);
      const std::string keys = std::string(3, d) + "0000y";
      auto r = run_piped({testing_support::trovset_bin()}, keys, {"PROBOARD=" + home.path()});
      if (r.status != 0) _exit(1);
    }
    _exit(0);
  }
  // The nodes add at most 8 x 40 = 320 to a count ending in 0000, so no carry reaches the first
  // three digits. They stay equal unless records mix; raising the calls past 9999 would break that
  // reasoning.
  count_in_parallel(home.path(), 8, 40, home.file("log"));
  int status = 0;
  ASSERT_EQ(waitpid(editor, &status, 0), editor);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::string log = testing_support::read_file(home.file("log"));
  int lines = 0;
  for (size_t at = log.find(" count "); at != std::string::npos; at = log.find(" count ", at + 1)) {
    // " count " is seven characters long, and the seven digits of the count follow it.
    const std::string count = log.substr(at + 7, 7);
    ++lines;
    EXPECT_TRUE(count[0] == count[1] && count[1] == count[2]) << "a mixed record: " << count;
  }
  // Also proves that every call logged its count, so the loop above cannot pass by finding
  // nothing.
  EXPECT_EQ(lines, 8 * 40);
  const std::string last = testing_support::read_file(home.file("VUVORO.DAT"));
  EXPECT_TRUE(last[0] == last[1] && last[1] == last[2]);
}

}  // namespace
