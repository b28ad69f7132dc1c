// The encoder as it was at 7d13c1b, built from the project's history beside
// ours (in a namespace of its own), to time both on the same drawing in
// the same run. Not there when the source has no history (a tarball).
#pragma once

#include <vector>

#include "drawing.h"

namespace bench {

// Replays `s` through the older encoder: the bytes it sends, and in `ms`
// the time each flush took.
size_t older_encoder_bytes(const Script& s, std::vector<double>* ms);

}  // namespace bench
