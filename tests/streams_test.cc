// The host's file streams: locks and safe creation.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "binding/streams.h"
#include "process.h"

namespace {

using testing_support::TempDir;

TEST(Streams, CreatingNeverTruncatesAFileThatExists) {
  TempDir dir;
  const std::string path = dir.file("VUVORO.DAT");
  testing_support::write_file(path, "1234567");
  errno = 0;
  EXPECT_EQ(pexhost::stream_open(path.c_str(), "w+b"), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(testing_support::read_file(path), "1234567");
}

TEST(Streams, CreatedFileIsLockedBeforeAnyoneCanOpenIt) {
  TempDir dir;
  const std::string path = dir.file("VUVORO.DAT");
  std::FILE* created = pexhost::stream_open(path.c_str(), "w+b");
  ASSERT_NE(created, nullptr);
  // Another process opening it for update must wait until the creator has
  // written and closed it.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t other = fork();
  if (other == 0) {
    std::FILE* f = pexhost::stream_open(path.c_str(), "r+b");
    char buf[8] = {};
    const size_t n = f ? std::fread(buf, 1, 7, f) : 0;
    (void)!write(ready[1], buf, n);
    _exit(0);
  }
  close(ready[1]);
  usleep(200 * 1000);
  std::fwrite("0000001", 1, 7, created);
  pexhost::stream_close(created);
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
  ASSERT_EQ(mkdir(dir.file("VUVORO.DAT").c_str(), 0755), 0);
  EXPECT_EQ(pexhost::stream_open(dir.file("VUVORO.DAT").c_str(), "r+b"), nullptr);
  EXPECT_EQ(pexhost::stream_open(dir.file("VUVORO.DAT").c_str(), "w+b"), nullptr);
  EXPECT_EQ(pexhost::stream_open(dir.file("no/such/VUVORO.DAT").c_str(), "w+b"), nullptr);
}

}  // namespace
