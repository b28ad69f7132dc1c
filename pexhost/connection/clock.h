// The one clock of the host: monotonic, for pacing, pauses and limits.
#pragma once

#include <cstdint>

namespace pexhost {

int64_t monotonic_us();
int64_t monotonic_ms();

}  // namespace pexhost
