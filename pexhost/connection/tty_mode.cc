#include "connection/tty_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace pexhost {

namespace {

// The mode each terminal had, to put back: the input's, and the output's
// when that is another terminal.
struct Saved {
  int fd = -1;
  termios mode{};
};
Saved g_saved[2];
// The output's file status flags before it was made non-blocking, where it
// had to be the shared description.
int g_out_fd = -1;
int g_out_flags = 0;

bool save(int slot, int fd) {
  if (tcgetattr(fd, &g_saved[slot].mode) != 0) return false;
  g_saved[slot].fd = fd;
  return true;
}

}  // namespace

bool enter_raw_mode(int in_fd, int out_fd) {
  if (isatty(in_fd)) {
    if (!save(0, in_fd)) return false;
    termios t = g_saved[0].mode;
    // Every setting that would turn a key into something else goes: a
    // board may hand over a pty with odd control characters (WWIV's has
    // intr = ^D), so no key may become a signal, an end of file, a flow
    // stop or a changed byte. SIGHUP and SIGTERM from the board still count.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON |
                                        IXANY | IXOFF | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // LF goes out as LF
    t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ECHO | ECHONL | ICANON | IEXTEN | XCASE);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // TCSANOW keeps what the caller typed ahead.
    if (tcsetattr(in_fd, TCSANOW, &t) != 0) return false;
  }
  // Keys from a pipe, screen on a terminal: the output still must not turn
  // each LF into CR LF.
  if (isatty(out_fd) &&
      !(isatty(in_fd) && ttyname(in_fd) && ttyname(out_fd) && std::string(ttyname(in_fd)) == ttyname(out_fd))) {
    if (!save(1, out_fd)) return false;
    termios t = g_saved[1].mode;
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (tcsetattr(out_fd, TCSANOW, &t) != 0) return false;
  }
  return true;
}

int open_own_output(int out_fd) {
  struct stat st {};
  if (fstat(out_fd, &st) != 0 || S_ISSOCK(st.st_mode) || S_ISREG(st.st_mode)) return out_fd;
  // A terminal, pipe or FIFO: a description of our own, so the flag never
  // reaches the board's or the shell's, even after a kill -9.
  const std::string self = "/proc/self/fd/" + std::to_string(out_fd);
  const int fd = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) return fd;
  // Without /proc: the shared description, its flags put back at the end.
  const int flags = fcntl(out_fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK)) return out_fd;
  g_out_fd = out_fd;
  g_out_flags = flags;
  fcntl(out_fd, F_SETFL, flags | O_NONBLOCK);
  return out_fd;
}

void restore_terminal() {
  // The flags first: the terminal's mode is put back without waiting for a
  // line that may take nothing (TCSANOW), and a shell sharing the terminal
  // must not find it non-blocking.
  if (g_out_fd >= 0) fcntl(g_out_fd, F_SETFL, g_out_flags);
  for (Saved& s : g_saved) {
    if (s.fd >= 0) tcsetattr(s.fd, TCSANOW, &s.mode);
  }
}

}  // namespace pexhost
