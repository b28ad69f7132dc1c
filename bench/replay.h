// Replaying a drawing through each encoder and counting the bytes it sends.
#pragma once

#include <string>
#include <vector>

#include "drawing.h"

namespace bench {

// Our encoder's bytes, one string per flush; `avatar` for AVATAR codes.
// `ms`, when given, gets the time each flush took, in milliseconds.
// `repeats` off: every flush searched, those that come round again too;
// `plans` off: no cycle planned.
std::vector<std::string> ours_flushes(const Script& s, bool avatar = false, std::vector<double>* ms = nullptr,
                                      bool repeats = true, bool plans = true);
// Their sum, from the first clear to the last flush.
size_t ours_bytes(const Script& s, bool avatar = false);
// Our encoder's bytes if, sending a flush, it could see the next `ahead`
// flushes: each flush is sent in the order (of every order, up to seven
// runs) that is cheapest for it and the ones it sees, the next `ahead` - 1
// of them tried in every order too and the last sent as the encoder would.
// What holding each frame `ahead` pauses before sending it would save,
// flush by flush (no cycle planned).
size_t bytes_seeing_ahead(const Script& s, bool avatar, int ahead);
// Each flush against its floor, the fewest bytes it could be sent in from
// the state our encoder's flushes leave (searched cell by cell for up to
// 16 cells, by runs above): what we send, the floors' sum, how many
// flushes go out above theirs and by how much in all; and what an encoder
// sending every flush at its floor sends (each floor leaves its own state).
struct Floors {
  size_t sent = 0, floors = 0, above = 0, above_by = 0, greedy = 0;
};
Floors floors(const Script& s, bool avatar);
// What sending the prompt's minute knowing its frames before they are
// drawn could reach, from the cycle's own search (its moves, one spot
// saved at a time): ours for the first frame, the first ten and all; the
// first ten with the nine after the first known; at least what the nine
// after the first cost from any state, and the frames after the first ten,
// and one cycle.
struct Bounds {
  size_t period = 0, first = 0, first_ten = 0, sent = 0, first_ten_knowing = 0, nine_from_any = 0, rest_at_least = 0,
         cycle_at_least = 0;
};
Bounds bounds(const Script& s, bool avatar);
// A move before every piece and a full colour sequence at every change.
size_t naive_bytes(const Script& s);
// ncurses with TERM `term`, a refresh at every flush, output to a file. The
// block characters go out as one byte each (UTF-8 for `utf8`). -1 when
// ncurses could not run.
long ncurses_bytes(const Script& s, const std::string& term, bool utf8);

}  // namespace bench
