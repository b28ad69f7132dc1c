// libFuzzer target: AVATAR screen files drawn into the model.
#include <cstddef>
#include <cstdint>
#include <string>

#include "screen_check.h"
#include "terminal/screen_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  pexhost::Screen screen;
  pexhost::draw_avatar(pexhost::strip_sauce(file), screen);
  check_screen(screen);
  return 0;
}
