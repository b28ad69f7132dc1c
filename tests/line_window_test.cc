// The answers' pacing over lines of every rate and distance, in process on
// a clock of the test's own: a line model carries the host's bytes to a
// terminal that answers each question as it arrives, its answers carried
// back the same way; the host draws the prompt's frames on schedule and
// drops a frame while the pacing says the line holds enough, as the
// output does.

#include "connection/answer_pace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace {

using pexhost::AnswerPace;
using pexhost::kCursorRequestBytes;
using pexhost::kFrameBytes;

// What the tests' lines are: `rate` bytes a second each way, `delay_ms`
// one way.
struct LineCase {
  const char* name;
  double rate;
  int64_t delay_ms;
  uint64_t frame_bytes;  // each prompt frame
};

// How the terminal at the far end answers.
enum class Caller { kAnswers, kStopsAnswering, kForges };

struct Seen {
  double frames_per_second = 0;  // sent over the measure's 20 s
  uint64_t most_in_flight = 0;   // handed to the line, not yet at the terminal
  uint64_t most_held_here = 0;   // queued in the host past what the kernel took
  int64_t longest_gap_ms = 0;    // between frames sent, from 5 s into the measure on
  int64_t late_frames = 0;       // sent in its last 5 s
  bool acknowledged_unwritten = false;
};

constexpr int64_t kFrameMs = 200;        // the prompt's 5 frames a second
constexpr uint64_t kKernelBytes = 4096;  // what the kernel takes before the host queues

// A serial line one way: bytes go in at a time, are sent one after
// another at the rate, and arrive `delay_ms` after each is sent.
class OneWay {
 public:
  OneWay(double rate, int64_t delay_ms) : rate_(rate), delay_ms_(static_cast<double>(delay_ms)) {}
  void put(uint64_t bytes, int64_t now) {
    const double start = std::max(free_at_, static_cast<double>(now));
    free_at_ = start + static_cast<double>(bytes) * 1000 / rate_;
    chunks_.push_back({put_, put_ + bytes, start});
    put_ += bytes;
  }
  // Bytes arrived by `now`.
  uint64_t arrived(int64_t now) {
    const double sent_by = static_cast<double>(now) - delay_ms_;
    while (!chunks_.empty()) {
      const Chunk& c = chunks_.front();
      const double done = (sent_by - c.start_ms) * rate_ / 1000;
      if (done < 0) break;
      const uint64_t got = std::min(c.to, c.from + static_cast<uint64_t>(done));
      arrived_ = std::max(arrived_, got);
      if (got < c.to) break;
      chunks_.pop_front();
    }
    return arrived_;
  }
  // Bytes still to be sent (the kernel's queue).
  uint64_t unsent(int64_t now) const {
    return static_cast<uint64_t>(std::max(0.0, free_at_ - static_cast<double>(now)) * rate_ / 1000);
  }

 private:
  struct Chunk {
    uint64_t from, to;
    double start_ms;
  };
  double rate_;
  double delay_ms_;
  double free_at_ = 0;
  uint64_t put_ = 0;
  uint64_t arrived_ = 0;
  std::deque<Chunk> chunks_;
};

Seen run(const LineCase& line, Caller caller, uint64_t kernel_bytes = kKernelBytes) {
  AnswerPace pace;
  pace.set_pacing(true);
  OneWay out(line.rate, line.delay_ms), back(line.rate, line.delay_ms);
  uint64_t sent = 0, written = 0;   // handed to the output; taken by the kernel
  std::vector<uint64_t> questions;  // where each ends in the bytes
  size_t seen_questions = 0;        // by the terminal
  uint64_t answers_sent = 0, answers_got = 0;
  constexpr uint64_t kAnswerBytes = 9;  // ESC[24;40R
  Seen seen;
  auto ask = [&](int64_t now) {
    if (!pace.should_ask(sent, false, now)) return;
    sent += kCursorRequestBytes;
    pace.asked(sent, now);
    questions.push_back(sent);
  };
  auto write = [&](int64_t now) {
    // The kernel takes what fits its buffer; the line empties it.
    const uint64_t room = kernel_bytes - std::min(kernel_bytes, out.unsent(now));
    const uint64_t n = std::min(room, sent - written);
    if (n) out.put(n, now);
    written += n;
  };
  // The probe's three questions, then the first screen once they are
  // answered, then a frame each 200 ms.
  for (uint64_t at : {7, 21, 26}) {
    pace.asked(at, 0);
    questions.push_back(at);
  }
  sent = 26;
  int64_t next_frame = -1, frames = 0, last_frame = -1;
  // Measured over 20 s from 5 s after the first screen has arrived.
  uint64_t first_screen_end = 0;
  constexpr int64_t kNotYet = INT64_MAX / 2;
  int64_t from_ms = kNotYet;
  for (int64_t now = 0; now <= from_ms + 20000 && now < 600000; ++now) {
    write(now);
    // The terminal answers each question once all before it has arrived;
    // a forger as soon as the host has asked it, before it can know.
    const uint64_t arrived = caller == Caller::kForges ? sent : out.arrived(now);
    for (; seen_questions < questions.size() && questions[seen_questions] <= arrived; ++seen_questions) {
      if (caller == Caller::kStopsAnswering && now >= from_ms + 5000) continue;
      back.put(kAnswerBytes, now);
      ++answers_sent;
    }
    for (; answers_got < answers_sent && back.arrived(now) >= kAnswerBytes * (answers_got + 1); ++answers_got) {
      pace.answered(24, 40, now, written);
      if (pace.acknowledged() > written) seen.acknowledged_unwritten = true;
      ask(now);
    }
    if (from_ms == kNotYet && first_screen_end && out.arrived(now) >= first_screen_end) from_ms = now + 5000;
    if (now >= from_ms) {
      seen.most_in_flight = std::max(seen.most_in_flight, written - out.arrived(now));
      seen.most_held_here = std::max(seen.most_held_here, sent - written);
    }
    if (next_frame < 0 && (pace.acknowledged() >= 26 || now >= 5000)) next_frame = now;
    if (next_frame < 0 || now < next_frame) continue;
    next_frame += kFrameMs;
    // As the output judges it: what waits in the host and the kernel (a
    // socket tells), and what the answers have not acknowledged.
    const bool queued = sent - written + out.unsent(now) > kFrameBytes;
    if ((pace.asking() && pace.busy(sent)) || queued) {
      ask(now);
      continue;
    }
    sent += last_frame < 0 ? 1500 : line.frame_bytes;  // the first screen, then the frames
    if (!first_screen_end) first_screen_end = sent;
    if (now >= from_ms) ++frames;
    if (now >= from_ms + 15000) ++seen.late_frames;
    if (now >= from_ms + 5000 && last_frame >= 0) seen.longest_gap_ms = std::max(seen.longest_gap_ms, now - last_frame);
    last_frame = now;
    write(now);
    ask(now);
  }
  seen.frames_per_second = static_cast<double>(frames) / 20;
  return seen;
}

constexpr double kFast = 20000;  // bytes a second

// Every frame on a fast line at any distance; what the line carries on a
// slow one, near or far; never more in flight than the line's rate times
// its round trip and half a second of it, with a frame.
TEST(LineWindow, EachLineCarriesWhatItCan) {
  const LineCase cases[] = {
      {"fast, near", kFast, 5, 30},           {"fast, 0.3 s away", kFast, 300, 30},
      {"fast, 0.6 s away", kFast, 600, 30},   {"fast, 1.5 s away", kFast, 1500, 30},
      {"300 bps, near", 30, 5, 30},           {"2400 bps, near", 240, 5, 60},
      {"2400 bps, 0.3 s away", 240, 300, 60},
  };
  for (const LineCase& line : cases) {
    const Seen seen = run(line, Caller::kAnswers);
    // What the line can carry of the frames, with a question each.
    const double carried = line.rate / static_cast<double>(line.frame_bytes + kCursorRequestBytes);
    const auto delay = static_cast<double>(line.delay_ms), frame = static_cast<double>(line.frame_bytes);
    EXPECT_GE(seen.frames_per_second, std::min(5.0, 0.7 * carried)) << line.name;
    const double window = line.rate * 2 * delay / 1000 + line.rate / 2;
    EXPECT_LE(static_cast<double>(seen.most_in_flight), window + frame + 2 * kCursorRequestBytes) << line.name;
    EXPECT_FALSE(seen.acknowledged_unwritten) << line.name;
  }
}

// A terminal that stops answering holds the frames: no more than the
// window goes after its last answer until it is given up as silent (1.5 s
// at least, or three times what its answer should take); then they go
// again, paced as for a terminal that never answered.
TEST(LineWindow, AnAnswerThatStopsComingHoldsTheFrames) {
  for (const LineCase& line : {LineCase{"2400 bps, 0.3 s away", 240, 300, 60}, LineCase{"300 bps", 30, 5, 30}}) {
    const Seen seen = run(line, Caller::kStopsAnswering);
    EXPECT_GE(seen.longest_gap_ms, pexhost::kSilentMs) << line.name << ": the frames went on unanswered";
    EXPECT_GT(seen.late_frames, 0) << line.name << ": the frames never went again";
  }
}

// A caller who answers before the questions can have arrived (made up,
// to have the frames sent faster) gains nothing: no byte still in the
// host is taken as arrived, and the host's own queue and the kernel's
// (a small one here, so that questions wait in the host) hold the frames
// as for a terminal that never answers.
TEST(LineWindow, ForgedAnswersGainNothing) {
  const LineCase line{"2400 bps", 240, 0, 60};
  const Seen forged = run(line, Caller::kForges, 64);
  EXPECT_FALSE(forged.acknowledged_unwritten);
  EXPECT_LE(forged.most_held_here, kFrameBytes + line.frame_bytes + kCursorRequestBytes);
  EXPECT_LE(forged.most_in_flight, 64 + kCursorRequestBytes);
}

}  // namespace
