#include "report.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "door/session_log.h"

namespace pexhost {

namespace {

// The reports report() speaks to: messages come before, during and after
// the session, from code that has no session at hand.
Reports* g_current = nullptr;

// Whether a system logger takes messages: containers and small machines
// often run none, and syslog(3) then drops them without a word.
bool syslog_listening() {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, "/dev/log", sizeof addr.sun_path - 1);
  const bool listening = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return listening;
}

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

void Reports::undivert() {
  if (!diverted_) return;
  diverted_ = false;
  if (holding_) return;
  for (const std::string& m : held_) write_to_stderr(m);
  held_.clear();
}

std::vector<std::string> Reports::take_diverted() {
  if (!diverted_) return {};
  std::vector<std::string> out;
  out.swap(held_);
  return out;
}

void Reports::deliver_diverted(const std::string& log_path, long node, const std::string& home) {
  const std::vector<std::string> notes = take_diverted();
  if (notes.empty()) return;
  SessionSummary when;
  when.start = std::time(nullptr);
  when.node = node;
  std::string lines, error;
  for (const std::string& n : notes) lines += format_log_note(when, n);
  if (!log_path.empty() && append_log(log_path, lines, error)) return;
  if (syslog_listening()) {
    openlog("pexhost", LOG_PID, LOG_USER);
    for (const std::string& n : notes) syslog(LOG_NOTICE, "%s", escape_controls(n).c_str());
    closelog();
    return;
  }
  struct stat st {};
  const std::string folder = !home.empty() && stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? home : "./";
  append_log(folder + (folder.back() == '/' ? "" : "/") + kNotesFile, lines, error);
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
