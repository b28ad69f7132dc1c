// Messages for the sysop, on standard error, from anywhere in the host.
// While the session owns a terminal that standard error shares, they are
// held back and printed when it is over, so they do not tear the caller's
// screen. Control bytes in them are shown escaped.
#pragma once

#include <string>
#include <vector>

namespace pexhost {

void report(const std::string& message);
// Holds reports from here on when standard error and `out_fd` are both
// terminals.
void hold_reports_if_shared(int out_fd);
// Prints what was held, and holds no more.
void print_held_reports();
// From here on reports never reach standard error: it is the caller's line
// (a door on a pty or socket whose standard error is that same pty or
// socket). They wait to go to the sysop's log, or the system log.
void divert_reports();
// Whether `a` and `b` are the same open file (the same terminal, socket).
bool same_file(int a, int b);
// The reports diverted so far, oldest first; none are kept.
std::vector<std::string> take_diverted_reports();
// Writes the diverted reports where the sysop looks: as note lines of the
// log at `log_path` when there is one and it takes them, else the system
// log.
void deliver_diverted_reports(const std::string& log_path, long node);

}  // namespace pexhost
