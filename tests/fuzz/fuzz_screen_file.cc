// libFuzzer target: screen files drawn into the model, then encoded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "terminal/encoder.h"
#include "terminal/screen_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  pexhost::Screen screen;
  pexhost::draw_ansi(pexhost::strip_sauce(file), screen);
  if (screen.column < 1 || screen.column > pexhost::kColumns || screen.row < 1 || screen.row > pexhost::kRows) {
    __builtin_trap();
  }
  for (pexhost::Charset charset : {pexhost::Charset::kCp437, pexhost::Charset::kUtf8}) {
    pexhost::Encoder encoder(charset);
    std::string out;
    encoder.update(screen, out);
    // Drawing the same screen again sends nothing.
    std::string again;
    encoder.update(screen, again);
    if (!again.empty()) __builtin_trap();
  }
  return 0;
}
