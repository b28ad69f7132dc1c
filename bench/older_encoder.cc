// Built against 7d13c1b's headers with `pexhost` renamed, so this file's
// includes are that commit's (see bench/CMakeLists.txt).
#include "older_encoder.h"

#include <chrono>
#include <string>

#include "terminal/encoder.h"
#include "terminal/screen.h"

namespace bench {

size_t older_encoder_bytes(const Script& s, std::vector<double>* ms) {
  pexhost::Encoder encoder(pexhost::Charset::kCp437);
  pexhost::Screen screen;
  size_t bytes = 0;
  for (const Op& op : s) {
    switch (op.kind) {
      case Op::kClear:
      case Op::kScreenFile:  // not in the drawings timed against it
        screen.attr = pexhost::kDefaultAttr;
        screen.clear();
        break;
      case Op::kColor: screen.attr = static_cast<uint8_t>(op.a); break;
      case Op::kGoto: screen.move_to(op.a, op.b); break;
      case Op::kPrint: screen.print(op.text.c_str()); break;
      case Op::kFlush: {
        std::string out;
        const auto start = std::chrono::steady_clock::now();
        encoder.update(screen, out);
        const auto took = std::chrono::steady_clock::now() - start;
        if (ms) ms->push_back(std::chrono::duration<double, std::milli>(took).count());
        bytes += out.size();
        break;
      }
    }
  }
  return bytes;
}

}  // namespace bench
