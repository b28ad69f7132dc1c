// The door on a shared BBS machine where every file, peer and caller may be
// hostile or broken, through the real binaries: for each case the count
// afterwards, the exit status, the log line, and that nothing outside the
// home changed.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "connection/clock.h"
#include "process.h"

namespace {

using testing_support::ChildProcess;
using testing_support::TempDir;

const std::string kOutside = "outside, not ours";
const std::string kAsan = "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=1";

std::string record(long n) {
  std::string r(7, '\0');
  for (int i = 6; i >= 0; --i, n /= 10) r[static_cast<size_t>(i)] = static_cast<char>(n % 10);
  return r;
}

// The lock a node holds while it counts, taken by a child process for
// `ms` milliseconds (it takes the lock before this returns).
pid_t hold_lock_in_child(const std::string& path, int ms) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0) _exit(1);
    (void)!write(ready[1], "x", 1);
    usleep(static_cast<useconds_t>(ms) * 1000);
    _exit(0);
  }
  char c;
  close(ready[1]);
  (void)!read(ready[0], &c, 1);
  close(ready[0]);
  return pid;
}

struct Hostile {
  const char* name;
  // Makes the case in `home` (the BBS home) and `elsewhere` (outside it);
  // may add to the command line and the environment.
  std::function<void(const TempDir& home, const TempDir& elsewhere, std::vector<std::string>& argv,
                     std::vector<std::string>& env)>
      set_up;
  const char* shell;  // run through sh -c with this before exec, or nullptr
  int status;
  std::string count;   // VUVORO.DAT afterwards
  const char* logged;  // a part of the log
  const char* said;    // a part of standard error, or nullptr
};

void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }

class HostileWorld : public testing::TestWithParam<Hostile> {};

TEST_P(HostileWorld, NothingLostNothingHungNothingFollowed) {
  const Hostile& c = GetParam();
  TempDir home, elsewhere;
  testing_support::write_file(elsewhere.file("outside"), kOutside);
  testing_support::write_file(home.file("VUVORO.DAT"), record(1233));
  std::vector<std::string> argv{
      testing_support::pexhost_bin(), "--home", home.path(), "--pause-unit-ms", "0", "--idle", "5"};
  std::vector<std::string> env;
  std::string log = home.file("log");
  c.set_up(home, elsewhere, argv, env);
  if (std::find(argv.begin(), argv.end(), "--log") == argv.end()) argv.insert(argv.end(), {"--log", log});
  argv.push_back("VUVORO");
  if (c.shell) argv.insert(argv.begin(), {"/bin/sh", "-c", std::string(c.shell) + " exec \"$0\" \"$@\""});
  const int64_t start = pexhost::monotonic_ms();
  const auto r = testing_support::run_piped(argv, "\r", env, 15000);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_LT(pexhost::monotonic_ms() - start, 10000) << "it hung";
  EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), c.count);
  if (testing_support::file_exists(log)) {
    EXPECT_NE(testing_support::read_file(log).find(c.logged), std::string::npos) << testing_support::read_file(log);
  }
  if (c.said) {
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
  EXPECT_EQ(testing_support::read_file(elsewhere.file("outside")), kOutside);
  EXPECT_FALSE(testing_support::file_exists(home.file("VUVORO.DAT.lock"))) << "a lock file left behind";
  // Each thing said once, though the plug-in may meet it twice.
  std::set<std::string> lines;
  std::istringstream err(r.err);
  for (std::string line; std::getline(err, line);) EXPECT_TRUE(lines.insert(line).second) << "said twice: " << line;
}

auto nothing = [](const TempDir&, const TempDir&, std::vector<std::string>&, std::vector<std::string>&) {};

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileWorld,
    testing::Values(
        // Standard error closed, a node holding the lock for 3.5 s: the
        // note on the wait must not land in the counter file.
        Hostile{"stderr_closed_while_a_lock_is_held",
                [](const TempDir& home, const TempDir&, std::vector<std::string>&, std::vector<std::string>&) {
                  hold_lock_in_child(home.file("VUVORO.DAT"), 3500);
                },
                "exec 2>&-;", 0, record(1234), " caller count 0001234 end enter", nullptr},
        // Standard input closed: a caller gone, at once, no spinning.
        Hostile{"stdin_closed", nothing, "exec <&-;", 3, record(1234), " count 0001234 end hang-up", nullptr},
        // Locks that fail with ENOLCK: the lock file instead, said once.
        Hostile{"no_locks_on_the_file_system",
                [](const TempDir&, const TempDir&, std::vector<std::string>&, std::vector<std::string>& env) {
                  env = {std::string("LD_PRELOAD=") + NO_LOCKS_LIB, kAsan};
                },
                nullptr, 0, record(1234), " note file locks do not work where ", "alone guards it"},
        // The log a FIFO, a link to a file outside, a device: refused at
        // once, the count stored, the run a failure.
        Hostile{
            "log_a_fifo",
            [](const TempDir&, const TempDir& elsewhere, std::vector<std::string>& argv, std::vector<std::string>&) {
              mkfifo(elsewhere.file("fifo").c_str(), 0600);
              argv.insert(argv.end(), {"--log", elsewhere.file("fifo")});
            },
            nullptr, 7, record(1234), "", "cannot write the log"},
        Hostile{"log_a_link_outside",
                [](const TempDir& home, const TempDir& elsewhere, std::vector<std::string>& argv,
                   std::vector<std::string>&) {
                  symlink(elsewhere.file("outside").c_str(), home.file("log.lnk").c_str());
                  argv.insert(argv.end(), {"--log", home.file("log.lnk")});
                },
                nullptr, 7, record(1234), "", "symbolic link"},
        Hostile{"log_dev_full",
                [](const TempDir&, const TempDir&, std::vector<std::string>& argv, std::vector<std::string>&) {
                  argv.insert(argv.end(), {"--log", "/dev/full"});
                },
                nullptr, 7, record(1234), "", "cannot write the log /dev/full"},
        // The counter file a hard link to a file outside: refused.
        Hostile{
            "counter_a_hard_link",
            [](const TempDir& home, const TempDir& elsewhere, std::vector<std::string>&, std::vector<std::string>&) {
              unlink(home.file("VUVORO.DAT").c_str());
              link(elsewhere.file("outside").c_str(), home.file("VUVORO.DAT").c_str());
            },
            nullptr, 7, kOutside, " count - end file-error VUVORO.DAT: cannot open for update: it has more",
            "more than one hard link"},
        // Every temporary name of the creation taken: the call is not
        // counted, and that is no success.
        Hostile{"temporary_names_taken",
                [](const TempDir& home, const TempDir&, std::vector<std::string>&, std::vector<std::string>& env) {
                  unlink(home.file("VUVORO.DAT").c_str());
                  env = {"H=" + home.path()};
                },
                "n=0; while [ $n -lt 100 ]; do : > \"$H/.VUVORO.DAT.$$.$n.new\"; n=$((n+1)); done;", 7, "",
                " count - end file-error VUVORO.DAT: cannot create: every temporary name", nullptr},
        // A folder where the counter file should be (the plug-in meets it
        // twice).
        Hostile{"counter_a_folder",
                [](const TempDir& home, const TempDir&, std::vector<std::string>&, std::vector<std::string>&) {
                  unlink(home.file("VUVORO.DAT").c_str());
                  mkdir(home.file("VUVORO.DAT").c_str(), 0700);
                },
                nullptr, 7, "", " count - end file-error VUVORO.DAT: cannot open for update: Is a directory", nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

// Of names differing only in case the host and trovset pick the same one,
// and say which.
TEST(HostileWorldNames, HostAndTrovsetUseTheSameOfTwoNames) {
  TempDir home;
  testing_support::write_file(home.file("vuvoro.dat"), record(5));
  testing_support::write_file(home.file("Vuvoro.Dat"), record(9));
  const auto host = testing_support::run_piped({testing_support::pexhost_bin(), "--home", home.path(),
                                                "--pause-unit-ms", "0", "--log", home.file("log"), "VUVORO"},
                                               "\r");
  EXPECT_EQ(host.status, 0) << host.err;
  EXPECT_EQ(testing_support::read_file(home.file("Vuvoro.Dat")), record(10));
  EXPECT_EQ(testing_support::read_file(home.file("vuvoro.dat")), record(5));
  EXPECT_NE(host.err.find("(Vuvoro.Dat, vuvoro.dat); using Vuvoro.Dat"), std::string::npos) << host.err;
  EXPECT_NE(testing_support::read_file(home.file("log")).find(" note several files in "), std::string::npos);
  const auto editor =
      testing_support::run_piped({testing_support::trovset_bin()}, "0000077y", {"PROBOARD=" + home.path()});
  EXPECT_EQ(editor.status, 0) << editor.err;
  EXPECT_NE(editor.err.find("using Vuvoro.Dat"), std::string::npos) << editor.err;
  EXPECT_EQ(testing_support::read_file(home.file("Vuvoro.Dat")), record(77));
  EXPECT_EQ(testing_support::read_file(home.file("vuvoro.dat")), record(5));
}

// 64 nodes at once on a file system without fcntl locks lose no call.
TEST(HostileWorldLocks, SixtyFourNodesWithoutLocksLoseNoCall) {
  TempDir home, keys;
  testing_support::write_file(home.file("VUVORO.DAT"), record(0));
  testing_support::write_file(keys.file("enter"), "\r");
  const std::vector<int> statuses = testing_support::run_together(
      64, {testing_support::pexhost_bin(), "--home", home.path(), "--pause-unit-ms", "0", "VUVORO"}, keys.file("enter"),
      {std::string("LD_PRELOAD=") + NO_LOCKS_LIB, kAsan});
  const auto failed = std::count_if(statuses.begin(), statuses.end(), [](int status) { return status != 0; });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), record(64));
  EXPECT_FALSE(testing_support::file_exists(home.file("VUVORO.DAT.lock")));
}

// A lock file left by a node killed with SIGKILL is taken over; one whose
// holder lives is waited for.
TEST(HostileWorldLocks, AStaleLockFileIsTakenOverALiveOneWaitedFor) {
  for (const bool holder_alive : {false, true}) {
    TempDir home;
    testing_support::write_file(home.file("VUVORO.DAT"), record(7));
    const pid_t holder = fork();
    if (holder == 0) {
      pause();
      _exit(0);
    }
    if (!holder_alive) {
      kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
    }
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    testing_support::write_file(home.file("VUVORO.DAT.lock"), std::to_string(holder) + " " + host + "\n");
    const auto r = testing_support::run_piped({testing_support::pexhost_bin(), "--home", home.path(), "--pause-unit-ms",
                                               "0", "--idle", "5", "--log", home.file("log"), "VUVORO"},
                                              "\r", {std::string("LD_PRELOAD=") + NO_LOCKS_LIB, kAsan});
    if (holder_alive) {
      EXPECT_EQ(r.status, 4) << r.err;  // the wait ends with the idle limit
      // The sysop learns whom the call waited for, in the log too.
      const std::string waiting =
          home.file("VUVORO.DAT") + " is locked by PID " + std::to_string(holder) + " on " + host + " since ";
      EXPECT_NE(r.err.find(waiting), std::string::npos) << r.err;
      EXPECT_NE(testing_support::read_file(home.file("log")).find(" note " + waiting), std::string::npos)
          << testing_support::read_file(home.file("log"));
      EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), record(7));
      EXPECT_TRUE(testing_support::file_exists(home.file("VUVORO.DAT.lock"))) << "the live holder's lock was taken";
      kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), record(8));
      EXPECT_FALSE(testing_support::file_exists(home.file("VUVORO.DAT.lock")));
    }
  }
}

// What no node makes at the lock file's name, where file locks do not
// work: the call fails at once (status 7, no wait for the idle limit),
// nothing is counted or followed, and the log says why.
TEST(HostileWorldLocks, AnOddLockFileIsRefusedAtOnce) {
  struct {
    const char* what;
    void (*make)(const std::string& lock, const std::string& outside);
    const char* shape;
  } cases[] = {
      {"a symbolic link", [](const std::string& l, const std::string& o) { (void)!symlink(o.c_str(), l.c_str()); },
       "a symbolic link"},
      {"a folder", [](const std::string& l, const std::string&) { mkdir(l.c_str(), 0755); }, "a folder"},
      {"a FIFO", [](const std::string& l, const std::string&) { mkfifo(l.c_str(), 0644); }, "a FIFO"},
  };
  for (const auto& c : cases) {
    TempDir home, outside;
    testing_support::write_file(home.file("VUVORO.DAT"), record(7));
    testing_support::write_file(outside.file("target"), "keep");
    c.make(home.file("VUVORO.DAT.lock"), outside.file("target"));
    const int64_t start = pexhost::monotonic_ms();
    const auto r = testing_support::run_piped({testing_support::pexhost_bin(), "--home", home.path(), "--pause-unit-ms",
                                               "0", "--idle", "60", "--log", home.file("log"), "VUVORO"},
                                              "\r", {std::string("LD_PRELOAD=") + NO_LOCKS_LIB, kAsan});
    EXPECT_EQ(r.status, 7) << c.what << ": " << r.err;
    EXPECT_LT(pexhost::monotonic_ms() - start, 30000) << c.what << ": it waited";
    EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), record(7)) << c.what;
    EXPECT_EQ(testing_support::read_file(outside.file("target")), "keep") << c.what;
    const std::string log = testing_support::read_file(home.file("log"));
    EXPECT_NE(log.find(std::string(" note the lock file ") + home.file("VUVORO.DAT.lock") + " is " + c.shape +
                       ", which no node makes"),
              std::string::npos)
        << c.what << ": " << log;
    EXPECT_NE(log.find("end file-error VUVORO.DAT: cannot open for update: its lock file is"), std::string::npos)
        << c.what << ": " << log;
  }
}

// The caller hangs up while the door waits for a lock: a hang-up, at once,
// whatever the idle limit. On a socket, where no SIGHUP tells of it.
TEST(HostileWorldLine, AHangUpDuringALockWaitEndsTheSession) {
  for (const char* idle : {"0", "10"}) {
    TempDir home;
    testing_support::write_file(home.file("VUVORO.DAT"), record(5));
    const pid_t holder = hold_lock_in_child(home.file("VUVORO.DAT"), 20000);
    ChildProcess p(
        {testing_support::pexhost_bin(), "--home", home.path(), "--idle", idle, "--log", home.file("log"), "VUVORO"},
        ChildProcess::OnSocket{0});
    p.read_for(300);
    const int64_t start = pexhost::monotonic_ms();
    p.hang_up();
    EXPECT_EQ(p.wait(5000), 3) << "idle " << idle;
    EXPECT_LT(pexhost::monotonic_ms() - start, 1500) << "idle " << idle;
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), record(5));
    EXPECT_NE(testing_support::read_file(home.file("log")).find(" count - end hang-up "), std::string::npos);
  }
}

// SIGHUP then SIGTERM a moment later, as a board does on a dropped line:
// the first is the end, and the log line is always written.
TEST(HostileWorldSignals, TwoSignalsCloseTogetherKeepTheLogLine) {
  for (int run = 0; run < 12; ++run) {
    TempDir home;
    testing_support::write_file(home.file("VUVORO.DAT"), record(5));
    ChildProcess p({testing_support::pexhost_bin(), "--home", home.path(), "--pause-unit-ms", "2", "--log",
                    home.file("log"), "VUVORO"});
    ASSERT_TRUE(p.read_prompt());
    kill(p.pid(), SIGHUP);
    usleep(static_cast<useconds_t>(run % 4) * 1000);
    kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.wait(5000), 3) << "run " << run;
    EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), record(6));
    EXPECT_NE(testing_support::read_file(home.file("log")).find(" caller count 0000006 end hang-up "),
              std::string::npos)
        << "run " << run << ": " << testing_support::read_file(home.file("log"));
  }
}

// Killed with SIGKILL, the door cannot put anything back: it must not have
// changed the terminal's open file description, which the board or the
// shell shares.
TEST(HostileWorldLine, AKilledDoorLeavesTheSharedDescriptionBlocking) {
  TempDir home;
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
    const std::string bin = testing_support::pexhost_bin(), h = home.path();
    execl(bin.c_str(), bin.c_str(), "--home", h.c_str(), "--pause-unit-ms", "2", "VUVORO", nullptr);
    _exit(127);
  }
  // The board's copy: the same description as the door's descriptors.
  std::string seen;
  char buf[4096];
  for (int i = 0; i < 500 && seen.find("VUVORO project") == std::string::npos; ++i) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20) != 1) continue;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) seen.append(buf, static_cast<size_t>(n));
  }
  ASSERT_NE(seen.find("VUVORO project"), std::string::npos);
  EXPECT_EQ(fcntl(slave, F_GETFL) & O_NONBLOCK, 0) << "while it runs";
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(fcntl(slave, F_GETFL) & O_NONBLOCK, 0) << "after it was killed";
  close(master);
  close(slave);
}

// Which end is told when the disk is full and the caller also goes: the
// caller's end (hang-up, idle) is the status; the failure is in the log's
// count ("-") and on standard error. With Enter, the failure is the status.
TEST(HostileWorldStatus, WhichEndWins) {
  struct {
    const char* what;
    const char* idle;
    bool hang_up;  // else Enter, or nothing at all
    bool enter;
    int status;
    const char* logged;
  } cases[] = {{"a hang-up", "0", true, false, 3, " count - end hang-up "},
               {"the idle limit", "1", false, false, 4, " count - end idle "},
               {"Enter", "0", false, true, 7, " count - end file-error VUVORO.DAT: cannot close: No space left"}};
  for (const auto& c : cases) {
    TempDir home;
    testing_support::write_file(home.file("VUVORO.DAT"), record(5));
    // The disk is full when the count is synced; the keys come over a
    // socket, where a hang-up is no SIGHUP.
    ChildProcess p(
        {"/usr/bin/env", std::string("LD_PRELOAD=") + FAIL_FSYNC_LIB, kAsan, testing_support::pexhost_bin(), "--home",
         home.path(), "--pause-unit-ms", "2", "--idle", c.idle, "--log", home.file("log"), "VUVORO"},
        ChildProcess::OnSocket{0});
    usleep(500 * 1000);
    if (c.hang_up) p.hang_up();
    if (c.enter) p.send("\r");
    EXPECT_EQ(p.wait(5000), c.status) << c.what;
    EXPECT_NE(testing_support::read_file(home.file("log")).find(c.logged), std::string::npos)
        << c.what << ": " << testing_support::read_file(home.file("log"));
  }
}

}  // namespace
