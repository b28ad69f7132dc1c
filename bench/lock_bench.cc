// The cost of the two locks: calls per second on one folder with many nodes
// at once, each call the door's update (lock, read the count, write it one
// higher, sync, close, unlock), with the system's lock alone (the kernel
// queueing the waiters) against the lock file and the system's lock as the
// nodes take them. The count must come out exact in both.
//
//   lock_bench [--nodes N] [--calls N] [--dir DIR]
//
// DIR (default: a new folder in $TMPDIR or /tmp) is where the counter file
// goes: give a mount of the share to measure a network file system.
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/lock.h"

namespace {

double now_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One higher, as the counter adds a call: seven bytes of one digit each.
bool count_one(int fd) {
  unsigned char r[7] = {};
  if (pread(fd, r, sizeof r, 0) < 0) return false;
  for (int i = 6; i >= 0; --i) {
    if (++r[i] <= 9) break;
    r[i] = 0;
  }
  return pwrite(fd, r, sizeof r, 0) == static_cast<ssize_t>(sizeof r) && fsync(fd) == 0;
}

bool call_fcntl_alone(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  while (fd >= 0 && fcntl(fd, F_SETLKW, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  const bool ok = fd >= 0 && count_one(fd);
  return close(fd) == 0 && ok;
}

bool call_both_locks(const std::string& path) {
  files::FileLock held;
  const int fd = files::open_locked(
      path, [&] { return open(path.c_str(), O_RDWR | O_CLOEXEC); }, held, nullptr, [](int) { return true; });
  const bool ok = fd >= 0 && count_one(fd);
  const bool closed = fd >= 0 && close(fd) == 0;
  return files::release_lock_file(held) == 0 && ok && closed;
}

long read_count(const std::string& path) {
  unsigned char r[7] = {};
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0 || read(fd, r, sizeof r) != static_cast<ssize_t>(sizeof r)) return -1;
  close(fd);
  long n = 0;
  for (const unsigned char d : r) n = n * 10 + d;
  return n;
}

// The calls per second of `nodes` processes making `calls` calls each;
// -1 when the count did not come out exact or a call failed.
double measure(bool (*call)(const std::string&), const std::string& path, int nodes, int calls) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const unsigned char zero[7] = {};
  if (fd < 0 || write(fd, zero, sizeof zero) != static_cast<ssize_t>(sizeof zero)) return -1;
  close(fd);
  int gate[2];
  if (pipe(gate) != 0) return -1;
  std::vector<pid_t> pids;
  for (int n = 0; n < nodes; ++n) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(gate[1]);
      char c;
      (void)!read(gate[0], &c, 1);
      for (int i = 0; i < calls; ++i) {
        if (!call(path)) _exit(1);
      }
      _exit(0);
    }
    pids.push_back(pid);
  }
  close(gate[0]);
  const double start = now_s();
  close(gate[1]);
  bool all_ok = true;
  for (const pid_t pid : pids) {
    int raw = 0;
    waitpid(pid, &raw, 0);
    all_ok = all_ok && WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
  }
  const double took = now_s() - start;
  const long want = static_cast<long>(nodes) * calls;
  const long got = read_count(path);
  if (!all_ok || got != want) {
    std::fprintf(stderr, "lock_bench: %ld counted of %ld%s\n", got, want, all_ok ? "" : ", a call failed");
    return -1;
  }
  return static_cast<double>(want) / took;
}

}  // namespace

int main(int argc, char** argv) {
  int nodes = 64, calls = 20;
  std::string dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--nodes") {
      nodes = std::atoi(argv[i + 1]);
    } else if (a == "--calls") {
      calls = std::atoi(argv[i + 1]);
    } else if (a == "--dir") {
      dir = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: lock_bench [--nodes N] [--calls N] [--dir DIR]\n");
      return 2;
    }
  }
  if (nodes < 1 || calls < 1) {
    std::fprintf(stderr, "lock_bench: --nodes and --calls want a number above 0\n");
    return 2;
  }
  const bool own_dir = dir.empty();
  if (own_dir) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lock-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror("lock_bench: mkdtemp");
      return 2;
    }
    dir = pattern;
  }
  const std::string path = dir + "/VUVORO.DAT";
  std::printf("%d nodes, %d calls each, in %s\n", nodes, calls, dir.c_str());
  const double alone = measure(call_fcntl_alone, path, nodes, calls);
  const double both = measure(call_both_locks, path, nodes, calls);
  unlink(path.c_str());
  if (own_dir) rmdir(dir.c_str());
  if (alone < 0 || both < 0) return 1;
  std::printf("fcntl alone (waiting in the kernel): %8.0f calls/s\n", alone);
  std::printf("lock file, then fcntl (the nodes):   %8.0f calls/s (%.0f%% of fcntl alone)\n", both,
              100.0 * both / alone);
  return 0;
}
