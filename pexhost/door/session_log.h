// The sysop's session log: one line per session, appended.
#pragma once

#include <ctime>
#include <string>

#include "files/text_escape.h"

namespace pexhost {

struct SessionSummary {
  std::time_t start = 0;
  long node = 0;
  bool local = false;  // shown, not counted (mode flag 0)
  std::string count;   // the count the caller was shown, "-" when none
  std::string end;     // how it ended: enter, hang-up, idle, time limit, ...
  long seconds = 0;
  std::string terminal;  // what the caller's terminal was found to do; "" when not asked
};

using files::escape_controls;

// "2026-12-22 12:34:56 node 3 caller count 0001235 end enter after 6s";
// "local" in place of "caller" for a session that was not to be counted;
// "... after 6s terminal utf8 save-restore lf" when the terminal was asked.
std::string format_log_line(const SessionSummary& s);
// "2026-12-22 12:34:56 node 3 note TEXT", a line for the sysop.
std::string format_log_note(const SessionSummary& s, const std::string& text);
// Appends the line with one write, so nodes sharing a log never interleave.
bool append_log(const std::string& path, const std::string& line, std::string& error);

}  // namespace pexhost
