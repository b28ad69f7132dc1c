// The seven-segment figures, traced on the recording host. Each test stores
// a record whose only drawable byte is the first shown place (column 4,
// row 12) and runs VUVORO uncounted, so the trace between the colour and the
// frame is that one figure.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host_run.h"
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

// How each figure builds up on the caller's screen, segment by segment, as
// libvterm reads what the real pexhost sent: the 8x6 cell of place 1 at
// every flush where it changed, side by side, '.' where nothing is drawn,
// then the final figure's colours. The golden file is drawn once and read
// by eye; it does not restate the renderer's tables.
TEST(SevenSegment, FiguresBuildUpAsTheCallerSeesThem) {
  std::string figures;
  for (int d = 0; d <= 9; ++d) {
    testing_support::TempDir home;
    std::string record(7, '\x0A');  // 10: drawn as nothing
    record[1] = static_cast<char>(d);
    testing_support::write_file(home.file("VUVORO.DAT"), record);
    const auto run =
        testing_support::run_with_enter_typed_ahead({"--home", home.path(), "--mode", "0", "--pause-unit-ms", "0"},
                                                    "VUVORO", home.file("trace"), pexhost::Charset::kCp437);
    ASSERT_EQ(run.status, 0) << "digit " << d;
    std::vector<std::string> stages;  // each the cell's six rows, '\n' after each
    std::string colours;
    for (const pexhost::Screen& s : testing_support::screens_at_flushes(run, pexhost::Charset::kCp437)) {
      std::string cell;
      colours.clear();
      for (int row = 12; row <= 17; ++row) {
        for (int col = 4; col <= 11; ++col) {
          const pexhost::Cell& c = s.at(col, row);
          if (c.ch == ' ') {
            cell += '.';
          } else {
            pexhost::append_utf8(pexhost::cp437_to_unicode(c.ch), cell);
          }
          colours += c.ch == ' ' ? '.' : "0123456789ABCDEF"[c.attr & 15];
        }
        cell += '\n';
        colours += '\n';
      }
      if (stages.empty() || stages.back() != cell) stages.push_back(cell);
    }
    figures += "digit " + std::to_string(d) + ", " + std::to_string(stages.size() - 1) + " segments:\n";
    for (int row = 0; row < 6; ++row) {
      for (size_t i = 1; i < stages.size(); ++i) {
        std::istringstream lines(stages[i]);
        std::string line;
        for (int k = 0; k <= row; ++k) std::getline(lines, line);
        figures += line + (i + 1 < stages.size() ? "  " : "\n");
      }
    }
    figures += "colours:\n" + colours + "\n";
  }
  testing_support::expect_golden("figures.txt", figures);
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
