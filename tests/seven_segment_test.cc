// The seven-segment figures, traced on the recording host. Each test stores
// a record whose only drawable byte is the first shown place (column 4,
// row 12) and runs VUVORO uncounted, so the trace between the colour and the
// frame is that one figure.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"
#include "recording_host.h"

namespace {

using testing_support::Recorder;

// The calls VUVORO makes for the figure `digit` in place 1.
std::vector<std::string> figure_trace(int digit, Recorder* keep = nullptr) {
  testing_support::TempDir home;
  std::string record(7, '\x0A');  // 10: drawn as nothing
  record[1] = static_cast<char>(digit);
  testing_support::write_file(home.file("VUVORO.DAT"), record);
  Recorder local;
  Recorder& r = keep ? *keep : local;
  r.system_path = home.path() + "/";
  r.mode_flag = 0;
  r.run(testing_support::pex_path("VUVORO"));
  auto first = std::find(r.calls.begin(), r.calls.end(), "color 10");
  auto last = std::find(r.calls.begin(), r.calls.end(), "gotoxy 23 20");
  return std::vector<std::string>(first + 1, last);
}

struct Piece {
  int dx, dy;
  const char* text;
};

// The segments' pieces as the figures are drawn, A F B G E C D.
const std::vector<Piece> kSegmentPieces[7] = {
    {{1, 0, "\\xDF\\xDF\\xDF\\xDF\\xDF\\xDF"}},           // A
    {{0, 0, "\\xDC"}, {0, 1, "\\xDB"}, {0, 2, "\\xDF"}},  // F
    {{7, 0, "\\xDC"}, {7, 1, "\\xDB"}, {7, 2, "\\xDF"}},  // B
    {{1, 2, "\\xDC\\xDC\\xDC\\xDC\\xDC\\xDC"}},           // G
    {{0, 3, "\\xDB"}, {0, 4, "\\xDB"}},                   // E
    {{7, 3, "\\xDB"}, {7, 4, "\\xDB"}},                   // C
    {{1, 5, "\\xDF\\xDF\\xDF\\xDF\\xDF\\xDF"}},           // D
};
constexpr const char* kSegmentsOf[10] = {"AFBECD", "BC",     "ABGED", "ABGCD",   "FBGC",
                                         "AFGCD",  "AFGECD", "ABC",   "AFBGECD", "AFBGCD"};

std::vector<std::string> expected_trace(int digit) {
  std::vector<std::string> calls;
  for (const char* s = kSegmentsOf[digit]; *s; ++s) {
    calls.push_back("pause 8");
    for (const Piece& p : kSegmentPieces[std::string("AFBGECD").find(*s)]) {
      calls.push_back("gotoxy " + std::to_string(4 + p.dx) + " " + std::to_string(12 + p.dy));
      calls.push_back(std::string("print ") + p.text);
    }
  }
  return calls;
}

TEST(SevenSegment, EveryDigitDrawsItsPiecesInOrder) {
  for (int d = 0; d <= 9; ++d) EXPECT_EQ(figure_trace(d), expected_trace(d)) << "digit " << d;
}

TEST(SevenSegment, OnePrintsFivePiecesAfterTwoPauses) {
  const std::vector<std::string> expected = {"pause 8",      "gotoxy 11 12", "print \\xDC",  "gotoxy 11 13",
                                             "print \\xDB",  "gotoxy 11 14", "print \\xDF",  "pause 8",
                                             "gotoxy 11 15", "print \\xDB",  "gotoxy 11 16", "print \\xDB"};
  EXPECT_EQ(figure_trace(1), expected);
}

TEST(SevenSegment, EightFillsItsCellWithThirteenPiecesAfterSevenPauses) {
  Recorder r;
  const auto trace = figure_trace(8, &r);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "pause 8"), 7);
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(), [](const std::string& c) { return c.rfind("print", 0) == 0; }),
            13);
  // The cell as the screen holds it; '.' is a place the figure leaves alone.
  const char* kCell[6] = {"\xDC\xDF\xDF\xDF\xDF\xDF\xDF\xDC",
                          "\xDB......\xDB",
                          "\xDF\xDC\xDC\xDC\xDC\xDC\xDC\xDF",
                          "\xDB......\xDB",
                          "\xDB......\xDB",
                          ".\xDF\xDF\xDF\xDF\xDF\xDF."};
  for (int row = 0; row < 6; ++row) {
    for (int col = 0; col < 8; ++col) {
      const pexhost::Cell& cell = r.screen.at(4 + col, 12 + row);
      const unsigned char want = kCell[row][col] == '.' ? ' ' : static_cast<unsigned char>(kCell[row][col]);
      EXPECT_EQ(cell.ch, want) << "cell row " << row << " column " << col;
      if (want != ' ') {
        EXPECT_EQ(cell.attr, 10);  // no colour of its own: the current one
      }
    }
  }
}

}  // namespace
