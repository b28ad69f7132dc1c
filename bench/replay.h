// Replaying a drawing through each encoder and counting the bytes it sends.
#pragma once

#include <string>
#include <vector>

#include "drawing.h"

namespace bench {

// Bytes from the first clear to the last flush; `avatar` for AVATAR codes.
size_t ours_bytes(const Script& s, std::string* bytes = nullptr, bool avatar = false);
// The same, one string per flush.
std::vector<std::string> ours_flushes(const Script& s, bool avatar = false);
// The time our encoder (ANSI) takes for each flush, in milliseconds.
std::vector<double> ours_flush_ms(const Script& s);
// A move before every piece and a full colour sequence at every change.
size_t naive_bytes(const Script& s);
// ncurses with TERM `term`, a refresh at every flush, output to a file. The
// block characters go out as one byte each (UTF-8 for `utf8`). -1 when
// ncurses could not run.
long ncurses_bytes(const Script& s, const std::string& term, bool utf8);

}  // namespace bench
