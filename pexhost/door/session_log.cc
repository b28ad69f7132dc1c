/*
 * Formats a session's summary or a note for the sysop as one line of text, both opening with the
 * same time and node, and appends finished text to the log file.
 */
#include "door/session_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/regular_file.h"

namespace pexhost {

namespace {

std::string when_and_node(const SessionSummary& s) {
  char when[32] = "?";
  std::tm tm{};
  // When the time cannot be converted, `when` keeps its "?", so the line is still written.
  if (localtime_r(&s.start, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(when) + " node " + std::to_string(s.node);
}

}  // namespace

std::string format_log_line(const SessionSummary& s) {
  return when_and_node(s) + (s.local ? " local" : " caller") + " count " + s.count + " end " + escape_controls(s.end) +
         " after " + std::to_string(s.seconds) + "s" + (s.terminal.empty() ? "" : " terminal " + s.terminal) + "\n";
}

std::string format_log_note(const SessionSummary& s, const std::string& text) {
  return when_and_node(s) + " note " + escape_controls(text) + "\n";
}

bool append_log(const std::string& path, const std::string& line, std::string& error) {
  // Like the counter file: a regular file, never through a link in its own
  // name, never blocking (a FIFO).
  const int fd = files::open_regular_file(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) {
    error = "cannot write the log " + path + ": " + files::file_error_text(errno);
    return false;
  }
  const ssize_t n = ::write(fd, line.data(), line.size());
  // A short write sets no errno, so it is reported as a full disk; an error from close counts only
  // when the write itself went well, so the first cause is kept.
  int err = n < 0 ? errno : n != static_cast<ssize_t>(line.size()) ? ENOSPC : 0;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) error = "cannot write the log " + path + ": " + std::strerror(err);
  return err == 0;
}

}  // namespace pexhost
