// What the caller's terminal shows: the bytes the host sends, read by a real
// terminal emulator, give the host's own screen model at every flush.

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>

#include "ansi_screen.h"
#include "avatar_screen.h"
#include "connection/clock.h"
#include "connection/output.h"
#include "connection/session_end.h"
#include "host_run.h"
#include "process.h"
#include "recording_host.h"
#include "terminal/encoder.h"
#include "terminal/flush_history.h"
#include "vterm_screen.h"

namespace {

using pexhost::Charset;
using testing_support::TempDir;
using testing_support::VtermScreen;

// A counted run of VUVORO through pexhost in a pseudo-terminal.
void check_every_flush(Charset charset) {
  TempDir home;
  const auto run = testing_support::run_with_enter_typed_ahead({"--home", home.path(), "--pause-unit-ms", "0"},
                                                               "VUVORO", home.file("trace"), charset);
  ASSERT_EQ(run.status, 0);
  ASSERT_GT(run.flushes.size(), 30u);
  const std::string last = testing_support::check_flushes(run, charset);
  // The trace ends with the last flush: every byte sent, and the screen the
  // caller is left with.
  EXPECT_EQ(run.flushes.back().bytes, run.output.size());
  EXPECT_EQ(run.flushes.back().dump, last);
}

TEST(TerminalOutput, EveryFlushMatchesTheModelInUtf8) { check_every_flush(Charset::kUtf8); }
TEST(TerminalOutput, EveryFlushMatchesTheModelInCp437) { check_every_flush(Charset::kCp437); }

// A slow line hands the caller's terminal a character in pieces, after
// plain text or an escape: the tests' reader shows it as a terminal does,
// once, wherever the bytes were cut.
TEST(TerminalOutput, TheReaderKeepsACharacterCutBetweenReads) {
  const std::string bytes = "\r\n  \xE2\x95\x91\x1b[3C\x1b[33mT \xE2\x96\x88\xC3\xA9\x1b[2;5H\xF0\x9F\x98\x80x";
  VtermScreen whole(Charset::kUtf8);
  whole.feed(bytes);
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    VtermScreen split(Charset::kUtf8);
    split.feed(bytes.substr(0, cut));
    split.feed(bytes.substr(cut));
    EXPECT_EQ(split.dump(), whole.dump()) << "cut after byte " << cut;
  }
}

TEST(TerminalOutput, TelnetDoublesEveryByte255) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  for (bool telnet : {true, false}) {
    pexhost::Output out(fds[1], telnet);
    out.buffer() = std::string(
        "a\xFF"
        "b\xFF",
        4);
    out.flush();
    char got[16] = {};
    const ssize_t n = read(fds[0], got, sizeof got);
    EXPECT_EQ(std::string(got, static_cast<size_t>(n)), telnet ? "a\xFF\xFF"
                                                                 "b\xFF\xFF"
                                                               : "a\xFF"
                                                                 "b\xFF");
  }
  close(fds[0]);
  close(fds[1]);
}

// Keys from a pipe and the screen on a terminal: the terminal must not turn
// the encoder's line feeds into new lines.
TEST(TerminalOutput, KeysFromAPipeScreenOnATerminal) {
  TempDir home;
  int master = -1, slave = -1, keys[2];
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(pipe(keys), 0);
  ASSERT_EQ(write(keys[1], "\r", 1), 1);
  close(keys[1]);
  const std::string bin = testing_support::pexhost_bin(), trace = home.file("trace");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(keys[0], 0);
    dup2(slave, 1);
    execl(bin.c_str(), bin.c_str(), "--home", home.path().c_str(), "--pause-unit-ms", "0", "--charset", "utf8",
          "--trace", trace.c_str(), "VUVORO", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(keys[0]);
  close(slave);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto flushes = testing_support::read_trace(trace);
  ASSERT_FALSE(flushes.empty());
  VtermScreen vt(Charset::kUtf8);
  vt.feed(out.substr(0, flushes.back().bytes));
  EXPECT_EQ(vt.dump(), flushes.back().dump);
}

// A capture is what the caller got, kept so that an ANSI viewer shows it.
TEST(TerminalOutput, CaptureIsTheBytesSentWithASauceRecord) {
  TempDir home;
  const std::string capture = home.file("call.ans");
  const auto r = testing_support::run_piped({testing_support::pexhost_bin(), "--home", home.path(), "--pause-unit-ms",
                                             "0", "--charset", "cp437", "--capture", capture, "VUVORO"},
                                            "\r");
  ASSERT_EQ(r.status, 0);
  const std::string data = testing_support::read_file(capture);
  ASSERT_EQ(data.size(), r.out.size() + 1 + 128);
  EXPECT_EQ(data.substr(0, r.out.size()), r.out);
  const std::string sauce = data.substr(r.out.size() + 1);
  EXPECT_EQ(data[r.out.size()], '\x1a');
  EXPECT_EQ(sauce.substr(0, 7), "SAUCE00");
  auto le = [&](size_t at, int n) {
    unsigned v = 0;
    for (int i = n - 1; i >= 0; --i) v = v * 256 + static_cast<unsigned char>(sauce[at + static_cast<size_t>(i)]);
    return v;
  };
  EXPECT_EQ(le(90, 4), r.out.size());  // file size
  EXPECT_EQ(sauce[94], 1);             // character data
  EXPECT_EQ(sauce[95], 1);             // ANSi
  EXPECT_EQ(le(96, 2), 80u);           // columns
  EXPECT_EQ(le(98, 2), 25u);           // lines
  // Viewers take a backspace for a character and a line feed for a new
  // line at column 1: neither is relied on.
  EXPECT_EQ(r.out.find('\b'), std::string::npos);
  for (size_t i = r.out.find('\n'); i != std::string::npos; i = r.out.find('\n', i + 1)) {
    EXPECT_TRUE(r.out[i - 1] == '\r' || r.out[i - 1] == '\n') << "a bare line feed at byte " << i;
  }
  VtermScreen vt(Charset::kCp437);
  vt.feed(r.out);
  EXPECT_NE(vt.dump().find("VUVORO 1.1 by the VUVORO project"), std::string::npos);
}

// --baud 2400 is a 2400 bps line seen from the door's side: bytes leave no
// faster than 240 a second, frames that do not fit are dropped rather than
// queued, Enter is answered at once, and the screen ends as the model says.
TEST(TerminalOutput, BaudPacesTheOutputAndDropsFramesThatDoNotFit) {
  TempDir home;
  testing_support::ChildProcess p({testing_support::pexhost_bin(), "--home", home.path(), "--pause-unit-ms", "5",
                                   "--charset", "cp437", "--baud", "2400", "VUVORO"});
  const int64_t start = pexhost::monotonic_ms();
  p.read_for(3000);
  const double seconds = static_cast<double>(pexhost::monotonic_ms() - start) / 1000;
  EXPECT_LE(static_cast<double>(p.output().size()), seconds * 240 + 60) << "faster than the line";
  EXPECT_GE(static_cast<double>(p.output().size()), seconds * 240 * 0.7) << "the line was left idle";
  p.read_for(3000);  // the first screen is through; the prompt runs
  const int64_t enter = pexhost::monotonic_ms();
  p.send("\r");
  EXPECT_EQ(p.wait(5000), 0);
  EXPECT_LT(pexhost::monotonic_ms() - enter, 1000) << "Enter answered late";
  VtermScreen vt(Charset::kCp437);
  vt.feed(p.output());
  EXPECT_EQ(testing_support::row_text(vt.screen(), 21, 24, 55), "VUVORO 1.1 by the VUVORO project");
  EXPECT_EQ(testing_support::row_text(vt.screen(), 24, 34, 38), "PRESS");
}

// Random drawing, flushed at random points, then an animation, through the
// encoder alone, in every variant and over many seeds: read back by libvterm (which defers
// the wrap at column 80) and by a terminal that wraps and scrolls at once
// (ANSI.SYS, written for the tests), so the encoder may rely on neither
// and must never write the last cell; on a 24-row terminal (row 25 never
// sent) and on one without ESC[s/ESC[u (the encoder told so).
struct Variant {
  const char* name;
  Charset charset;
  bool viewer_safe;
  pexhost::Emulation codes = pexhost::Emulation::kAnsi;
  int rows = pexhost::kRows;
  bool save_restore = true;
};
constexpr Variant kVariants[] = {
    {"cp437", Charset::kCp437, false},
    {"utf8", Charset::kUtf8, false},
    {"capture", Charset::kCp437, true},
    {"avatar_cp437", Charset::kCp437, false, pexhost::Emulation::kAvatar},
    {"avatar_utf8", Charset::kUtf8, false, pexhost::Emulation::kAvatar},
    {"rows24", Charset::kCp437, false, pexhost::Emulation::kAnsi, 24},
    {"no_save_restore", Charset::kCp437, false, pexhost::Emulation::kAnsi, pexhost::kRows, false},
    {"avatar_rows24", Charset::kCp437, false, pexhost::Emulation::kAvatar, 24},
};

// Whether `seen` shows `model` on the terminal's rows, but for its last
// cell (never written: a terminal that wraps at once would scroll).
bool shows(const pexhost::Screen& seen, const pexhost::Screen& model, int rows) {
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= pexhost::kColumns; ++c) {
      if ((r != rows || c != pexhost::kColumns) && !(seen.at(c, r) == model.at(c, r))) return false;
    }
  }
  return true;
}

// One test per variant and seed, so that they run side by side.
class RandomDrawing : public testing::TestWithParam<std::tuple<int, unsigned>> {};

TEST_P(RandomDrawing, StaysInStep) {
  const Variant& v = kVariants[std::get<0>(GetParam())];
  const unsigned seed = std::get<1>(GetParam());
  std::mt19937 rng(seed);
  pexhost::Screen screen;
  pexhost::Encoder encoder(v.charset, v.codes);
  encoder.set_viewer_safe(v.viewer_safe);
  encoder.set_rows(v.rows);
  encoder.set_terminal(v.save_restore, true);
  const bool avatar = v.codes == pexhost::Emulation::kAvatar;
  testing_support::AvatarScreen avt(v.charset);
  VtermScreen vt(v.charset);
  if (!v.save_restore) vt.ignore_save_restore();
  testing_support::AnsiScreen wrapping_at_once(v.charset, v.rows);
  if (!v.save_restore) wrapping_at_once.ignore_save_restore();
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  static const uint8_t kAttrs[] = {1, 2, 7, 10, 11, 12, 14, 0x1F, 0x4E, 0x8A, 0x70, 0x0F, 0x1B};
  // Then an animation, played round three times: the encoder foresees its
  // frames once they come round again.
  struct Piece {
    int col, row;
    uint8_t attr;
    std::string text;
  };
  constexpr int kRandomFlushes = 120;
  std::vector<std::pair<int, int>> spots(static_cast<size_t>(pick(2, 6)));
  for (auto& spot : spots) spot = {pick(1, 80), pick(1, 25)};
  std::vector<std::vector<Piece>> cycle(static_cast<size_t>(pick(2, 8)));
  for (auto& frame : cycle) {
    for (const auto& [col, row] : spots) {
      frame.push_back({col, row, kAttrs[pick(0, 12)],
                       std::string(static_cast<size_t>(pick(1, 3)), static_cast<char>(pick(0xB0, 0xFE)))});
    }
  }
  const int flushes = kRandomFlushes + 3 * static_cast<int>(cycle.size());
  for (int flush = 0; flush < flushes; ++flush) {
    if (flush >= kRandomFlushes) {
      for (const Piece& piece : cycle[static_cast<size_t>(flush - kRandomFlushes) % cycle.size()]) {
        screen.attr = piece.attr;
        screen.move_to(piece.col, piece.row);
        screen.print(piece.text.c_str());
      }
    }
    for (int op = flush < kRandomFlushes ? pick(0, 12) : 0; op > 0; --op) {
      switch (pick(0, 9)) {
        case 0: screen.clear(); break;
        case 1: screen.attr = kAttrs[pick(0, 12)]; break;
        case 2: screen.print("\n"); break;
        case 3: screen.print("\t"); break;
        default: {
          screen.move_to(pick(1, 80), pick(1, 25));
          std::string text;
          for (int n = pick(1, 30); n > 0; --n) text += static_cast<char>(pick(0, 9) ? pick(0xB0, 0xFE) : ' ');
          screen.print(text.c_str());
        }
      }
    }
    std::string bytes;
    encoder.update(screen, bytes);
    const std::string where =
        std::string(v.name) + ", seed " + std::to_string(seed) + ", flush " + std::to_string(flush);
    if (avatar) {
      // An AVATAR terminal (it wraps at once) is the only reader here.
      avt.feed(bytes);
      if (!shows(avt.screen(), screen, v.rows)) {
        ASSERT_EQ(pexhost::format_screen(avt.screen()), pexhost::format_screen(screen)) << where;
      }
      ASSERT_EQ(avt.faults(), "") << where;
      continue;
    }
    wrapping_at_once.feed(bytes);
    if (!shows(wrapping_at_once.screen(), screen, v.rows)) {
      ASSERT_EQ(pexhost::format_screen(wrapping_at_once.screen()), pexhost::format_screen(screen))
          << "wrapping at once: " << where;
    }
    if (!v.save_restore) {
      ASSERT_EQ(bytes.find("\x1b[u"), std::string::npos) << where;
    }
    if (v.rows == pexhost::kRows) {
      vt.feed(bytes);
      if (!shows(vt.screen(), screen, v.rows)) {
        ASSERT_EQ(pexhost::format_screen(vt.screen()), pexhost::format_screen(screen)) << where;
      }
    }
    if (v.viewer_safe) {
      ASSERT_EQ(bytes.find('\b'), std::string::npos) << where;
    }
  }
  // The close, from wherever the drawing left the cursor: default colours at
  // the start of the last row, nothing scrolled away.
  std::string bytes;
  encoder.finish(bytes);
  const std::string where = std::string(v.name) + ", seed " + std::to_string(seed) + ", the close";
  if (avatar) {
    avt.feed(bytes);
    EXPECT_EQ(avt.screen().row, v.rows) << where;
    EXPECT_EQ(avt.screen().column, 1) << where;
    EXPECT_EQ(avt.screen().attr, pexhost::kDefaultAttr) << where;
    EXPECT_TRUE(shows(avt.screen(), screen, v.rows)) << where;
    return;
  }
  wrapping_at_once.feed(bytes);
  EXPECT_EQ(wrapping_at_once.cursor_row(), v.rows) << where;
  EXPECT_EQ(wrapping_at_once.cursor_column(), 1) << where;
  EXPECT_EQ(wrapping_at_once.attr(), pexhost::kDefaultAttr) << where;
  EXPECT_TRUE(shows(wrapping_at_once.screen(), screen, v.rows)) << where;
}

// The beam that orders 8 to 24 runs tries partial orders on the terminal's
// model and takes each off again: a move in one of them that prints part of
// a run not yet sent (blanks in the pen it has) must leave no trace, or the
// run would be thought drawn. Rows of X are overdrawn with pieces of two
// colours and blanks, every screen read back by a terminal of the tests'.
TEST(TerminalOutput, WhatTheBeamTriesLeavesNoTrace) {
  for (unsigned seed = 1; seed <= 500; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    pexhost::Screen screen;
    pexhost::Encoder encoder(Charset::kCp437);
    testing_support::AnsiScreen reader(Charset::kCp437);
    for (int r = 3, last = 3 + pick(0, 3); r <= last; ++r) {
      screen.move_to(1, r);
      screen.print(std::string(60, 'X').c_str());
    }
    std::string bytes;
    encoder.update(screen, bytes);
    for (int pieces = pick(1, 4); pieces > 0; --pieces) {
      const int r = pick(3, 6);
      int c = pick(1, 20);
      for (int n = pick(3, 8); n > 0 && c < 58; --n) {
        screen.move_to(c, r);
        const bool blank = pick(0, 1) == 0;
        screen.attr = blank ? 7 : pick(0, 1) ? 4 : 2;
        screen.print(std::string(static_cast<size_t>(blank ? pick(1, 2) : pick(1, 3)), blank ? ' ' : '#').c_str());
        c = screen.column + (pick(0, 3) == 0 ? pick(1, 4) : 0);
      }
    }
    encoder.update(screen, bytes);
    reader.feed(bytes);
    if (!shows(reader.screen(), screen, pexhost::kRows)) {
      ASSERT_EQ(pexhost::format_screen(reader.screen()), pexhost::format_screen(screen)) << "seed " << seed;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(VariantsAndSeeds, RandomDrawing,
                         testing::Combine(testing::Range(0, static_cast<int>(std::size(kVariants))),
                                          testing::Range(1u, 21u)),
                         [](const auto& test) {
                           return std::string(kVariants[std::get<0>(test.param)].name) + "_seed" +
                                  std::to_string(std::get<1>(test.param));
                         });

}  // namespace

namespace {

// PC attributes to ANSI.SYS's SGR, written out by hand: the colour order is
// checked here against the standard, not against the host's own table.
// The next frame waits once the line holds about half a second at the rate
// the drop file gives (2400 bps: 120 bytes), or once more than the answers'
// window is unacknowledged (300 bytes a second over a round trip of 1 s,
// and half a second of it: 450).
TEST(TerminalOutput, TheNextFrameWaitsOnceTheLineHoldsItsShare) {
  for (const auto& [bytes, busy] : {std::pair{110, false}, std::pair{130, true}}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);  // takes it all: what the line holds is known from its rate alone
    pexhost::Output out(fds[1], false);
    out.set_line_rate(2400);
    out.buffer() = std::string(static_cast<size_t>(bytes), 'x');
    out.flush();
    EXPECT_EQ(out.busy(), busy) << bytes << " bytes at 2400 bps";
    close(fds[0]);
    close(fds[1]);
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pexhost::Output out(fds[1], false);
  out.set_line_rate(115200);                                             // what the drop file claims counts no more
  out.ask_probe(std::string(296, 'x') + pexhost::kCursorRequest, true);  // 300 bytes
  ASSERT_EQ(out.unacknowledged(), 300u);
  ASSERT_EQ(out.answered(1, 2, pexhost::monotonic_ms() + 1000).question, 0);  // all of it arrived in a second
  EXPECT_NEAR(out.measured_rate(), 300, 10);
  out.buffer() = std::string(440, 'x');
  out.flush();
  EXPECT_FALSE(out.busy()) << out.unacknowledged() << " unacknowledged";
  out.buffer() = std::string(20, 'x');
  out.flush();
  EXPECT_TRUE(out.busy()) << out.unacknowledged() << " unacknowledged";
  close(fds[0]);
  close(fds[1]);
}

// Back to the saved spot, then up, down, left or right from it: each way
// the terminal ends where the model is (the spot saved after one long run
// reached by a jump, the cursor then taken far away, a cell changed near
// the spot).
TEST(TerminalOutput, EachMoveFromTheSavedSpotLandsRight) {
  for (const auto& [col, row] : {std::pair{21, 10}, {21, 14}, {16, 12}, {26, 12}}) {
    pexhost::Encoder encoder(Charset::kCp437);
    pexhost::Screen screen;
    VtermScreen vt(Charset::kCp437);
    std::string bytes;
    auto flush = [&] {
      bytes.clear();
      encoder.update(screen, bytes);
      vt.feed(bytes);
      EXPECT_EQ(vt.dump(), pexhost::format_screen(screen)) << col << "," << row << ": " << bytes;
    };
    flush();
    screen.attr = 7;
    screen.move_to(10, 12);
    screen.print("xxxxxxxxxxx");
    flush();
    ASSERT_NE(bytes.find("\x1b[s"), std::string::npos) << "the run's end is saved";
    screen.move_to(70, 22);
    screen.print("y");
    flush();
    screen.move_to(col, row);
    screen.print("z");
    flush();
    EXPECT_EQ(bytes.rfind("\x1b[u", 0), 0u) << col << "," << row << ": " << bytes;
  }
}

// The caller hangs up with output still queued: the end's drain is a
// hang-up at once, not a wait for a line that is gone.
TEST(TerminalOutput, TheDrainAfterAHangUpIsAHangUp) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
  pexhost::Output out(slave, false);
  for (int i = 0; i < 64; ++i) {  // more than the pty holds: the rest waits here
    out.buffer() = std::string(4096, 'x');
    out.flush();
  }
  close(master);
  try {
    out.drain(pexhost::monotonic_ms() + 60000);
    ADD_FAILURE() << "the drain ended as if the line had taken it";
  } catch (const pexhost::SessionEnd& end) {
    EXPECT_EQ(end.reason, pexhost::EndReason::kHangup);
  }
  close(slave);
}

// Whatever the answers say, what still waits in the host counts: a line
// that takes nothing more (a full pipe) holds the frames even while every
// question is answered at once.
TEST(TerminalOutput, TheHostsOwnQueueHoldsTheFramesWhateverTheAnswersSay) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  ASSERT_GT(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  pexhost::Output out(fds[1], false);
  out.ask_probe(pexhost::kCursorRequest, true);
  ASSERT_EQ(out.answered(1, 2, pexhost::monotonic_ms()).question, 0);
  for (int i = 0; i < 100; ++i) {
    out.buffer() = std::string(200, 'x');
    out.flush();
    out.answered(1, 1, pexhost::monotonic_ms());  // each question answered, the cursor not known
  }
  EXPECT_TRUE(out.busy()) << "the pipe holds 4 KiB, 20 KB were given";
  close(fds[0]);
  close(fds[1]);
}

// The encoder's choices where a count of bytes decides, at the edge: AVATAR's
// ^Y c n (three bytes) from a run of four on, not for three.
TEST(TerminalOutput, AvatarRepeatsFromFourCellsOn) {
  for (const int n : {3, 4}) {
    pexhost::Screen screen;
    pexhost::Encoder encoder(Charset::kCp437, pexhost::Emulation::kAvatar);
    std::string bytes;
    encoder.update(screen, bytes);
    screen.move_to(10, 10);
    screen.print(std::string(static_cast<size_t>(n), '\xB1').c_str());
    bytes.clear();
    encoder.update(screen, bytes);
    EXPECT_EQ(bytes.find('\x19') != std::string::npos, n >= 4) << n << " cells";
  }
}

// AVATAR: no ESC byte among a code's arguments where another code serves
// (a run of 27, a move to column 27); the attribute 0x1B, which only
// ^V^A 0x1B sets, is the one ESC byte, right after ^V^A.
TEST(TerminalOutput, AvatarArgumentsHoldNoEscWhereAnotherCodeServes) {
  pexhost::Screen screen;
  pexhost::Encoder encoder(Charset::kCp437, pexhost::Emulation::kAvatar);
  testing_support::AvatarScreen avt(Charset::kCp437);
  std::string all;
  auto flush = [&] {
    std::string bytes;
    encoder.update(screen, bytes);
    avt.feed(bytes);
    all += bytes;
    EXPECT_EQ(pexhost::format_screen(avt.screen()), pexhost::format_screen(screen));
  };
  flush();
  screen.attr = 10;
  screen.move_to(1, 5);
  screen.print(std::string(27, '\xB1').c_str());  // a run of 27
  flush();
  for (const int row : {10, 14, 18}) {
    screen.move_to(27, row);  // far from the cursor: an absolute move to column 27
    screen.print("x");
    flush();
  }
  screen.attr = 0x1B;
  screen.move_to(5, 22);
  screen.print("y");
  flush();
  size_t escs = 0;
  for (size_t at = all.find('\x1b'); at != std::string::npos; at = all.find('\x1b', at + 1), ++escs) {
    EXPECT_TRUE(at >= 2 && all.compare(at - 2, 2, "\x16\x01") == 0) << "an ESC byte at " << at << " not after ^V^A";
  }
  EXPECT_EQ(escs, 1u);
  EXPECT_EQ(avt.faults(), "");
}

// The close: default colours at the start of the caller's last row, by the
// shortest way a line allows, read back where it lands.
TEST(TerminalOutput, TheCloseTakesTheShortestWayToTheLastRow) {
  struct {
    const char* what;
    pexhost::Emulation emulation;
    int rows;
    bool no_bare_lf;
    int col, row;  // where the drawing leaves the cursor
    const char* close;
  } cases[] = {
      {"one row up", pexhost::Emulation::kAnsi, 25, false, 40, 24, "\x1b[0m\r\n"},
      {"two rows up", pexhost::Emulation::kAnsi, 25, false, 40, 23, "\x1b[0m\r\n\n"},
      {"two rows up, no bare LF", pexhost::Emulation::kAnsi, 25, true, 40, 23, "\x1b[0m\x1b[25H"},
      {"one row up, no bare LF", pexhost::Emulation::kAnsi, 25, true, 40, 24, "\x1b[0m\r\n"},
      {"far up", pexhost::Emulation::kAnsi, 25, false, 40, 5, "\x1b[0m\x1b[25H"},
      {"on the last row of 24", pexhost::Emulation::kAnsi, 24, false, 40, 24, "\x1b[0m\r"},
      {"AVATAR, one row up", pexhost::Emulation::kAvatar, 25, false, 40, 24, "\x16\x01\x07\r\n"},
      {"AVATAR, far up", pexhost::Emulation::kAvatar, 25, false, 40, 5, "\x16\x01\x07\x16\x08\x19\x01"},
  };
  for (const auto& c : cases) {
    pexhost::Encoder encoder(Charset::kCp437, c.emulation);
    encoder.set_rows(c.rows);
    encoder.set_no_bare_lf(c.no_bare_lf);
    pexhost::Screen screen;
    screen.attr = 0x0E;
    screen.move_to(c.col - 1, c.row);
    screen.print("x");
    std::string drawing, close;
    encoder.update(screen, drawing);
    encoder.finish(close);
    EXPECT_EQ(close, c.close) << c.what;
    if (c.emulation == pexhost::Emulation::kAvatar) {
      testing_support::AvatarScreen avt(Charset::kCp437);
      avt.feed(drawing + close);
      EXPECT_EQ(avt.screen().row, c.rows) << c.what;
      EXPECT_EQ(avt.screen().column, 1) << c.what;
      EXPECT_EQ(avt.screen().attr, pexhost::kDefaultAttr) << c.what;
      continue;
    }
    testing_support::AnsiScreen ansi(Charset::kCp437, c.rows);
    ansi.feed(drawing + close);
    EXPECT_EQ(ansi.cursor_row(), c.rows) << c.what;
    EXPECT_EQ(ansi.cursor_column(), 1) << c.what;
    EXPECT_EQ(ansi.attr(), pexhost::kDefaultAttr) << c.what;
    EXPECT_EQ(ansi.scrolls(), 0u) << c.what;
  }
}

// An animation's next frame is foreseen once the animation has come round:
// from the second round's second frame, every frame as it comes; never
// after a new screen until it comes round again.
TEST(TerminalOutput, AnAnimationIsForeseenOnceItComesRound) {
  pexhost::Screen screen;
  pexhost::Cell shown[pexhost::kRows][pexhost::kColumns];
  std::copy(&screen.cells[0][0], &screen.cells[0][0] + pexhost::kRows * pexhost::kColumns, &shown[0][0]);
  pexhost::FlushHistory history;
  const pexhost::FlushHistory::Changes* foreseen = nullptr;
  // Draws one frame and says whether the history had foreseen it.
  auto frame = [&](const char* spinner, uint8_t attr) {
    screen.attr = attr;
    screen.move_to(40, 24);
    screen.print(spinner);
    pexhost::FlushHistory::Changes changes = pexhost::FlushHistory::changed_cells(shown, screen, pexhost::kRows);
    const bool foreseen_right = foreseen && *foreseen == changes;
    history.note(std::move(changes));
    std::copy(&screen.cells[0][0], &screen.cells[0][0] + pexhost::kRows * pexhost::kColumns, &shown[0][0]);
    foreseen = history.foreseen();
    return foreseen_right;
  };
  constexpr const char* kSpinner[] = {"|", "/", "-", "\\"};
  std::string seen;
  for (int round = 0; round < 3; ++round) {
    for (int f = 0; f < 4; ++f) seen += frame(kSpinner[f], f % 2 ? 11 : 10) ? 'y' : '.';
  }
  EXPECT_EQ(seen, ".....yyyyyyy");
  // A new screen (more changes than a frame makes) is no frame of it.
  screen.attr = 7;
  screen.move_to(1, 1);
  screen.print(std::string(100, 'x').c_str());
  seen = frame(kSpinner[0], 10) ? "y" : ".";
  for (int f = 1; f < 4; ++f) seen += frame(kSpinner[f], f % 2 ? 11 : 10) ? 'y' : '.';
  EXPECT_EQ(seen, "....");
}

// Of two orders equally short, the one that ends nearest the cells this
// flush changed (the likeliest to change next) goes out; a tie is never
// settled by which order was tried first. Two runs on row 5: either order
// costs the same (one CUP, one step of the same length); the first run's
// cells are the likely ones. With 10 cells the cell-by-cell search settles
// it; with 14, more than that search takes, the search over orders.
TEST(TerminalOutput, OfTwoOrdersEquallyShortTheOneEndingNearTheChangesGoesOut) {
  struct {
    const char* first_run;
    const char* sent;
  } cases[] = {{"abcdefgh", "\x1b[5;50Hcd\x1b[42Dabcdefgh"}, {"abcdefghijkl", "\x1b[5;50Hcd\x1b[42Dabcdefghijkl"}};
  for (const auto& c : cases) {
    pexhost::Encoder encoder(Charset::kCp437);
    pexhost::Screen screen;
    std::string bytes;
    encoder.update(screen, bytes);  // the clear
    screen.attr = 7;
    screen.move_to(10, 5);
    screen.print(c.first_run);
    screen.move_to(50, 5);
    screen.print("cd");
    bytes.clear();
    encoder.update(screen, bytes);
    EXPECT_EQ(bytes, c.sent) << c.first_run;
  }
}

// What the encoder remembers between flushes is the terminal, never a
// search's figures: a screen drawn on one model changed flush after flush
// (as the host does) goes out as the same bytes as the same screens each
// on a model of its own, an animation's rounds included.
// Draws `flushes` flushes with `draw` (given the flush's number) on one
// model, changed flush after flush as the host does, and the same screens
// each on a model of its own: both encoders send the same bytes.
void expect_each_flush_searched_anew(int flushes, const std::function<void(pexhost::Screen&, int)>& draw,
                                     const std::string& what) {
  pexhost::Screen screen;
  pexhost::Encoder reused(Charset::kCp437), fresh(Charset::kCp437);
  std::vector<std::unique_ptr<pexhost::Screen>> copies;  // kept, so that no two share an address
  for (int flush = 0; flush < flushes; ++flush) {
    draw(screen, flush);
    copies.push_back(std::make_unique<pexhost::Screen>(screen));
    std::string a, b;
    reused.update(screen, a);
    fresh.update(*copies.back(), b);
    ASSERT_EQ(a, b) << what << ", flush " << flush;
  }
}

TEST(TerminalOutput, EachFlushIsSearchedAnew) {
  std::mt19937 rng(7);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  expect_each_flush_searched_anew(
      160,
      [&](pexhost::Screen& screen, int flush) {
        if (flush < 100) {
          for (int op = pick(1, 4); op > 0; --op) {
            screen.attr = static_cast<uint8_t>(pick(1, 15));
            screen.move_to(pick(1, 80), pick(1, 25));
            screen.print(std::string(static_cast<size_t>(pick(1, 12)), static_cast<char>(pick(0xB0, 0xDF))).c_str());
          }
          return;
        }
        // A prompt's frames, round and round: a spinner between two words
        // and a highlight running over them.
        static const char* kSpinner[] = {"|", "/", "-", "\\"};
        static const char kWords[] = "PRESS ENTER";
        const int lit = flush % 11;
        for (int k = 0; k < 11; ++k) {
          screen.attr = k == lit ? 15 : (k < 5) == (flush % 2 == 0) ? 3 : 11;
          screen.move_to(34 + k, 24);
          screen.print(std::string(1, k == 5 ? kSpinner[flush % 4][0] : kWords[k]).c_str());
        }
      },
      "a drawing, then a prompt");
  // Flushes of a few runs each on the bottom rows, searched by order (more
  // cells than the cell search takes): the moves weighed in one flush's
  // trials, over cells that a later flush changes, are weighed anew.
  for (unsigned seed = 228; seed < 234; ++seed) {
    std::mt19937 draw(seed);
    auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(draw); };
    expect_each_flush_searched_anew(
        80,
        [&](pexhost::Screen& bottom, int) {
          for (int runs = in(2, 6); runs > 0; --runs) {
            bottom.attr = static_cast<uint8_t>(in(0, 1) ? 7 : in(1, 15));
            bottom.move_to(in(1, 70), in(20, 24));
            std::string text;
            for (int n = in(3, 8); n > 0; --n) text += in(0, 3) ? "ABCD"[in(0, 3)] : ' ';
            bottom.print(text.c_str());
          }
        },
        "the bottom rows, seed " + std::to_string(seed));
  }
}

// A frame that comes round again is sent as it was the first time, not
// searched again: the bytes flush by flush are those of an encoder that
// searches every flush, and the terminal shows each screen exactly (read
// with save/restore by libvterm and by the tests' ANSI reader). From one
// round to the next cells beside and between the animation's pieces
// change (a move over them prints them), so that the same frame meets a
// terminal that shows otherwise.
TEST(TerminalOutput, AFrameThatComesRoundIsSentAsTheFirstTime) {
  pexhost::Screen screen;
  pexhost::Encoder repeating(Charset::kCp437), searching(Charset::kCp437);
  searching.set_repeats(false);
  VtermScreen vt(Charset::kCp437);
  testing_support::AnsiScreen reader(Charset::kCp437);
  static const char* kSpinner[] = {"|", "/", "-", "\\"};
  static const char kWords[] = "PRESS ENTER";
  for (int flush = 0; flush < 400; ++flush) {
    const int lit = flush % 8;
    for (int k = 0; k < 11; ++k) {
      screen.attr = k == lit ? 15 : (k < 5) == (flush % 2 == 0) ? 3 : 11;
      screen.move_to(34 + k, 24);
      screen.print(std::string(1, k == 5 ? kSpinner[flush % 4][0] : kWords[k]).c_str());
    }
    // Each round of 8 frames the cells on either side show otherwise, and a
    // spinner two cells left of the words, the cell between (which a move
    // from the one to the other prints) too.
    screen.attr = 7;
    screen.move_to(30, 24);
    screen.print(kSpinner[flush % 4]);
    if (flush % 8 == 0) {
      screen.move_to(31, 24);
      screen.print(flush % 16 ? "abc" : "xyz");
      screen.attr = flush % 16 ? 7 : 12;
      screen.move_to(45, 24);
      screen.print(flush % 16 ? " " : "#");
    }
    std::string a, b;
    repeating.update(screen, a);
    searching.update(screen, b);
    ASSERT_EQ(testing_support::escaped(a), testing_support::escaped(b)) << "flush " << flush;
    vt.feed(a);
    reader.feed(a);
    ASSERT_EQ(vt.dump(), pexhost::format_screen(screen)) << "flush " << flush;
    ASSERT_EQ(pexhost::format_screen(reader.screen()), pexhost::format_screen(screen)) << "flush " << flush;
  }
  EXPECT_GT(repeating.repeats_sent(), 200u) << "the frames that came round were searched again";
  EXPECT_EQ(searching.repeats_sent(), 0u);
}

// A minute of the prompt's frames, as QUIVAR draws them: the screen at each
// flush (each pause and key poll), after a clear.
std::vector<pexhost::Screen> prompt_minute() {
  testing_support::Recorder r;
  r.keys = std::deque<int>(300, 0);
  std::vector<pexhost::Screen> screens;
  r.on_flush = [&](const pexhost::Screen& s) { screens.push_back(s); };
  r.run(testing_support::pex_path("QUIVAR"));
  return screens;
}

// The minute at the prompt, from a terminal in a state nobody knows (text
// where the encoder draws, a spot saved elsewhere), read with save and
// restore by the tests' ANSI reader and by libvterm: every frame right,
// one spot saved once (for the cycle's restores) and restored from then on.
TEST(TerminalOutput, AMinuteAtThePromptPlaysRightFromAnUnknownState) {
  const std::vector<pexhost::Screen> minute = prompt_minute();
  ASSERT_GE(minute.size(), 300u);
  const std::string unknown = "\x1b[24;30Hxxxxxxxxxxxxxxxxxxxxxxxx\x1b[3;7H\x1b[s\x1b[1;31mjunk";
  pexhost::Encoder encoder(Charset::kCp437);
  VtermScreen vt(Charset::kCp437);
  testing_support::AnsiScreen reader(Charset::kCp437);
  vt.feed(unknown);
  reader.feed(unknown);
  std::string all;
  for (size_t i = 0; i < minute.size(); ++i) {
    std::string bytes;
    encoder.update(minute[i], bytes);
    all += bytes;
    vt.feed(bytes);
    reader.feed(bytes);
    ASSERT_EQ(vt.dump(), pexhost::format_screen(minute[i])) << "frame " << i << ": " << testing_support::escaped(bytes);
    ASSERT_EQ(pexhost::format_screen(reader.screen()), pexhost::format_screen(minute[i])) << "frame " << i;
  }
  size_t saves = 0, restores = 0;
  for (size_t at = all.find("\x1b[s"); at != std::string::npos; at = all.find("\x1b[s", at + 1)) ++saves;
  for (size_t at = all.find("\x1b[u"); at != std::string::npos; at = all.find("\x1b[u", at + 1)) ++restores;
  EXPECT_GE(restores, 100u) << "no saved spot is restored";
  EXPECT_LE(saves, 2u);
  EXPECT_LT(all.find("\x1b[s"), all.find("\x1b[u")) << "a restore before the encoder saved a spot";
}

// Where the prompt's frames come round, their cycle is planned whole: once
// planned, every cycle costs the same, fewer bytes than the cheapest way
// found flush by flush (with the next frame foreseen), in each emulation,
// and every frame reads back right (the tests' ANSI and AVATAR readers).
TEST(TerminalOutput, AnAnimationThatComesRoundIsSentAtItsCyclesLeast) {
  const std::vector<pexhost::Screen> minute = prompt_minute();
  ASSERT_GE(minute.size(), 300u);
  // The period of its screens (a flush at each pause and key poll).
  auto same = [&](size_t a, size_t b) {
    return pexhost::format_screen(minute[a]) == pexhost::format_screen(minute[b]);
  };
  size_t period = 1;
  while (period < 60 && !(same(100, 100 + period) && same(101, 101 + period))) ++period;
  ASSERT_LT(period, 60u);
  for (const auto emulation : {pexhost::Emulation::kAnsi, pexhost::Emulation::kAvatar}) {
    // The bytes of three whole cycles, far apart; every frame read back.
    auto cycles = [&](bool plans) {
      pexhost::Encoder encoder(Charset::kCp437, emulation);
      encoder.set_cycle_plans(plans);
      testing_support::AnsiScreen ansi(Charset::kCp437);
      testing_support::AvatarScreen avatar(Charset::kCp437);
      std::vector<size_t> sizes(3);
      const size_t starts[] = {100, 100 + 3 * period, 100 + 6 * period};
      for (size_t i = 0; i < minute.size(); ++i) {
        std::string bytes;
        encoder.update(minute[i], bytes);
        const pexhost::Screen& read = emulation == pexhost::Emulation::kAnsi ? (ansi.feed(bytes), ansi.screen())
                                                                             : (avatar.feed(bytes), avatar.screen());
        EXPECT_EQ(pexhost::format_screen(read), pexhost::format_screen(minute[i])) << "frame " << i;
        EXPECT_EQ(avatar.faults(), "");
        for (size_t k = 0; k < 3; ++k) {
          if (i >= starts[k] && i < starts[k] + period) sizes[k] += bytes.size();
        }
      }
      return sizes;
    };
    const std::vector<size_t> planned = cycles(true), unplanned = cycles(false);
    const char* name = emulation == pexhost::Emulation::kAnsi ? "ANSI" : "AVATAR";
    EXPECT_EQ(planned[0], planned[1]) << name;
    EXPECT_EQ(planned[0], planned[2]) << name;
    EXPECT_LT(planned[0], unplanned[0]) << name << ": the cycle costs what flush by flush does";
  }
}

// A cycle that breaks (another animation for a while, a frame out of
// turn) is sent right all the same, and planned again when it comes back
// round: the terminal shows every frame, read by libvterm and the tests'
// ANSI reader, and its cycles cost as before.
TEST(TerminalOutput, ACycleThatBreaksIsSentRightAndPlannedAgain) {
  const std::vector<pexhost::Screen> minute = prompt_minute();
  ASSERT_GE(minute.size(), 300u);
  std::vector<pexhost::Screen> frames(minute.begin(), minute.begin() + 120);
  // Another animation over the same words, of another period (a star that
  // runs right along the row above), for 50 frames.
  for (int f = 0; f < 50; ++f) {
    pexhost::Screen s = frames.back();
    for (int c = 30; c < 50; ++c) s.at(c, 23) = pexhost::make_cell(' ', pexhost::kDefaultAttr);
    s.at(30 + f % 7 * 3, 23) = pexhost::make_cell('*', 0x0C);
    s.at(34 + f % 11, 24) = pexhost::make_cell('#', 0x0E);
    frames.push_back(s);
  }
  // A frame out of turn, then the prompt again, as it was.
  pexhost::Screen odd = minute[120];
  odd.at(10, 10) = pexhost::make_cell('!', 0x0F);
  frames.push_back(odd);
  for (size_t i = 121; i < 300; ++i) {
    pexhost::Screen s = minute[i];
    s.at(10, 10) = odd.at(10, 10);
    for (int c = 30; c < 50; ++c) s.at(c, 23) = frames[169].at(c, 23);
    frames.push_back(s);
  }
  pexhost::Encoder encoder(Charset::kCp437);
  VtermScreen vt(Charset::kCp437);
  testing_support::AnsiScreen reader(Charset::kCp437);
  std::vector<size_t> sizes;
  for (size_t i = 0; i < frames.size(); ++i) {
    std::string bytes;
    encoder.update(frames[i], bytes);
    sizes.push_back(bytes.size());
    vt.feed(bytes);
    reader.feed(bytes);
    ASSERT_EQ(vt.dump(), pexhost::format_screen(frames[i])) << "frame " << i << ": " << testing_support::escaped(bytes);
    ASSERT_EQ(pexhost::format_screen(reader.screen()), pexhost::format_screen(frames[i])) << "frame " << i;
  }
  // The prompt's cycle before the break ([100, 110)) and long after it
  // ([100, 110) of the minute again): the same frames, as cheap.
  auto sum = [&](size_t from) { return std::accumulate(sizes.begin() + from, sizes.begin() + from + 10, size_t{0}); };
  EXPECT_EQ(sum(100), sum(frames.size() - 20)) << "the prompt's cycle was not planned again";
}

// Where the terminal does not hold the spot the encoder saved (it answered
// that it has no save and restore, or the screen is drawn anew after a
// charset learned late), the encoder never restores it; after a clear the
// terminal still holds it, and the restores land right.
TEST(TerminalOutput, NoSpotIsRestoredThatTheTerminalDoesNotHold) {
  const std::vector<pexhost::Screen> minute = prompt_minute();
  ASSERT_GE(minute.size(), 300u);
  struct {
    const char* what;
    bool no_save_restore;  // the terminal answered no
    size_t redraw_at;      // a redraw (a charset learned late) at this frame
    size_t clear_at;       // a clear drawn by the plug-in at this frame
  } cases[] = {
      {"the terminal has no save and restore", true, SIZE_MAX, SIZE_MAX},
      {"a redraw in the middle of the minute", false, 150, SIZE_MAX},
      {"a clear in the middle of the minute", false, SIZE_MAX, 150},
  };
  for (const auto& c : cases) {
    pexhost::Encoder encoder(Charset::kCp437);
    encoder.set_terminal(!c.no_save_restore, true);
    testing_support::AnsiScreen reader(Charset::kCp437);
    if (c.no_save_restore) reader.ignore_save_restore();
    bool saved = false;
    for (size_t i = 0; i < minute.size(); ++i) {
      pexhost::Screen screen = minute[i];
      // The plug-in cleared the screen and drew the frame again.
      if (i >= c.clear_at) ++screen.clears;
      if (i == c.redraw_at) {
        encoder.redraw();
        saved = false;
      }
      std::string bytes;
      encoder.update(screen, bytes);
      reader.feed(bytes);
      const size_t save = bytes.find("\x1b[s"), restore = bytes.find("\x1b[u");
      if (restore != std::string::npos) {
        ASSERT_TRUE(saved || (save != std::string::npos && save < restore)) << c.what << ", frame " << i;
      }
      saved = saved || save != std::string::npos;
      if (c.no_save_restore) {
        ASSERT_EQ(save, std::string::npos) << c.what << ", frame " << i;
      }
      ASSERT_EQ(pexhost::format_screen(reader.screen()), pexhost::format_screen(screen)) << c.what << ", frame " << i;
    }
  }
}

// The beam is wide only for a drawing of few cells (a prompt's first
// frame); a whole first screen, which the caller waits for, gets the narrow
// one, which finds its shortest order as well in a quarter of the time.
TEST(TerminalOutput, TheBeamIsWideOnlyForFewCells) {
  struct {
    size_t cells, width;
  } cases[] = {{1, 32}, {64, 32}, {65, 8}, {2000, 8}};
  for (const auto& c : cases) EXPECT_EQ(pexhost::Encoder::beam_width(c.cells), c.width) << c.cells << " cells";
}

// The clear is made with the pen its drawing is shortest after; of two
// equally short, the first character's (here yellow, the drawing begun at
// AB; cyan, begun at CD, takes as many bytes).
TEST(TerminalOutput, OfTwoPensEquallyGoodTheClearTakesTheFirstCharacters) {
  pexhost::Screen screen;
  screen.attr = 0x0E;
  screen.move_to(2, 3);
  screen.print("AB");
  screen.attr = 0x0B;
  screen.move_to(40, 4);
  screen.print("CD");
  pexhost::Encoder encoder(Charset::kCp437);
  std::string bytes;
  encoder.update(screen, bytes);
  EXPECT_EQ(bytes, "\x1b[0;1;33m\x1b[2J\x1b[3;2HAB\n\x1b[36C\x1b[36mCD");
}

TEST(TerminalOutput, ColoursAreSentInAnsiOrder) {
  struct {
    uint8_t attr;
    const char* sgr;
  } cases[] = {
      {0x01, "\x1b[0;34m"},      // blue
      {0x04, "\x1b[0;31m"},      // red
      {0x06, "\x1b[0;33m"},      // brown: ANSI yellow
      {0x03, "\x1b[0;36m"},      // cyan
      {0x0E, "\x1b[0;1;33m"},    // yellow: bright brown
      {0x1F, "\x1b[0;1;44m"},    // bright white on blue
      {0x8A, "\x1b[0;1;5;32m"},  // blinking light green
      {0x60, "\x1b[0;30;43m"},   // black on brown
  };
  for (const auto& c : cases) EXPECT_EQ(pexhost::sgr_sequence(false, 0, c.attr), c.sgr) << int{c.attr};
}

}  // namespace

namespace {

// WWIV turns every LF the door sends into CR LF. Read through such a relay,
// --no-bare-lf output gives the model at every flush, and so does the
// output to a terminal that does not answer the probe (a bare LF only goes
// where it was seen to arrive as one). The relay itself does break a bare
// LF.
TEST(TerminalOutput, NoBareLfSurvivesARelayThatAddsCr) {
  VtermScreen plain(Charset::kCp437), through(Charset::kCp437);
  plain.feed("ab\n\bc");
  through.feed("ab\r\n\bc");
  ASSERT_NE(plain.dump(), through.dump()) << "the relay changes nothing";
  for (bool no_bare_lf : {true, false}) {
    TempDir home;
    std::vector<std::string> args{"--home", home.path(), "--pause-unit-ms", "0"};
    if (no_bare_lf) args.push_back("--no-bare-lf");
    const auto run = testing_support::run_with_enter_typed_ahead(args, "VUVORO", home.file("trace"), Charset::kCp437);
    ASSERT_EQ(run.status, 0);
    VtermScreen vt(Charset::kCp437);
    unsigned long long fed = 0;
    bool all_right = true;
    for (const auto& flush : run.flushes) {
      std::string relayed;
      for (const char ch : run.output.substr(fed, flush.bytes - fed))
        relayed += ch == '\n' ? "\r\n" : std::string(1, ch);
      fed = flush.bytes;
      vt.feed(relayed);
      all_right = all_right && vt.dump() == flush.dump;
    }
    EXPECT_TRUE(all_right) << (no_bare_lf ? "with" : "without") << " --no-bare-lf";
  }
}

}  // namespace
