// Screen files: how the host finds them and draws them, damaged ones too.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "avatar_screen.h"
#include "host_run.h"
#include "process.h"
#include "terminal/screen_file.h"

namespace {

using pexhost::Screen;
using testing_support::TempDir;

using testing_support::row_text;

std::string sauce_record() {
  std::string sauce = "SAUCE00" + std::string(121, ' ');
  sauce[104] = 0;  // no comment lines
  return sauce;
}

TEST(ScreenFile, FoundWhateverTheCaseAnsBeforeAsc) {
  TempDir dir;
  testing_support::write_file(dir.file("Call.asc"), "text");
  EXPECT_EQ(pexhost::find_screen_file(dir.path(), "call"), dir.file("Call.asc"));
  testing_support::write_file(dir.file("CALL.ANS"), "ansi");
  EXPECT_EQ(pexhost::find_screen_file(dir.path(), "call"), dir.file("CALL.ANS"));
  EXPECT_EQ(pexhost::find_screen_file(dir.path(), "other"), "");
  EXPECT_EQ(pexhost::find_screen_file(dir.file("missing"), "call"), "");
}

TEST(ScreenFile, SauceAndItsEndMarkAreNotShown) {
  const std::string art = "\x1b[1;33mHELLO";
  // A record with one comment line before it: the comment goes too, with or
  // without the end mark before it.
  std::string commented = sauce_record();
  commented[104] = 1;
  const std::string comment = "COMNT" + std::string(64, 'c');
  for (const std::string& data : {art + "\x1a" + sauce_record(), art + sauce_record(),
                                  art + "\x1a" + comment + commented, art + comment + commented}) {
    Screen s;
    pexhost::draw_ansi(pexhost::strip_sauce(data), s);
    EXPECT_EQ(row_text(s, 1), "HELLO" + std::string(75, ' '));
    EXPECT_EQ(row_text(s, 2), std::string(80, ' '));  // no trace of the record
    EXPECT_EQ(s.at(1, 1).attr, 14);
  }
}

TEST(ScreenFile, DamagedSequencesAreSkippedAndTheTextKept) {
  const std::string data =
      "\x1b[31;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;0mA"  // too many: the tail is dropped
      "\x1b[99999999999999999999CB"                                  // a huge count: clamped
      "\x1b[?25lC"                                                   // a private mode
      "\x1b[12zD"                                                    // an unknown final
      "\x1b[4\nE"                                                    // broken by a control byte
      "\x1bXF"                                                       // a two-byte escape
      "\x1b[";                                                       // cut off at the end
  Screen s;
  pexhost::draw_ansi(data, s);
  EXPECT_EQ(s.at(1, 1).ch, 'A');
  EXPECT_EQ(s.at(1, 1).attr, 12);  // bright red, in PC order
  EXPECT_EQ(s.at(80, 1).ch, 'B');
  EXPECT_EQ(row_text(s, 2, 1, 3), "CDE");
}

TEST(ScreenFile, WiderThanEightyColumnsWrapsToTheNextRow) {
  Screen s;
  pexhost::draw_ansi(std::string(85, 'x') + "\r\nnext", s);
  EXPECT_EQ(row_text(s, 1), std::string(80, 'x'));
  EXPECT_EQ(row_text(s, 2, 1, 6), "xxxxx ");
  EXPECT_EQ(row_text(s, 3, 1, 4), "next");
}

TEST(ScreenFile, LongFileScrollsLikeATerminal) {
  Screen s;
  std::string data;
  for (int i = 1; i <= 30; ++i) data += "line " + std::to_string(i) + "\r\n";
  pexhost::draw_ansi(data, s);
  EXPECT_EQ(row_text(s, 1, 1, 7), "line 7 ");
  EXPECT_EQ(row_text(s, 24, 1, 7), "line 30");
}

// Through the host: a sysop's own screen in the home folder wins, and a
// missing one leaves a cleared screen; either way the terminal agrees.
TEST(ScreenFile, HostShowsTheSysopsScreenOrClears) {
  for (bool own : {true, false}) {
    TempDir home;
    testing_support::write_file(home.file("VUVORO.DAT"), std::string(7, '\0'));
    std::string args_screens = home.file("screens");
    if (own) {
      mkdir(args_screens.c_str(), 0755);
      testing_support::write_file(home.file("screens/call.ans"),
                                  "\x1b[0;1;37;44m\x1b[2J\x1b[3;5HMY BOARD\x1a" + sauce_record());
    }
    std::vector<std::string> args{"--home", home.path(), "--pause-unit-ms", "0", "--mode", "0"};
    if (!own) args.insert(args.end(), {"--screens", home.file("nothing-here")});
    const auto run =
        testing_support::run_with_enter_typed_ahead(args, "VUVORO", home.file("trace"), pexhost::Charset::kCp437);
    ASSERT_EQ(run.status, 0);
    const std::string final_dump = testing_support::check_flushes(run, pexhost::Charset::kCp437);
    const bool shows_title = final_dump.find("MY BOARD") != std::string::npos;
    EXPECT_EQ(shows_title, own);
    // A blue background where the sysop's screen cleared to blue.
    const size_t bg = final_dump.find("bg:\n");
    EXPECT_EQ(final_dump[bg + 4], own ? '1' : '0');
  }
}

}  // namespace

namespace {

// A screen file in a shared home may be a link to a device or far too big:
// a link is not followed (the shipped screen is shown instead), a big file
// is drawn up to 1 MiB; either way the session goes on and ends as usual.
TEST(ScreenFile, ALinkIsNotFollowedAndABigFileIsBounded) {
  struct {
    const char* name;
    bool link_to_dev_zero;
    const char* reported;
  } cases[] = {{"link to /dev/zero", true, "it is a symbolic link (refused)"},
               {"8 MiB of clears", false, "is larger than 1048576 bytes; drawn up to there"}};
  for (const auto& c : cases) {
    TempDir home;
    mkdir(home.file("screens").c_str(), 0755);
    if (c.link_to_dev_zero) {
      ASSERT_EQ(symlink("/dev/zero", home.file("screens/CALL.ANS").c_str()), 0);
    } else {
      std::string clears;
      while (clears.size() < (8u << 20)) clears += "\x1b[2J";
      testing_support::write_file(home.file("screens/CALL.ANS"), clears);
    }
    const auto r = testing_support::run_piped(
        {testing_support::pexhost_bin(), "--home", home.path(), "--pause-unit-ms", "0", "--charset", "cp437", "VUVORO"},
        "\r", {}, 20000);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(home.file("screens/CALL.ANS")), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.reported), std::string::npos) << c.name << ": " << r.err;
    testing_support::VtermScreen vt(pexhost::Charset::kCp437);
    vt.feed(r.out);
    const bool shipped_title = testing_support::row_text(vt.screen(), 3).find("T H E   C A L L") != std::string::npos;
    EXPECT_EQ(shipped_title, c.link_to_dev_zero) << c.name;
  }
}

}  // namespace

namespace {

// With .ANS, .AVT and .ASC all there, the caller's own kind comes first.
TEST(ScreenFile, TheCallersOwnKindFirst) {
  TempDir dir;
  for (const char* f : {"CALL.ANS", "call.avt", "Call.Asc"}) testing_support::write_file(dir.file(f), "x");
  EXPECT_EQ(pexhost::find_screen_file(dir.path(), "call", pexhost::Emulation::kAnsi), dir.file("CALL.ANS"));
  EXPECT_EQ(pexhost::find_screen_file(dir.path(), "call", pexhost::Emulation::kAvatar), dir.file("call.avt"));
  EXPECT_EQ(pexhost::find_screen_file(dir.path(), "call", pexhost::Emulation::kAscii), dir.file("Call.Asc"));
  std::remove(dir.file("Call.Asc").c_str());
  EXPECT_EQ(pexhost::find_screen_file(dir.path(), "call", pexhost::Emulation::kAscii), dir.file("CALL.ANS"));
  std::remove(dir.file("CALL.ANS").c_str());
  EXPECT_EQ(pexhost::find_screen_file(dir.path(), "call", pexhost::Emulation::kAnsi), dir.file("call.avt"));
}

// AVATAR art drawn as an AVATAR terminal would: clear, colours, moves,
// repeats, an area filled; a broken file up to its fault.
// The readers' rarer codes, exactly: ANSI's erase to the end of the row,
// AVATAR's scrolls of an area up (^V^J) and down (^V^K).
TEST(ScreenFile, RarerCodesDoWhatTheySay) {
  Screen ansi;
  pexhost::draw_ansi("ABCDEFG\x1b[1;3H\x1b[K", ansi);
  EXPECT_EQ(row_text(ansi, 1, 1, 8), "AB      ");
  // Rows 1-3 hold A, B, C in column 1; the area is rows 1 to 3, column 1.
  const std::string abc = std::string("\x0C") + "A\r\nB\r\nC";
  struct {
    const char* name;
    std::string code;
    const char* rows;  // column 1 of rows 1 to 3 afterwards
  } cases[] = {{"^V^J scrolls up", "\x16\x0A\x01\x01\x01\x03\x01", "BC "},
               {"^V^K scrolls down", "\x16\x0B\x01\x01\x01\x03\x01", " AB"}};
  for (const auto& c : cases) {
    Screen s;
    pexhost::draw_avatar(abc + c.code, s);
    EXPECT_EQ(std::string() + static_cast<char>(s.at(1, 1).ch) + static_cast<char>(s.at(1, 2).ch) +
                  static_cast<char>(s.at(1, 3).ch),
              c.rows)
        << c.name;
  }
}

TEST(ScreenFile, AvatarArtIsDrawn) {
  pexhost::Screen s;
  const std::string art = std::string("\x0C") + "\x16\x01\x1E" + "\x16\x08\x02\x05" + "TITLE" +  // yellow on blue
                          "\x19\xCD\x04" +                                                       // ═ four times
                          "\r\n" + "\x16\x01\x0A" + "ok" + "\x16\x04\x16\x05\x16\x05" + "!" +    // down, two left
                          "\x16\x08\x05\x01" + "\x16\x0D\x02\xB1\x02\x03" +                      // a 2x3 area of ▒
                          "\x1b[0mnever";                                                        // ESC: the fault
  pexhost::draw_avatar(art, s);
  EXPECT_EQ(testing_support::row_text(s, 2, 5, 14), "TITLE\xCD\xCD\xCD\xCD ");  // four, not five
  EXPECT_EQ(s.at(5, 2).attr, 0x1E);
  EXPECT_EQ(testing_support::row_text(s, 3, 1, 2), "ok");
  EXPECT_EQ(s.at(1, 3).attr, 0x0A);
  EXPECT_EQ(s.at(1, 4).ch, '!');
  EXPECT_EQ(testing_support::row_text(s, 5, 1, 4), "\xB1\xB1\xB1 ");
  EXPECT_EQ(testing_support::row_text(s, 6, 1, 4), "\xB1\xB1\xB1 ");
  EXPECT_EQ(s.at(1, 5).attr, 0x02);
  EXPECT_EQ(testing_support::row_text(s, 5, 1, 80).find("never"), std::string::npos);
}

// Any screen file for any caller: CALL.AVT to an ANSI caller (libvterm
// reads it) and CALL.ANS to an AVATAR caller (an AVATAR terminal reads it).
TEST(ScreenFile, AnyFileServesAnyCaller) {
  struct {
    const char* file;
    std::string art;
    const char* emulation;
  } cases[] = {{"CALL.AVT", std::string("\x0C\x16\x01\x1F\x16\x08\x03\x05") + "MY AVATAR BOARD", "ansi"},
               {"CALL.ANS", "\x1b[0;1;37;44m\x1b[2J\x1b[3;5HMY AVATAR BOARD", "avatar"}};
  for (const auto& c : cases) {
    TempDir home;
    mkdir(home.file("screens").c_str(), 0755);
    testing_support::write_file(home.file(std::string("screens/") + c.file), c.art);
    const auto run = testing_support::run_with_enter_typed_ahead(
        {"--home", home.path(), "--pause-unit-ms", "0", "--mode", "0", "--emulation", c.emulation}, "VUVORO",
        home.file("trace"), pexhost::Charset::kCp437);
    ASSERT_EQ(run.status, 0) << c.file;
    pexhost::Screen seen;
    if (std::string(c.emulation) == "ansi") {
      testing_support::VtermScreen vt(pexhost::Charset::kCp437);
      vt.feed(run.output);
      seen = vt.screen();
    } else {
      testing_support::AvatarScreen avt(pexhost::Charset::kCp437);
      avt.feed(run.output);
      EXPECT_EQ(avt.faults(), "");
      seen = avt.screen();
    }
    EXPECT_EQ(testing_support::row_text(seen, 3, 5, 19), "MY AVATAR BOARD") << c.file;
    EXPECT_EQ(seen.at(5, 3).attr, 0x1F) << c.file;
  }
}

}  // namespace
