// The exclusive lock under which every node and trovset update the counter
// file, so that no two of them ever do it at once, on one machine or on
// several that share the home over a network file system.
//
// Two locks, always taken in this order (docs/internals.md says why):
//
// 1. A lock file beside the file, PATH.lock, made with O_EXCL and holding
//    its holder's token, "PID HOST NONCE". It is taken before the file is
//    opened, so that what is read of the file is read under the lock.
// 2. The system's advisory lock (fcntl) on the opened file.
//
// Network file systems differ in which of the two they carry to the other
// machines (sshfs and FUSE shares: O_EXCL but not fcntl; a kernel SMB or
// NFS mount: fcntl); a node that holds both holds the one that works.
// Where the system's lock fails (ENOLCK, EOPNOTSUPP, EINVAL) the lock file
// alone guards the file; where the folder lets no node make a lock file
// (EACCES, EPERM, EROFS with no file at the name) the system's lock alone
// does. Either is said once, for the sysop.
//
// The lock file's rules, all by what every machine reads alike (its token
// and the server's times), never by device or inode numbers, which differ
// from mount to mount:
//
// - Giving it back: the holder removes PATH.lock only while it still holds
//   the holder's own token.
// - Stale (left by a killed holder): its token names a process of this
//   host that is gone, or this very process though it does not hold it;
//   or it is older than a hold can last: 30 s for a holder on another host
//   (a node holds it for milliseconds), ten minutes for a live process of
//   this host, whose pid may have been used again. The age is the
//   server's: the breaker's time less the lock file's, so clocks that
//   differ between machines do not matter.
// - Breaking it: a node takes the breaker PATH.lock.break.NONCE, named
//   after the stale token, with O_EXCL, removes PATH.lock only if it still
//   holds that token, and gives the breaker back. One node at a time
//   breaks a given stale file, on every machine alike.
// - Anything at PATH.lock that no node makes (a symbolic link, a folder, a
//   FIFO, a device) is refused at once: kErrorBadLockFile.
// - A file system that shows its O_EXCL does not exclude (the file made is
//   not empty, or holds another node's token once written, or is gone or
//   another's when given back before it could be stale) fails the lock:
//   kErrorLockNotExclusive, and nothing is removed.
//
// Assumed: a node holds the lock far less than 30 s; a holder stopped for
// longer (a suspended process on another machine) can lose it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace files {

struct FileLock {
  std::string lock_path;   // the lock file held; "" when none
  std::string token;       // what it holds
  long long taken_ms = 0;  // when, by the monotonic clock
};

enum class LockTry { kTaken, kBusy, kUnsupported, kFailed };

// One try at the lock file of `path`. kUnsupported: the folder lets no
// node make one (errno says why). kFailed leaves errno set and `note` (if
// given) saying what is wrong.
LockTry try_lock_with_file(const std::string& path, FileLock& held, std::string* note);

// One try at the system's lock on the file open at `fd`. kUnsupported:
// the file system has no such locks (errno says which answer).
LockTry try_system_lock(int fd);

// Takes the lock file of `path`, then opens the file with `open_file`
// (which returns a descriptor, or -1 with errno set) and takes the
// system's lock on it. Waits while `keep_waiting`, given the milliseconds
// waited so far by the clock, returns true, trying again after a pause
// that grows with the wait, each a little random, so that many waiters do
// not all try at once. Returns the descriptor, its cached pages dropped
// so that reads come from the file; else -1 with errno set (EINTR: the
// wait was given up) and nothing held or left open. `notes` (if given)
// gets what the sysop should know: a lock that does not work here, a
// stale lock file taken over, what is wrong with the lock file.
int open_locked(const std::string& path, const std::function<int()>& open_file, FileLock& held,
                std::vector<std::string>* notes, const std::function<bool(int waited_ms)>& keep_waiting);

// Gives back a lock file, if one is held; call it once the file is synced
// and closed (the system's lock goes with the close). Returns 0, or the
// errno of a removal that failed (the lock file is then left behind), or
// kErrorLockNotExclusive when, held for less than a lock file takes to
// grow stale, it was no longer this holder's: another node held it too.
int release_lock_file(FileLock& held);

// Who holds the lock on `path`, for the sysop: "PID 123 on HOST since
// 2026-12-25 12:34:56" from the lock file, "PID 123" from the system's lock
// (asked through `fd` when it is open, else the file's own), else "another
// process".
std::string describe_lock_holder(const std::string& path, int fd = -1);

// The first bytes (up to 1 KiB) of the regular file at `path` as the file
// server has them, read as a lock file is read: its status asked anew, its
// bytes with O_DIRECT where the file system allows. "" when it cannot be
// read. For trovset --check-locks, which asks what the nodes would see.
std::string read_fresh(const std::string& path);

// How old another host's lock file must be to be stale, in seconds.
constexpr int kOtherHostStaleSeconds = 30;

// Test seams: called with the name of each step of taking over a stale
// lock file, so that a test can widen the moments between them; and the
// system's lock call (fcntl F_SETLK on the whole file), so that a test can
// have it fail as a file system would.
extern void (*lock_step_hook)(const char* step);
extern int (*system_lock_call)(int fd);

}  // namespace files
