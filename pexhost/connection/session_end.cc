/*
 * Maps an end reason to its process status and its printable name.
 */
#include "connection/session_end.h"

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
