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
  return kExitTerminated;
}

int64_t end_deadline_ms(EndReason reason, int64_t now_ms) {
  const bool cut_short = reason == EndReason::kHangup || reason == EndReason::kTerminated;
  return now_ms + (cut_short ? 500 : 4000);
}

int64_t last_answer_until_ms(int64_t now_ms, int64_t deadline_ms, int64_t due_ms) {
  constexpr int64_t kMaxAnswerWaitMs = 3000;
  return std::min(deadline_ms, now_ms + std::min(kMaxAnswerWaitMs, due_ms));
}

const char* reason_name(EndReason reason) {
  switch (reason) {
    case EndReason::kEnter: return "enter";
    case EndReason::kHangup: return "hang-up";
    case EndReason::kIdle: return "idle";
    case EndReason::kTimeLimit: return "time limit";
    case EndReason::kTerminated: return "terminated";
  }
  return "terminated";
}

}  // namespace pexhost
