#include "files/lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace files {

namespace {

constexpr int kPollMs = 20;
constexpr time_t kStaleSeconds = 600;
constexpr time_t kUnreadableStaleSeconds = 5;

std::string holder_text() {
  char host[HOST_NAME_MAX + 1] = "?";
  gethostname(host, sizeof host - 1);
  return std::to_string(getpid()) + " " + host + "\n";
}

std::string read_small(int fd) {
  char buf[256];
  std::string text;
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0 && text.size() < 1024;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// Whether the lock file at `name` was left by a holder that is gone; its
// inode in `ino`. False for anything that is not a regular file.
bool is_stale(const std::string& name, ino_t& ino) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const std::string text = regular ? read_small(fd) : "";
  ::close(fd);
  if (!regular) return false;
  ino = st.st_ino;
  const time_t age = std::time(nullptr) - st.st_mtime;
  long pid = 0;
  char host[HOST_NAME_MAX + 1] = "";
  if (std::sscanf(text.c_str(), "%ld %64s", &pid, host) != 2 || pid <= 0 || pid > INT_MAX) {
    return age > kUnreadableStaleSeconds;
  }
  const std::string mine = holder_text();
  const std::string my_host = mine.substr(mine.find(' ') + 1, mine.size() - mine.find(' ') - 2);
  if (my_host == host && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  return age > kStaleSeconds;
}

// Removes the stale lock file `name` (inode `ino`), unless another node
// has replaced it meanwhile: then theirs is put back.
void take_over(const std::string& name, ino_t ino) {
  const std::string aside = name + "." + std::to_string(getpid()) + ".stale";
  if (::rename(name.c_str(), aside.c_str()) != 0) return;
  struct stat st {};
  if (lstat(aside.c_str(), &st) == 0 && st.st_ino != ino) (void)!::link(aside.c_str(), name.c_str());
  ::unlink(aside.c_str());
}

LockTry try_lock_file_only(const std::string& path, FileLock& held) {
  const std::string name = path + ".lock";
  for (int round = 0; round < 2; ++round) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const std::string me = holder_text();
      const bool written = ::write(fd, me.data(), me.size()) == static_cast<ssize_t>(me.size());
      const int saved = errno;
      if (::close(fd) != 0 || !written) {
        ::unlink(name.c_str());
        errno = written ? EIO : saved;
        return LockTry::kFailed;
      }
      held.lock_file = name;
      return LockTry::kTaken;
    }
    if (errno != EEXIST) return LockTry::kFailed;
    ino_t ino = 0;
    if (!is_stale(name, ino)) break;
    take_over(name, ino);
  }
  return LockTry::kBusy;
}

void sleep_ms(int ms) {
  timespec ts{0, ms * 1000000L};
  nanosleep(&ts, nullptr);
}

}  // namespace

LockTry try_lock_file(int fd, const std::string& path, FileLock& held, std::string* note) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file, however long
  if (fcntl(fd, F_SETLK, &lock) == 0) return LockTry::kTaken;
  const int err = errno;
  if (err == EINTR || err == EAGAIN || err == EACCES) return LockTry::kBusy;
  if (err != ENOLCK && err != EOPNOTSUPP && err != EINVAL) return LockTry::kFailed;
  if (note) {
    *note = "file locks do not work where " + path + " is (" + std::strerror(err) + "); using the lock file " + path +
            ".lock instead";
  }
  return try_lock_file_only(path, held);
}

bool lock_file(int fd, const std::string& path, FileLock& held, std::string* note,
               const std::function<bool(int waited_ms)>& keep_waiting) {
  for (int waited_ms = 0;; waited_ms += kPollMs) {
    const LockTry r = try_lock_file(fd, path, held, note);
    if (r == LockTry::kTaken) return true;
    if (r == LockTry::kFailed) return false;
    if (!keep_waiting(waited_ms)) {
      errno = EINTR;
      return false;
    }
    sleep_ms(kPollMs);
  }
}

void release_lock_file(FileLock& held) {
  if (held.lock_file.empty()) return;
  // Only ours: one taken over from us as stale belongs to its new holder.
  const int fd = ::open(held.lock_file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    const bool ours = read_small(fd) == holder_text();
    ::close(fd);
    if (ours) ::unlink(held.lock_file.c_str());
  }
  held.lock_file.clear();
}

}  // namespace files
