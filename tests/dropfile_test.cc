// Reading DOOR32.SYS and DOOR.SYS as BBS packages write them.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "door/dropfile.h"
#include "process.h"

namespace {

using pexhost::DropFile;

std::string door32(const std::string& comm, const std::string& handle, const std::string& minutes,
                   const std::string& node, const char* eol = "\r\n") {
  const std::string lines[] = {comm,   handle, "38400", "Mystic 1.12", "12", "Jane Doe",
                               "jane", "20",   minutes, "1",           node};
  std::string s;
  for (const std::string& l : lines) s += l + eol;
  return s;
}

// Values are passed as text so that a case can leave one empty or make it a non-number.
std::string door_sys(const std::string& port, const std::string& node, const std::string& seconds,
                     const std::string& minutes) {
  std::string s;
  // Fills 52 lines with "x" and overwrites only 1, 4, 18 and 19. A parser that read the port, node
  // or time from a neighbouring line would meet "x" instead of a plausible value.
  for (int line = 1; line <= 52; ++line) {
    std::string v = "x";
    if (line == 1) v = port;
    if (line == 4) v = node;
    if (line == 18) v = seconds;
    if (line == 19) v = minutes;
    s += v + "\r\n";
  }
  return s;
}

// DORINFOx.DEF: BBS, sysop first and last name, port, baud, network, user
// first and last name, location, graphics, security, minutes left, fossil.
std::string dorinfo(const std::string& port, const std::string& minutes) {
  return "BBS\r\nSy\r\nSop\r\n" + port + "\r\n38400 BAUD,N,8,1\r\n0\r\nJane\r\nDoe\r\nTown\r\n1\r\n20\r\n" + minutes +
         "\r\n-1\r\n";
}

// One accepted file and the fields it must parse to. The rows fill this by position, so the member
// order matters. The expected time is in seconds even where the file gives minutes: 45 becomes
// 2700.
struct Good {
  const char* what;
  std::string name, data;
  DropFile::Kind kind;
  int comm;
  long handle, node, seconds;
  bool local;
};

// The DOOR32.SYS time rows pin the unit boundary: 1440 is still minutes and gives 86400 seconds,
// while 1441 is taken as seconds and stays 1441. Comm type 0 does not by itself mean local: with
// handle 0 the row expects local, but with handle -1 or 4 it expects a remote caller.
TEST(DropFile, ReadsWhatBbsPackagesWrite) {
  const Good cases[] = {
      {"telnet, CR LF", "DOOR32.SYS", door32("2", "5", "45", "3"), DropFile::Kind::kDoor32, 2, 5, 3, 2700, false},
      {"local, LF, lower case name", "door32.sys", door32("0", "0", "60", "1", "\n"), DropFile::Kind::kDoor32, 0, 0, 1,
       3600, true},
      {"extra lines ignored", "DOOR32.SYS", door32("1", "4", "10", "2") + "more\r\nlines\r\n", DropFile::Kind::kDoor32,
       1, 4, 2, 600, false},
      {"minutes beyond a day are seconds", "DOOR32.SYS", door32("2", "7", "5400", "4"), DropFile::Kind::kDoor32, 2, 7,
       4, 5400, false},
      {"a day of minutes is minutes", "DOOR32.SYS", door32("2", "7", "1440", "4"), DropFile::Kind::kDoor32, 2, 7, 4,
       86400, false},
      {"a minute more is seconds", "DOOR32.SYS", door32("2", "7", "1441", "4"), DropFile::Kind::kDoor32, 2, 7, 4, 1441,
       false},
      {"spaces around numbers", "DOOR32.SYS", door32(" 2 ", " 6", "1 ", "9"), DropFile::Kind::kDoor32, 2, 6, 9, 60,
       false},
      {"DOOR.SYS remote", "DOOR.SYS", door_sys("COM1:", "2", "1800", "30"), DropFile::Kind::kDoorSys, 1, -1, 2, 1800,
       false},
      {"DOOR.SYS local", "door.sys", door_sys("COM0:", "1", "600", "10"), DropFile::Kind::kDoorSys, 0, -1, 1, 600,
       true},
      {"DOOR.SYS minutes when seconds are missing", "DOOR.SYS", door_sys("COM2", "5", "", "15"),
       DropFile::Kind::kDoorSys, 1, -1, 5, 900, false},
      {"kind from the first line", "drop.txt", door_sys("COM0:", "3", "60", "1"), DropFile::Kind::kDoorSys, 0, -1, 3,
       60, true},
      {"Synchronet's standard-I/O door: comm type 0 for a caller", "DOOR32.SYS",
       std::string("0\n-1\n38400\nSynchronet BBS for Linux  Version 3.22a\n1\nJane\njane\n50\n239\n1\n1\n"),
       DropFile::Kind::kDoor32, 0, -1, 1, 239 * 60, false},
      {"WWIV on Linux: comm type 0 for a caller", "door32.sys",
       std::string("0\n4\n38400\nWWIV 5.9.0\n1\nJane\njane\n50\n60\n1\n1\n"), DropFile::Kind::kDoor32, 0, 4, 1, 3600,
       false},
      {"DORINFO3.DEF local", "DORINFO3.DEF", dorinfo("COM0", "45"), DropFile::Kind::kDorinfo, 0, -1, 3, 2700, true},
      {"a name almost DORINFOx.DEF: the kind from the content", "DORINFO\xC3\xA9.DEF", dorinfo("COM1", "10"),
       DropFile::Kind::kDorinfo, 1, -1, 1, 600, false},
      {"dorinfoc.def remote, node 12", "dorinfoc.def", dorinfo("COM1", "10"), DropFile::Kind::kDorinfo, 1, -1, 12, 600,
       false},
  };
  for (const Good& c : cases) {
    // A fresh result for each row, so a field the parser leaves unset can't pass on the previous
    // row's value.
    DropFile d;
    std::string error;
    // A failed parse ends the whole test here, since the fields would mean nothing; the mismatches
    // below are reported and the loop goes on.
    ASSERT_TRUE(pexhost::parse_drop_file(c.name, c.data, d, error)) << c.what << ": " << error;
    EXPECT_EQ(d.kind, c.kind) << c.what;
    EXPECT_EQ(d.comm_type, c.comm) << c.what;
    // A negative expected handle turns this check off. The DOOR.SYS and DORINFO rows use -1
    // because their files hold no handle.
    if (c.handle >= 0) {
      EXPECT_EQ(d.handle, c.handle) << c.what;
    }
    EXPECT_EQ(d.node, c.node) << c.what;
    EXPECT_EQ(d.seconds_left, c.seconds) << c.what;
    EXPECT_EQ(d.local, c.local) << c.what;
  }
}

TEST(DropFile, BadOnesNameTheFileAndLine) {
  struct {
    const char* what;
    std::string name, data, message;
  } cases[] = {
      {"empty", "DOOR32.SYS", "", "DOOR32.SYS line 1: the file is empty"},
      {"truncated", "DOOR32.SYS", "2\r\n5\r\n38400\r\n", "DOOR32.SYS line 9: missing"},
      {"comm type out of range", "DOOR32.SYS", door32("7", "5", "45", "3"), "DOOR32.SYS line 1: comm type"},
      {"handle not a number", "DOOR32.SYS", door32("2", "five", "45", "3"), "DOOR32.SYS line 2: comm handle"},
      {"binary", "DOOR32.SYS", std::string("\x7f\x45\x4c\x46\x02\x01\x01\0\0\0", 10), "DOOR32.SYS line 1:"},
      {"DOOR.SYS without a port", "DOOR.SYS", "hello\r\n", "DOOR.SYS line 1: not a port"},
      {"DOOR.SYS truncated", "DOOR.SYS", "COM1:\r\n2\r\n", "DOOR.SYS line 4: missing"},
      {"DOOR.SYS without time", "DOOR.SYS", door_sys("COM1:", "1", "soon", "later"), "DOOR.SYS line 19"},
  };
  for (const auto& c : cases) {
    DropFile d;
    std::string error;
    EXPECT_FALSE(pexhost::parse_drop_file(c.name, c.data, d, error)) << c.what;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the message must open with the file name and line, but may go on with further detail.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.what << ": " << error;
  }
}

TEST(DropFile, PexhostRefusesABadOneWithStatusTwo) {
  // The paths are worked out before the files exist. Nothing creates the "missing" directory,
  // which is what makes that case unreadable.
  testing_support::TempDir dir;
  struct {
    std::string file;
    const char* message;
  } cases[] = {{dir.file("long/DOOR32.SYS"), "line 9: too long"},
               {dir.file("missing/DOOR32.SYS"), "cannot read drop file"},
               {dir.file("DOOR32.SYS"), "line 1"},
               {dir.file("link/DOOR32.SYS"), "it is a symbolic link (refused)"},
               {dir.file("fifo/DOOR32.SYS"), "not a regular file (refused)"}};
  testing_support::write_file(dir.file("DOOR32.SYS"), "");
  // A link to a good drop file elsewhere, and a FIFO that would block a read.
  // A line of 1 MiB where the time left should be.
  mkdir(dir.file("long").c_str(), 0755);
  testing_support::write_file(dir.file("long/DOOR32.SYS"),
                              "2\r\n0\r\n38400\r\nBBS\r\n1\r\nA\r\nA\r\n20\r\n" + std::string(1 << 20, '9') + "\r\n");
  mkdir(dir.file("link").c_str(), 0755);
  mkdir(dir.file("fifo").c_str(), 0755);
  // The link's target is a complete file with 30 minutes left, so a refusal can come only from the
  // link itself and not from its content.
  testing_support::write_file(dir.file("good.sys"), "0\r\n0\r\n38400\r\nBBS\r\n1\r\nA\r\nA\r\n20\r\n30\r\n1\r\n1\r\n");
  // Without the link or the FIFO, its case would test a missing file instead, so a setup failure
  // stops the test.
  ASSERT_EQ(symlink(dir.file("good.sys").c_str(), dir.file("link/DOOR32.SYS").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo/DOOR32.SYS").c_str(), 0666), 0);
  for (const auto& c : cases) {
    const auto r =
        testing_support::run_piped({testing_support::pexhost_bin(), "--dropfile", c.file, "VUVORO"}, "", {}, 5000);
    EXPECT_EQ(r.status, 2);
    // Exactly one newline on stderr: the refusal is a single line, which must hold both the full
    // path and the reason.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
