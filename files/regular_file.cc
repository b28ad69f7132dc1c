/*
 * Opens files by name and hands back a descriptor only once fstat on that descriptor has shown a
 * regular file, so the check and the later use concern the same file even if the name changes
 * meanwhile. The path forms pass AT_FDCWD to the folder-relative forms, which do the work.
 * Refusals travel in errno, so a caller reads it before another call can change it.
 */
#include "files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace files {

int open_regular_file(const char* path, int flags, mode_t mode) {
  return open_regular_file_at(AT_FDCWD, path, flags, mode);
}

int open_regular_file_at(int dir_fd, const char* name, int flags, mode_t mode) {
  // Without O_NONBLOCK, a read-only open of a FIFO would wait here for a writer, before fstat
  // could refuse it.
  const int fd = ::openat(dir_fd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Chosen before close, which may overwrite errno.
    const int err = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    ::close(fd);
    errno = err;
    return -1;
  }
  const int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

bool has_one_name(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_nlink <= 1;
}

int open_one_named_file(const char* path, int flags) { return open_one_named_file_at(AT_FDCWD, path, flags); }

int open_one_named_file_at(int dir_fd, const char* name, int flags) {
  const int fd = open_regular_file_at(dir_fd, name, flags);
  // The count is checked after the open, so O_TRUNC in `flags` would already have emptied a file
  // refused here.
  if (fd >= 0 && !has_one_name(fd)) {
    ::close(fd);
    errno = EMLINK;
    return -1;
  }
  return fd;
}

std::string file_error_text(int err) {
  switch (err) {
    case ELOOP: return "it is a symbolic link (refused)";
    case ENXIO: return "not a regular file (refused)";
    case EMLINK: return "it has more than one hard link, so it may be a file from elsewhere (refused)";
    case kErrorNoTemporaryName: return "every temporary name to create it under is taken";
    case kErrorBadLockFile:
      return "its lock file is a symbolic link, a folder, a FIFO or a device, which no node makes (refused)";
    case kErrorLockNotExclusive:
      return "the file system let two nodes make its lock file at once, so its locks do not exclude (refused)";
    case EDEADLK: return "it is already open for update in this session";
    default: return std::strerror(err);
  }
}

bool read_regular_file(const std::string& path, size_t max, std::string& data, bool& truncated, std::string& error) {
  truncated = false;
  data.clear();
  const int fd = open_regular_file(path.c_str(), O_RDONLY);
  if (fd < 0) {
    error = file_error_text(errno);
    return false;
  }
  // The buffer grows with what arrives: a limit of a megabyte is no reason
  // to clear a megabyte for a screen of 700 bytes on every call.
  data.resize(std::min(max + 1, size_t{16 * 1024}));
  size_t got = 0;
  // One byte past `max` is asked for to tell a full file from a longer one: with max 700, 700
  // bytes are the whole file, while 701 set `truncated` and are cut back to 700.
  while (got < max + 1) {
    if (got == data.size()) data.resize(std::min(max + 1, data.size() * 2));
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = std::strerror(errno);
      ::close(fd);
      data.clear();
      return false;
    }
  }
  ::close(fd);
  truncated = got > max;
  data.resize(truncated ? max : got);
  return true;
}

}  // namespace files
