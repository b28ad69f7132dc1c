/*
 * Opens files for the plug-ins as ordinary stdio streams and remembers each with its path until it
 * is closed. A mode that starts with w goes through create_locked, which hands an already locked
 * descriptor to fdopen; the other modes use fopen and then take the lock if they can write. The
 * lock lasts as long as the open file, so stream_close or close_all_streams is what lets the next
 * node in.
 */
#include "streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

namespace pexhost {

namespace {

std::map<std::FILE*, std::string> g_open;

bool lock_whole_file(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file, however long
  while (fcntl(fd, F_SETLKW, &lock) != 0) {
    // A signal that interrupts the wait only restarts it, so the wait ends with the lock or with a
    // real error.
    if (errno == EINTR) continue;
    // A file system without locks still gets its count, unprotected.
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL;
  }
  return true;
}

// Creates `path` already locked. Returns the descriptor or -1 with errno set.
int create_locked(const char* path) {
  const std::string p(path);
  const size_t slash = p.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : p.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The process id keeps two nodes on one machine apart; a name left from before gives EEXIST,
    // and the next number is tried.
    const std::string temp = dir + "." + base + "." + std::to_string(getpid()) + "." + std::to_string(attempt) + ".new";
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (!lock_whole_file(fd)) {
      const int saved = errno;
      ::unlink(temp.c_str());
      ::close(fd);
      errno = saved;
      return -1;
    }
    // link fails when the path exists, so only one creator wins; the lock is on the file itself,
    // not on its name, and outlasts the unlink.
    const int linked = ::link(temp.c_str(), path);
    const int saved = errno;
    ::unlink(temp.c_str());
    if (linked == 0) return fd;
    ::close(fd);
    if (saved == EEXIST) {
      errno = EEXIST;
      return -1;
    }
    // No hard links here: create in place, locked a moment later.
    const int direct = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (direct < 0) return -1;
    if (!lock_whole_file(direct)) {
      ::close(direct);
      return -1;
    }
    return direct;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::FILE* stream_open(const char* path, const char* mode) {
  if (!path || !mode || !*mode) {
    errno = EINVAL;
    return nullptr;
  }
  const bool update = std::strchr(mode, '+') != nullptr;
  if (mode[0] == 'w') {
    const int fd = create_locked(path);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, update ? "w+b" : "wb");
    if (!f) {
      ::close(fd);
      return nullptr;
    }
    g_open[f] = path;
    return f;
  }
  std::FILE* f = std::fopen(path, mode);
  if (!f) return nullptr;
  if ((update || mode[0] == 'a') && !lock_whole_file(fileno(f))) {
    std::fclose(f);
    return nullptr;
  }
  g_open[f] = path;
  return f;
}

int stream_close(std::FILE* f) {
  if (!f) return EOF;
  // Forgotten before fclose, since a later open may get the same pointer back.
  g_open.erase(f);
  return std::fclose(f);
}

std::string stream_path(std::FILE* f) {
  const auto it = g_open.find(f);
  return it == g_open.end() ? "" : it->second;
}

void close_all_streams() {
  for (const auto& [f, path] : g_open) std::fclose(f);
  g_open.clear();
}

}  // namespace pexhost
