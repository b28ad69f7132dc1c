// libFuzzer target: the key decoder, plain and telnet, fed in two pieces.
#include <cstddef>
#include <cstdint>
#include <deque>

#include "connection/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t split = data[0] % (size + 1);
  for (bool telnet : {false, true}) {
    pexhost::KeyDecoder decoder(telnet);
    std::deque<uint8_t> keys;
    decoder.feed(data, split, keys);
    decoder.feed(data + split, size - split, keys);
    if (keys.size() > pexhost::kMaxQueuedKeys) __builtin_trap();
    // Without telnet nothing but the second half of a CR LF is ever lost.
    if (!telnet && keys.size() > size) __builtin_trap();
  }
  return 0;
}
