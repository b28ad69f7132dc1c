// The same bytes in tmux: pexhost runs in a tmux pane (raw mode, as on any
// terminal), and capture-pane shows the host's final screen, characters and
// colours.

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "process.h"
#include "terminal/cp437.h"
#include "vterm_screen.h"

namespace {

using testing_support::TempDir;

// A private tmux server whose only setting is no status line, so a pane
// is the whole 80x25 window from the start.
std::string tmux(const std::string& socket, const std::string& config, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/tmux", "-L", socket, "-f", config};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_support::run_piped(argv, "").out;
}

// Reads `capture-pane -e -p` into cells: UTF-8 text and the SGR colours tmux
// writes before the characters they colour.
pexhost::Screen parse_capture(const std::string& text) {
  pexhost::Screen s;
  int row = 1, col = 1;
  int fg = 7, bg = 0;
  bool bold = false;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++row;
      col = 1;
      ++i;
    } else if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      const size_t end = text.find('m', i);
      std::string params = text.substr(i + 2, end - i - 2);
      i = end + 1;
      if (params.empty()) params = "0";
      size_t at = 0;
      while (at <= params.size()) {
        size_t next = params.find(';', at);
        if (next == std::string::npos) next = params.size();
        const int p = std::stoi(params.substr(at, next - at));
        if (p == 0) fg = 7, bg = 0, bold = false;
        if (p == 1) bold = true;
        if (p == 22) bold = false;
        if (p >= 30 && p <= 37) fg = pexhost::ansi_to_pc(p - 30);
        if (p == 39) fg = 7;
        if (p >= 40 && p <= 47) bg = pexhost::ansi_to_pc(p - 40);
        if (p == 49) bg = 0;
        if (p >= 90 && p <= 97) fg = pexhost::ansi_to_pc(p - 90), bold = true;
        at = next + 1;
      }
    } else {
      // One UTF-8 character.
      char32_t code = c;
      size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
      if (extra) code = c & (0x3F >> extra);
      for (size_t k = 1; k <= extra && i + k < text.size(); ++k)
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
      i += 1 + extra;
      const int ch = pexhost::cp437_from_unicode(code);
      if (row <= pexhost::kRows && col <= pexhost::kColumns) {
        s.at(col, row) = pexhost::make_cell(static_cast<uint8_t>(ch < 0 ? '?' : ch),
                                            static_cast<uint8_t>(fg | (bold ? 8 : 0) | (bg << 4)));
      }
      ++col;
    }
  }
  return s;
}

// VUVORO on `home`, shown and not counted, run by pexhost in a
// `columns` x `rows` window of a private tmux server; `redirect` goes on
// its command line and `then` is what the shell runs next. Enter goes once
// the prompt is up (the trace shows the credit), `at_prompt` called just
// before. The pane as capture-pane shows it (`colours`: with -e), once the
// shell has written pexhost's status to home/done.
std::string run_in_tmux(const TempDir& home, int columns, int rows, const std::string& redirect,
                        const std::string& then, bool colours, const std::function<void()>& at_prompt = nullptr) {
  const std::string socket =
      "vuvoro-test-" + std::to_string(columns) + "x" + std::to_string(rows) + "-" + std::to_string(getpid());
  const std::string run = "'" + testing_support::pexhost_bin() + "' --home '" + home.path() +
                          "' --mode 0 --pause-unit-ms 0 --charset utf8 --idle 0 --trace '" + home.file("trace") +
                          "' VUVORO " + redirect + "; status=$?; " + (then.empty() ? "" : then + "; ") +
                          "echo $status > '" + home.file("done") + "'; sleep 60";
  const std::string config = home.file("tmux.conf");
  testing_support::write_file(config, "set -g status off\n");
  tmux(socket, config,
       {"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows), "-s", "t", "sh", "-c", run});
  for (int i = 0; i < 500 && testing_support::read_file(home.file("trace")).find("project") == std::string::npos; ++i) {
    usleep(20000);
  }
  if (at_prompt) at_prompt();
  tmux(socket, config, {"send-keys", "-t", "t", "Enter"});
  for (int i = 0; i < 200 && !testing_support::file_exists(home.file("done")); ++i) usleep(20000);
  std::vector<std::string> capture{"capture-pane", "-p", "-t", "t"};
  if (colours) capture.insert(capture.begin() + 2, "-e");
  const std::string pane = tmux(socket, config, capture);
  tmux(socket, config, {"kill-server"});
  return pane;
}

TEST(Tmux, CapturePaneShowsTheModelsScreen) {
  if (access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "no tmux";
  TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), std::string("\0\0\1\2\3\4\5", 7));
  const std::string pane = run_in_tmux(home, 80, 25, "", "", true);
  ASSERT_EQ(testing_support::read_file(home.file("done")), "0\n");

  const auto flushes = testing_support::read_trace(home.file("trace"));
  ASSERT_FALSE(flushes.empty());
  EXPECT_EQ(pexhost::format_screen(parse_capture(pane)), flushes.back().dump);
}

// A local run in an 80x24 window, its prompt on the last row: what the
// shell prints next goes on a line of its own, not over the prompt.
TEST(Tmux, ATwentyFourRowRunEndsOnAFreshLine) {
  if (access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "no tmux";
  TempDir home;
  const std::string pane = run_in_tmux(home, 80, 24, "", "echo THE-SHELL-AGAIN", false);
  ASSERT_EQ(testing_support::read_file(home.file("done")), "0\n");
  const size_t at = pane.find("THE-SHELL-AGAIN");
  ASSERT_NE(at, std::string::npos) << pane;
  // Alone on its line, and the prompt's line still above it.
  EXPECT_TRUE(at == 0 || pane[at - 1] == '\n') << pane;
  const size_t end = pane.find('\n', at);
  EXPECT_EQ(pane.substr(at, end == std::string::npos ? std::string::npos : end - at), "THE-SHELL-AGAIN") << pane;
  EXPECT_NE(pane.rfind("ENTER", at), std::string::npos) << pane;
}

// A local run in a window smaller than the screen says so before it draws,
// and again once it is done.
TEST(Tmux, ATooSmallWindowIsSaidBeforeTheScreen) {
  if (access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "no tmux";
  TempDir home;
  std::string before;  // said before the first screen was drawn
  run_in_tmux(home, 70, 20, "2>'" + home.file("err") + "'", "", false,
              [&] { before = testing_support::read_file(home.file("err")); });
  EXPECT_EQ(testing_support::read_file(home.file("done")), "0\n");
  EXPECT_NE(before.find("this terminal is 70x20, smaller than the counter's screen"), std::string::npos) << before;
  const std::string after = testing_support::read_file(home.file("err"));
  const size_t first = after.find("this terminal is 70x20");
  EXPECT_NE(after.find("this terminal is 70x20", first + 1), std::string::npos) << "said once more: " << after;
}

}  // namespace
