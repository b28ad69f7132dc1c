// An exclusive lock on a whole file, taken the same way by every node and
// by trovset, so that no two of them ever update the counter file at once.
//
// The system's advisory lock (fcntl) is the lock. On a file system where
// it does not work (ENOLCK, EOPNOTSUPP or EINVAL: some network file
// systems), a lock file beside the file takes its place, PATH.lock, by a
// protocol with one holder at a time (docs/internals.md says why):
//
// - Taking it: PATH.lock is created with O_EXCL and holds its holder's
//   token, "PID HOST NONCE". The holder keeps it open: while a file is open
//   its inode is not freed, so no other file can have its inode number.
// - Giving it back: the holder removes PATH.lock only while that name is
//   still its own open file (same device and inode).
// - A stale one (left by a killed holder): its holder was on this host and
//   that process is gone, or its time is more than ten minutes from now
//   either way (a node holds it for milliseconds; an unreadable one is
//   judged by its time alone). A node that finds one opens it (O_PATH: no
//   read right needed), then takes a breaker, PATH.lock.break.DEV-INO named
//   after that file, with O_EXCL, and removes PATH.lock only if the name is
//   still that open file. The breaker lets one node at a time break that
//   file, and since only its holder removes it and the file is kept open,
//   the name cannot meanwhile have become another node's lock. A breaker
//   left by a killed node is broken the same way.
// - Anything at PATH.lock that no node makes (a symbolic link, a folder, a
//   FIFO, a device) is refused at once: kErrorBadLockFile.
//
// Assumed: O_EXCL creation is atomic (local file systems, NFS v3 and
// later); a node holds the lock far less than ten minutes; the hosts that
// share the folder agree on the time within ten minutes.
#pragma once

#include <functional>
#include <string>

namespace files {

struct FileLock {
  std::string lock_path;  // the lock file held; "" when the system's lock holds
  int pin = -1;           // the lock file, kept open while it is held
};

enum class LockTry { kTaken, kBusy, kFailed };

// Tries once to lock the file open at `fd`, whose name is `path`. kFailed
// leaves errno set. When the lock file is used, `note` (if given) says so,
// for the sysop, or says what is wrong with it.
LockTry try_lock_file(int fd, const std::string& path, FileLock& held, std::string* note);

// The lock file alone, as where the system's lock does not work.
LockTry try_lock_with_file(const std::string& path, FileLock& held, std::string* note);

// Waits for the lock, trying about every 20 ms while `keep_waiting` (given
// the milliseconds waited so far) returns true. False with errno set; EINTR
// when the wait was given up.
bool lock_file(int fd, const std::string& path, FileLock& held, std::string* note,
               const std::function<bool(int waited_ms)>& keep_waiting);

// Gives back a lock file, if one is held; call it once the file is closed
// (the system's lock goes with the close).
void release_lock_file(FileLock& held);

// Who holds the lock on the file open at `fd` (`path`), for the sysop:
// "PID 123 on HOST since 2026-12-25 12:34:56" from a lock file, "PID 123"
// from the system's lock, else "another process".
std::string describe_lock_holder(int fd, const std::string& path);

// Test seams: called with the name of each step of taking over a stale
// lock file, so that a test can widen the moments between them; and the
// system's lock call (fcntl F_SETLK on the whole file), so that a test can
// have it fail as a file system would.
extern void (*lock_step_hook)(const char* step);
extern int (*system_lock_call)(int fd);

}  // namespace files
