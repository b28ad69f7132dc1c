#include "report.h"

#include <unistd.h>

#include <vector>

#include "door/session_log.h"

namespace pexhost {

namespace {

// Messages come before, during and after the session: kept here, not in it.
std::vector<std::string> g_held;
bool g_holding = false;

}  // namespace

void report(const std::string& message) {
  if (g_holding) {
    g_held.push_back(message);
    return;
  }
  const std::string line = "pexhost: " + escape_controls(message) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void hold_reports_if_shared(int out_fd) {
  // Messages would tear the caller's screen, or be cleared off it at once,
  // when they share its terminal.
  g_holding = isatty(STDERR_FILENO) && isatty(out_fd);
}

void print_held_reports() {
  g_holding = false;
  for (const std::string& m : g_held) report(m);
  g_held.clear();
}

}  // namespace pexhost
