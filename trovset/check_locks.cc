#include "check_locks.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "files/lock.h"
#include "files/text_escape.h"

namespace trovset {

namespace {

constexpr int kSafe = 0;
constexpr int kCannotCheck = 2;
constexpr int kNotSafe = 7;
// Two creations at once, this many times: SMB through FUSE let both win in
// nearly every round, so a few rounds tell.
constexpr int kRaceRounds = 20;

std::string random_name() {
  unsigned long long bits = 0;
  if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) bits = static_cast<unsigned>(getpid());
  char text[48];
  std::snprintf(text, sizeof text, ".vuvoro-check.%016llx", bits);
  return text;
}

std::string in(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

int make_exclusive(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// Whether an exclusive creation failed because the name is there (sshfs
// says EPERM for it).
bool refused_as_there(const std::string& path, int err) {
  struct stat st {};
  return err == EEXIST || ((err == EPERM || err == EACCES) && lstat(path.c_str(), &st) == 0);
}

bool write_all(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// Two processes make `name` at the same moment, one through each folder;
// the number of rounds both won.
int both_won(const std::string& a, const std::string& b, const std::string& name) {
  int both = 0;
  for (int round = 0; round < kRaceRounds; ++round) {
    const std::string n = name + ".race" + std::to_string(round);
    int gate[2];
    if (pipe(gate) != 0) return -1;
    pid_t racers[2];
    for (int i = 0; i < 2; ++i) {
      racers[i] = fork();
      if (racers[i] == 0) {
        close(gate[1]);
        char c;
        (void)!read(gate[0], &c, 1);
        const int fd = make_exclusive(in(i == 0 ? a : b, n));
        _exit(fd >= 0 ? 0 : 1);
      }
    }
    close(gate[0]);
    close(gate[1]);
    int won = 0;
    for (const pid_t pid : racers) {
      int raw = 0;
      if (pid > 0 && waitpid(pid, &raw, 0) == pid && WIFEXITED(raw) && WEXITSTATUS(raw) == 0) ++won;
    }
    if (won == 2) ++both;
    ::unlink(in(a, n).c_str());
  }
  return both;
}

// Whether a file lock on `through_b` is refused while this process holds
// one on the same file through A: asked by a child, as a node on another
// machine would. 1 refused, 0 granted, -1 the question failed.
int lock_refused_through(const std::string& through_b) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = ::open(through_b.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) _exit(3);
    const files::LockTry r = files::try_system_lock(fd);
    _exit(r == files::LockTry::kTaken ? 0 : r == files::LockTry::kBusy ? 1 : 3);
  }
  int raw = 0;
  if (child < 0 || waitpid(child, &raw, 0) != child || !WIFEXITED(raw)) return -1;
  return WEXITSTATUS(raw) == 1 ? 1 : WEXITSTATUS(raw) == 0 ? 0 : -1;
}

}  // namespace

int check_locks(const std::string& a, const std::string& b) {
  const std::string name = random_name();
  const std::string shown_a = files::escape_controls(a), shown_b = files::escape_controls(b);
  std::printf("Checking the nodes' locks between %s and %s (two mounts of one share):\n", shown_a.c_str(),
              shown_b.c_str());
  const std::string file_a = in(a, name), file_b = in(b, name);
  const int fd = make_exclusive(file_a);
  if (fd < 0) {
    std::fprintf(stderr, "trovset: cannot make a file in %s: %s\n", shown_a.c_str(), std::strerror(errno));
    return kCannotCheck;
  }
  const std::string mark = name + "\n";
  const bool marked = ::write(fd, mark.data(), mark.size()) == static_cast<ssize_t>(mark.size()) && fsync(fd) == 0;
  if (!marked || files::read_fresh(file_b) != mark) {
    std::fprintf(stderr, "trovset: %s, made in %s, is not seen in %s: they are not one share\n", name.c_str(),
                 shown_a.c_str(), shown_b.c_str());
    ::close(fd);
    ::unlink(file_a.c_str());
    return kCannotCheck;
  }

  // The lock file: exclusive creation.
  const int again = make_exclusive(file_b);
  const int again_err = errno;
  if (again >= 0) ::close(again);
  const bool excl_refused = again < 0 && refused_as_there(file_b, again_err);
  const int raced = excl_refused ? both_won(a, b, name) : 0;
  const bool excl_ok = excl_refused && raced == 0;
  if (excl_ok) {
    std::printf("  exclusive creation (the lock file): excludes across the two\n");
  } else if (!excl_refused) {
    std::printf("  exclusive creation (the lock file): does NOT exclude: a second creation through %s %s\n",
                shown_b.c_str(),
                again >= 0 ? "succeeded" : (std::string("failed: ") + std::strerror(again_err)).c_str());
  } else {
    std::printf(
        "  exclusive creation (the lock file): does NOT exclude: two made at once both won in %d of %d rounds\n", raced,
        kRaceRounds);
  }

  // The system's lock.
  bool fcntl_ok = false;
  if (files::try_system_lock(fd) != files::LockTry::kTaken) {
    std::printf("  file locks (fcntl): do not work here (%s)\n", std::strerror(errno));
  } else {
    const int refused = lock_refused_through(file_b);
    fcntl_ok = refused == 1;
    std::printf("  file locks (fcntl): %s\n", refused == 1   ? "exclude across the two"
                                              : refused == 0 ? "do NOT exclude: a lock through one does not keep out "
                                                               "one through the other"
                                                             : "could not be asked through the second folder");
  }

  // A read the nodes' way after a write through the other mount.
  // Of the same length, as a count is: what is asked is whether the bytes
  // come from the server.
  (void)files::read_fresh(file_b);  // B has it cached now
  std::string changed = mark;
  changed[0] = '_';
  const bool fresh = write_all(file_a, changed) && files::read_fresh(file_b) == changed;
  std::printf("  a read through %s after a write through %s: %s\n", shown_b.c_str(), shown_a.c_str(),
              fresh ? "sees the write" : "STALE: shows what was there before");

  // Removing a file another holds open: the nodes close theirs first.
  const int held = ::open(file_b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  ::close(fd);
  const bool removed = ::unlink(file_a.c_str()) == 0;
  const int remove_err = errno;
  if (held >= 0) ::close(held);
  if (!removed) ::unlink(file_a.c_str());
  std::printf(
      "  removing a file open through the other: %s\n",
      removed ? "works" : (std::string("refused (") + std::strerror(remove_err) + "); the nodes close first").c_str());

  const bool safe = fresh && (excl_ok || fcntl_ok);
  if (safe) {
    std::printf("Counts are exact across these mounts: %s.\n", excl_ok && fcntl_ok ? "both locks exclude"
                                                               : excl_ok
                                                                   ? "the lock file excludes (file locks do not)"
                                                                   : "file locks exclude (the lock file does not)");
  } else {
    std::printf(
        "Counts are NOT safe across these mounts: %s. Mount the share so that file locks reach the server (SMB: a "
        "kernel CIFS mount, not one through FUSE; NFS: with lockd running, not 'nolock').\n",
        !fresh ? "a read can show an old count" : "neither lock excludes");
  }
  return safe ? kSafe : kNotSafe;
}

}  // namespace trovset
