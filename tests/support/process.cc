/*
 * Starts programs for the tests behind pipes, a pseudo-terminal or a socket, and collects their
 * output and exit status. Each fork sets up its descriptors and ends in exec_child(). A
 * ChildProcess keeps the parent's end in master_ and gathers what it reads in out_, which its
 * waiting methods search or extend; wait() reaps the child and clears pid_, so the destructor
 * kills only a child not yet reaped. Around these stand helpers for files, temporary directories,
 * a loopback listener and the board's side of a terminal.
 */
#include "process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "connection/clock.h"

extern char** environ;

namespace testing_support {

namespace {

// Follows the shell's convention: a child killed by SIGKILL (9) gives 137, which a plain exit code
// of 137 would give as well.
int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

// Runs in a forked child and does not come back. If the program cannot be started the child leaves
// with 127, as a shell does, and _exit keeps it from running the test program's exit handlers.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<std::string> envs = child_env(env);
  // These arrays only point into argv and envs, so the strings must stay unchanged until execvpe.
  std::vector<char*> a, e;
  for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (std::string& s : envs) e.push_back(s.data());
  e.push_back(nullptr);
  execvpe(a[0], a.data(), e.data());
  _exit(127);
}

std::string pexhost_bin() { return std::string(BIN_DIR) + "/pexhost"; }
std::string trovset_bin() { return std::string(BIN_DIR) + "/trovset"; }

// Starts from the test program's own environment. A change of the form NAME=value replaces that
// variable, and a bare NAME removes it.
std::vector<std::string> child_env(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** p = environ; *p; ++p) env.push_back(*p);
  for (const std::string& c : changes) {
    const std::string name = c.substr(0, c.find('='));
    // The equals sign is part of the comparison, so a change to HOME leaves a variable such as
    // HOMEPAGE alone.
    std::erase_if(env, [&](const std::string& s) { return s.compare(0, name.size() + 1, name + "=") == 0; });
    if (c.find('=') != std::string::npos) env.push_back(c);
  }
  return env;
}

std::vector<int> run_together(int copies, const std::vector<std::string>& argv, const std::string& input,
                              const std::vector<std::string>& env) {
  // Nobody writes to this pipe. Each child blocks reading it until every copy of the write end is
  // closed, which lets all the copies start at nearly the same moment.
  int gate[2];
  if (pipe(gate)) throw std::runtime_error("pipe");
  std::vector<pid_t> children;
  for (int n = 0; n < copies; ++n) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      // A child that kept its own write end open would never see the gate close.
      close(gate[1]);
      char c;
      (void)!read(gate[0], &c, 1);  // returns when the gate closes
      dup2(open(input.c_str(), O_RDONLY), 0);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      exec_child(argv, env);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  // Closing the last write end releases all the waiting children.
  close(gate[1]);
  std::vector<int> statuses;
  // Statuses come back in the order the children were started, whichever ended first.
  for (pid_t pid : children) {
    int raw = 0;
    waitpid(pid, &raw, 0);
    statuses.push_back(decode_status(raw));
  }
  return statuses;
}

Result run_piped(const std::vector<std::string>& argv, const std::string& input, const std::vector<std::string>& env,
                 int timeout_ms, const std::string& after) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
  // Input that fits the pipe is waiting before the child starts, so what a
  // test sees does not hang on how the two processes are scheduled.
  size_t sent = 0;
  // No child is reading yet, so a write larger than the pipe would block for good. Larger input,
  // or input that waits for a text, is written in the loop below.
  if (after.empty() && input.size() <= 65536 && fcntl(in[1], F_GETPIPE_SZ) >= static_cast<int>(input.size())) {
    while (sent < input.size()) {
      const ssize_t k = write(in[1], input.data() + sent, input.size() - sent);
      if (k <= 0) break;
      sent += static_cast<size_t>(k);
    }
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must drop its copy of in[1] above all, or it would never see the end of its own
    // input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    exec_child(argv, env);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // This holds for the whole test program from here on: writing to a child that has closed its
  // input then fails with EPIPE instead of ending the tests.
  signal(SIGPIPE, SIG_IGN);
  // A blocking write could leave the parent stuck on a full input pipe while the child is stuck on
  // a full output pipe that nobody reads.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  if (sent == input.size() && after.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  Result r;
  const int64_t deadline = pexhost::monotonic_ms() + timeout_ms;
  bool out_open = true, err_open = true;
  int64_t seen_ms = 0;  // when `after` came
  // The loop ends when both outputs are closed, not when the child exits, so output still in the
  // pipes is not lost.
  while ((out_open || err_open) && pexhost::monotonic_ms() < deadline) {
    pollfd p[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    if (!seen_ms && !after.empty() && r.out.find(after) != std::string::npos) seen_ms = pexhost::monotonic_ms();
    const bool may_write = after.empty() || (seen_ms && pexhost::monotonic_ms() - seen_ms >= kReadingMs);
    // The input end is the last entry, so a count of 2 leaves it out. While writing is not yet
    // allowed, a pipe with room would otherwise wake poll at once on every turn.
    const int n = in[1] >= 0 && may_write ? 3 : 2;
    // poll skips negative descriptors; a closed output would otherwise report its hang-up on every
    // turn.
    if (!out_open) p[0].fd = -1;
    if (!err_open) p[1].fd = -1;
    poll(p, static_cast<nfds_t>(n), seen_ms && !may_write ? 10 : 100);
    char buf[65536];
    if (p[0].revents) {
      const ssize_t k = read(out[0], buf, sizeof buf);
      if (k > 0)
        r.out.append(buf, static_cast<size_t>(k));
      else
        out_open = false;
    }
    if (p[1].revents) {
      const ssize_t k = read(err[0], buf, sizeof buf);
      if (k > 0)
        r.err.append(buf, static_cast<size_t>(k));
      else
        err_open = false;
    }
    if (n == 3 && p[2].revents) {
      const ssize_t k = write(in[1], input.data() + sent, input.size() - sent);
      if (k > 0) sent += static_cast<size_t>(k);
      // A full pipe is tried again later. After any other error the rest counts as sent, so the
      // input is closed and only reading goes on.
      if (k < 0 && errno != EAGAIN) sent = input.size();
      if (sent == input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  int raw = 0;
  // An output still open here means the time ran out. The child is killed first so that waitpid
  // cannot block, and the status is -1 whatever it would have been.
  if (out_open || err_open) kill(pid, SIGKILL);
  waitpid(pid, &raw, 0);
  r.status = (out_open || err_open) ? -1 : decode_status(raw);
  return r;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool echo,
                           const std::string& typed_ahead, int rows, void (*mode)(termios&)) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = 80;
  if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
  // Without echo the output holds only what the child writes, not the keys sent to it.
  if (!echo) {
    termios t{};
    tcgetattr(slave_, &t);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(slave_, TCSANOW, &t);
  }
  // Keys typed ahead are taken in (and echoed or not) by the settings they
  // met, before a board's own mode. The terminal takes them in a moment
  // after the write: wait until a line of them is there (a second at most).
  send(typed_ahead);
  for (int i = 0, n = 0; !typed_ahead.empty() && i < 100; ++i) {
    if (ioctl(slave_, FIONREAD, &n) == 0 && n > 0) break;
    poll(nullptr, 0, 10);
  }
  if (mode) {
    termios t{};
    tcgetattr(slave_, &t);
    mode(t);
    tcsetattr(slave_, TCSANOW, &t);
  }
  // Read after the board's mode is applied, so this is the state the child starts with.
  tcgetattr(slave_, &initial_mode_);
  pid_ = fork();
  if (pid_ == 0) {
    close(master_);
    // Only a session leader without a controlling terminal can take one, so this must come before
    // TIOCSCTTY.
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(slave_, 1);
    dup2(slave_, 2);
    // If the slave already had one of the numbers 0 to 2, closing it would take away a standard
    // stream.
    if (slave_ > 2) close(slave_);
    exec_child(argv, env);
  }
  // The child has its own copy; with ours closed the master reads EIO once
  // the child is gone.
  close(slave_);
  slave_ = -1;
  if (pid_ < 0) throw std::runtime_error("fork");
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, OnSocket socket) {
  // The first entry is the parent's end and the second the child's. A negative given asks for a
  // new pair; otherwise the caller's two descriptors are used, and this object closes both.
  int sv[2] = {socket.parent_end, socket.given};
  if (socket.given < 0 && socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) throw std::runtime_error("socketpair");
  pid_ = fork();
  if (pid_ == 0) {
    close(sv[0]);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    // When the end already has the wanted number, dup2 would change nothing and the close would
    // lose the connection.
    if (sv[1] != socket.child_fd) {
      dup2(sv[1], socket.child_fd);
      close(sv[1]);
    }
    exec_child(argv, {});
  }
  close(sv[1]);
  master_ = sv[0];
  if (pid_ < 0) throw std::runtime_error("fork");
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void ChildProcess::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // To a socket without SIGPIPE: a child that has gone fails the test, not
    // the test program.
    ssize_t k = ::send(master_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    // A pseudo-terminal is not a socket, so send fails there with ENOTSOCK and a plain write takes
    // over.
    if (k < 0 && errno == ENOTSOCK) k = write(master_, bytes.data() + done, bytes.size() - done);
    if (k <= 0) break;
    done += static_cast<size_t>(k);
  }
}

void ChildProcess::hang_up() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

// 1: data read, 0: nothing within the time, -1: the terminal is closed.
int ChildProcess::read_some(int timeout_ms) {
  if (master_ < 0) return -1;
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return 0;
  char buf[65536];
  const ssize_t k = read(master_, buf, sizeof buf);
  if (k <= 0) return -1;  // EIO: the child has closed the terminal
  out_.append(buf, static_cast<size_t>(k));
  return 1;
}

bool ChildProcess::read_until(const std::string& needle, int timeout_ms) {
  const int64_t deadline = pexhost::monotonic_ms() + timeout_ms;
  // All output since the start is searched, so a text split between two reads is found, and one
  // that came before this call succeeds at once.
  while (out_.find(needle) == std::string::npos) {
    const int64_t left = deadline - pexhost::monotonic_ms();
    if (left <= 0 || read_some(static_cast<int>(left)) < 0) return out_.find(needle) != std::string::npos;
  }
  return true;
}

void ChildProcess::read_for(int ms) {
  const int64_t deadline = pexhost::monotonic_ms() + ms;
  for (int64_t left; (left = deadline - pexhost::monotonic_ms()) > 0;) {
    if (read_some(static_cast<int>(left)) < 0) break;
  }
}

void ChildProcess::read_slowly(int bytes_per_second, int ms) {
  const size_t step = static_cast<size_t>(std::max(1, bytes_per_second / 10));
  const int64_t deadline = pexhost::monotonic_ms() + ms;
  // Turns are 100 ms apart, counted from the start: at 2400 bytes a second each reads at most 240.
  // A turn that finds nothing waiting is not made up later.
  for (int64_t next = pexhost::monotonic_ms(); next < deadline; next += 100) {
    for (int64_t left; (left = next - pexhost::monotonic_ms()) > 0;) poll(nullptr, 0, static_cast<int>(left));
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) continue;
    char buf[4096];
    const ssize_t k = read(master_, buf, std::min(step, sizeof buf));
    if (k <= 0) break;  // the child has closed its end
    out_.append(buf, static_cast<size_t>(k));
  }
}

size_t ChildProcess::read_waiting() {
  const size_t before = out_.size();
  while (read_some(0) > 0) {
  }
  return out_.size() - before;
}

int ChildProcess::wait(int timeout_ms) {
  const int64_t deadline = pexhost::monotonic_ms() + timeout_ms;
  int raw = 0;
  bool closed = false;
  while (pexhost::monotonic_ms() < deadline) {
    // Reading goes on during the wait because a child blocked on a full terminal would never exit.
    if (!closed && read_some(20) < 0) closed = true;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      // Cleared once the child is reaped, since the system may give the number to another process
      // that the destructor must not kill.
      pid_ = -1;
      // What the child wrote just before it ended may still be waiting in the terminal.
      while (!closed && read_some(20) > 0) {
      }
      return decode_status(raw);
    }
    // A closed terminal makes read_some return at once, so this pause keeps the loop from
    // spinning.
    if (closed) usleep(5000);
  }
  // Out of time: the child is left running, and pid_ still names it for the destructor.
  return -1;
}

TempDir::TempDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/vuvoro-test-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs the string's own buffer.
  if (!mkdtemp(base.data())) throw std::runtime_error("mkdtemp");
  path_ = base;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken rights away from the directory, which would stop its contents from being
  // removed. Errors go into ec because a destructor should not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

std::string door32_sys(int comm, int handle, int baud) {
  return std::to_string(comm) + "\r\n" + std::to_string(handle) + "\r\n" + std::to_string(baud) +
         "\r\nTest BBS\r\n1\r\nJane Doe\r\njane\r\n20\r\n30\r\n1\r\n1\r\n";
}

// A file that cannot be opened reads as an empty string; file_exists() tells the two cases apart.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& fills) {
  for (const auto& [from, to] : fills) {
    // The search goes on behind the inserted text, so replacing a with aa ends. Pairs are applied
    // in order, so a later one also changes what an earlier one put in, and the text to find must
    // not be empty.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
      text.replace(at, from.size(), to);
  }
  return text;
}

std::string tree_state(const std::string& root) {
  // nftw takes a plain function pointer with no argument of the caller's, so the callback reaches
  // the result through this static. Two threads must not run this at once.
  static std::string* out;
  std::string state;
  out = &state;
  nftw(
      root.c_str(),
      [](const char* path, const struct stat* st, int, FTW*) {
        *out += std::string(path) + " " + std::to_string(st->st_mode) + " " + std::to_string(st->st_uid) + ":" +
                std::to_string(st->st_gid) + " " + std::to_string(S_ISDIR(st->st_mode) ? 0 : st->st_size) + "\n";
        // Zero lets the walk go on. Directories are listed with size 0, since their own size
        // depends on the file system, and FTW_PHYS lists links themselves instead of following
        // them.
        return 0;
      },
      16, FTW_PHYS);
  return state;
}

int listen_on_loopback(int& port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so the system picks a free one, and getsockname reads it back
  // into addr. The caller owns the listener.
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(addr.sin_port);
  return listener;
}

// O_NOCTTY keeps the test program from taking this as its controlling terminal, and O_NONBLOCK
// lets a read return at once when nothing is waiting.
int open_board_end(int master) { return open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK); }

std::string left_for_the_board(int board) {
  termios raw{};
  tcgetattr(board, &raw);
  // In line mode a read gives only finished lines; raw mode also shows keys left without an Enter.
  cfmakeraw(&raw);
  tcsetattr(board, TCSANOW, &raw);
  char left[256];
  const ssize_t n = read(board, left, sizeof left);
  close(board);
  std::string got(left, static_cast<size_t>(n > 0 ? n : 0));
  // ESC is shown as ^ so that a failed comparison prints readably.
  for (char& ch : got) ch = ch == '\x1b' ? '^' : ch;
  return got;
}

}  // namespace testing_support
