// The host's file streams: locks and safe creation.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "binding/streams.h"
#include "connection/clock.h"
#include "process.h"
#include "recording_host.h"

namespace {

using testing_support::TempDir;

TEST(Streams, CreatingNeverTruncatesAFileThatExists) {
  TempDir dir;
  pexhost::Streams streams;
  const std::string path = dir.file("VUVORO.DAT");
  testing_support::write_file(path, "1234567");
  errno = 0;
  EXPECT_EQ(streams.open(path.c_str(), "w+b"), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(testing_support::read_file(path), "1234567");
}

TEST(Streams, CreatedFileIsLockedBeforeAnyoneCanOpenIt) {
  TempDir dir;
  pexhost::Streams streams;
  const std::string path = dir.file("VUVORO.DAT");
  std::FILE* created = streams.open(path.c_str(), "w+b");
  ASSERT_NE(created, nullptr);
  // Another process opening it for update must wait until the creator has
  // written and closed it.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t other = fork();
  if (other == 0) {
    pexhost::Streams other_node;
    std::FILE* f = other_node.open(path.c_str(), "r+b");
    char buf[8] = {};
    const size_t n = f ? std::fread(buf, 1, 7, f) : 0;
    if (f) other_node.close(f);
    (void)!write(ready[1], buf, n);
    _exit(0);
  }
  close(ready[1]);
  usleep(200 * 1000);
  std::fwrite("0000001", 1, 7, created);
  streams.close(created);
  char seen[8] = {};
  EXPECT_EQ(read(ready[0], seen, 7), 7);
  EXPECT_STREQ(seen, "0000001");
  waitpid(other, nullptr, 0);
  close(ready[0]);
  // No temporary file is left behind.
  EXPECT_EQ(testing_support::run_piped({"/bin/ls", "-A", dir.path()}, "").out, "VUVORO.DAT\n");
}

TEST(Streams, OpenFailsCleanlyOnWhatIsNotAFile) {
  TempDir dir;
  pexhost::Streams streams;
  ASSERT_EQ(mkdir(dir.file("VUVORO.DAT").c_str(), 0755), 0);
  EXPECT_EQ(streams.open(dir.file("VUVORO.DAT").c_str(), "r+b"), nullptr);
  EXPECT_EQ(streams.open(dir.file("VUVORO.DAT").c_str(), "w+b"), nullptr);
  EXPECT_EQ(streams.open(dir.file("no/such/VUVORO.DAT").c_str(), "w+b"), nullptr);
}

}  // namespace

namespace {

// Sixteen nodes find the file missing at once on a file system without hard
// links, with the moment between creating and locking widened: every call
// is counted, none is undone by a creator's zeros.
TEST(Streams, WithoutHardLinksNodesCreatingAtOnceAllCount) {
  for (int round = 0; round < 3; ++round) {
    TempDir home;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> nodes;
    for (int n = 0; n < 16; ++n) {
      const pid_t pid = fork();
      if (pid == 0) {
        close(go[1]);
        char c;
        (void)!read(go[0], &c, 1);
        testing_support::Recorder r;
        r.seams = {false, 5};
        r.system_path = home.path() + "/";
        r.on_run_function = [](int, const char*) { _exit(0); };  // counted and shown: done
        r.run(testing_support::pex_path("VUVORO"));
        _exit(1);
      }
      nodes.push_back(pid);
    }
    close(go[0]);
    close(go[1]);  // all start at once
    for (pid_t pid : nodes) {
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), std::string("\0\0\0\0\0\1\6", 7))
        << "round " << round;
  }
}

TEST(Streams, CreationRemovesTemporaryNamesAKilledRunLeft) {
  TempDir dir;
  pexhost::Streams streams;
  const std::string stale = dir.file(".VUVORO.DAT.99999.0.new");
  const std::string fresh = dir.file(".VUVORO.DAT.99998.0.new");
  testing_support::write_file(stale, "");
  testing_support::write_file(fresh, "");
  const timeval two_minutes_ago[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
  ASSERT_EQ(utimes(stale.c_str(), two_minutes_ago), 0);
  std::FILE* f = streams.open(dir.file("VUVORO.DAT").c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  streams.close(f);
  EXPECT_FALSE(testing_support::file_exists(stale));
  EXPECT_TRUE(testing_support::file_exists(fresh)) << "a run creating right now keeps its name";
}

// The lock a node holds while it counts, taken by this process; -1 when it
// cannot be had. Closing the descriptor frees it.
int hold_lock(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0) return -1;
  return fd;
}

// A node holding the lock for ever: the waiting door ends with its own
// limits and signals, logs the true reason and counts nothing.
TEST(Streams, ALockHeldElsewhereEndsWithTheSessionsLimits) {
  struct {
    const char* name;
    std::vector<std::string> options;
    int signal;  // sent after 300 ms, or 0
    int status;
    const char* logged;
  } cases[] = {{"SIGTERM", {}, SIGTERM, 6, " end terminated "},
               {"SIGHUP", {}, SIGHUP, 3, " end hang-up "},
               {"idle limit", {"--idle", "1"}, 0, 4, " end idle "}};
  for (const auto& c : cases) {
    TempDir home;
    testing_support::write_file(home.file("VUVORO.DAT"), std::string("\0\0\0\0\0\0\5", 7));
    const int fd = hold_lock(home.file("VUVORO.DAT"));
    ASSERT_GE(fd, 0);
    std::vector<std::string> argv{testing_support::pexhost_bin(), "--home", home.path(), "--log", home.file("log")};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back("VUVORO");
    const int64_t start = pexhost::monotonic_ms();
    testing_support::ChildProcess p(argv);
    p.read_for(300);
    if (c.signal) kill(p.pid(), c.signal);
    EXPECT_EQ(p.wait(5000), c.status) << c.name;
    EXPECT_LT(pexhost::monotonic_ms() - start, 2500) << c.name;
    close(fd);
    EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), std::string("\0\0\0\0\0\0\5", 7)) << c.name;
    const std::string log = testing_support::read_file(home.file("log"));
    EXPECT_NE(log.find(std::string(" count -") + c.logged), std::string::npos) << c.name << ": " << log;
  }
}

TEST(Streams, ALockHeldAWhileIsWaitedForAndSaid) {
  TempDir home;
  testing_support::write_file(home.file("VUVORO.DAT"), std::string("\0\0\0\0\0\0\5", 7));
  const int fd = hold_lock(home.file("VUVORO.DAT"));
  ASSERT_GE(fd, 0);
  const auto r = [&] {
    testing_support::ChildProcess p(
        {testing_support::pexhost_bin(), "--home", home.path(), "--pause-unit-ms", "0", "VUVORO"});
    p.read_for(4500);  // the terminal is asked first (half a second), then the wait is said at 3 s
    close(fd);         // the other node is done
    p.read_prompt();
    p.send("\r");
    const int status = p.wait(5000);
    return std::make_pair(status, p.output());
  }();
  EXPECT_EQ(r.first, 0);
  EXPECT_EQ(testing_support::read_file(home.file("VUVORO.DAT")), std::string("\0\0\0\0\0\0\6", 7));
  // The holder named, as the system's lock tells it.
  EXPECT_NE(r.second.find("VUVORO.DAT is locked by PID " + std::to_string(getpid()) + "; waiting for it"),
            std::string::npos)
      << r.second;
}

}  // namespace
