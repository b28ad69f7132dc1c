#include "report.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <ctime>

#include <vector>

#include "door/session_log.h"

namespace pexhost {

namespace {

// Messages come before, during and after the session: kept here, not in it.
std::vector<std::string> g_held;
bool g_holding = false;
bool g_diverted = false;

}  // namespace

void report(const std::string& message) {
  if (g_holding || g_diverted) {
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
  if (g_diverted) return;
  for (const std::string& m : g_held) report(m);
  g_held.clear();
}

void divert_reports() { g_diverted = true; }

bool same_file(int a, int b) {
  struct stat sa {
  }, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::vector<std::string> take_diverted_reports() {
  if (!g_diverted) return {};
  std::vector<std::string> out;
  out.swap(g_held);
  return out;
}

void deliver_diverted_reports(const std::string& log_path, long node) {
  const std::vector<std::string> notes = take_diverted_reports();
  if (notes.empty()) return;
  SessionSummary when;
  when.start = std::time(nullptr);
  when.node = node;
  std::string lines, error;
  for (const std::string& n : notes) lines += format_log_note(when, n);
  if (!log_path.empty() && append_log(log_path, lines, error)) return;
  openlog("pexhost", LOG_PID, LOG_USER);
  for (const std::string& n : notes) syslog(LOG_NOTICE, "%s", escape_controls(n).c_str());
  closelog();
}

}  // namespace pexhost
