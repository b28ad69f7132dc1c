// Each common Linux BBS package's way of launching a door, reproduced as
// faithfully as a test can: the pty it gives (cooked and echoing), the drop
// file as it writes it (name case, line ends, comm type, handle), the
// translation it applies to the door's output on the way to the caller, and
// the README's door line for it, as written. The caller's side is read by
// libvterm, which also answers the host's charset question as the caller's
// terminal would. Each must show the counter screen, animate the prompt, end
// on Enter with status 0 and count the call once.

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connection/clock.h"
#include "process.h"
#include "vterm_screen.h"

namespace {

using testing_support::ChildProcess;
using testing_support::TempDir;

const std::string kStart("\0\0\0\0\0\0\5", 7);
const std::string kCounted("\0\0\0\0\0\0\6", 7);

enum class Relay {
  kNone,         // bytes as the door sent them
  kCp437ToUtf8,  // Synchronet for a UTF-8 caller
  kLfToCrLf,     // WWIV: every LF becomes CR LF
};

struct Launch {
  const char* name;
  const char* drop_name;  // as the package writes it
  std::string drop;       // its content
  // The README's door line after the package's placeholders are filled:
  // @HOME, @DROP (the drop file's path), @PORT (a socket door's port).
  std::vector<std::string> line;
  Relay relay;
  bool caller_utf8;  // the caller's terminal
  bool socket_door;  // the BBS listens, the door connects
  int handle = -1;   // the BBS hands the door its socket at this descriptor
};

std::string door32(const std::string& comm, const std::string& handle, const std::string& eol) {
  const char* lines[] = {comm.c_str(), handle.c_str(), "38400", "Test BBS", "1", "Jane Doe",
                         "jane",       "20",           "30",    "1",        "2"};
  std::string s;
  for (const char* l : lines) s += std::string(l) + eol;
  return s;
}

std::string door_sys(const std::string& eol) {
  std::string s;
  for (int line = 1; line <= 52; ++line) {
    s += (line == 1    ? "COM1:"
          : line == 4  ? "2"
          : line == 18 ? "1800"
          : line == 19 ? "30"
          : line == 20 ? "GR"
          : line == 21 ? "25"
                       : "0") +
         eol;
  }
  return s;
}

class BbsLaunch : public testing::TestWithParam<Launch> {};

TEST_P(BbsLaunch, TheReadmeDoorLineWorksAsThePackageRunsIt) {
  const Launch& c = GetParam();
  TempDir home, node;
  testing_support::write_file(home.file("VUVORO.DAT"), kStart);
  const std::string drop = node.file(c.drop_name);
  testing_support::write_file(drop, c.drop);
  int listener = -1;
  std::string port;
  if (c.socket_door) {
    int n = 0;
    listener = testing_support::listen_on_loopback(n);
    port = std::to_string(n);
  }
  std::vector<std::string> argv{testing_support::pexhost_bin()};
  for (std::string word : c.line) {
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"@HOME", home.path()}, {"@DROP", drop}, {"@PORT", port}}) {
      for (size_t at; (at = word.find(from)) != std::string::npos;) word.replace(at, from.size(), to);
    }
    argv.push_back(word);
  }
  // The package's pty (cooked and echoing, 80x25), or the call's socket
  // handed over at the descriptor the drop file names.
  std::unique_ptr<ChildProcess> owned = c.handle >= 0
                                            ? std::make_unique<ChildProcess>(argv, ChildProcess::OnSocket{c.handle})
                                            : std::make_unique<ChildProcess>(argv);
  ChildProcess& door = *owned;
  int call = -1;
  if (c.socket_door) {
    call = accept(listener, nullptr, nullptr);
    ASSERT_GE(call, 0);
    close(listener);
  }
  // The caller's side: what reaches it through the package, and what it
  // answers.
  testing_support::VtermScreen vt(c.caller_utf8 ? pexhost::Charset::kUtf8 : pexhost::Charset::kCp437);
  std::string raw;  // as the door sent it
  size_t fed = 0;
  auto send = [&](const std::string& keys) {
    if (call >= 0) {
      ASSERT_EQ(write(call, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    } else {
      door.send(keys);
    }
  };
  auto take = [&](int ms) {
    const int64_t until = pexhost::monotonic_ms() + ms;
    while (pexhost::monotonic_ms() < until) {
      if (call >= 0) {
        pollfd p{call, POLLIN, 0};
        if (poll(&p, 1, 10) == 1) {
          char buf[4096];
          const ssize_t n = read(call, buf, sizeof buf);
          if (n <= 0) break;
          raw.append(buf, static_cast<size_t>(n));
        }
      } else {
        door.read_for(10);
        raw = door.output();
      }
      // Through the package's translation to the caller's terminal, which
      // answers a cursor position request from where its cursor is.
      while (fed < raw.size()) {
        const size_t ask = raw.find("\x1b[6n", fed);
        const size_t upto = ask == std::string::npos ? raw.size() : ask;
        std::string part = raw.substr(fed, upto - fed);
        if (c.relay == Relay::kLfToCrLf) {
          std::string crlf;
          for (const char ch : part) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
          part = crlf;
        }
        if (c.relay == Relay::kCp437ToUtf8) part = testing_support::cp437_to_utf8(part);
        vt.feed(part);
        fed = upto;
        if (ask != std::string::npos) {
          send("\x1b[" + std::to_string(vt.cursor_row()) + ";" + std::to_string(vt.cursor_column()) + "R");
          fed += 4;
        }
      }
    }
  };
  std::vector<std::string> spinners;
  for (int i = 0; i < 300 && spinners.size() < 3; ++i) {
    take(20);
    const pexhost::Screen s = vt.screen();
    if (testing_support::row_text(s, 21, 24, 55) != "VUVORO 1.1 by the VUVORO project") continue;
    const std::string spinner = testing_support::row_text(s, 24, 40, 40);
    if (spinners.empty() || spinners.back() != spinner) spinners.push_back(spinner);
  }
  const pexhost::Screen s = vt.screen();
  EXPECT_NE(testing_support::row_text(s, 3).find("T H E   C A L L   C O U N T E R"), std::string::npos);
  EXPECT_EQ(testing_support::row_text(s, 21, 24, 55), "VUVORO 1.1 by the VUVORO project");
  EXPECT_EQ(testing_support::row_text(s, 24, 34, 38), "PRESS");
  EXPECT_GE(spinners.size(), 3u) << "the prompt does not animate";
  // The units figure: a 6 now (the lower left lit), from the stored 5.
  EXPECT_EQ(testing_support::row_text(s, 15, 69, 76), "\xDB      \xDB");
  send("\r");
  EXPECT_EQ(door.wait(5000), 0);
  if (call >= 0) close(call);
  EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), kCounted);
}

// The lines below are the README's door lines for each package, with the
// package's own placeholders filled in.
INSTANTIATE_TEST_SUITE_P(Packages, BbsLaunch,
                         testing::Values(
                             // Synchronet "Standard I/O": a forkpty pty; for a UTF-8 caller it
                             // turns the door's CP437 into UTF-8 (the door must send CP437).
                             Launch{"synchronet_stdio_utf8_caller",
                                    "DOOR32.SYS",
                                    door32("2", "0", "\r\n"),
                                    {"--stdio", "--dropfile", "@DROP", "--home", "@HOME", "VUVORO"},
                                    Relay::kCp437ToUtf8,
                                    true,
                                    false},
                             // Synchronet socket door: the call's socket, its handle in
                             // DOOR32.SYS, already free of telnet codes.
                             Launch{"synchronet_socket",
                                    "DOOR32.SYS",
                                    door32("2", "5", "\r\n"),
                                    {"--dropfile", "@DROP", "--home", "@HOME", "VUVORO"},
                                    Relay::kNone,
                                    false,
                                    false,
                                    5},
                             // Mystic: the node's pty inherited; door32.sys in lower case, comm
                             // type 2, handle 0, LF line ends; a CP437 caller (SyncTERM).
                             Launch{"mystic",
                                    "door32.sys",
                                    door32("2", "0", "\n"),
                                    {"--dropfile", "@DROP", "--node", "2", "--home", "@HOME", "VUVORO"},
                                    Relay::kNone,
                                    false,
                                    false},
                             // ENiGMA½ io: stdio, dropFileType DOOR32, encoding cp437.
                             Launch{"enigma_stdio",
                                    "DOOR32.SYS",
                                    door32("2", "0", "\r\n"),
                                    {"--stdio", "--dropfile", "@DROP", "--node", "2", "--home", "@HOME", "VUVORO"},
                                    Relay::kNone,
                                    false,
                                    false},
                             // ENiGMA½ io: socket: the BBS listens on {srvPort}, the door connects.
                             Launch{"enigma_socket",
                                    "DOOR32.SYS",
                                    door32("2", "0", "\r\n"),
                                    {"--connect", "127.0.0.1:@PORT", "--dropfile", "@DROP", "--node", "2", "--home",
                                     "@HOME", "VUVORO"},
                                    Relay::kNone,
                                    false,
                                    true},
                             // WWIV wwivd STDIO: an 80x25 pty; every LF the door sends becomes CR
                             // LF (IAC and Ctrl-C are taken out of the keys, none here).
                             Launch{"wwiv_stdio",
                                    "DOOR.SYS",
                                    door_sys("\r\n"),
                                    {"--dropfile", "@DROP", "--no-bare-lf", "--home", "@HOME", "VUVORO"},
                                    Relay::kLfToCrLf,
                                    false,
                                    false}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
