#include "connection/signals.h"

#include <signal.h>
#include <unistd.h>

#include <initializer_list>

#include "connection/session_end.h"

namespace pexhost {

namespace {

volatile sig_atomic_t g_signal = 0;
void (*g_restore)() = nullptr;

void on_signal(int sig) {
  if (g_signal != 0) {
    // The first one was not acted on in time: leave now.
    if (g_restore) g_restore();
    _exit(sig == SIGHUP ? kExitHangup : kExitTerminated);
  }
  g_signal = sig;
}

}  // namespace

void install_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: waits return with EINTR
  // SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM would kill the host with the
  // terminal left raw: they end the session as SIGTERM does.
  for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit fails as a write, and is reported.
  signal(SIGXFSZ, SIG_IGN);
}

void check_signals() {
  const int sig = g_signal;
  if (sig == 0) return;
  throw SessionEnd{sig == SIGHUP ? EndReason::kHangup : EndReason::kTerminated};
}

void set_emergency_restore(void (*restore)()) { g_restore = restore; }

}  // namespace pexhost
