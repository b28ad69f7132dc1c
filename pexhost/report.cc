#include "report.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <ctime>

#include "door/session_log.h"

namespace pexhost {

namespace {

// The reports report() speaks to: messages come before, during and after
// the session, from code that has no session at hand.
Reports* g_current = nullptr;

void write_to_stderr(const std::string& message) {
  const std::string line = "pexhost: " + escape_controls(message) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

Reports::Reports() : before_(g_current) { g_current = this; }

Reports::~Reports() {
  if (g_current == this) g_current = before_;
}

void Reports::say(const std::string& message) {
  if (holding_ || diverted_) {
    held_.push_back(message);
    return;
  }
  write_to_stderr(message);
}

void Reports::hold_while_shared(int out_fd) {
  // Messages would tear the caller's screen, or be cleared off it at once,
  // when they share its terminal.
  holding_ = isatty(STDERR_FILENO) && isatty(out_fd);
}

void Reports::print_held() {
  holding_ = false;
  if (diverted_) return;
  for (const std::string& m : held_) say(m);
  held_.clear();
}

void Reports::divert() { diverted_ = true; }

std::vector<std::string> Reports::take_diverted() {
  if (!diverted_) return {};
  std::vector<std::string> out;
  out.swap(held_);
  return out;
}

void Reports::deliver_diverted(const std::string& log_path, long node) {
  const std::vector<std::string> notes = take_diverted();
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

void report(const std::string& message) {
  if (g_current) {
    g_current->say(message);
  } else {
    write_to_stderr(message);
  }
}

bool same_file(int a, int b) {
  struct stat sa {
  }, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace pexhost
