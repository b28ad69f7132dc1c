#include "terminal.h"

#include <termios.h>
#include <unistd.h>

namespace pexhost {

namespace {
termios g_saved{};
int g_fd = -1;
}  // namespace

bool enter_raw_mode(int fd) {
  if (!isatty(fd)) return true;
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  g_saved = t;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // LF goes out as LF
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // Ctrl-C still stops the session; Ctrl-Z and Ctrl-\ are plain keys, so the
  // process is never suspended with the terminal left raw.
  t.c_cc[VSUSP] = _POSIX_VDISABLE;
  t.c_cc[VQUIT] = _POSIX_VDISABLE;
  // TCSANOW keeps what the caller typed ahead.
  if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
  g_fd = fd;
  return true;
}

void restore_terminal() {
  if (g_fd >= 0) tcsetattr(g_fd, TCSADRAIN, &g_saved);
}

}  // namespace pexhost
