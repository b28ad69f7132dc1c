// Keeping pace with the caller's line: a slow line gets the latest screen,
// not a queue of old frames; a line that takes nothing never holds the
// session past its limits or a signal.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connection/clock.h"
#include "connection/terminal_talk.h"
#include "process.h"
#include "vterm_screen.h"

namespace {

using testing_support::ChildProcess;
using testing_support::TempDir;

constexpr int kSocketFd = 5;

// A connected loopback TCP pair whose client end has a small receive buffer:
// the accepted end for the door, the client end for the test.
std::pair<int, int> tcp_pair(int receive_buffer) {
  int port = 0;
  const int listener = testing_support::listen_on_loopback(port);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  setsockopt(client, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  if (connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
  const int server = accept(listener, nullptr, nullptr);
  close(listener);
  return {server, client};
}

// A caller who never reads, on a pty or a TCP connection with a 4 KiB
// receive buffer, while the prompt runs with pauses off (output as fast as
// the host makes it): the session still ends at the idle limit, and within
// a second of SIGTERM.
TEST(LinePace, ACallerWhoNeverReadsDoesNotHoldTheSession) {
  for (bool tcp : {false, true}) {
    for (bool sigterm : {false, true}) {
      TempDir home;
      std::vector<std::string> argv{testing_support::pexhost_bin(),
                                    "--home",
                                    home.path(),
                                    "--pause-unit-ms",
                                    "0",
                                    "--idle",
                                    "2",
                                    "--log",
                                    home.file("log")};
      std::unique_ptr<ChildProcess> p;
      if (tcp) {
        testing_support::write_file(home.file("DOOR32.SYS"), testing_support::door32_sys(2, kSocketFd, 38400));
        argv.insert(argv.end(), {"--dropfile", home.file("DOOR32.SYS"), "VUVORO"});
        const auto [server, client] = tcp_pair(4096);
        p = std::make_unique<ChildProcess>(argv, ChildProcess::OnSocket{kSocketFd, server, client});
      } else {
        argv.push_back("VUVORO");
        p = std::make_unique<ChildProcess>(argv);
      }
      const char* what = tcp ? (sigterm ? "tcp, SIGTERM" : "tcp, idle") : (sigterm ? "pty, SIGTERM" : "pty, idle");
      const int64_t start = pexhost::monotonic_ms();
      // Nothing is read: the line fills and stays full.
      if (sigterm) {
        poll(nullptr, 0, 1000);
        kill(p->pid(), SIGTERM);
      }
      int status = -1;
      for (int i = 0; i < 100 && waitpid(p->pid(), &status, WNOHANG) == 0; ++i) poll(nullptr, 0, 50);
      const int64_t took = pexhost::monotonic_ms() - start;
      ASSERT_TRUE(WIFEXITED(status)) << what << ": still running after " << took << " ms";
      EXPECT_EQ(WEXITSTATUS(status), sigterm ? 6 : 4) << what;
      EXPECT_LT(took, sigterm ? 2000 : 3500) << what;
      EXPECT_NE(testing_support::read_file(home.file("log")).find(sigterm ? " end terminated " : " end idle "),
                std::string::npos)
          << what;
    }
  }
}

// A slow caller whose line rate the drop file gives, and whose terminal
// answers nothing: the prompt runs for 20 s (after the first screen's wait
// for the answers) while the caller reads only what the line carries; at
// the end little is still queued, and Enter is answered within a second.
struct SlowLine {
  const char* name;
  bool socket;
  int baud;
  const char* pause_unit;
};

class SlowCaller : public testing::TestWithParam<SlowLine> {};

TEST_P(SlowCaller, KeepsUpAndAnswersEnterAtOnce) {
  const SlowLine& c = GetParam();
  TempDir home;
  testing_support::write_file(home.file("DOOR32.SYS"),
                              testing_support::door32_sys(2, c.socket ? kSocketFd : 0, c.baud));
  const std::vector<std::string> argv{testing_support::pexhost_bin(),
                                      "--dropfile",
                                      home.file("DOOR32.SYS"),
                                      "--home",
                                      home.path(),
                                      "--pause-unit-ms",
                                      c.pause_unit,
                                      "VUVORO"};
  std::unique_ptr<ChildProcess> p = c.socket ? std::make_unique<ChildProcess>(argv, ChildProcess::OnSocket{kSocketFd})
                                             : std::make_unique<ChildProcess>(argv);
  const int bytes_per_second = c.baud / 10;
  p->read_slowly(bytes_per_second, 20000 + pexhost::kProbeFarWaitMs);
  const size_t queued = p->read_waiting();
  EXPECT_LT(queued, 400u) << "bytes queued for the caller after 20 s";
  const int64_t enter = pexhost::monotonic_ms();
  p->send("\r");
  int status = -1;
  while (waitpid(p->pid(), &status, WNOHANG) == 0 && pexhost::monotonic_ms() - enter < 5000) {
    p->read_slowly(bytes_per_second, 100);
  }
  EXPECT_LT(pexhost::monotonic_ms() - enter, 1000) << "Enter answered late";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // What the caller saw in the end is the whole screen, prompt included.
  testing_support::VtermScreen vt(pexhost::Charset::kCp437);
  vt.feed(p->output());
  EXPECT_EQ(testing_support::row_text(vt.screen(), 21, 24, 55), "VUVORO 1.1 by the VUVORO project");
  EXPECT_EQ(testing_support::row_text(vt.screen(), 24, 34, 38), "PRESS");
}

INSTANTIATE_TEST_SUITE_P(Lines, SlowCaller,
                         testing::Values(SlowLine{"pty_600_baud", false, 600, "10"},
                                         SlowLine{"pty_2400_baud_pauses_off", false, 2400, "0"},
                                         SlowLine{"socket_600_baud", true, 600, "10"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
