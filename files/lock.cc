#include "files/lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "files/regular_file.h"

namespace files {

void (*lock_step_hook)(const char* step) = nullptr;

namespace {

int set_whole_file_lock(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file, however long
  return fcntl(fd, F_SETLK, &lock);
}

}  // namespace

int (*system_lock_call)(int fd) = set_whole_file_lock;

namespace {

constexpr int kPollMs = 20;
constexpr time_t kStaleSeconds = 600;
// Breakers of breakers: each level needs a node killed within microseconds
// at the one below, so a few are plenty.
constexpr int kMaxBreakDepth = 3;

void step(const char* name) {
  if (lock_step_hook) lock_step_hook(name);
}

std::string host_name() {
  char host[HOST_NAME_MAX + 1] = "?";
  gethostname(host, sizeof host - 1);
  return host;
}

// "PID HOST NONCE\n": the nonce tells this holder from any other with the
// same pid, a pid used again or on another host.
std::string new_token() {
  unsigned long long nonce = 0;
  if (getrandom(&nonce, sizeof nonce, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof nonce)) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    nonce = static_cast<unsigned long long>(ts.tv_nsec) ^ (static_cast<unsigned long long>(ts.tv_sec) << 20) ^
            static_cast<unsigned long long>(getpid());
  }
  char text[32];
  std::snprintf(text, sizeof text, "%016llx", nonce);
  return std::to_string(getpid()) + " " + host_name() + " " + text + "\n";
}

std::string read_small(int fd) {
  char buf[256];
  std::string text;
  for (ssize_t n; text.size() < 1024 && (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the name is still the open file `pin`.
bool name_is(const std::string& name, int pin) {
  struct stat at {
  }, pinned{};
  return lstat(name.c_str(), &at) == 0 && fstat(pin, &pinned) == 0 && same_file(at, pinned);
}

// Creates `name` exclusively, holding a new token: the open file, or -1
// with errno set.
int create_with_token(const std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  const std::string token = new_token();
  if (::write(fd, token.data(), token.size()) != static_cast<ssize_t>(token.size())) {
    const int err = errno ? errno : EIO;
    if (name_is(name, fd)) ::unlink(name.c_str());
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

const char* shape_of(mode_t mode) {
  return S_ISLNK(mode)    ? "a symbolic link"
         : S_ISDIR(mode)  ? "a folder"
         : S_ISFIFO(mode) ? "a FIFO"
                          : "a device or socket";
}

// The holder a token names, "PID HOST ..."; false when it names none.
bool token_holder(const std::string& token, long& pid, std::string& host) {
  char text[HOST_NAME_MAX + 1] = "";
  if (std::sscanf(token.c_str(), "%ld %64s", &pid, text) != 2) return false;
  host = text;
  return true;
}

// What the holder's token says of it: whether it is gone (on this host,
// its process ended). False when the token cannot be read.
bool holder_gone(const std::string& token) {
  long pid = 0;
  std::string host;
  if (!token_holder(token, pid, host) || pid <= 0 || pid > INT_MAX) return false;
  return host_name() == host && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

enum class Found { kGone, kLive, kBroken, kRefused };

Found judge(const std::string& name, int depth, std::string* note);

// Breaks the stale file open at `pin` (stat `st`) at `name`: takes its
// breaker, removes the name if it is still that file, gives the breaker
// back. kBroken, or kLive while another node breaks it.
// The breaker of the file `st` at `name`.
std::string breaker_of(const std::string& name, const struct stat& st) {
  char id[64];
  std::snprintf(id, sizeof id, ".break.%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return name + id;
}

Found break_stale(const std::string& name, int pin, const struct stat& st, int depth, std::string* note) {
  const std::string breaker = breaker_of(name, st);
  int own = create_with_token(breaker);
  if (own < 0) {
    if (errno != EEXIST) return Found::kLive;  // the folder refuses: try again later
    // Another node breaks it, or one killed while it did (or stale itself)
    // left its breaker: once that one is broken, this node breaks on.
    const Found found = judge(breaker, depth + 1, note);
    if (found == Found::kRefused || found == Found::kLive) return found;
    own = create_with_token(breaker);
    if (own < 0) return Found::kLive;
  }
  step("breaker taken");
  // Only a breaker's holder removes a stale file, and this one is open
  // here, so the name is that file or no file.
  if (name_is(name, pin)) {
    step("stale file still there");
    ::unlink(name.c_str());
  }
  step("stale file removed");
  if (name_is(breaker, own)) ::unlink(breaker.c_str());
  ::close(own);
  return Found::kBroken;
}

// What is at `name`, a lock file or a breaker that another node holds:
// gone, a live holder's, broken here (it was stale), or something no node
// makes (refused, with errno kErrorBadLockFile and `note` saying what).
Found judge(const std::string& name, int depth, std::string* note) {
  const int pin = ::open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (pin < 0) return errno == ENOENT ? Found::kGone : Found::kLive;
  struct stat st {};
  if (fstat(pin, &st) != 0) {
    ::close(pin);
    return Found::kLive;
  }
  if (!S_ISREG(st.st_mode)) {
    if (note) {
      *note = "the lock file " + name + " is " + shape_of(st.st_mode) +
              ", which no node makes: remove it (nothing is counted while it is there)";
    }
    ::close(pin);
    errno = kErrorBadLockFile;
    return Found::kRefused;
  }
  step("lock file opened");
  // Its token, read from the same file (it may be unreadable to us).
  std::string token;
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat read_st {};
    if (fstat(fd, &read_st) == 0 && same_file(read_st, st)) token = read_small(fd);
    ::close(fd);
  }
  const time_t now = std::time(nullptr);
  const time_t age = now > st.st_mtime ? now - st.st_mtime : st.st_mtime - now;
  const bool stale = holder_gone(token) || age > kStaleSeconds;
  const Found found = !stale || depth > kMaxBreakDepth ? Found::kLive : break_stale(name, pin, st, depth, note);
  ::close(pin);
  return found;
}

void sleep_ms(int ms) {
  timespec ts{0, ms * 1000000L};
  nanosleep(&ts, nullptr);
}

}  // namespace

LockTry try_lock_with_file(const std::string& path, FileLock& held, std::string* note) {
  const std::string name = path + ".lock";
  for (int round = 0; round < 3; ++round) {
    const int fd = create_with_token(name);
    if (fd >= 0) {
      held.lock_path = name;
      held.pin = fd;
      return LockTry::kTaken;
    }
    if (errno != EEXIST) return LockTry::kFailed;
    const Found found = judge(name, 0, note);
    if (found == Found::kRefused) return LockTry::kFailed;
    if (found == Found::kLive) break;
  }
  return LockTry::kBusy;
}

LockTry try_lock_file(int fd, const std::string& path, FileLock& held, std::string* note) {
  if (system_lock_call(fd) == 0) return LockTry::kTaken;
  const int err = errno;
  if (err == EINTR || err == EAGAIN || err == EACCES) return LockTry::kBusy;
  if (err != ENOLCK && err != EOPNOTSUPP && err != EINVAL) return LockTry::kFailed;
  if (note) {
    *note = "file locks do not work where " + path + " is (" + std::strerror(err) + "); using the lock file " + path +
            ".lock instead";
  }
  std::string trouble;
  const LockTry r = try_lock_with_file(path, held, &trouble);
  if (note && !trouble.empty()) *note = trouble;
  return r;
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
  if (held.pin >= 0) {
    // Only ours: the name may have been broken as stale (held too long) and
    // be another node's now.
    if (name_is(held.lock_path, held.pin)) ::unlink(held.lock_path.c_str());
    ::close(held.pin);
  }
  held.pin = -1;
  held.lock_path.clear();
}

namespace {

// "PID 123 on HOST since 2026-12-25 12:34:56" from the lock file or breaker
// at `name`; "" when it holds no token. `st` gets its status.
std::string describe_token_at(const std::string& name, struct stat& st, std::string& token) {
  const int lf = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (lf < 0) return "";
  const bool regular = fstat(lf, &st) == 0 && S_ISREG(st.st_mode);
  token = regular ? read_small(lf) : "";
  ::close(lf);
  long pid = 0;
  std::string host;
  if (!token_holder(token, pid, host)) return "";
  char when[32] = "?";
  std::tm tm{};
  if (localtime_r(&st.st_mtime, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  return "PID " + std::to_string(pid) + " on " + host + " since " + when;
}

}  // namespace

std::string describe_lock_holder(int fd, const std::string& path) {
  const std::string name = path + ".lock";
  struct stat st {};
  std::string token;
  const std::string holder = describe_token_at(name, st, token);
  if (!holder.empty()) {
    // A stale one a live node is breaking: that node is the one waited for.
    struct stat breaker_st {};
    std::string breaker_token;
    const std::string breaking =
        holder_gone(token) ? describe_token_at(breaker_of(name, st), breaker_st, breaker_token) : "";
    return breaking.empty() ? holder : breaking + " (breaking the stale lock file of " + holder + ")";
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK && lock.l_pid > 0) {
    return "PID " + std::to_string(lock.l_pid);
  }
  return "another process";
}

}  // namespace files
