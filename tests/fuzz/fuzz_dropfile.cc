// libFuzzer target: the drop-file reader, under each name it goes by.
#include <cstddef>
#include <cstdint>
#include <string>

#include "door/dropfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"DOOR32.SYS", "door.sys", "dropfile"}) {
    pexhost::DropFile drop;
    std::string error;
    if (pexhost::parse_drop_file(name, text, drop, error)) {
      if (drop.seconds_left < 0 || drop.node < 0 || drop.comm_type < 0 || drop.comm_type > 2) __builtin_trap();
    } else if (error.empty()) {
      __builtin_trap();  // every refusal says why
    }
  }
  return 0;
}
