#include "connection/probe.h"

namespace pexhost {

bool probe_waits(size_t got, int64_t now_ms, int64_t deadline_ms) {
  return got < kProbeAnswers && now_ms < deadline_ms;
}

TerminalFacts read_probe_answers(const int (&cols)[kProbeAnswers], size_t got) {
  TerminalFacts t;
  // After CR and one character shown as one or two cells the cursor is in
  // column 2 or 3; after the save, three right and restore, where it was
  // or three further; after the LF, where it was or in column 1. Answers
  // that cannot be true (a terminal that says 1;1 to everything) tell
  // nothing, and what is safe for every terminal holds.
  if (got >= 1 && cols[0] != 2 && cols[0] != 3) return t;
  if (got >= 2 && cols[1] != cols[0] && cols[1] != cols[0] + 3) return t;
  if (got >= 3 && cols[2] != cols[1] && cols[2] != 1) return t;
  t.answered = got > 0;
  t.utf8 = got >= 1 && cols[0] == 2;
  t.save_restore = got >= 2 && cols[1] == cols[0];
  t.bare_lf = got >= 3 && cols[2] == cols[1];
  return t;
}

std::string TerminalFacts::describe() const {
  if (!answered) return "silent";
  return std::string(utf8 ? "utf8" : "cp437") + (save_restore ? " save-restore" : "") + (bare_lf ? " lf" : "");
}

}  // namespace pexhost
