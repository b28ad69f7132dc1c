// The animated Enter prompt: QUIVAR traced on the recording host, and the
// whole run of VUVORO and QUIVAR through pexhost in a pseudo-terminal.

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "host_run.h"
#include "process.h"
#include "recording_host.h"
#include "vterm_screen.h"

namespace {

using testing_support::Recorder;

Recorder run_quivar(std::deque<int> keys, int32_t mode_flag = 1, int key_when_empty = 13) {
  Recorder r;
  r.keys = std::move(keys);
  r.key_when_empty = key_when_empty;
  r.mode_flag = mode_flag;
  r.run(testing_support::pex_path("QUIVAR"));
  return r;
}

const std::vector<std::string> kUpToTheFirstFrame = {
    "color 10", "strlen \\xF0(PRESS( )ENTER)\\xF0", "divide 17 2", "gotoxy 32 24", "print \\x06\\xF0(", "color 2",
    "print PRESS\\x06( )", "color 2", "print ENTER\\x06)\\xF0", "color 11",
    // frame 1
    "color 11", "gotoxy 40 24", "print /", "color 2", "gotoxy 38 24", "print S", "gotoxy 42 24", "print E", "color 10",
    "gotoxy 37 24", "print S", "gotoxy 43 24", "print N", "pause 20", "key_byte"};

TEST(Prompt, CallsUpToTheEndOfTheFirstFrame) {
  // Enter already waiting: that frame still draws and pauses once.
  const Recorder r = run_quivar({13});
  std::vector<std::string> expected = kUpToTheFirstFrame;
  expected.push_back("exit");
  EXPECT_EQ(r.calls, expected);
}

TEST(Prompt, TimingAndPollChosenByModeFlag) {
  struct {
    int32_t mode;
    const char* pause;
    const char* poll;
  } cases[] = {{0, "pause 30", "key_word"}, {1, "pause 20", "key_byte"}, {-1, "pause 20", "key_byte"}};
  for (const auto& c : cases) {
    const Recorder r = run_quivar({'x', 'y', 13}, c.mode);
    EXPECT_EQ(r.with_prefix("pause"), std::vector<std::string>(3, c.pause)) << "mode " << c.mode;
    EXPECT_EQ(r.with_prefix("key"), std::vector<std::string>(3, c.poll)) << "mode " << c.mode;
    // Everything drawn is the same either way.
    EXPECT_EQ(r.with_prefix("print"), run_quivar({'x', 'y', 13}, 1).with_prefix("print"));
  }
}

TEST(Prompt, OnlyTheLowByteOfKeyByteCounts) {
  struct {
    int answer;
    bool ends;
  } cases[] = {{13, true}, {0x10D, true}, {0xFF0D, true}, {-243, true}, {0x0D00, false}, {0, false}, {'x', false}};
  for (const auto& c : cases) {
    const Recorder r = run_quivar({c.answer}, 1, 13);
    EXPECT_EQ(r.with_prefix("pause").size(), c.ends ? 1u : 2u) << "key_byte gave " << c.answer;
  }
}

TEST(Prompt, KeyWordComparesSixteenBits) {
  EXPECT_EQ(run_quivar({0x10D}, 0, 13).with_prefix("pause").size(), 2u);
  EXPECT_EQ(run_quivar({0x1000D}, 0, 13).with_prefix("pause").size(), 1u);
}

// The prompt row at every frame of twelve (eleven other keys, then
// Enter), as libvterm reads what the real pexhost sent: its text and its
// foreground colours, compared with a golden file drawn once and read by eye.
TEST(PromptEndToEnd, FramesAsTheCallerSeesThem) {
  testing_support::TempDir dir;
  // Enter once many frames are drawn (pauses off; the probe waits half a
  // second for a terminal that does not answer): the first twelve.
  const auto run = testing_support::run_with_keys_after({"--pause-unit-ms", "0"}, "QUIVAR", dir.file("trace"),
                                                        pexhost::Charset::kCp437, "\r", 1500);
  ASSERT_EQ(run.status, 0);
  std::string frames;
  for (const pexhost::Screen& s : testing_support::screens_at_flushes(run, pexhost::Charset::kCp437)) {
    std::string text, fg;
    for (int col = 32; col <= 48; ++col) {
      pexhost::append_utf8(pexhost::cp437_to_unicode(s.at(col, 24).ch), text);
      fg += "0123456789ABCDEF"[s.at(col, 24).attr & 15];
    }
    const std::string line = text + "  " + fg + "\n";
    // A pause and the key poll after it flush the same frame.
    if (frames.size() < line.size() || frames.compare(frames.size() - line.size(), line.size(), line) != 0) {
      frames += line;
    }
    if (std::count(frames.begin(), frames.end(), '\n') == 12) break;
  }
  testing_support::expect_golden("prompt_frames.txt", frames);
}

// Through the real host: VUVORO, then QUIVAR, on a live terminal.
TEST(PromptEndToEnd, TypedKeysAndEnterOnALiveTerminal) {
  testing_support::TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), std::string("\0\0\0\0\0\4\1", 7));
  testing_support::ChildProcess p(
      {testing_support::pexhost_bin(), "--home", home.path(), "--pause-unit-ms", "5", "--charset", "utf8", "VUVORO"});
  const termios before = p.initial_mode();
  testing_support::VtermScreen vt(pexhost::Charset::kUtf8);
  size_t fed = 0;
  auto row24 = [&] {
    vt.feed(p.output().substr(fed));
    fed = p.output().size();
    return vt.screen();
  };
  // Feed what arrives until the first frame's spinner is up.
  pexhost::Screen s;
  for (int i = 0; i < 1500; ++i) {
    p.read_for(10);
    s = row24();
    if (s.at(40, 24).ch == '/') break;
  }
  ASSERT_EQ(s.at(40, 24).ch, '/');
  const char* kText = "\xF0(PRESS(/)ENTER)\xF0";
  // After frame 1 S at 37 and N at 43 are lit; a slow test may first see
  // frame 5, the other one with this spinner, with P at 34 and R at 46.
  const char* kFg = s.at(37, 24).attr == 10 ? "EE222A2EBE2A222EE" : "EEA2222EBE2222AEE";
  for (int col = 32; col <= 48; ++col) {
    EXPECT_EQ(s.at(col, 24).ch, static_cast<unsigned char>(kText[col - 32])) << "column " << col;
    EXPECT_EQ("0123456789ABCDEF"[s.at(col, 24).attr & 15], kFg[col - 32]) << "column " << col;
  }
  p.send("x");
  p.read_for(300);
  ASSERT_EQ(waitpid(p.pid(), nullptr, WNOHANG), 0) << "a key other than Enter ended the prompt";
  s = row24();
  for (int col : {32, 33, 34, 39, 41, 47, 48}) EXPECT_EQ(s.at(col, 24).ch, static_cast<unsigned char>(kText[col - 32]));
  p.send("\r");
  EXPECT_EQ(p.wait(10000), 0);
  EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), std::string("\0\0\0\0\0\4\2", 7));
  termios after{};
  ASSERT_EQ(tcgetattr(p.master(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "terminal mode not restored";
  EXPECT_EQ(after.c_oflag, before.c_oflag) << "terminal mode not restored";
}

TEST(PromptEndToEnd, QuivarRunsOnItsOwn) {
  const auto r = testing_support::run_piped(
      {testing_support::pexhost_bin(), "--pause-unit-ms", "0", "--charset", "cp437", "QUIVAR"}, "x\n");
  EXPECT_EQ(r.status, 0) << r.err;
  testing_support::VtermScreen vt(pexhost::Charset::kCp437);
  vt.feed(r.out);
  const pexhost::Screen s = vt.screen();
  const std::string row = testing_support::row_text(s, 24, 32, 48);
  // One frame: the Enter (a lone LF) typed ahead behind the x is not held
  // back a frame by it.
  EXPECT_EQ(row, "\xF0(PRESS(/)ENTER)\xF0");
}

TEST(PromptEndToEnd, NestedPluginsReturnToTheirCaller) {
  const auto r = testing_support::run_piped({testing_support::pexhost_bin(), "--pex-dir", FIXTURE_PEX_DIR,
                                             "--pause-unit-ms", "0", "--charset", "cp437", "NESTOUTER"},
                                            "");
  EXPECT_EQ(r.status, 0);
  testing_support::VtermScreen vt(pexhost::Charset::kCp437);
  vt.feed(r.out);
  const std::string row = testing_support::row_text(vt.screen(), 1, 1, 40);
  EXPECT_EQ(row, "outer:inner a b back still end          ");
  EXPECT_NE(r.err.find("no plug-in NOSUCH.pex"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("host function 7 is not provided"), std::string::npos) << r.err;
}

}  // namespace
