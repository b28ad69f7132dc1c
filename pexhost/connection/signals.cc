#include "connection/signals.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>

#include "connection/session_end.h"

namespace pexhost {

namespace {

// A session acts on a signal within milliseconds; one not acted on for this
// long means the host is stuck, and a further signal ends it at once.
constexpr long kStuckMs = 2000;

volatile sig_atomic_t g_signal = 0;
timespec g_first_at{};
void (*g_restore)() = nullptr;

long ms_since(const timespec& t) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - t.tv_sec) * 1000 + (now.tv_nsec - t.tv_nsec) / 1000000;
}

void on_signal(int sig) {
  if (g_signal != 0) {
    // A second signal soon after the first (SIGHUP, then the board's
    // SIGTERM) changes nothing: the first is being acted on, log line and
    // all. Only a host stuck for seconds leaves at once.
    if (ms_since(g_first_at) < kStuckMs) return;
    if (g_restore) g_restore();
    _exit(g_signal == SIGHUP ? kExitHangup : kExitTerminated);
  }
  clock_gettime(CLOCK_MONOTONIC, &g_first_at);
  g_signal = sig;
}

}  // namespace

void install_signal_handlers() {
  // SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM would kill the host with the
  // terminal left raw: they end the session as SIGTERM does.
  constexpr int kEnding[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  // Each waits for the handler of another to finish: two sent together
  // (SIGHUP and the board's SIGTERM) are taken in the order they came,
  // not the later one first inside the earlier one's handler.
  sigemptyset(&sa.sa_mask);
  for (int sig : kEnding) sigaddset(&sa.sa_mask, sig);
  sa.sa_flags = 0;  // no SA_RESTART: waits return with EINTR
  for (int sig : kEnding) sigaction(sig, &sa, nullptr);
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
