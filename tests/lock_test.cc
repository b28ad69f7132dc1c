// The lock file, raced in process: many nodes (forked children) on one
// lock where file locks do not work. Each holder marks itself inside with
// an O_EXCL file, so two holders at once are seen, and counts in a file by
// read, add, write, so a lost count is seen too. The step hook widens the
// moments between the take-over's steps, as a slow network file system
// would.

#include "files/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "files/regular_file.h"
#include "process.h"

namespace {

using testing_support::TempDir;

int (*const real_lock_call)(int) = files::system_lock_call;

std::string host_name() {
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  return host;
}

// A pid that was ours a moment ago and is gone now.
pid_t dead_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

void sleep_us(long us) {
  timespec ts{0, us * 1000};
  nanosleep(&ts, nullptr);
}

unsigned g_seed = 1;
// Up to half a millisecond at each step of a take-over.
void slow_step(const char*) { sleep_us(static_cast<long>(rand_r(&g_seed) % 500)); }

// One node: waits for the lock (20 s at most), counts once, gives it back.
// Its exit status: 0, 2 two holders seen, 3 no lock in time, 4 a failure.
[[noreturn]] void node(const std::string& dir, bool slow) {
  g_seed = static_cast<unsigned>(getpid());
  if (slow) files::lock_step_hook = slow_step;
  const std::string counter = dir + "/count";
  files::FileLock held;
  bool taken = false;
  for (int i = 0; i < 20000 && !taken; ++i) {
    const files::LockTry r = files::try_lock_with_file(counter, held, nullptr);
    if (r == files::LockTry::kFailed) _exit(4);
    taken = r == files::LockTry::kTaken;
    if (!taken) sleep_us(static_cast<long>(rand_r(&g_seed) % 2000));
  }
  if (!taken) _exit(3);
  const int inside = open((dir + "/inside").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (inside < 0) _exit(2);
  char buf[32] = "";
  const int fd = open(counter.c_str(), O_RDWR);
  const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  const std::string next = std::to_string(std::atol(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0).c_str()) + 1);
  sleep_us(static_cast<long>(rand_r(&g_seed) % 200));
  if (ftruncate(fd, 0) != 0 || pwrite(fd, next.data(), next.size(), 0) != static_cast<ssize_t>(next.size())) _exit(4);
  close(fd);
  close(inside);
  unlink((dir + "/inside").c_str());
  files::release_lock_file(held);
  _exit(0);
}

// `nodes` nodes at once on `dir`, after `prepare` set the lock file up.
// The statuses that were not 0, and the count they left.
std::vector<int> race(const std::string& dir, int nodes, bool slow, long& count) {
  std::vector<pid_t> pids;
  for (int i = 0; i < nodes; ++i) {
    const pid_t pid = fork();
    if (pid == 0) node(dir, slow);
    pids.push_back(pid);
  }
  std::vector<int> bad;
  for (const pid_t pid : pids) {
    int raw = 0;
    waitpid(pid, &raw, 0);
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    if (status != 0) bad.push_back(status);
  }
  count = std::atol(testing_support::read_file(dir + "/count").c_str());
  return bad;
}

// Never two holders, no count lost: nodes racing on a stale lock file
// (its holder killed), on a live one that goes away, and on none at all
// (each holder leaves right after giving the lock back), with the
// take-over's steps slowed or not.
TEST(LockFile, NeverTwoHoldersNoCountLost) {
  struct {
    const char* what;
    bool stale_at_start;
    bool slow;
    int rounds;
    int nodes;
  } cases[] = {
      {"a stale lock, many nodes", true, false, 100, 24},
      {"a stale lock, slowed take-over", true, true, 100, 24},
      {"no lock file, holders leaving at once", false, false, 100, 24},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < c.rounds; ++round) {
      TempDir dir;
      testing_support::write_file(dir.file("count"), "0");
      if (c.stale_at_start) {
        testing_support::write_file(dir.file("count.lock"), std::to_string(dead_pid()) + " " + host_name() + " 1\n");
      }
      long count = 0;
      const std::vector<int> bad = race(dir.path(), c.nodes, c.slow, count);
      ASSERT_TRUE(bad.empty()) << c.what << ", round " << round << ": a node ended with " << bad.front()
                               << " (2: two holders at once)";
      ASSERT_EQ(count, c.nodes) << c.what << ", round " << round << ": a count was lost";
      ASSERT_FALSE(testing_support::file_exists(dir.file("count.lock"))) << c.what << ": a lock file left behind";
    }
  }
}

// A stale lock file, and right after it a live one in its place (on most
// file systems it gets the freed inode number): the live one is kept.
TEST(LockFile, ALiveLockInAStaleOnesPlaceIsKept) {
  TempDir dir;
  const std::string lock = dir.file("count.lock");
  for (int round = 0; round < 20; ++round) {
    testing_support::write_file(lock, std::to_string(dead_pid()) + " " + host_name() + " 1\n");
    // A node has judged it stale and taken its breaker when the stale file
    // goes (another node broke it a moment before) and a live holder's
    // takes its name.
    files::lock_step_hook = [](const char* step) {
      if (std::string(step) != "breaker taken") return;
      files::lock_step_hook = nullptr;
      const std::string name = std::string(getenv("LOCK_UNDER_TEST"));
      unlink(name.c_str());
      testing_support::write_file(name, std::to_string(getppid()) + " " + host_name() + " 2\n");
    };
    setenv("LOCK_UNDER_TEST", lock.c_str(), 1);
    files::FileLock held;
    EXPECT_EQ(files::try_lock_with_file(dir.file("count"), held, nullptr), files::LockTry::kBusy) << round;
    files::lock_step_hook = nullptr;
    EXPECT_EQ(testing_support::read_file(lock), std::to_string(getppid()) + " " + host_name() + " 2\n") << round;
    files::release_lock_file(held);
    unlink(lock.c_str());
  }
}

// A lock file holding `token`, dated `age` seconds ago (ahead, when
// negative).
void write_aged(const std::string& lock, const std::string& token, long age) {
  testing_support::write_file(lock, token);
  const timespec when[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
  utimensat(AT_FDCWD, lock.c_str(), when, 0);
}

// What is at the lock's name decides at once: a link, a folder or a FIFO
// (no node makes one) is refused and followed nowhere; a file whose time is
// far from now either way, readable or not, is stale; a live holder's, or
// one just made, is waited for.
TEST(LockFile, EachShapeAtTheLockNameDecidesAtOnce) {
  struct {
    const char* what;
    void (*make)(const std::string& lock, const std::string& outside);
    files::LockTry result;
  } cases[] = {
      {"a symbolic link", [](const std::string& l, const std::string& o) { (void)!symlink(o.c_str(), l.c_str()); },
       files::LockTry::kFailed},
      {"a dangling link",
       [](const std::string& l, const std::string& o) { (void)!symlink((o + ".none").c_str(), l.c_str()); },
       files::LockTry::kFailed},
      {"a folder", [](const std::string& l, const std::string&) { mkdir(l.c_str(), 0755); }, files::LockTry::kFailed},
      {"a FIFO", [](const std::string& l, const std::string&) { mkfifo(l.c_str(), 0644); }, files::LockTry::kFailed},
      {"unreadable, an hour old",
       [](const std::string& l, const std::string&) {
         write_aged(l, "1 elsewhere 1\n", 3600);
         chmod(l.c_str(), 0);
       },
       files::LockTry::kTaken},
      {"from another host, an hour in the future",
       [](const std::string& l, const std::string&) { write_aged(l, "1 elsewhere 1\n", -3600); },
       files::LockTry::kTaken},
      {"from another host, a minute old",
       [](const std::string& l, const std::string&) { write_aged(l, "1 elsewhere 1\n", 60); }, files::LockTry::kTaken},
      {"from another host, ten seconds old",
       [](const std::string& l, const std::string&) { write_aged(l, "1 elsewhere 1\n", 10); }, files::LockTry::kBusy},
      {"from another host, its pid unused here",
       [](const std::string& l, const std::string&) {
         testing_support::write_file(l, std::to_string(dead_pid()) + " elsewhere 1\n");
       },
       files::LockTry::kBusy},
      {"this very process's, from a lock it no longer holds",
       [](const std::string& l, const std::string&) {
         testing_support::write_file(l, std::to_string(getpid()) + " " + host_name() + " 1\n");
       },
       files::LockTry::kTaken},
      {"a live holder's on this host, a minute old",
       [](const std::string& l, const std::string&) {
         write_aged(l, std::to_string(getppid()) + " " + host_name() + " 1\n", 60);
       },
       files::LockTry::kBusy},
      {"a live holder's on this host",
       [](const std::string& l, const std::string&) {
         testing_support::write_file(l, std::to_string(getppid()) + " " + host_name() + " 1\n");
       },
       files::LockTry::kBusy},
      {"just made, its token not yet written",
       [](const std::string& l, const std::string&) { testing_support::write_file(l, ""); }, files::LockTry::kBusy},
  };
  for (const auto& c : cases) {
    TempDir dir, outside;
    testing_support::write_file(outside.file("target"), "keep");
    const std::string lock = dir.file("count.lock");
    c.make(lock, outside.file("target"));
    files::FileLock held;
    std::string note;
    errno = 0;
    EXPECT_EQ(files::try_lock_with_file(dir.file("count"), held, &note), c.result) << c.what;
    if (c.result == files::LockTry::kFailed) {
      EXPECT_EQ(errno, files::kErrorBadLockFile) << c.what;
      EXPECT_NE(note.find("which no node makes"), std::string::npos) << c.what << ": " << note;
    }
    EXPECT_EQ(testing_support::read_file(outside.file("target")), "keep") << c.what;
    files::release_lock_file(held);
    chmod(lock.c_str(), 0644);
  }
}

// A stale lock file (its holder on this host is gone) that a live node is
// breaking: the wait is for that node, and the note names it; a breaker
// left longer than a stale lock is stale itself, and the lock is taken.
TEST(LockFile, AStaleLockBeingBrokenNamesItsBreaker) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  for (const bool old_breaker : {false, true}) {
    TempDir dir;
    const std::string lock = dir.file("count.lock");
    testing_support::write_file(lock, std::to_string(gone) + " " + host_name() + " 1\n");
    // Named after the stale token's nonce, as every machine reads it.
    const std::string breaker = lock + ".break.1";
    write_aged(breaker, std::to_string(getppid()) + " " + host_name() + " 2\n", old_breaker ? 3600 : 0);
    testing_support::write_file(dir.file("count"), "x");
    const int fd = open(dir.file("count").c_str(), O_RDWR);
    const std::string said = files::describe_lock_holder(dir.file("count"), fd);
    files::FileLock held;
    std::string note;
    const files::LockTry got = files::try_lock_with_file(dir.file("count"), held, &note);
    if (old_breaker) {
      EXPECT_EQ(got, files::LockTry::kTaken) << "an hour-old breaker";
    } else {
      EXPECT_EQ(got, files::LockTry::kBusy) << "a live breaker";
      EXPECT_EQ(said.rfind("PID " + std::to_string(getppid()) + " on ", 0), 0u) << said;
      EXPECT_NE(said.find("breaking the stale lock file of PID " + std::to_string(gone)), std::string::npos) << said;
    }
    files::release_lock_file(held);
    close(fd);
  }
}

// Opens `path` under the lock, trying `tries` times at most.
int open_locked(const std::string& path, files::FileLock& held, std::vector<std::string>* notes, int tries = 5) {
  int tried = 0;
  return files::open_locked(
      path, [&] { return open(path.c_str(), O_RDWR | O_CLOEXEC); }, held, notes, [&](int) { return ++tried < tries; });
}

// The system's lock failing as a file system has it fail: where file locks
// do not work at all, the lock file alone guards the file (and the sysop is
// told); a lock held elsewhere is waited for; any other failure is one, and
// leaves nothing behind.
TEST(LockFile, TheSystemsLockFailingDecidesTheWay) {
  static int failure = 0;
  struct {
    int err;
    int result_err;  // 0: opened and locked
    bool note;
  } cases[] = {
      {ENOLCK, 0, true},      {EOPNOTSUPP, 0, true}, {EINVAL, 0, true}, {EAGAIN, EINTR, false},
      {EACCES, EINTR, false}, {EINTR, EINTR, false}, {EIO, EIO, false}, {EBADF, EBADF, false},
  };
  files::system_lock_call = [](int) {
    errno = failure;
    return -1;
  };
  for (const auto& c : cases) {
    TempDir dir;
    testing_support::write_file(dir.file("count"), "0");
    failure = c.err;
    files::FileLock held;
    std::vector<std::string> notes;
    errno = 0;
    const int fd = open_locked(dir.file("count"), held, &notes);
    EXPECT_EQ(fd >= 0 ? 0 : errno, c.result_err) << std::strerror(c.err);
    EXPECT_EQ(held.lock_path, fd >= 0 ? dir.file("count.lock") : "") << std::strerror(c.err);
    EXPECT_EQ(testing_support::file_exists(dir.file("count.lock")), fd >= 0) << std::strerror(c.err);
    const bool noted = !notes.empty() && notes.front().find("file locks do not work") != std::string::npos;
    EXPECT_EQ(noted, c.note) << std::strerror(c.err);
    if (fd >= 0) close(fd);
    EXPECT_EQ(files::release_lock_file(held), 0);
    EXPECT_FALSE(testing_support::file_exists(dir.file("count.lock"))) << std::strerror(c.err);
  }
  files::system_lock_call = real_lock_call;
}

// Both locks, in one order: a holder of either one keeps every other node
// out, so that a file system that carries only one of them to the other
// machines still has one holder. A folder that lets nobody make the lock
// file leaves the system's lock alone (and says so); a lock this process
// holds already is refused at once rather than waited for by itself.
TEST(LockFile, EitherLockAloneKeepsOthersOut) {
  TempDir dir;
  const std::string count = dir.file("count");
  testing_support::write_file(count, "0");
  // A holder of the lock file alone (the system's lock not carried over),
  // then of the system's lock alone (the lock file not made exclusively).
  for (const bool lock_file_held : {true, false}) {
    int held_now[2], go[2];
    ASSERT_EQ(pipe(held_now), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t holder = fork();
    if (holder == 0) {
      files::FileLock held;
      const int fd = open(count.c_str(), O_RDWR);
      const bool took = lock_file_held ? files::try_lock_with_file(count, held, nullptr) == files::LockTry::kTaken
                                       : files::try_system_lock(fd) == files::LockTry::kTaken;
      char c = took ? 'y' : 'n';
      (void)!write(held_now[1], &c, 1);
      (void)!read(go[0], &c, 1);
      files::release_lock_file(held);
      _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(held_now[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    files::FileLock held;
    errno = 0;
    EXPECT_EQ(open_locked(count, held, nullptr, 20), -1) << (lock_file_held ? "lock file held" : "system lock held");
    EXPECT_EQ(errno, EINTR);
    EXPECT_TRUE(held.lock_path.empty());
    (void)!write(go[1], "g", 1);
    waitpid(holder, nullptr, 0);
    for (int p : {held_now[0], held_now[1], go[0], go[1]}) close(p);
  }
  EXPECT_FALSE(testing_support::file_exists(count + ".lock"));

  // Held here already: refused at once, not waited for.
  files::FileLock mine;
  const int fd = open_locked(count, mine, nullptr);
  ASSERT_GE(fd, 0);
  files::FileLock again;
  EXPECT_EQ(open_locked(count, again, nullptr, 1000000), -1);
  EXPECT_EQ(errno, EDEADLK);
  close(fd);
  EXPECT_EQ(files::release_lock_file(mine), 0);

  // A folder nobody may make files in: the system's lock alone, said once.
  const pid_t child = fork();
  if (child == 0) {
    chmod(dir.path().c_str(), 0555);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(5);
    chmod(count.c_str(), 0666);
    files::FileLock held;
    std::vector<std::string> notes;
    const int locked = open_locked(count, held, &notes);
    if (locked < 0) _exit(2);
    if (notes.size() != 1 || notes[0].find("cannot make the lock file") == std::string::npos) _exit(3);
    _exit(held.lock_path.empty() ? 0 : 4);
  }
  chmod(count.c_str(), 0666);
  int raw = 0;
  waitpid(child, &raw, 0);
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << "2: not locked, 3: not said, 4: a lock file made";
}

// Giving back a lock file that is no longer ours leaves the other's
// alone. Held long enough to be broken as stale, that is no fault; held for
// less, another node held it too, and that is said.
TEST(LockFile, GivingBackALockThatIsNoLongerOursLeavesTheOthers) {
  for (const bool held_long : {true, false}) {
    TempDir dir;
    files::FileLock held;
    ASSERT_EQ(files::try_lock_with_file(dir.file("count"), held, nullptr), files::LockTry::kTaken);
    if (held_long) held.taken_ms -= (files::kOtherHostStaleSeconds + 1) * 1000LL;
    const std::string theirs = "1 elsewhere 2\n";
    unlink(dir.file("count.lock").c_str());
    testing_support::write_file(dir.file("count.lock"), theirs);
    EXPECT_EQ(files::release_lock_file(held), held_long ? 0 : files::kErrorLockNotExclusive);
    EXPECT_EQ(testing_support::read_file(dir.file("count.lock")), theirs);
    EXPECT_TRUE(held.lock_path.empty());
  }
}

// Waiting: the holder (another process) gives the lock back while this one
// waits, and this one takes it; where file locks work and where they do not.
TEST(LockFile, AWaiterTakesTheLockOnceItsHolderEnds) {
  for (const bool lock_file_alone : {false, true}) {
    static bool no_system_lock;
    no_system_lock = lock_file_alone;
    files::system_lock_call = [](int fd) {
      if (!no_system_lock) return real_lock_call(fd);
      errno = ENOLCK;
      return -1;
    };
    TempDir dir;
    testing_support::write_file(dir.file("count"), "0");
    int go[2], held_now[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(held_now), 0);
    const pid_t holder = fork();
    if (holder == 0) {
      files::FileLock held;
      const int fd = open_locked(dir.file("count"), held, nullptr);
      if (fd < 0) _exit(3);
      char c = 'x';
      (void)!write(held_now[1], &c, 1);
      (void)!read(go[0], &c, 1);  // the waiter has found it busy
      close(fd);
      files::release_lock_file(held);
      _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(held_now[0], &c, 1), 1);
    files::FileLock held;
    int busy_seen = 0;
    int last_waited = -1;
    bool waits_grow = true;
    const int fd = files::open_locked(
        dir.file("count"), [&] { return open(dir.file("count").c_str(), O_RDWR); }, held, nullptr,
        [&](int waited_ms) {
          waits_grow = waits_grow && waited_ms >= last_waited;
          last_waited = waited_ms;
          if (busy_seen++ == 0) (void)!write(go[1], "g", 1);
          return waited_ms < 100000;  // only a hung holder reaches it
        });
    if (busy_seen == 0) (void)!write(go[1], "g", 1);  // never found busy: let the holder end
    EXPECT_GE(fd, 0) << (lock_file_alone ? "lock file alone" : "both locks");
    EXPECT_GT(busy_seen, 0);
    EXPECT_TRUE(waits_grow);
    EXPECT_EQ(held.lock_path, dir.file("count.lock"));
    int raw = 0;
    waitpid(holder, &raw, 0);
    EXPECT_EQ(raw, 0);
    close(fd);
    files::release_lock_file(held);
    for (int p : {go[0], go[1], held_now[0], held_now[1]}) close(p);
  }
  files::system_lock_call = real_lock_call;
}

}  // namespace
