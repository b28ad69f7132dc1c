#include "door/session_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pexhost {

std::string format_log_line(const SessionSummary& s) {
  char when[32] = "?";
  std::tm tm{};
  if (localtime_r(&s.start, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(when) + " node " + std::to_string(s.node) + " count " + s.count + " end " + s.end + " after " +
         std::to_string(s.seconds) + "s\n";
}

bool append_log(const std::string& path, const std::string& line, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot write the log " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (!ok) error = "cannot write the log " + path + ": " + std::strerror(errno);
  ::close(fd);
  return ok;
}

}  // namespace pexhost
