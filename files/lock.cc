#include "files/lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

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

constexpr time_t kThisHostStaleSeconds = 600;
// Breakers of breakers: each level needs a node killed within microseconds
// at the one below, so a few are plenty.
constexpr int kMaxBreakDepth = 3;
// The pause between tries grows from the first to the last, by half each
// time: a lock held for a moment is had at once, and a long line of
// waiters does not flood a slow file server with tries.
constexpr double kFirstPauseMs = 1;
constexpr double kLastPauseMs = 50;

void step(const char* name) {
  if (lock_step_hook) lock_step_hook(name);
}

std::string host_name() {
  char host[HOST_NAME_MAX + 1] = "?";
  gethostname(host, sizeof host - 1);
  return host;
}

unsigned long long random_bits() {
  unsigned long long bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    bits = static_cast<unsigned long long>(ts.tv_nsec) ^ (static_cast<unsigned long long>(ts.tv_sec) << 20) ^
           static_cast<unsigned long long>(getpid());
  }
  return bits;
}

// "PID HOST NONCE\n": the nonce tells this holder from any other with the
// same pid, a pid used again or on another host.
std::string new_token() {
  char text[32];
  std::snprintf(text, sizeof text, "%016llx", random_bits());
  return std::to_string(getpid()) + " " + host_name() + " " + text + "\n";
}

// The tokens this process holds: a lock file with one of them is this
// process's own, not another holder's.
std::vector<std::string>& held_tokens() {
  static std::vector<std::string> tokens;
  return tokens;
}

// A child forked while this process held a lock holds none of it.
bool held_here(const std::string& token) {
  const auto& tokens = held_tokens();
  return !token.empty() && token.rfind(std::to_string(getpid()) + " ", 0) == 0 &&
         std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

void forget_token(const std::string& token) {
  auto& tokens = held_tokens();
  const auto it = std::find(tokens.begin(), tokens.end(), token);
  if (it != tokens.end()) tokens.erase(it);
}

// The status of `name` (not followed), or of the open `fd` when `name` is
// empty, as the file server has it now: a network client's cached times
// and sizes may be a second or more old, and a size cached while a holder
// had not yet written its token would cut the token short.
int fresh_status(const std::string& name, struct stat& st, int fd = AT_FDCWD) {
  struct statx x {};
  const int flags = (name.empty() ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW) | AT_STATX_FORCE_SYNC;
  if (statx(fd, name.c_str(), flags, STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME, &x) != 0) {
    // A kernel or file system without statx: its cached status then.
    if (errno != ENOSYS && errno != EINVAL) return -1;
    return name.empty() ? fstat(fd, &st) : lstat(name.c_str(), &st);
  }
  st = {};
  st.st_mode = x.stx_mode;
  st.st_size = static_cast<off_t>(x.stx_size);
  st.st_mtim.tv_sec = x.stx_mtime.tv_sec;
  st.st_mtim.tv_nsec = x.stx_mtime.tv_nsec;
  return 0;
}

// The first bytes of the open file as the server has them: read with
// O_DIRECT where the file system allows it, since a network client may keep
// pages of an earlier file of the same name under the new one (FUSE shares
// were seen to); else through the cache, its pages dropped first.
std::string read_from_server(int fd) {
  constexpr size_t kBlock = 4096;  // O_DIRECT's alignment on local disks
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  const int fl = fcntl(fd, F_GETFL);
  void* block = nullptr;
  if (fl >= 0 && fcntl(fd, F_SETFL, fl | O_DIRECT) == 0) {
    ssize_t n = -1;
    if (posix_memalign(&block, kBlock, kBlock) == 0) {
      do {
        n = pread(fd, block, kBlock, 0);
      } while (n < 0 && errno == EINTR);
    }
    fcntl(fd, F_SETFL, fl);
    if (n >= 0) {
      std::string text(static_cast<const char*>(block), std::min<size_t>(static_cast<size_t>(n), 1024));
      std::free(block);
      return text;
    }
    std::free(block);
  }
  char buf[1024];
  ssize_t n;
  do {
    n = pread(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// What the regular file at `name` holds, read from the file and not from
// what this machine cached of it; "" when it cannot be read, with `gone`
// (if given) telling whether it is not there.
std::string read_token(const std::string& name, bool* gone = nullptr) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (gone) *gone = fd < 0 && errno == ENOENT;
  if (fd < 0) return "";
  struct stat st {};
  std::string token;
  if (fresh_status("", st, fd) == 0 && S_ISREG(st.st_mode)) token = read_from_server(fd);
  ::close(fd);
  return token;
}

// The holder a token names, "PID HOST NONCE"; false when it names none.
bool token_holder(const std::string& token, long& pid, std::string& host, std::string* nonce = nullptr) {
  char host_text[HOST_NAME_MAX + 1] = "";
  char nonce_text[33] = "";
  const int got = std::sscanf(token.c_str(), "%ld %64s %32s", &pid, host_text, nonce_text);
  if (got < 2) return false;
  host = host_text;
  if (nonce) *nonce = nonce_text;
  return true;
}

// Removes `name`: 0, or the errno of a removal that failed. On some file
// systems (SMB) an open file cannot be removed, so no descriptor of it is
// open here by then.
int remove_name(const std::string& name) {
  long pause_ms = 1;
  for (long waited_ms = 0;; waited_ms += pause_ms, pause_ms = std::min(pause_ms * 2, 100L)) {
    if (::unlink(name.c_str()) == 0 || errno == ENOENT) return 0;
    // A waiter reading it (to judge it) holds it open for a moment: tried
    // again for a few seconds.
    if (errno != EBUSY || waited_ms > 3000) return errno;
    timespec ts{0, pause_ms * 1000000L};
    nanosleep(&ts, nullptr);
  }
}

// Removes `name` if it still holds `token`.
int remove_if_holds(const std::string& name, const std::string& token) {
  if (token.empty() || read_token(name) != token) return 0;
  return remove_name(name);
}

bool folder_refuses(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Makes `name` exclusively, holding a new token (`token`). False with errno
// set: EEXIST when another node has the name; EACCES, EPERM or EROFS when
// the folder lets nobody make it; kErrorLockNotExclusive when the file
// system showed it let another make it too.
bool make_exclusive(const std::string& name, std::string& token) {
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (!folder_refuses(errno)) return false;
    const int refused = errno;
    // sshfs answers a lost race for an existing name with EPERM: the name
    // there, or a name of our own made in the same folder, tells a lost
    // race from a folder that refuses.
    struct stat st {};
    if (fresh_status(name, st) == 0) {
      errno = EEXIST;
      return false;
    }
    char probe[40];
    std::snprintf(probe, sizeof probe, ".probe.%016llx", random_bits());
    const std::string probe_name = name + probe;
    const int pf = ::open(probe_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (pf < 0) {
      errno = refused;
      return false;
    }
    ::close(pf);
    ::unlink(probe_name.c_str());
    errno = EEXIST;
    return false;
  }
  struct stat st {};
  if (fresh_status("", st, fd) == 0 && st.st_size != 0) {
    ::close(fd);  // not ours to remove: someone else's, made "again"
    errno = kErrorLockNotExclusive;
    return false;
  }
  token = new_token();
  const bool written = ::write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size());
  const int err = errno ? errno : EIO;
  if (!written) {
    ::close(fd);
    ::unlink(name.c_str());  // made by us a moment ago, empty or partial
    errno = err;
    return false;
  }
  // Where O_EXCL lets two machines make the name, the token read back from
  // the server is the other's when it wrote after us.
  const std::string back = read_from_server(fd);
  ::close(fd);
  if (back != token) {
    errno = kErrorLockNotExclusive;
    return false;
  }
  return true;
}

const char* shape_of(mode_t mode) {
  return S_ISLNK(mode)    ? "a symbolic link"
         : S_ISDIR(mode)  ? "a folder"
         : S_ISFIFO(mode) ? "a FIFO"
                          : "a device or socket";
}

std::string when_text(time_t t) {
  char when[32] = "?";
  std::tm tm{};
  if (localtime_r(&t, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  return when;
}

// "PID 123 on HOST since 2026-12-25 12:34:56"; "" when the token names
// no holder.
std::string holder_text(const std::string& token, time_t since) {
  long pid = 0;
  std::string host;
  if (!token_holder(token, pid, host)) return "";
  return "PID " + std::to_string(pid) + " on " + host + " since " + when_text(since);
}

// The breaker of the lock file at `name` holding `token` (time `st`):
// named after the token's nonce, which every machine reads alike; after
// the file's time when it holds none (its holder killed before writing).
std::string breaker_of(const std::string& name, const std::string& token, const struct stat& st) {
  long pid = 0;
  std::string host, nonce;
  token_holder(token, pid, host, &nonce);
  std::string id;
  for (const char c : nonce) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) id += c;
  }
  if (id.empty()) id = "t" + std::to_string(static_cast<long long>(st.st_mtime));
  return name + ".break." + id;
}

enum class Found { kGone, kLive, kBroken, kRefused };

Found judge(const std::string& name, int depth, std::string* note);

// Breaks the stale lock file at `name` that held `token` (status `st`),
// whose holder is known gone (`max_age` 0) or is stale by the server's
// clock when older than `max_age` seconds: takes its breaker, removes the
// name if it still holds that token, gives the breaker back. kBroken, or
// kLive while another node breaks it or it is not stale after all.
Found break_stale(const std::string& name, const std::string& token, const struct stat& st, time_t max_age, int depth,
                  std::string* note) {
  const std::string breaker = breaker_of(name, token, st);
  std::string own;
  if (!make_exclusive(breaker, own)) {
    if (errno != EEXIST) return Found::kLive;  // the folder refuses: try again later
    // Another node breaks it, or one killed while it did (or stale itself)
    // left its breaker: once that one is broken, this node breaks on.
    const Found found = judge(breaker, depth + 1, note);
    if (found == Found::kRefused || found == Found::kLive) return found;
    if (!make_exclusive(breaker, own)) return Found::kLive;
  }
  step("breaker taken");
  bool stale = true;
  if (max_age > 0) {
    // The breaker was made now by the server's clock: the age is the
    // server's, whatever this machine's clock says.
    struct stat made {};
    stale = fresh_status(breaker, made) == 0 &&
            std::max(made.st_mtime - st.st_mtime, st.st_mtime - made.st_mtime) > max_age;
  }
  struct stat now {};
  if (stale && fresh_status(name, now) == 0 && S_ISREG(now.st_mode) && read_token(name) == token &&
      (!token.empty() || now.st_mtime == st.st_mtime)) {
    step("stale file still there");
    if (::unlink(name.c_str()) == 0 && note) {
      const std::string holder = holder_text(token, st.st_mtime);
      *note = "took over the lock file " + name + " of " + (holder.empty() ? "a holder that wrote no token" : holder) +
              ", left stale";
    }
  }
  step("stale file removed");
  remove_if_holds(breaker, own);
  return stale ? Found::kBroken : Found::kLive;
}

// What is at `name`, a lock file or a breaker that another node holds:
// gone, a live holder's, broken here (it was stale), or refused with errno
// set: kErrorBadLockFile for something no node makes (`note` saying what),
// EDEADLK for one this process holds itself.
Found judge(const std::string& name, int depth, std::string* note) {
  struct stat st {};
  if (fresh_status(name, st) != 0) return errno == ENOENT ? Found::kGone : Found::kLive;
  if (!S_ISREG(st.st_mode)) {
    if (note) {
      *note = "the lock file " + name + " is " + shape_of(st.st_mode) +
              ", which no node makes: remove it (nothing is counted while it is there)";
    }
    errno = kErrorBadLockFile;
    return Found::kRefused;
  }
  step("lock file opened");
  // Read each time: a client's cache may show a name that is gone from the
  // server (sshfs, for 20 s), and the failed open is what makes it look
  // again.
  bool gone = false;
  const std::string token = read_token(name, &gone);
  if (gone) return Found::kGone;
  if (held_here(token)) {
    errno = EDEADLK;
    return Found::kRefused;
  }
  long pid = 0;
  std::string host;
  const bool named = token_holder(token, pid, host) && pid > 0 && pid <= INT_MAX;
  const bool this_host = named && host == host_name();
  const time_t now = std::time(nullptr);
  const time_t age = std::max(now - st.st_mtime, st.st_mtime - now);
  Found found = Found::kLive;
  if (depth > kMaxBreakDepth) {
    found = Found::kLive;
  } else if (this_host && (pid == getpid() || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))) {
    found = break_stale(name, token, st, 0, depth, note);  // ours from before, or its process is gone
  } else if (this_host ? age > kThisHostStaleSeconds : age > kOtherHostStaleSeconds) {
    found = break_stale(name, token, st, this_host ? kThisHostStaleSeconds : kOtherHostStaleSeconds, depth, note);
  }
  return found;
}

void sleep_ms(double ms) {
  const long ns = static_cast<long>(ms * 1e6);
  timespec ts{ns / 1000000000L, ns % 1000000000L};
  nanosleep(&ts, nullptr);
}

long long monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The waits of one lock: each pause longer than the one before, and drawn
// at random around it.
class Backoff {
 public:
  Backoff() : start_(monotonic_ms()), random_(static_cast<unsigned>(random_bits())) {}
  // Pauses once; false when `keep_waiting` gives up.
  bool pause(const std::function<bool(int)>& keep_waiting) {
    const long long waited = monotonic_ms() - start_;
    if (!keep_waiting(static_cast<int>(std::min<long long>(waited, INT_MAX)))) return false;
    std::uniform_real_distribution<double> around(0.5, 1.5);
    sleep_ms(pause_ms_ * around(random_));
    pause_ms_ = std::min(pause_ms_ * 1.5, kLastPauseMs);
    return true;
  }

 private:
  long long start_;
  double pause_ms_ = kFirstPauseMs;
  std::minstd_rand random_;
};

}  // namespace

LockTry try_lock_with_file(const std::string& path, FileLock& held, std::string* note) {
  const std::string name = path + ".lock";
  for (int round = 0; round < 3; ++round) {
    std::string token;
    if (make_exclusive(name, token)) {
      held.lock_path = name;
      held.token = token;
      held.taken_ms = monotonic_ms();
      held_tokens().push_back(token);
      return LockTry::kTaken;
    }
    if (errno == kErrorLockNotExclusive) {
      if (note) {
        *note = "the file system where " + path +
                " is let another node make its lock file at the same moment: its exclusive creation does not "
                "exclude, so no count is safe there (see trovset --check-locks)";
      }
      return LockTry::kFailed;
    }
    if (folder_refuses(errno)) return LockTry::kUnsupported;
    if (errno != EEXIST) {
      const int err = errno;
      if (note) *note = "cannot make the lock file " + name + ": " + std::strerror(err);
      errno = err;
      return LockTry::kFailed;
    }
    const Found found = judge(name, 0, note);
    if (found == Found::kRefused) return LockTry::kFailed;
    if (found == Found::kLive) break;
  }
  return LockTry::kBusy;
}

LockTry try_system_lock(int fd) {
  if (system_lock_call(fd) == 0) return LockTry::kTaken;
  const int err = errno;
  if (err == EINTR || err == EAGAIN || err == EACCES) return LockTry::kBusy;
  if (err == ENOLCK || err == EOPNOTSUPP || err == EINVAL) return LockTry::kUnsupported;
  return LockTry::kFailed;
}

int open_locked(const std::string& path, const std::function<int()>& open_file, FileLock& held,
                std::vector<std::string>* notes, const std::function<bool(int waited_ms)>& keep_waiting) {
  Backoff backoff;
  const auto say = [notes](const std::string& text) {
    if (notes && !text.empty()) notes->push_back(text);
  };
  LockTry file_lock;
  for (;;) {
    std::string said;
    file_lock = try_lock_with_file(path, held, &said);
    const int err = errno;
    say(said);
    errno = err;
    if (file_lock != LockTry::kBusy) break;
    if (!backoff.pause(keep_waiting)) {
      errno = EINTR;
      return -1;
    }
  }
  if (file_lock == LockTry::kFailed) return -1;
  if (file_lock == LockTry::kUnsupported) {
    say("cannot make the lock file " + path + ".lock (" + std::strerror(errno) +
        "): file locks alone guard the count, which other machines sharing the folder may not honour");
  }
  const int fd = open_file();
  int err = errno;
  LockTry system_lock = LockTry::kFailed;
  if (fd >= 0) {
    while ((system_lock = try_system_lock(fd)) == LockTry::kBusy) {
      if (!backoff.pause(keep_waiting)) break;
    }
    err = system_lock == LockTry::kBusy ? EINTR : errno;
  }
  if (system_lock == LockTry::kUnsupported && file_lock == LockTry::kTaken) {
    say("file locks do not work where " + path + " is (" + std::strerror(err) + "); the lock file " + path +
        ".lock alone guards it");
    system_lock = LockTry::kTaken;
  }
  if (system_lock != LockTry::kTaken) {
    if (fd >= 0) ::close(fd);
    release_lock_file(held);
    errno = err;
    return -1;
  }
  // What another machine wrote since this one last read the file is on the
  // server, not in this machine's cache: its pages dropped, its size asked
  // anew (one cached before another machine wrote the file would cut the
  // read short).
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  struct stat st {};
  fresh_status("", st, fd);
  return fd;
}

int release_lock_file(FileLock& held) {
  int err = 0;
  if (!held.lock_path.empty()) {
    // Only ours: the name may have been broken as stale (held too long) and
    // be another node's now. Held for less, it was never ours alone.
    const bool could_be_stale = monotonic_ms() - held.taken_ms > kOtherHostStaleSeconds * 1000LL;
    if (read_token(held.lock_path) == held.token) {
      err = remove_name(held.lock_path);
    } else if (!could_be_stale) {
      err = kErrorLockNotExclusive;
    }
    forget_token(held.token);
  }
  held.lock_path.clear();
  held.token.clear();
  return err;
}

std::string read_fresh(const std::string& path) { return read_token(path); }

std::string describe_lock_holder(const std::string& path, int fd) {
  const std::string name = path + ".lock";
  struct stat st {};
  const std::string token = lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? read_token(name) : "";
  // Ours, while the system's lock is waited for: the other holds that.
  const std::string holder = held_here(token) ? "" : holder_text(token, st.st_mtime);
  if (!holder.empty()) {
    // A stale one a live node is breaking: that node is the one waited for.
    const std::string breaker = breaker_of(name, token, st);
    struct stat breaker_st {};
    const std::string breaker_token = lstat(breaker.c_str(), &breaker_st) == 0 ? read_token(breaker) : "";
    const std::string breaking = holder_text(breaker_token, breaker_st.st_mtime);
    return breaking.empty() ? holder : breaking + " (breaking the stale lock file of " + holder + ")";
  }
  const int asked = fd >= 0 ? fd : files::open_regular_file(path.c_str(), O_RDONLY);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const bool known = asked >= 0 && fcntl(asked, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK && lock.l_pid > 0;
  if (asked >= 0 && asked != fd) ::close(asked);
  return known ? "PID " + std::to_string(lock.l_pid) : "another process";
}

}  // namespace files
