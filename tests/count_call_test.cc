// Counting a call: VUVORO on the recording host, with real counter files.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "recording_host.h"

namespace {

using testing_support::Recorder;
using testing_support::TempDir;

using testing_support::bytes;

// One row of the table below: the counter file before the call, the mode flag, and the file
// expected afterwards. Each digit is stored as a raw byte value, not as an ASCII character, with
// the most significant first.
struct CountCase {
  const char* name;
  // An empty string is a different case from nullopt: the file then exists but holds no bytes.
  std::optional<std::string> before;  // nullopt: no counter file
  int32_t mode_flag;
  std::string after;  // the whole file afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of a dump of the struct.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class CountCall : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountCall, LeavesTheFileAsExpected) {
  const CountCase& c = GetParam();
  TempDir home;
  // The test is for presence, not content, so the empty-file case still writes a file of zero
  // length.
  if (c.before) testing_support::write_file(home.file("VUVORO.DAT"), *c.before);
  Recorder r;
  // The slash matters: the plug-in appends VUVORO.DAT straight to this path with strcat, as the
  // traces below show.
  r.system_path = home.path() + "/";
  r.mode_flag = c.mode_flag;
  r.run(testing_support::pex_path("VUVORO"));
  // Both sides are escaped so that a mismatch between control bytes can be read in the failure
  // message.
  EXPECT_EQ(testing_support::escaped(testing_support::read_file(home.file("VUVORO.DAT"))),
            testing_support::escaped(c.after));
  // The screen always follows, and the plug-in ends through host_exit.
  EXPECT_EQ(r.with_prefix("show_screen").size(), 1u);
  EXPECT_EQ(r.calls.back(), "exit");
}

// Seven digit bytes and thirteen characters of text make 20 bytes, so a rewrite that cut the file
// to its record would show.
const std::string kTwenty = bytes({1, 2, 3, 4, 5, 6, 7}) + "thirteen more";

// The units carry only from exactly 9: 12 becomes 13, and 255 wraps to 0 with no carry. Higher
// places carry from 9 or more: in 0 0 0 0 3 12 9 the units go to 0, the 12 goes to 0 as well, and
// the 3 becomes 4. A carry out of the first place is lost, so seven nines become seven zeros.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountCall,
    ::testing::Values(
        CountCase{"missing_file_created_then_counted", std::nullopt, 1, bytes({0, 0, 0, 0, 0, 0, 1})},
        CountCase{"missing_file_created_not_counted", std::nullopt, 0, bytes({0, 0, 0, 0, 0, 0, 0})},
        CountCase{"mode_zero_rewrites_unchanged", bytes({1, 2, 3, 4, 5, 6, 7}), 0, bytes({1, 2, 3, 4, 5, 6, 7})},
        CountCase{"any_non_zero_mode_counts", bytes({0, 0, 0, 0, 0, 0, 5}), -7, bytes({0, 0, 0, 0, 0, 0, 6})},
        CountCase{"carry_through_four_nines", bytes({0, 0, 0, 9, 9, 9, 9}), 1, bytes({0, 0, 1, 0, 0, 0, 0})},
        CountCase{"seven_nines_wrap_to_zero", bytes({9, 9, 9, 9, 9, 9, 9}), 1, bytes({0, 0, 0, 0, 0, 0, 0})},
        CountCase{"units_above_nine_just_increment", bytes({0, 0, 0, 0, 0, 0, 12}), 1, bytes({0, 0, 0, 0, 0, 0, 13})},
        CountCase{"units_255_wraps_without_carry", bytes({0, 0, 0, 0, 0, 1, 255}), 1, bytes({0, 0, 0, 0, 0, 1, 0})},
        CountCase{"tens_above_nine_carry_on", bytes({0, 0, 0, 0, 3, 12, 9}), 1, bytes({0, 0, 0, 0, 4, 0, 0})},
        CountCase{"millions_above_nine_wrap", bytes({12, 9, 9, 9, 9, 9, 9}), 1, bytes({0, 0, 0, 0, 0, 0, 0})},
        CountCase{"long_file_keeps_its_tail", kTwenty, 1, bytes({1, 2, 3, 4, 5, 6, 8}) + "thirteen more"},
        CountCase{"short_file_counts_on_from_zeros", bytes({1, 2, 3}), 1, bytes({1, 2, 3, 0, 0, 0, 1})},
        CountCase{"empty_file_counts_from_zero", std::string(), 1, bytes({0, 0, 0, 0, 0, 0, 1})}),
    [](const auto& test) { return std::string(test.param.name); });

// The first open only finds out whether the file exists and is closed at once; the second does the
// update. The rewind between fread and fwrite puts the new record over the old one, and C requires
// a repositioning when an update stream turns from reading to writing. Here 42 becomes 43.
TEST(CountCallTrace, OpensTwiceThenReadsAdvancesAndWrites) {
  TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), bytes({0, 0, 0, 0, 0, 4, 2}));
  Recorder r;
  r.system_path = home.path() + "/";
  r.run(testing_support::pex_path("VUVORO"));
  const std::vector<std::string> expected = {"strcpy",
                                             "strcat VUVORO.DAT",
                                             "fopen r+b ok",
                                             "fclose",
                                             "fopen r+b ok",
                                             "rewind",
                                             "fread 7 1 -> 1",
                                             "rewind",
                                             "fwrite 7 1 \\x00\\x00\\x00\\x00\\x00\\x04\\x03",
                                             "fclose",
                                             "show_screen call,"};
  // Fatal on purpose: with fewer calls than expected, the iterator range below would run past the
  // end of the vector.
  ASSERT_GE(r.calls.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(r.calls.begin(), r.calls.begin() + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
}

// Once the zeros are written and the file is closed, it is opened again with r+b, just as an
// existing file would be.
TEST(CountCallTrace, CreatesAMissingFileWithSevenZeros) {
  TempDir home;
  Recorder r;
  r.system_path = home.path() + "/";
  r.run(testing_support::pex_path("VUVORO"));
  const std::vector<std::string> expected = {"strcpy",         "strcat VUVORO.DAT",
                                             "fopen r+b null", "fopen w+b ok",
                                             "rewind",         "fwrite 7 1 \\x00\\x00\\x00\\x00\\x00\\x00\\x00",
                                             "fclose",         "fopen r+b ok"};
  EXPECT_EQ(std::vector<std::string>(r.calls.begin(), r.calls.begin() + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
}

// Opening with w+b creates a file but not its parent folder, so every open fails here. The whole
// call list is compared, which also proves that no show_screen call comes between the error
// message and the exit.
TEST(CountCallTrace, CriticalErrorWhenTheFileCannotBeMade) {
  TempDir home;
  Recorder r;
  r.system_path = home.path() + "/no-such-folder/";
  r.run(testing_support::pex_path("VUVORO"));
  const std::vector<std::string> expected = {
      "strcpy",
      "strcat VUVORO.DAT",
      "fopen r+b null",
      "fopen w+b null",
      "fopen r+b null",
      "print \\x0A\\x0A\\x0A\\x11     CRITICAL ERROR \\x06\\xF0(NO FILE AVAILABLE)\\xF0\\x11 PROGRAM ABORTED!! "
      "\\x02\\xF0[PRESS ENTER]\\xF0\\x09\\x0A\\x0A",
      "exit"};
  EXPECT_EQ(r.calls, expected);
  EXPECT_FALSE(testing_support::file_exists(home.file("no-such-folder")));
}

}  // namespace
