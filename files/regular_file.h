// Opening files the way a door on a shared machine must: regular files
// only, never through a symbolic link in the last component of the path,
// never blocking in open (a FIFO) and never reading without a bound.
//
// A link made on purpose higher up (a home folder that is itself a link, a
// path through linked folders) keeps working: only the file's own name is
// refused when it is a link, since anyone who can write the folder could
// point it at a file outside.
#pragma once

#include <sys/types.h>

#include <string>

namespace files {

// open(2) with O_NOFOLLOW, O_NONBLOCK (cleared again once open) and
// O_CLOEXEC added; then anything but a regular file is closed again.
// Returns the descriptor, or -1 with errno set: ELOOP for a link, EISDIR
// for a folder, ENXIO for a FIFO, device or socket.
int open_regular_file(const char* path, int flags, mode_t mode = 0);
// The same for `name` in the open folder `dir_fd` (openat).
int open_regular_file_at(int dir_fd, const char* name, int flags, mode_t mode = 0);

// Whether the open file has one name only. A file with a second hard link
// may be a file outside the home that someone linked in: files a door
// writes are refused then (EMLINK).
bool has_one_name(int fd);
// open_regular_file, and the file refused (EMLINK) when it has a second
// hard link: the open of a file that will be written or given an owner.
int open_one_named_file(const char* path, int flags);
int open_one_named_file_at(int dir_fd, const char* name, int flags);

// Errors of our own beside errno's, for file_error_text.
constexpr int kErrorNoTemporaryName = 10001;   // every temporary name to create it is taken
constexpr int kErrorBadLockFile = 10002;       // its lock file is no regular file (lock.h)
constexpr int kErrorLockNotExclusive = 10003;  // its lock file was made by two nodes at once (lock.h)

// What went wrong, for the sysop: the system's words, or plainer ones for
// what open_regular_file refuses.
std::string file_error_text(int err);

// Reads at most `max` bytes of the regular file at `path`. `truncated`
// tells whether there was more. On failure `error` says why.
bool read_regular_file(const std::string& path, size_t max, std::string& data, bool& truncated, std::string& error);

}  // namespace files
