/*
 * Turns the answered columns into facts, each test guarded by `got` so that unfilled entries are
 * never read.
 */
#include "connection/probe.h"

namespace pexhost {

TerminalFacts read_probe_answers(const int (&cols)[kProbeAnswers], size_t got) {
  TerminalFacts t;
  t.answered = got > 0;
  t.utf8 = got >= 1 && cols[0] == 2;
  // Without a working restore the cursor stays three right: 2, then 5.
  t.save_restore = got >= 2 && cols[1] == cols[0];
  t.bare_lf = got >= 3 && cols[2] == cols[1];
  return t;
}

std::string TerminalFacts::describe() const {
  if (!answered) return "silent";
  return std::string(utf8 ? "utf8" : "cp437") + (save_restore ? " save-restore" : "") + (bare_lf ? " lf" : "");
}

}  // namespace pexhost
