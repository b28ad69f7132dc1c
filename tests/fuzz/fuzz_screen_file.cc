// libFuzzer target: screen files drawn into the model. Only the reader: the
// encoder has its own random-drawing tests, and encoding every input (with
// its search over the order of runs) took nearly all of this target's time.
#include <cstddef>
#include <cstdint>
#include <string>

#include "screen_check.h"
#include "terminal/screen_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  pexhost::Screen screen;
  pexhost::draw_ansi(pexhost::strip_sauce(file), screen);
  check_screen(screen);
  return 0;
}
