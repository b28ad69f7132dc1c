// Messages for the sysop, on standard error, from anywhere in the host.
// While the session owns a terminal that standard error shares, they are
// held back and printed when it is over, so they do not tear the caller's
// screen. Control bytes in them are shown escaped.
#pragma once

#include <string>

namespace pexhost {

void report(const std::string& message);
// Holds reports from here on when standard error and `out_fd` are both
// terminals.
void hold_reports_if_shared(int out_fd);
// Prints what was held, and holds no more.
void print_held_reports();

}  // namespace pexhost
