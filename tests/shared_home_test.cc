// One home shared by several machines, through real user-space file
// systems: a FUSE share (tests/fixtures/share_fs.cc) mounted several times
// over one folder, each mount one machine with a host name of its own (a
// UTS namespace), its page and attribute caches on as a network client's
// are. Many calls of the real door at once, spread over the machines: the
// count exact, no lock file left; a holder killed on one machine taken over
// once by the others; trovset --check-locks telling which lock excludes.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "connection/clock.h"
#include "files/lock.h"
#include "process.h"

namespace {

using testing_support::TempDir;

std::string record(long n) {
  std::string r(7, '\0');
  for (int i = 6; i >= 0; --i, n /= 10) r[static_cast<size_t>(i)] = static_cast<char>(n % 10);
  return r;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

// Why these tests cannot run here, or "" when they can: FUSE and UTS
// namespaces (root) are needed.
std::string why_not_here() {
  if (geteuid() != 0) return "needs root (FUSE mounts and a host name per machine)";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  if (access("/usr/bin/fusermount3", X_OK) != 0) return "no fusermount3 (Debian's fuse3)";
  return "";
}

// `count` mounts of one folder, each made by `mount_one(source, at)`
// (the command's words): share_fs with its options, or sshfs.
class Share {
 public:
  using Mounter = std::vector<std::string> (*)(const std::string& source, const std::string& at, const void* with);
  Share(int count, const std::vector<std::string>& options) : Share(count, share_fs_mount, &options) {}
  Share(int count, Mounter mount_one, const void* with) {
    for (int i = 0; i < count; ++i) {
      const std::string at = mounts_.file("m" + std::to_string(i));
      mkdir(at.c_str(), 0755);
      const auto r = testing_support::run_piped(mount_one(source_.path(), at, with), "");
      if (r.status != 0) {
        error_ = "the share would not mount: " + r.err;
        return;
      }
      points_.push_back(at);
    }
  }
  ~Share() {
    for (const std::string& at : points_) testing_support::run_piped({"/usr/bin/fusermount3", "-u", "-z", at}, "");
  }
  const std::string& error() const { return error_; }
  const std::string& mount(size_t i) const { return points_.at(i); }
  std::string source_file(const std::string& name) const { return source_.file(name); }
  std::vector<std::string> source_names() const { return names_in(source_.path()); }

 private:
  static std::vector<std::string> share_fs_mount(const std::string& source, const std::string& at, const void* with) {
    std::vector<std::string> argv{SHARE_FS_BIN, source, at};
    const auto& options = *static_cast<const std::vector<std::string>*>(with);
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  }
  TempDir source_, mounts_;
  std::vector<std::string> points_;
  std::string error_;
};

// An SSH server on loopback for sshfs, with a key of its own for root:
// Debian's sshd, started for the test and stopped after it.
class SshServer {
 public:
  SshServer() {
    for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/ssh-keygen", "/usr/bin/sshfs"}) {
      if (access(tool, X_OK) != 0) {
        error_ = std::string("no ") + tool + " (Debian's openssh-server, openssh-client, sshfs)";
        return;
      }
    }
    for (const char* key : {"host", "user"}) {
      const auto r = testing_support::run_piped(
          {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_.file(key)}, "");
      if (r.status != 0) {
        error_ = "ssh-keygen: " + r.err;
        return;
      }
    }
    testing_support::write_file(dir_.file("authorized"), testing_support::read_file(dir_.file("user.pub")));
    const int listening = testing_support::listen_on_loopback(port_);
    close(listening);
    testing_support::write_file(dir_.file("sshd_config"),
                                "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                                    dir_.file("host") + "\nAuthorizedKeysFile " + dir_.file("authorized") +
                                    "\nPermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                                    "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\nPidFile " +
                                    dir_.file("pid") + "\nSubsystem sftp internal-sftp\n");
    mkdir("/run/sshd", 0755);  // its privilege separation folder
    const auto r =
        testing_support::run_piped({"/usr/sbin/sshd", "-f", dir_.file("sshd_config"), "-E", dir_.file("log")}, "");
    if (r.status != 0) error_ = "sshd would not start: " + r.err + testing_support::read_file(dir_.file("log"));
  }
  ~SshServer() {
    const long pid = std::atol(testing_support::read_file(dir_.file("pid")).c_str());
    if (pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
  }
  const std::string& error() const { return error_; }

  static std::vector<std::string> sshfs_mount(const std::string& source, const std::string& at, const void* with) {
    const auto& server = *static_cast<const SshServer*>(with);
    return {"/usr/bin/sshfs",
            "-p",
            std::to_string(server.port_),
            "-o",
            "IdentityFile=" + server.dir_.file("user") +
                ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes",
            "root@127.0.0.1:" + source,
            at};
  }

 private:
  TempDir dir_;
  int port_ = 0;
  std::string error_;
};

// Starts a child as a process of machine `machine`: a host name of its own.
pid_t on_machine(int machine) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string host = "machine-" + std::to_string(machine);
    if (unshare(CLONE_NEWUTS) != 0 || sethostname(host.c_str(), host.size()) != 0) _exit(120);
  }
  return pid;
}

// Calls of the door at once, call k on machine machines[k] (its mount),
// each behind a gate until all are started; each logs to logs/LOG-k. Their
// statuses.
std::vector<int> calls_at_once(const Share& share, const std::vector<int>& machines, const TempDir& logs) {
  int gate[2];
  if (pipe(gate) != 0) return {};
  testing_support::write_file(logs.file("enter"), "\r");
  std::vector<pid_t> pids;
  for (size_t k = 0; k < machines.size(); ++k) {
    const int m = machines[k];
    const pid_t pid = on_machine(m);
    if (pid == 0) {
      close(gate[1]);
      char c;
      (void)!read(gate[0], &c, 1);
      dup2(open(logs.file("enter").c_str(), O_RDONLY), 0);
      const int out = open("/dev/null", O_WRONLY);
      dup2(out, 1);
      dup2(open(logs.file("err-" + std::to_string(k)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      const std::string log = logs.file("log-" + std::to_string(k));
      const std::string bin = testing_support::pexhost_bin();
      // --idle bounds a wait on a lock nobody gives back.
      execl(bin.c_str(), bin.c_str(), "--home", share.mount(static_cast<size_t>(m)).c_str(), "--log", log.c_str(),
            "--idle", "120", "--pause-unit-ms", "0", "VUVORO", static_cast<char*>(nullptr));
      _exit(127);
    }
    pids.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  std::vector<int> statuses;
  for (const pid_t pid : pids) {
    int raw = 0;
    waitpid(pid, &raw, 0);
    statuses.push_back(WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw));
  }
  return statuses;
}

std::string all_of(const TempDir& logs, const char* prefix, size_t n) {
  std::string text;
  for (size_t k = 0; k < n; ++k) text += testing_support::read_file(logs.file(prefix + std::to_string(k)));
  return text;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A node of machine `machine` that takes the lock through its mount and
// holds it for `seconds` (0: until it is killed), then gives it back. Its
// pid once it holds the lock, or -1.
pid_t hold_on_machine(const Share& share, int machine, unsigned seconds) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t holder = on_machine(machine);
  if (holder == 0) {
    const std::string path = share.mount(static_cast<size_t>(machine)) + "/VUVORO.DAT";
    files::FileLock held;
    const int fd = files::open_locked(
        path, [&] { return open(path.c_str(), O_RDWR); }, held, nullptr, [](int) { return false; });
    (void)!write(ready[1], fd >= 0 ? "y" : "n", 1);
    if (seconds == 0) pause();
    sleep(seconds);
    close(fd);
    _exit(files::release_lock_file(held) == 0 ? 0 : 1);
  }
  close(ready[1]);  // a child that fails before it writes ends the read
  char c = 0;
  const bool held = read(ready[0], &c, 1) == 1 && c == 'y';
  close(ready[0]);
  return held ? holder : -1;
}

// Calls at once, spread over the four machines of `share`: each counted
// once, nothing left in the home.
void expect_each_counted_once(const Share& share, const std::string& what, int calls) {
  testing_support::write_file(share.source_file("VUVORO.DAT"), record(0));
  TempDir logs;
  std::vector<int> machines;
  for (int k = 0; k < calls; ++k) machines.push_back(k % 4);
  const std::vector<int> statuses = calls_at_once(share, machines, logs);
  int failed = 0;
  for (const int s : statuses) failed += s != 0;
  EXPECT_EQ(failed, 0) << what << ": " << all_of(logs, "err-", statuses.size());
  EXPECT_EQ(testing_support::read_file(share.source_file("VUVORO.DAT")), record(calls)) << what;
  EXPECT_EQ(share.source_names(), std::vector<std::string>{"VUVORO.DAT"}) << what << ": something left behind";
}

// 64 calls at once over four machines: every call counted once, whichever
// lock the share carries between machines, and nothing left in the home.
TEST(SharedHome, CallsOnFourMachinesAtOnceAreEachCountedOnce) {
  if (const std::string why = why_not_here(); !why.empty()) GTEST_SKIP() << why;
  struct {
    const char* what;
    std::vector<std::string> options;
  } cases[] = {
      {"file locks kept to each machine (as sshfs, bindfs, SMB through FUSE)", {"--locks=local"}},
      {"file locks failing with ENOLCK", {"--locks=enolck"}},
      {"file locks failing, the kernel keeping its cache of the file between opens",
       {"--locks=enolck", "--keep-cache"}},
      {"file locks failing, a lost creation race said as EPERM (as sshfs)", {"--locks=enolck", "--excl=eperm"}},
      {"file locks kept to each machine, a lost race said as EPERM", {"--locks=local", "--excl=eperm"}},
      {"file locks failing, an open file not removable (as SMB)", {"--locks=enolck", "--busy-unlink"}},
  };
  for (const auto& c : cases) {
    Share share(4, c.options);
    ASSERT_EQ(share.error(), "") << c.what;
    expect_each_counted_once(share, c.what, 64);
  }
}

// The same over sshfs on loopback, four mounts of one folder: file locks
// kept to each mount, a lost creation race said as EPERM, a cache of names
// and times of its own.
TEST(SharedHome, CallsOnFourSshfsMachinesAtOnceAreEachCountedOnce) {
  if (const std::string why = why_not_here(); !why.empty()) GTEST_SKIP() << why;
  SshServer server;
  if (!server.error().empty()) GTEST_SKIP() << "sshfs over loopback cannot be set up here: " << server.error();
  Share share(4, SshServer::sshfs_mount, &server);
  ASSERT_EQ(share.error(), "");
  expect_each_counted_once(share, "sshfs", 128);
}

// A share whose exclusive creation does not exclude between machines and
// whose file locks fail (as SMB through FUSE was seen): no call is counted
// wrong in silence. A call that sees it while taking the lock ends with
// status 7 and counts nothing; one that sees it only when giving the lock
// back (another node wrote its token over this one's) has counted, and
// ends with status 7 too: each such pair may have lost one count.
TEST(SharedHome, ANonExclusiveCreationIsNeverASilentLoss) {
  if (const std::string why = why_not_here(); !why.empty()) GTEST_SKIP() << why;
  Share share(4, {"--locks=enolck", "--excl=ignored"});
  ASSERT_EQ(share.error(), "");
  testing_support::write_file(share.source_file("VUVORO.DAT"), record(0));
  TempDir logs;
  std::vector<int> machines;
  for (int k = 0; k < 64; ++k) machines.push_back(k % 4);
  const std::vector<int> statuses = calls_at_once(share, machines, logs);
  long good = 0, given_back_shared = 0;
  for (size_t k = 0; k < statuses.size(); ++k) {
    const std::string err = testing_support::read_file(logs.file("err-" + std::to_string(k)));
    EXPECT_TRUE(statuses[k] == 0 || statuses[k] == 7) << statuses[k] << ": " << err;
    if (statuses[k] == 7) {
      EXPECT_NE(err.find("let two nodes make its lock file at once"), std::string::npos) << err;
    }
    good += statuses[k] == 0;
    given_back_shared += err.find("cannot give back") != std::string::npos;
  }
  const std::string stored = testing_support::read_file(share.source_file("VUVORO.DAT"));
  long counted = 0;
  for (const char d : stored) counted = counted * 10 + d;
  EXPECT_GE(counted, good - given_back_shared);
  EXPECT_LE(counted, good + given_back_shared);
}

// A node killed on one machine while it holds the lock: the calls on the
// other machines wait for its lock file to grow stale (another host's: its
// process cannot be asked), one of them takes it over, once, and every
// call is counted.
TEST(SharedHome, AHolderKilledOnOneMachineIsTakenOverOnceByTheOthers) {
  if (const std::string why = why_not_here(); !why.empty()) GTEST_SKIP() << why;
  Share share(4, {"--locks=local"});
  ASSERT_EQ(share.error(), "");
  testing_support::write_file(share.source_file("VUVORO.DAT"), record(0));
  const pid_t holder = hold_on_machine(share, 0, 0);
  ASSERT_GT(holder, 0);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  ASSERT_TRUE(testing_support::file_exists(share.source_file("VUVORO.DAT.lock")));

  TempDir logs;
  const std::vector<int> machines{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3};
  const int64_t start = pexhost::monotonic_ms();
  const std::vector<int> statuses = calls_at_once(share, machines, logs);
  const int64_t took = pexhost::monotonic_ms() - start;
  for (size_t k = 0; k < statuses.size(); ++k) EXPECT_EQ(statuses[k], 0) << "call " << k;
  EXPECT_EQ(testing_support::read_file(share.source_file("VUVORO.DAT")), record(12));
  EXPECT_EQ(share.source_names(), std::vector<std::string>{"VUVORO.DAT"});
  const std::string logged = all_of(logs, "log-", statuses.size());
  EXPECT_EQ(occurrences(logged, "took over the lock file"), 1u) << logged;
  EXPECT_NE(logged.find(" on machine-0 since "), std::string::npos) << logged;
  // Its age is the documented one, and the wait no longer than it needs.
  EXPECT_LT(took, (files::kOtherHostStaleSeconds + 20) * 1000);
}

// On a slow share every try at a held lock takes a while: the note for
// the sysop still comes once the wait has lasted 3 s by the clock, while
// the holder (on another machine) still holds it, naming that holder.
TEST(SharedHome, AWaitOnASlowShareIsSaidByTheClock) {
  if (const std::string why = why_not_here(); !why.empty()) GTEST_SKIP() << why;
  Share share(2, {"--locks=enolck", "--delay-ms=40"});
  ASSERT_EQ(share.error(), "");
  testing_support::write_file(share.source_file("VUVORO.DAT"), record(0));
  const pid_t holder = hold_on_machine(share, 0, 8);
  ASSERT_GT(holder, 0);
  TempDir logs;
  const std::vector<int> statuses = calls_at_once(share, {1}, logs);
  int raw = 0;
  waitpid(holder, &raw, 0);
  EXPECT_EQ(raw, 0);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], 0);
  EXPECT_EQ(testing_support::read_file(share.source_file("VUVORO.DAT")), record(1));
  const std::string err = testing_support::read_file(logs.file("err-0"));
  EXPECT_NE(err.find("is locked by PID " + std::to_string(holder) + " on machine-0"), std::string::npos) << err;
}

// trovset --check-locks on two mounts: which lock excludes, and whether the
// counts are safe there.
TEST(SharedHome, CheckLocksTellsWhichLockExcludes) {
  if (const std::string why = why_not_here(); !why.empty()) GTEST_SKIP() << why;
  struct {
    std::vector<std::string> options;
    int status;
    const char* said;
  } cases[] = {
      {{"--locks=local"}, 0, "the lock file excludes (file locks do not)"},
      {{"--locks=enolck", "--excl=eperm"}, 0, "file locks (fcntl): do not work here"},
      {{"--locks=enolck", "--excl=ignored"}, 7, "neither lock excludes"},
  };
  for (const auto& c : cases) {
    Share share(2, c.options);
    ASSERT_EQ(share.error(), "");
    const auto r = testing_support::run_piped(
        {testing_support::trovset_bin(), "--check-locks", share.mount(0), share.mount(1)}, "");
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    EXPECT_TRUE(share.source_names().empty()) << "the check leaves nothing behind";
  }
  // Not one share: said, and no verdict.
  TempDir a, b;
  const auto r = testing_support::run_piped({testing_support::trovset_bin(), "--check-locks", a.path(), b.path()}, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("they are not one share"), std::string::npos) << r.err;
  EXPECT_TRUE(names_in(a.path()).empty());
}

}  // namespace
