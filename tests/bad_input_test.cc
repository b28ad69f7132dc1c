// Bad input of every kind, through the real pexhost: no crash, no hang,
// nothing beyond the record's 7 bytes changed, a clear message where due.

#include <sys/stat.h>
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

TEST(BadHome, NoFileToBeHadGivesTheCriticalErrorAndChangesNothing) {
  struct {
    const char* name;
    bool folder_named_like_the_file;
    bool home_missing;
  } cases[] = {{"folder named VUVORO.DAT", true, false}, {"home folder missing", false, true}};
  for (const auto& c : cases) {
    TempDir dir;
    std::string home = dir.path();
    if (c.folder_named_like_the_file) {
      ASSERT_EQ(mkdir(dir.file("VUVORO.DAT").c_str(), 0755), 0);
    }
    if (c.home_missing) home = dir.file("gone");
    const auto r = testing_support::run_piped(
        {testing_support::pexhost_bin(), "--home", home, "--pause-unit-ms", "0", "VUVORO"}, "");
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_NE(r.out.find("CRITICAL ERROR"), std::string::npos) << c.name;
    if (c.home_missing) {
      EXPECT_NE(r.err.find("does not exist"), std::string::npos) << c.name << ": " << r.err;
      EXPECT_FALSE(testing_support::file_exists(home));
    }
    if (c.folder_named_like_the_file) {
      struct stat st {};
      EXPECT_TRUE(stat(dir.file("VUVORO.DAT").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    }
  }
}

TEST(BadHome, ReadOnlyCounterFileIsNotReplaced) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write a read-only file";
  TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), bytes({0, 0, 0, 0, 0, 0, 7}));
  chmod(home.file("VUVORO.DAT").c_str(), 0444);
  const auto r = testing_support::run_piped(
      {testing_support::pexhost_bin(), "--home", home.path(), "--pause-unit-ms", "0", "VUVORO"}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("CRITICAL ERROR"), std::string::npos);
  EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), bytes({0, 0, 0, 0, 0, 0, 7}));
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
      {"nothing at all", "", 4, "1"},
  };
  for (const auto& c : cases) {
    TempDir home;
    testing_support::write_file(home.file("VUVORO.DAT"), std::string(7, '\0'));
    testing_support::write_file(home.file("DOOR32.SYS"),
                                "2\r\n5\r\n38400\r\nBBS\r\n1\r\nA\r\nB\r\n1\r\n30\r\n1\r\n1\r\n");
    ChildProcess p({testing_support::pexhost_bin(), "--dropfile", home.file("DOOR32.SYS"), "--home", home.path(),
                    "--pause-unit-ms", "0", "--idle", c.idle, "VUVORO"},
                   ChildProcess::OnSocket{5});
    ASSERT_TRUE(p.read_until("VUVORO project")) << c.name;
    for (size_t at = 0; at < c.keys.size(); at += 4096) {
      p.send(c.keys.substr(at, 4096));
      p.read_for(0);
    }
    EXPECT_EQ(p.wait(60000), c.status) << c.name;
    EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), bytes({0, 0, 0, 0, 0, 0, 1})) << c.name;
  }
}

}  // namespace
