// Messages for the sysop, in process: straight to standard error unless
// the session shares its terminal (then held to the end) or standard error
// is the caller's line (then kept for the log); report() speaks to the
// reports made last.

#include "report.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "process.h"

namespace {

// Standard error on a pipe while the object lives; what reached it.
class CapturedStderr {
 public:
  CapturedStderr() {
    if (pipe2(pipe_, O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    saved_ = dup(STDERR_FILENO);
    dup2(pipe_[1], STDERR_FILENO);
  }
  ~CapturedStderr() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(pipe_[0]);
    close(pipe_[1]);
  }
  std::string take() {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(pipe_[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    return got;
  }
  // Standard error on `fd` instead (a terminal).
  void point_at(int fd) { dup2(fd, STDERR_FILENO); }
  void point_back() { dup2(pipe_[1], STDERR_FILENO); }

 private:
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

TEST(Reports, StraightOutUnlessHeldOrDiverted) {
  CapturedStderr err;
  {
    pexhost::Reports reports;
    pexhost::report("one");
    EXPECT_EQ(err.take(), "pexhost: one\n") << "not held: at once";
    // Standard error not a terminal, the session's output one: the session
    // shares nothing with it, so nothing is held (a killed door loses none).
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    reports.hold_while_shared(slave);
    pexhost::report("two");
    EXPECT_EQ(err.take(), "pexhost: two\n");
    EXPECT_TRUE(reports.take_diverted().empty());
    close(master);
    close(slave);
  }
  {
    // Standard error and the session's output the same terminal: held, in
    // order, until the session is over; then straight out again.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pexhost::Reports reports;
    err.point_at(slave);
    reports.hold_while_shared(slave);
    err.point_back();
    pexhost::report("held 1");
    pexhost::report("held\x1b[2J 2");
    EXPECT_EQ(err.take(), "");
    reports.print_held();
    EXPECT_EQ(err.take(), "pexhost: held 1\npexhost: held\\x1B[2J 2\n");
    pexhost::report("after");
    EXPECT_EQ(err.take(), "pexhost: after\n");
    close(master);
    close(slave);
  }
  {
    // The caller's line: never on standard error, kept for the log, even
    // past the end of holding.
    pexhost::Reports reports;
    reports.divert();
    pexhost::report("for the log");
    reports.print_held();
    EXPECT_EQ(err.take(), "");
    EXPECT_EQ(reports.take_diverted(), std::vector<std::string>{"for the log"});
    EXPECT_TRUE(reports.take_diverted().empty()) << "taken once";
  }
}

// Diverted notes go to the log as the node's own lines.
TEST(Reports, DivertedNotesGoToTheLogAsTheNodes) {
  testing_support::TempDir folder;
  {
    pexhost::Reports reports;
    reports.divert();
    pexhost::report("the lock was held");
    reports.deliver_diverted(folder.file("log"), 7);
  }
  const std::string text = testing_support::read_file(folder.file("log"));
  EXPECT_NE(text.find(" node 7 note the lock was held\n"), std::string::npos) << text;
}

TEST(Reports, TheLastMadeIsSpokenTo) {
  CapturedStderr err;
  pexhost::Reports outer;
  outer.divert();
  {
    pexhost::Reports inner;
    pexhost::report("to the inner");
    EXPECT_EQ(err.take(), "pexhost: to the inner\n");
  }
  pexhost::report("to the outer");
  EXPECT_EQ(err.take(), "");
  EXPECT_EQ(outer.take_diverted(), std::vector<std::string>{"to the outer"});
}

}  // namespace
