// The counter screen: its steps on the recording host, and the whole screen
// through the real pexhost read back by libvterm against golden files.
// Regenerate the goldens after a deliberate change with
//   UPDATE_GOLDENS=1 build/default/bin/counter_screen_test

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_run.h"
#include "process.h"
#include "recording_host.h"

namespace {

using testing_support::Recorder;
using testing_support::TempDir;

// Shows a given record with mode 0, so the figures drawn are those stored and not one higher. The
// returned Recorder carries both the call list and the screen, and the tests below inspect either.
Recorder run_uncounted(const std::string& record) {
  TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), record);
  Recorder r;
  r.system_path = home.path() + "/";
  r.mode_flag = 0;
  r.run(testing_support::pex_path("VUVORO"));
  return r;
}

TEST(CounterScreen, CreditFillsTheInsideOfTheFrame) {
  const Recorder r = run_uncounted(testing_support::bytes({0, 0, 0, 0, 0, 0, 1}));
  const auto credit = r.with_prefix("print VUVORO");
  ASSERT_EQ(credit.size(), 1u);
  // The six characters taken off are "print " at the front of the recorded call. The 32 left fill
  // columns 24 to 55, exactly the space between the frame's edges at 23 and 56.
  EXPECT_EQ(credit[0].size() - 6, 32u);
  for (int col = 23; col <= 56; ++col) {
    const pexhost::Cell& c = r.screen.at(col, 21);
    if (c.ch == ' ') continue;  // a blank shows no foreground
    // The low four bits of the attribute are the foreground colour: 1 on the two edge columns, 14
    // for the credit between them.
    EXPECT_EQ(c.attr & 0x0F, col == 23 || col == 56 ? 1 : 14) << "column " << col;
    if (col > 23 && col < 56) {
      EXPECT_NE(c.ch, 0xDD);
    }
  }
}

TEST(CounterScreen, PausesBeforeTheFrame) {
  // The totals fit seven pauses for an 8, two for a 1, and none for the leading 0 or for a byte of
  // 12: 6 x 7 = 42, 6 x 2 = 12 and 5 x 2 = 10.
  struct {
    std::string record;
    size_t pauses;
  } cases[] = {{testing_support::bytes({0, 8, 8, 8, 8, 8, 8}), 42},
               {testing_support::bytes({0, 1, 1, 1, 1, 1, 1}), 12},
               {testing_support::bytes({0, 1, 1, 12, 1, 1, 1}), 10}};
  for (const auto& c : cases) {
    const Recorder r = run_uncounted(c.record);
    // Counting stops at the first move to the frame's corner, so later pauses do not add to the
    // total.
    auto frame = std::find(r.calls.begin(), r.calls.end(), "gotoxy 23 20");
    EXPECT_EQ(static_cast<size_t>(std::count(r.calls.begin(), frame, "pause 8")), c.pauses);
  }
}

struct GoldenCase {
  // Serves both as the test's name suffix and as part of the golden file's name, so it must be
  // unique and keep to letters, digits and underscores.
  const char* name;
  std::string record;
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class CounterScreenGolden : public ::testing::TestWithParam<GoldenCase> {};

// Runs the program with pauses of zero length and mode 0, so the golden screen depends on the
// record alone and the file must come out unchanged.
TEST_P(CounterScreenGolden, TerminalShowsTheGoldenScreen) {
  const GoldenCase& c = GetParam();
  TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), c.record);
  const auto run =
      testing_support::run_with_enter_typed_ahead({"--home", home.path(), "--pause-unit-ms", "0", "--mode", "0"},
                                                  "VUVORO", home.file("trace"), pexhost::Charset::kUtf8);
  ASSERT_EQ(run.status, 0);
  const std::string final_screen = testing_support::check_flushes(run, pexhost::Charset::kUtf8);
  // Must be fatal, because back() on an empty vector is undefined.
  ASSERT_FALSE(run.flushes.empty());
  // The last flush already has to show the finished screen.
  EXPECT_EQ(final_screen, run.flushes.back().dump);
  testing_support::expect_golden(std::string("counter_") + c.name + ".txt", final_screen);
  // Nothing on disk moved: the count was shown, not counted.
  EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), c.record);
}

INSTANTIATE_TEST_SUITE_P(Records, CounterScreenGolden,
                         ::testing::Values(GoldenCase{"0000001", testing_support::bytes({0, 0, 0, 0, 0, 0, 1})},
                                           GoldenCase{"1234567", testing_support::bytes({1, 2, 3, 4, 5, 6, 7})},
                                           GoldenCase{"byte3_is_12", testing_support::bytes({0, 0, 0, 12, 0, 0, 1})}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
