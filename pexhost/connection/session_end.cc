#include "connection/session_end.h"

#include <algorithm>

namespace pexhost {

int exit_status(EndReason reason) {
  switch (reason) {
    case EndReason::kEnter: return kExitOk;
    case EndReason::kHangup: return kExitHangup;
    case EndReason::kIdle: return kExitIdle;
    case EndReason::kTimeLimit: return kExitTimeLimit;
    case EndReason::kTerminated: return kExitTerminated;
  }
  // Reached only by a value outside the enumerators; it counts as terminated.
  return kExitTerminated;
}

int64_t end_deadline_ms(EndReason reason, int64_t now_ms, int64_t round_trip_ms) {
  // The caller gone, nothing more can arrive; stopped, the line is still
  // the board's, and an answer after the end would reach it as keys.
  if (reason == EndReason::kHangup) return now_ms + 500;
  if (reason == EndReason::kTerminated) return now_ms + std::clamp<int64_t>(2 * round_trip_ms, 500, 3000);
  return now_ms + std::clamp<int64_t>(2 * round_trip_ms + 1000, 4000, 20000);
}

int64_t last_answer_until_ms(int64_t now_ms, int64_t deadline_ms, int64_t due_ms, int64_t round_trip_ms) {
  const int64_t longest = std::max<int64_t>(3000, 2 * round_trip_ms);
  return std::min(deadline_ms, now_ms + std::min(longest, due_ms));
}

const char* reason_name(EndReason reason) {
  switch (reason) {
    case EndReason::kEnter: return "enter";
    case EndReason::kHangup: return "hang-up";
    case EndReason::kIdle: return "idle";
    case EndReason::kTimeLimit: return "time limit";
    case EndReason::kTerminated: return "terminated";
  }
  // The same fallback as exit_status, so status and name agree.
  return "terminated";
}

}  // namespace pexhost
