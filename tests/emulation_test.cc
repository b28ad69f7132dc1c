// The caller's emulation: chosen from the drop file (or --emulation), and a
// plain-text caller getting plain text that a teletype shows right.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "avatar_screen.h"
#include "connection/clock.h"
#include "host_run.h"
#include "process.h"
#include "terminal/cp437.h"
#include "terminal/screen.h"
#include "terminal/teletype_encoder.h"
#include "vterm_screen.h"

namespace {

using testing_support::TempDir;

// A teletype: printable bytes, CR, LF (down a line, scrolling at the
// bottom) and BS. Any other byte below 0x20 is a fault.
struct Teletype {
  std::vector<std::string> lines{std::string(pexhost::kColumns, ' ')};
  size_t row = 0;
  int col = 1;
  std::string faults;

  void feed(const std::string& bytes) {
    for (const char ch : bytes) {
      const auto b = static_cast<unsigned char>(ch);
      if (b == '\r') {
        col = 1;
      } else if (b == '\n') {
        if (++row == lines.size()) lines.emplace_back(pexhost::kColumns, ' ');
      } else if (b == '\b') {
        col = std::max(1, col - 1);
      } else if (b < 0x20 || b == 0x7F) {
        faults += "byte " + std::to_string(b) + " ";
      } else if (col <= pexhost::kColumns) {
        // Column 80 is never printed: terminals disagree on what follows.
        if (col == pexhost::kColumns) faults += "column 80; ";
        lines[row][static_cast<size_t>(col - 1)] = ch;
        ++col;
      }
    }
  }
  // The last 25 lines, as the model's rows would be.
  std::string page_row(int r) const {
    const size_t first = lines.size() > 25 ? lines.size() - 25 : 0;
    const size_t i = first + static_cast<size_t>(r - 1);
    return i < lines.size() ? lines[i] : std::string(pexhost::kColumns, ' ');
  }
};

// The text rows of a format_screen dump, as CP437 bytes.
std::string dump_row(const std::string& dump, int r) {
  size_t at = 6;  // after "text:\n"
  for (int i = 1; i < r; ++i) at = dump.find('\n', at) + 1;
  return testing_support::utf8_to_cp437(dump.substr(at, dump.find('\n', at) - at));
}

// The prompt was drawn (the keys before the Enter typed with them are
// dropped: it may end at its first frame).
void expect_prompt_frames(const testing_support::HostRun& run) {
  size_t frames = 0;
  for (const auto& f : run.flushes) frames += dump_row(f.dump, 24).find("PRESS") != std::string::npos;
  EXPECT_GE(frames, 1u);
}

std::string door32(const std::string& line10) {
  return "2\r\n0\r\n38400\r\nTest BBS\r\n1\r\nJane Doe\r\njane\r\n20\r\n30\r\n" + line10 + "\r\n1\r\n";
}

std::string door_sys(const std::string& line20) {
  std::string s;
  for (int line = 1; line <= 52; ++line) {
    s += line == 1 ? "COM1:" : line == 4 ? "1" : line == 18 ? "1800" : line == 19 ? "30" : line == 20 ? line20 : "0";
    s += "\r\n";
  }
  return s;
}

std::string dorinfo(const std::string& graphics) {
  return "Test BBS\r\nSy\r\nSop\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nJane\r\nDoe\r\nTown\r\n" + graphics +
         "\r\n20\r\n30\r\n-1\r\n";
}

enum class Gets { kAnsi, kAscii, kAvatar };

struct EmulationCase {
  const char* name;
  const char* file;
  std::string data;
  Gets gets;
  const char* report;  // a line for the sysop, or nullptr
};

class Emulation : public testing::TestWithParam<EmulationCase> {};

// Through the real pexhost in a pty, three keys and Enter typed at the
// prompt: an ASCII caller's bytes hold nothing but text, CR, LF and BS,
// and a teletype reading them shows the model's last screen; an AVATAR caller's
// hold no ESC, and an AVATAR terminal reading them shows the model at every
// flush; the others get ANSI.
TEST_P(Emulation, TheDropFileChoosesWhatTheCallerGets) {
  const EmulationCase& c = GetParam();
  TempDir home;
  testing_support::write_file(home.file(c.file), c.data);
  const auto run = testing_support::run_door_with_keys(
      {"--home", home.path(), "--pause-unit-ms", "0", "--dropfile", home.file(c.file), "--log", home.file("log")},
      home.file("trace"), pexhost::Charset::kCp437, "xxx\r");
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_FALSE(run.flushes.empty());
  // Standard error is the caller's terminal here: what is said for the
  // sysop goes to the log, never to the caller's screen.
  const std::string& sent = run.output;
  EXPECT_EQ(sent.find("pexhost: "), std::string::npos) << sent.substr(std::min(sent.find("pexhost: "), sent.size()));
  const std::string log = testing_support::read_file(home.file("log"));
  EXPECT_EQ(log.find(" note ") != std::string::npos, c.report != nullptr) << log;
  if (c.report) {
    EXPECT_NE(log.find(c.report), std::string::npos) << log;
  }
  if (c.gets == Gets::kAnsi) {
    EXPECT_NE(sent.find("\x1b["), std::string::npos);
    // libvterm reads the model at every flush (the test pty answers no
    // charset question: CP437).
    testing_support::check_flushes(run, pexhost::Charset::kCp437);
    expect_prompt_frames(run);
    return;
  }
  if (c.gets == Gets::kAvatar) {
    EXPECT_EQ(sent.find('\x1b'), std::string::npos);
    testing_support::AvatarScreen avt(pexhost::Charset::kCp437);
    unsigned long long fed = 0;
    for (size_t i = 0; i < run.flushes.size(); ++i) {
      avt.feed(sent.substr(fed, run.flushes[i].bytes - fed));
      fed = run.flushes[i].bytes;
      ASSERT_EQ(pexhost::format_screen(avt.screen()), run.flushes[i].dump) << "flush " << i + 1;
    }
    EXPECT_EQ(avt.faults(), "");
    expect_prompt_frames(run);
    return;
  }
  Teletype tty;
  tty.feed(sent);
  EXPECT_EQ(tty.faults, "");
  const std::string& last = run.flushes.back().dump;
  for (int r = 1; r <= 24; ++r) {
    EXPECT_EQ(tty.page_row(r).substr(0, 79), dump_row(last, r).substr(0, 79)) << "row " << r;
  }
  expect_prompt_frames(run);
}

INSTANTIATE_TEST_SUITE_P(
    DropFiles, Emulation,
    testing::Values(EmulationCase{"door32_ascii", "DOOR32.SYS", door32("0"), Gets::kAscii, nullptr},
                    EmulationCase{"door32_ansi", "DOOR32.SYS", door32("1"), Gets::kAnsi, nullptr},
                    EmulationCase{"door32_avatar", "DOOR32.SYS", door32("2"), Gets::kAvatar, nullptr},
                    EmulationCase{"door32_rip", "DOOR32.SYS", door32("3"), Gets::kAnsi, nullptr},
                    EmulationCase{"door32_odd", "DOOR32.SYS", door32("fancy"), Gets::kAnsi, "'fancy' is not one known"},
                    // Control bytes from the file reach the sysop escaped.
                    EmulationCase{"door32_odd_with_controls", "DOOR32.SYS", door32("an\x1b[2Jy\x07"), Gets::kAnsi,
                                  "'an\\x1B[2Jy\\x07' is not one known"},
                    // C1 controls, raw and in UTF-8, and a right-to-left
                    // override: none reaches the log raw.
                    EmulationCase{"door32_odd_with_c1_and_bidi", "DOOR32.SYS",
                                  door32("a\xc2\x9b"
                                         "b\xe2\x80\xae"
                                         "c\x85"),
                                  Gets::kAnsi, "'a\\xC2\\x9Bb\\xE2\\x80\\xAEc\\x85' is not one known"},
                    EmulationCase{"doorsys_gr", "DOOR.SYS", door_sys("GR"), Gets::kAnsi, nullptr},
                    EmulationCase{"doorsys_ng", "DOOR.SYS", door_sys("NG"), Gets::kAscii, nullptr},
                    EmulationCase{"doorsys_rip", "DOOR.SYS", door_sys("RIP"), Gets::kAnsi, nullptr},
                    EmulationCase{"dorinfo_ascii", "DORINFO1.DEF", dorinfo("0"), Gets::kAscii, nullptr},
                    EmulationCase{"dorinfo_ansi", "DORINFO1.DEF", dorinfo("1"), Gets::kAnsi, nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

// --emulation wins over the drop file, and works without one.
TEST(EmulationOption, WinsOverTheDropFile) {
  TempDir home;
  testing_support::write_file(home.file("DOOR32.SYS"), door32("1"));
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--dropfile", home.file("DOOR32.SYS"), "--emulation", "ascii"},
        std::vector<std::string>{"--emulation", "ascii"}}) {
    std::vector<std::string> args{"--home", home.path(), "--pause-unit-ms", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto run = testing_support::run_door_with_keys(args, home.file("trace"), pexhost::Charset::kCp437);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
    EXPECT_NE(run.output.find("VUVORO 1.1 by the VUVORO project"), std::string::npos);
  }
}

}  // namespace

namespace {

// In door mode the host asks an ANSI caller's terminal which charset it
// shows: a UTF-8 terminal moves one column for the test character, a CP437
// one two; no answer means CP437, after half a second. The answer never
// reaches the plug-ins as keys, and the probe is cleaned off the screen.
TEST(CharsetProbe, TheCallersTerminalIsAsked) {
  struct {
    const char* name;
    const char* answer;  // nullptr: none
    bool utf8;
  } cases[] = {
      {"UTF-8 terminal", "\x1b[1;2R", true}, {"CP437 terminal", "\x1b[1;3R", false}, {"no answer", nullptr, false}};
  for (const auto& c : cases) {
    TempDir home;
    testing_support::write_file(home.file("DOOR32.SYS"), door32("1"));
    testing_support::ChildProcess p({testing_support::pexhost_bin(), "--home", home.path(), "--dropfile",
                                     home.file("DOOR32.SYS"), "--pause-unit-ms", "0", "VUVORO"});
    ASSERT_TRUE(p.read_until("\x1b[6n", 5000)) << c.name;
    const int64_t asked = pexhost::monotonic_ms();
    if (c.answer) p.send(c.answer);
    ASSERT_TRUE(p.read_prompt(5000)) << c.name;
    if (!c.answer) {
      EXPECT_GE(pexhost::monotonic_ms() - asked, 450) << c.name;
    }
    p.read_for(300);
    ASSERT_EQ(waitpid(p.pid(), nullptr, WNOHANG), 0) << c.name << ": the answer was taken as keys";
    p.send("\r");
    EXPECT_EQ(p.wait(5000), 0) << c.name;
    const std::string out = p.output().substr(p.output().find("\x1b[6n"));
    EXPECT_EQ(out.find("\xE2\x96\x80") != std::string::npos, c.utf8) << c.name << ": UTF-8 blocks";
    EXPECT_EQ(out.find('\xDF') != std::string::npos, !c.utf8) << c.name << ": CP437 blocks";
    testing_support::VtermScreen vt(c.utf8 ? pexhost::Charset::kUtf8 : pexhost::Charset::kCp437);
    vt.feed(p.output());
    EXPECT_EQ(testing_support::row_text(vt.screen(), 21, 24, 55), "VUVORO 1.1 by the VUVORO project") << c.name;
  }
}

// --charset ascii: for a terminal without extended characters, no byte
// above 0x7F in any emulation, and the figures still read (a golden
// screen of what such a terminal shows).
TEST(CharsetAscii, SevenBitsAndTheFiguresStillRead) {
  for (const char* emulation : {"ansi", "avatar"}) {
    TempDir home;
    testing_support::write_file(home.file("VUVORO.DAT"), std::string("\0\1\2\3\4\5\6", 7));
    testing_support::write_file(home.file("DOOR32.SYS"), door32("1"));
    const auto run = testing_support::run_door_with_keys(
        {"--home", home.path(), "--pause-unit-ms", "0", "--charset", "ascii", "--emulation", emulation, "--dropfile",
         home.file("DOOR32.SYS"), "--screens", home.path()},
        home.file("trace"), pexhost::Charset::kCp437);
    ASSERT_EQ(run.status, 0) << emulation;
    const auto high = std::find_if(run.output.begin(), run.output.end(),
                                   [](char ch) { return static_cast<unsigned char>(ch) > 0x7F; });
    EXPECT_EQ(high, run.output.end()) << emulation << ": a byte above 0x7F at " << (high - run.output.begin());
    if (std::string(emulation) == "ansi") {
      testing_support::VtermScreen vt(pexhost::Charset::kCp437);
      vt.feed(run.output);
      std::string text;
      for (int r = 1; r <= pexhost::kRows; ++r) {
        std::string row = testing_support::row_text(vt.screen(), r);
        // The spinner's frame depends on when the key came.
        if (r == 24) row[39] = '*';
        text += row + "\n";
      }
      testing_support::expect_golden("counter_ascii.txt", text);
    } else {
      testing_support::AvatarScreen avt(pexhost::Charset::kCp437);
      avt.feed(run.output);
      EXPECT_EQ(testing_support::row_text(avt.screen(), 12, 17, 24), " \"\"\"\"\"\"_") << "the top of the 2";
    }
  }
}

// A plain-text screen file with a full 80-column row: the teletype gets
// its first 79 columns, never the 80th.
TEST(EmulationTeletype, ColumnEightyIsNeverPrinted) {
  TempDir home;
  testing_support::write_file(home.file("CALL.ASC"), std::string(80, 'X') + "\r\nsecond row\r\n");
  const auto run = testing_support::run_with_enter_typed_ahead(
      {"--home", home.path(), "--pause-unit-ms", "0", "--emulation", "ascii", "--screens", home.path()}, "VUVORO",
      home.file("trace"), pexhost::Charset::kCp437);
  ASSERT_EQ(run.status, 0);
  Teletype tty;
  tty.feed(run.output);
  EXPECT_EQ(tty.faults, "");
  EXPECT_EQ(tty.lines[0], std::string(79, 'X') + " ");
  // The 80th character wrapped the row at once, as on a PC screen.
  EXPECT_EQ(tty.lines[2].substr(0, 10), "second row");
}

// A new page (the screen cleared) starts on a line of its own, below the
// old page's last: nothing of the old page is written over.
TEST(EmulationTeletype, ANewPageStartsBelowTheOldOne) {
  pexhost::TeletypeEncoder encoder(pexhost::Charset::kCp437);
  encoder.key_wait();
  pexhost::Screen screen;
  screen.print("first page");
  std::string out;
  encoder.update(screen, out);
  screen.clear();
  screen.print("second");
  encoder.update(screen, out);
  Teletype tty;
  tty.feed(out);
  EXPECT_EQ(tty.faults, "");
  ASSERT_EQ(tty.lines.size(), 2u) << out;
  EXPECT_EQ(tty.lines[0].substr(0, 10), "first page");
  EXPECT_EQ(tty.lines[1].substr(0, 10), "second    ");
}

}  // namespace
