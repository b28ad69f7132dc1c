// Bad input of every kind, through the real pexhost: no crash, no hang,
// nothing beyond the record's 7 bytes changed, a clear message where due.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "process.h"

namespace {

using testing_support::ChildProcess;
using testing_support::TempDir;

using testing_support::bytes;

std::string big_file() {
  std::string s(1 << 20, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 % 251);
  return s;
}

struct CounterCase {
  const char* name;
  std::string before;
  std::string after;  // the first 7 bytes afterwards; the rest must stay
};
void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.name; }

class BadCounterFile : public ::testing::TestWithParam<CounterCase> {};

TEST_P(BadCounterFile, CountsWhatCanBeCountedAndKeepsTheRest) {
  const CounterCase& c = GetParam();
  TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), c.before);
  const auto r = testing_support::run_piped(
      {testing_support::pexhost_bin(), "--home", home.path(), "--pause-unit-ms", "0", "VUVORO"}, "\r");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string after = testing_support::read_file(home.file("VUVORO.DAT"));
  EXPECT_EQ(after.substr(0, 7), c.after);
  if (c.before.size() > 7) {
    EXPECT_TRUE(after.size() == c.before.size() && after.compare(7, std::string::npos, c.before, 7) == 0)
        << "bytes past the record changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadCounterFile,
                         ::testing::Values(CounterCase{"empty", "", bytes({0, 0, 0, 0, 0, 0, 1})},
                                           CounterCase{"three_bytes", bytes({1, 2, 3}), bytes({1, 2, 3, 0, 0, 0, 1})},
                                           CounterCase{"seven_255", std::string(7, '\xFF'),
                                                       std::string(6, '\xFF') + '\0'},
                                           CounterCase{"one_mebibyte", big_file(),
                                                       [] {
                                                         std::string s = big_file().substr(0, 7);
                                                         ++s[6];
                                                         return s;
                                                       }()}),
                         [](const auto& test) { return std::string(test.param.name); });

// A home folder as a shared BBS machine may hold it: links out of it,
// special files, a full disk, a file the door may not write. Each case is
// bounded in time; the file outside is never touched; the sysop gets exit
// status 7 and a log line naming the file, the operation and the reason;
// no count is logged.
struct HostileHome {
  const char* name;
  // Makes the home's VUVORO.DAT (or its absence) and `outside`.
  void (*set_up)(const TempDir& home, const std::string& outside);
  const char* logged;  // after "end file-error "
  bool fsync_fails = false;
  bool no_file_size = false;  // ulimit -f 0
  bool read_only = false;     // run as a user who may not write it
};

const std::string kOutside = "precious bytes outside the home";

const HostileHome kHostileHomes[] = {
    {"symlink_to_a_file_outside",
     [](const TempDir& h, const std::string& out) { ASSERT_EQ(symlink(out.c_str(), h.file("VUVORO.DAT").c_str()), 0); },
     "VUVORO.DAT: cannot open for update: it is a symbolic link (refused)"},
    {"dangling_symlink",
     [](const TempDir& h, const std::string& out) {
       ASSERT_EQ(symlink((out + ".new").c_str(), h.file("VUVORO.DAT").c_str()), 0);
     },
     "VUVORO.DAT: cannot open for update: it is a symbolic link (refused)"},
    {"symlink_to_dev_full",
     [](const TempDir& h, const std::string&) { ASSERT_EQ(symlink("/dev/full", h.file("VUVORO.DAT").c_str()), 0); },
     "VUVORO.DAT: cannot open for update: it is a symbolic link (refused)"},
    {"fifo", [](const TempDir& h, const std::string&) { ASSERT_EQ(mkfifo(h.file("VUVORO.DAT").c_str(), 0666), 0); },
     "VUVORO.DAT: cannot open for update: not a regular file (refused)"},
    {"directory", [](const TempDir& h, const std::string&) { ASSERT_EQ(mkdir(h.file("VUVORO.DAT").c_str(), 0755), 0); },
     "VUVORO.DAT: cannot open for update: Is a directory"},
    {"full_disk_file_missing", [](const TempDir&, const std::string&) {}, "VUVORO.DAT: cannot close: No space left",
     true},
    {"full_disk_file_there",
     [](const TempDir& h, const std::string&) {
       testing_support::write_file(h.file("VUVORO.DAT"), bytes({0, 0, 0, 0, 0, 0, 7}));
     },
     "VUVORO.DAT: cannot close: No space left", true},
    {"file_size_limit",
     [](const TempDir& h, const std::string&) {
       testing_support::write_file(h.file("VUVORO.DAT"), bytes({0, 0, 0, 0, 0, 0, 7}));
     },
     "VUVORO.DAT: cannot open for update: File too large", false, true},
    {"read_only_file",
     [](const TempDir& h, const std::string&) {
       testing_support::write_file(h.file("VUVORO.DAT"), bytes({0, 0, 0, 0, 0, 0, 7}));
       chmod(h.file("VUVORO.DAT").c_str(), 0444);
       chmod(h.path().c_str(), 0755);
     },
     "VUVORO.DAT: cannot open for update: Permission denied", false, false, true},
};

class BadHome : public testing::TestWithParam<HostileHome> {};

TEST_P(BadHome, NothingOutsideIsTouchedAndTheRunFails) {
  const HostileHome& c = GetParam();
  TempDir home, elsewhere;
  const std::string outside = elsewhere.file("outside");
  testing_support::write_file(outside, kOutside);
  c.set_up(home, outside);
  // Only a regular file is read here: a link may lead to /dev/full.
  auto regular = [&] {
    struct stat st {};
    return lstat(home.file("VUVORO.DAT").c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  const std::string before = regular() ? testing_support::read_file(home.file("VUVORO.DAT")) : std::string();
  std::vector<std::string> argv{
      testing_support::pexhost_bin(), "--home", home.path(), "--pause-unit-ms", "0", "--charset", "cp437", "--log",
      elsewhere.file("log"),          "VUVORO"};
  std::vector<std::string> env;
  if (c.fsync_fails) {
    env = {std::string("LD_PRELOAD=") + FAIL_FSYNC_LIB,
           "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=1"};
  }
  if (c.no_file_size) argv.insert(argv.begin(), {"/bin/sh", "-c", "ulimit -f 0; exec \"$0\" \"$@\""});
  if (c.read_only && geteuid() == 0) {
    chmod(elsewhere.path().c_str(), 0777);  // for the log
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  const auto r = testing_support::run_piped(argv, "\r", env, 10000);
  EXPECT_EQ(r.status, 7) << r.err;
  // A file that cannot be opened: the plug-in's critical-error text. One
  // that fails at the disk: the screen as always; only the sysop learns.
  // Under a file-size limit of 0 not even the lock file can be made.
  EXPECT_EQ(r.out.find("CRITICAL ERROR") != std::string::npos, !c.fsync_fails);
  EXPECT_FALSE(testing_support::file_exists(home.file("VUVORO.DAT.lock")));
  EXPECT_EQ(testing_support::read_file(outside), kOutside);
  EXPECT_FALSE(testing_support::file_exists(outside + ".new"));
  // Under a file-size limit of 0 the log cannot grow either: that is said.
  const std::string log = testing_support::read_file(elsewhere.file("log"));
  if (c.no_file_size) {
    EXPECT_NE(r.err.find("cannot write the log"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot make the lock file " + home.file("VUVORO.DAT.lock") + ": File too large"),
              std::string::npos)
        << r.err;
  } else {
    EXPECT_NE(log.find(std::string(" count - end file-error ") + c.logged), std::string::npos) << log;
  }
  EXPECT_NE(r.err.find(home.path()), std::string::npos) << "stderr names the file: " << r.err;
  if (regular() && !c.fsync_fails) {
    EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), before) << "the counter file changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadHome, testing::ValuesIn(kHostileHomes),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(BadHomeFolder, MissingGivesTheCriticalErrorAndCreatesNothing) {
  TempDir dir;
  const std::string home = dir.file("gone");
  const auto r = testing_support::run_piped(
      {testing_support::pexhost_bin(), "--home", home, "--pause-unit-ms", "0", "--log", dir.file("log"), "VUVORO"}, "");
  EXPECT_EQ(r.status, 7);
  EXPECT_NE(r.out.find("CRITICAL ERROR"), std::string::npos);
  EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
  EXPECT_NE(testing_support::read_file(dir.file("log")).find(" end file-error VUVORO.DAT: cannot create: No such file"),
            std::string::npos);
  EXPECT_FALSE(testing_support::file_exists(home));
}

// What a caller may send: each ends the session in a defined way, quickly.
TEST(BadCaller, RandomBytesFloodsAndSilence) {
  std::mt19937 rng(7);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) {
    // No Enter, which would end it early, and no IAC: a telnet client escapes 255.
    do {
      c = static_cast<char>(rng());
    } while (c == '\r' || c == '\n' || c == '\xFF');
  }
  const std::string iac = "\xFF";
  std::string negotiations;
  while (negotiations.size() < (1 << 20)) negotiations += iac + "\xFB\x18" + iac + "\xFA\x18\x01" + iac + "\xF0";
  const std::string paste(1 << 20, 'p');
  struct {
    const char* name;
    std::string keys;
    int status;
    const char* idle;  // long enough for a slow machine to send the flood
  } cases[] = {
      {"random bytes then Enter", noise + "\r", 0, "60"},
      {"a flood of negotiations then Enter", negotiations + "\r", 0, "60"},
      {"a 1 MiB paste then Enter", paste + "\r", 0, "60"},
      {"nothing at all", "", 4, "6"},  // after the first screen's wait for answers
  };
  for (const auto& c : cases) {
    TempDir home;
    testing_support::write_file(home.file("VUVORO.DAT"), std::string(7, '\0'));
    testing_support::write_file(home.file("DOOR32.SYS"),
                                "2\r\n5\r\n38400\r\nBBS\r\n1\r\nA\r\nB\r\n1\r\n30\r\n1\r\n1\r\n");
    ChildProcess p({testing_support::pexhost_bin(), "--dropfile", home.file("DOOR32.SYS"), "--home", home.path(),
                    "--pause-unit-ms", "0", "--idle", c.idle, "VUVORO"},
                   ChildProcess::OnSocket{5});
    ASSERT_TRUE(p.read_prompt()) << c.name;
    for (size_t at = 0; at < c.keys.size(); at += 4096) {
      p.send(c.keys.substr(at, 4096));
      p.read_for(0);
    }
    EXPECT_EQ(p.wait(60000), c.status) << c.name;
    EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), bytes({0, 0, 0, 0, 0, 0, 1})) << c.name;
  }
}

}  // namespace
