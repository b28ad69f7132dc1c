#include "binding/streams.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "files/find_file.h"
#include "files/lock.h"
#include "files/regular_file.h"

namespace pexhost {

namespace {

constexpr int kLockReportMs = 3000;
constexpr time_t kStaleTempSeconds = 60;

void sleep_ms(int ms) {
  timespec ts{0, ms * 1000000L};
  nanosleep(&ts, nullptr);
}

std::string dir_of(const std::string& p) {
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? "" : p.substr(0, slash + 1);
}
std::string base_of(const std::string& p) {
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Removes the creation's temporary names (".NAME.<pid>.<n>.new") in `dir`
// for `base` that `remove` accepts, given their lstat.
template <typename Accept>
void remove_temps(const std::string& dir, const std::string& base, Accept remove) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  const std::string prefix = "." + base + ".";
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".new") != 0) {
      continue;
    }
    struct stat st {};
    const std::string path = dir + name;
    if (lstat(path.c_str(), &st) == 0 && remove(st)) ::unlink(path.c_str());
  }
  closedir(d);
}

// Temporary names a killed run left behind (older than a minute) are
// removed; one may even be a second name of the file.
void remove_stale_temps(const std::string& dir, const std::string& base) {
  const time_t now = std::time(nullptr);
  remove_temps(dir, base,
               [now](const struct stat& st) { return S_ISREG(st.st_mode) && now - st.st_mtime > kStaleTempSeconds; });
}

// A second name of the file, under our lock, may be a creation's temporary
// name left by a run killed between its link and its unlink: removed. Any
// other is refused.
bool one_name_under_lock(int fd, const std::string& path) {
  if (files::has_one_name(fd)) return true;
  struct stat mine {};
  if (fstat(fd, &mine) != 0) return false;
  remove_temps(dir_of(path), base_of(path),
               [&mine](const struct stat& st) { return st.st_ino == mine.st_ino && st.st_dev == mine.st_dev; });
  return files::has_one_name(fd);
}

}  // namespace

// A failure is kept once: a plug-in that opens a file twice meets it twice.
void Streams::fail(const std::string& path, const char* operation, int err) {
  for (const FileFailure& f : failures_) {
    if (f.path == path && f.operation == operation && f.err == err) return;
  }
  failures_.push_back({path, operation, err});
}

void Streams::note(const std::string& text) {
  if (text.empty()) return;
  for (const std::string& n : notes_) {
    if (n == text) return;
  }
  notes_.push_back(text);
}

// Opens `path` by `open_file` under the lock, waiting while the wait check
// allows. -1 with errno set when it cannot be had.
int Streams::open_locked(const std::string& path, const std::function<int()>& open_file, files::FileLock& held) {
  // A lock shown not to exclude here refuses the rest of the session too:
  // a later open that happened to get through would count a call that is
  // reported as failed.
  if (lock_refused_ != 0) {
    errno = lock_refused_;
    return -1;
  }
  std::vector<std::string> said;
  bool reported = false;
  const int fd = files::open_locked(path, open_file, held, &said, [&](int waited_ms) {
    if (waits_.keep_waiting && !waits_.keep_waiting()) return false;
    if (!reported && waited_ms >= kLockReportMs && waits_.report) {
      reported = true;
      waits_.report(path, files::describe_lock_holder(path));
    }
    return true;
  });
  const int err = errno;
  for (const std::string& text : said) note(text);
  if (fd < 0 && (err == files::kErrorLockNotExclusive || err == files::kErrorBadLockFile)) lock_refused_ = err;
  errno = err;
  return fd;
}

// Creates `path` in place, for file systems without hard links. It is used
// only if it is still empty once locked: a node of an older release, which
// takes the system's lock alone, may have opened and counted in between.
int Streams::create_in_place(const char* path, files::FileLock& held) {
  const int fd = open_locked(
      path,
      [&] {
        const int made = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (made >= 0 && seams_.pause_before_lock_ms) sleep_ms(seams_.pause_before_lock_ms);
        return made;
      },
      held);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size != 0) {
    const int err = st.st_size != 0 ? EEXIST : errno;  // EEXIST: as if it had been there; counted on from
    ::close(fd);
    release_lock(path, held);
    errno = err;
    return -1;
  }
  return fd;
}

// Creates `path` already locked. Returns the descriptor or -1 with errno set.
int Streams::create_locked(const char* path, files::FileLock& held) {
  const std::string dir = dir_of(path);
  const std::string base = base_of(path);
  remove_stale_temps(dir, base);
  if (!seams_.hard_links) return create_in_place(path, held);
  std::string temp;
  const int fd = open_locked(
      path,
      [&] {
        for (int attempt = 0; attempt < 100; ++attempt) {
          const std::string name =
              dir + "." + base + "." + std::to_string(getpid()) + "." + std::to_string(attempt) + ".new";
          const int made = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
          if (made >= 0) {
            temp = name;
            return made;
          }
          if (errno != EEXIST) return -1;
        }
        errno = files::kErrorNoTemporaryName;
        return -1;
      },
      held);
  if (fd < 0) {
    const int saved = errno;
    if (!temp.empty()) ::unlink(temp.c_str());
    errno = saved;
    return -1;
  }
  const int linked = ::link(temp.c_str(), path);
  const int saved = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return fd;
  ::close(fd);
  release_lock(path, held);
  if (saved == EEXIST) {
    errno = EEXIST;
    return -1;
  }
  // No hard links here (EPERM, ENOTSUP, ...): create in place.
  return create_in_place(path, held);
}

// Gives the lock file back; a removal that failed is a failure of the run:
// every other node would wait on it.
void Streams::release_lock(const std::string& path, files::FileLock& held) {
  const std::string name = held.lock_path;
  const int err = files::release_lock_file(held);
  if (err != 0)
    fail(name.empty() ? path + ".lock" : name, err == files::kErrorLockNotExclusive ? "give back" : "remove", err);
}

std::FILE* Streams::adopt(int fd, const char* path, const char* mode, files::FileLock& held) {
  std::FILE* f = ::fdopen(fd, mode);
  if (!f) {
    const int saved = errno;
    ::close(fd);
    release_lock(path, held);
    errno = saved;
    return nullptr;
  }
  Stream& s = open_[f];
  s.path = path;
  s.lock = held;
  return f;
}

int Streams::close_stream(std::FILE* f, Stream& s, StoredFile* stored) {
  bool ok = !s.failed;
  const char* operation = "close";
  int err = 0;
  if (s.wrote) {
    // Stored means on the disk: what the buffer holds, then the file.
    if (std::fflush(f) != 0) {
      ok = false, operation = "write", err = errno;
    } else if (::fsync(fileno(f)) != 0 && errno != EINVAL && errno != EROFS) {
      ok = false, err = errno;
    }
  }
  const int result = std::fclose(f);
  if (result != 0 && err == 0) ok = false, err = errno;
  release_lock(s.path, s.lock);
  if (err != 0) fail(s.path, operation, err);
  if (stored && ok && s.wrote) *stored = {s.path, s.last_write};
  return err != 0 ? EOF : result;
}

std::FILE* Streams::open(const char* given_path, const char* mode) {
  if (!given_path || !mode || !*mode) {
    errno = EINVAL;
    return nullptr;
  }
  // Names as DOS finds them: a board moved from DOS may have vuvoro.dat.
  std::string said;
  const std::string resolved = files::resolve_any_case(given_path, &said);
  note(said);
  const char* path = resolved.c_str();
  const bool update = std::strchr(mode, '+') != nullptr;
  files::FileLock held;
  if (mode[0] == 'w') {
    const int fd = create_locked(path, held);
    if (fd < 0) {
      // Another node made it first: not a fault. A wait cut short is the
      // session's end, not the file's.
      if (errno != EEXIST && errno != EINTR) fail(path, "create", errno);
      return nullptr;
    }
    return adopt(fd, path, update ? "w+b" : "wb", held);
  }
  const bool locked = update || mode[0] == 'a';
  int flags = update ? O_RDWR : mode[0] == 'a' ? O_WRONLY : O_RDONLY;
  if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
  const auto open_file = [&] { return files::open_regular_file(path, flags, 0666); };
  const int fd = locked ? open_locked(path, open_file, held) : open_file();
  if (fd < 0) {
    // A missing file is not a fault (the plug-in may create it next), nor a
    // wait cut short (the session's end, not the file's).
    if (locked && errno != ENOENT && errno != EINTR) fail(path, "open for update", errno);
    return nullptr;
  }
  if (locked && !one_name_under_lock(fd, path)) {
    fail(path, "open for update", EMLINK);
    ::close(fd);
    release_lock(path, held);
    errno = EMLINK;
    return nullptr;
  }
  return adopt(fd, path, mode, held);
}

size_t Streams::write(const void* buf, size_t size, size_t n, std::FILE* f) {
  const size_t written = std::fwrite(buf, size, n, f);
  const auto it = open_.find(f);
  if (it != open_.end()) {
    it->second.wrote = true;
    it->second.last_write.assign(static_cast<const char*>(buf), size * written);
    if (written < n && !it->second.failed) {
      it->second.failed = true;
      fail(it->second.path, "write", errno ? errno : EIO);
    }
  }
  return written;
}

int Streams::close(std::FILE* f, StoredFile* stored) {
  if (!f) return EOF;
  const auto it = open_.find(f);
  if (it == open_.end()) return std::fclose(f);
  Stream s = std::move(it->second);
  open_.erase(it);
  return close_stream(f, s, stored);
}

void Streams::close_all(std::vector<StoredFile>* stored) {
  for (auto& [f, s] : open_) {
    StoredFile one;
    if (close_stream(f, s, &one) == 0 && !one.path.empty() && stored) stored->push_back(one);
  }
  open_.clear();
}

std::vector<std::string> Streams::take_notes() {
  std::vector<std::string> out;
  out.swap(notes_);
  return out;
}

std::vector<FileFailure> Streams::take_failures() {
  std::vector<FileFailure> out;
  out.swap(failures_);
  return out;
}

}  // namespace pexhost
