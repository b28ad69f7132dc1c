// An exclusive lock on a whole file, taken the same way by every node and
// by trovset, so that no two of them ever update the counter file at once.
//
// The system's advisory lock (fcntl) is the lock. On a file system where
// it does not work (ENOLCK, EOPNOTSUPP or EINVAL: some network file
// systems), a lock file beside the file takes its place: PATH.lock,
// created with O_EXCL, holding "PID HOST" of its holder and removed when
// the file is closed. One left behind by a killed holder is stale, and
// taken over, when its holder was on this host and that process is gone,
// or when it is older than ten minutes (a node holds it for milliseconds);
// an unreadable one after five seconds. The take-over renames it away
// first and checks that what it renamed is the stale one, so two nodes
// taking over at once cannot both end up holding it.
#pragma once

#include <functional>
#include <string>

namespace files {

struct FileLock {
  std::string lock_file;  // the lock file held; "" when the system's lock holds
};

enum class LockTry { kTaken, kBusy, kFailed };

// Tries once to lock the file open at `fd`, whose name is `path`. kFailed
// leaves errno set. When the lock file is used, `note` (if given) says so,
// for the sysop.
LockTry try_lock_file(int fd, const std::string& path, FileLock& held, std::string* note);

// Waits for the lock, trying about every 20 ms while `keep_waiting` (given
// the milliseconds waited so far) returns true. False with errno set; EINTR
// when the wait was given up.
bool lock_file(int fd, const std::string& path, FileLock& held, std::string* note,
               const std::function<bool(int waited_ms)>& keep_waiting);

// Gives back a lock file, if one is held; call it once the file is closed
// (the system's lock goes with the close).
void release_lock_file(FileLock& held);

}  // namespace files
