#include "binding/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

namespace pexhost {

namespace {

struct Stream {
  std::string path;
  std::string last_write;
  bool wrote = false;
};
std::map<std::FILE*, Stream> g_open;

bool lock_whole_file(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file, however long
  while (fcntl(fd, F_SETLKW, &lock) != 0) {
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
    g_open[f].path = path;
    return f;
  }
  std::FILE* f = std::fopen(path, mode);
  if (!f) return nullptr;
  if ((update || mode[0] == 'a') && !lock_whole_file(fileno(f))) {
    std::fclose(f);
    return nullptr;
  }
  g_open[f].path = path;
  return f;
}

size_t stream_write(const void* buf, size_t size, size_t n, std::FILE* f) {
  const size_t written = std::fwrite(buf, size, n, f);
  const auto it = g_open.find(f);
  if (it != g_open.end()) {
    it->second.wrote = true;
    it->second.last_write.assign(static_cast<const char*>(buf), size * written);
  }
  return written;
}

namespace {

int close_stream(std::FILE* f, const Stream& s, StoredFile* stored) {
  const int result = std::fclose(f);
  if (stored && result == 0 && s.wrote) *stored = {s.path, s.last_write};
  return result;
}

}  // namespace

int stream_close(std::FILE* f, StoredFile* stored) {
  if (!f) return EOF;
  const auto it = g_open.find(f);
  if (it == g_open.end()) return std::fclose(f);
  const Stream s = std::move(it->second);
  g_open.erase(it);
  return close_stream(f, s, stored);
}

void close_all_streams(std::vector<StoredFile>* stored) {
  for (const auto& [f, s] : g_open) {
    StoredFile one;
    if (close_stream(f, s, &one) == 0 && !one.path.empty() && stored) stored->push_back(one);
  }
  g_open.clear();
}

}  // namespace pexhost
