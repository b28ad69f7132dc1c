// Replaying a drawing through each encoder and counting the bytes it sends.
#pragma once

#include <string>
#include <vector>

#include "drawing.h"

namespace bench {

// Our encoder's bytes, one string per flush; `avatar` for AVATAR codes.
// `ms`, when given, gets the time each flush took, in milliseconds.
std::vector<std::string> ours_flushes(const Script& s, bool avatar = false, std::vector<double>* ms = nullptr);
// Their sum, from the first clear to the last flush.
size_t ours_bytes(const Script& s, bool avatar = false);
// A move before every piece and a full colour sequence at every change.
size_t naive_bytes(const Script& s);
// ncurses with TERM `term`, a refresh at every flush, output to a file. The
// block characters go out as one byte each (UTF-8 for `utf8`). -1 when
// ncurses could not run.
long ncurses_bytes(const Script& s, const std::string& term, bool utf8);

}  // namespace bench
