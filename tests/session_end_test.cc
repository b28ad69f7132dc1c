// The end of a session against the time given: how long what is queued may
// go out and the last answer be waited for, for each way a session ends;
// and the end's drain, which goes on while the line takes bytes.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "connection/clock.h"
#include "connection/output.h"
#include "connection/session_end.h"

namespace {

using pexhost::EndReason;

// A normal end has time for a far line's last answer, more the farther
// the line; a caller gone or a session stopped ends briefly, whatever the
// line does.
TEST(SessionEnd, EachWayOfEndingHasItsTime) {
  struct {
    EndReason reason;
    int64_t round_trip, ms;
  } cases[] = {
      {EndReason::kEnter, 0, 4000},      {EndReason::kIdle, 0, 4000},         {EndReason::kTimeLimit, 0, 4000},
      {EndReason::kEnter, 1200, 4000},   {EndReason::kEnter, 3000, 7000},     {EndReason::kEnter, 4000, 9000},
      {EndReason::kEnter, 60000, 20000}, {EndReason::kHangup, 0, 500},        {EndReason::kTerminated, 0, 500},
      {EndReason::kHangup, 4000, 500},   {EndReason::kTerminated, 800, 1600}, {EndReason::kTerminated, 4000, 3000}};
  for (const auto& c : cases) {
    EXPECT_EQ(pexhost::end_deadline_ms(c.reason, 10000, c.round_trip), 10000 + c.ms)
        << pexhost::reason_name(c.reason) << ", round trip " << c.round_trip;
  }
}

// The last answer is waited for as long as it is due, 3 s or two round
// trips at most, never past the end's deadline.
TEST(SessionEnd, TheLastAnswerIsWaitedForAsLongAsItIsDue) {
  struct {
    int64_t deadline, due, round_trip, until;
  } cases[] = {{5000, 200, 0, 1200},       {5000, 0, 0, 1000},       {5000, 10000, 0, 4000},
               {1100, 200, 0, 1100},       {30000, 2500, 0, 3500},   {30000, 10000, 1200, 4000},
               {30000, 10000, 4000, 9000}, {6000, 10000, 4000, 6000}};
  for (const auto& c : cases) {
    EXPECT_EQ(pexhost::last_answer_until_ms(1000, c.deadline, c.due, c.round_trip), c.until)
        << "deadline " << c.deadline << ", due in " << c.due << ", round trip " << c.round_trip;
  }
}

// A slow line (a reader taking 4 KiB every 20 ms) takes a queue far longer
// than the drain's patience for a line that takes nothing: every byte goes
// out, since the line keeps taking them.
TEST(SessionEnd, TheDrainGoesOnWhileTheLineTakesBytes) {
  int line[2];
  ASSERT_EQ(pipe(line), 0);
  fcntl(line[1], F_SETFL, fcntl(line[1], F_GETFL) | O_NONBLOCK);
  constexpr size_t kQueued = 640 << 10;
  constexpr int64_t kStuckMs = 2000;
  size_t got = 0;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read(line[0], buf, sizeof buf)) > 0;) {
      got += static_cast<size_t>(n);
      poll(nullptr, 0, 20);
    }
  });
  {
    pexhost::Output out(line[1], false);
    out.buffer() = std::string(kQueued, 'x');
    out.flush();
    out.drain(pexhost::monotonic_ms() + 120000, kStuckMs);
  }
  close(line[1]);
  reader.join();
  close(line[0]);
  EXPECT_EQ(got, kQueued);
}

}  // namespace
