#include "avatar_screen.h"

namespace testing_support {

void AvatarScreen::put(unsigned char ch) {
  // The host's screen model wraps at once and scrolls at the bottom, as a
  // PC console does.
  screen_.put(ch);
}

void AvatarScreen::feed(const std::string& bytes) {
  std::string data = pending_ + bytes;
  pending_.clear();
  pexhost::Screen& s = screen_;
  size_t i = 0;
  auto need = [&](size_t n) {
    if (i + n <= data.size()) return true;
    pending_ = data.substr(i);
    i = data.size();
    return false;
  };
  while (i < data.size()) {
    const auto b = static_cast<unsigned char>(data[i]);
    if (b == 0x0C) {  // ^L: clear, attribute 3, cursor home
      s.attr = 3;
      s.clear();
      ++i;
    } else if (b == 0x19) {  // ^Y c n: c, n times
      if (!need(3)) break;
      const auto c = static_cast<unsigned char>(data[i + 1]);
      for (int k = 0; k < static_cast<unsigned char>(data[i + 2]); ++k) put(c);
      i += 3;
    } else if (b == 0x16) {
      if (!need(2)) break;
      const auto code = static_cast<unsigned char>(data[i + 1]);
      if (code == 0x01) {  // ^V^A a
        if (!need(3)) break;
        // Terminals disagree on the high bit (blink, or nothing): a strict
        // stream keeps it clear and sets blink with ^V^B.
        if (static_cast<unsigned char>(data[i + 2]) & 0x80) faults_ += "^V^A with the high bit; ";
        s.attr = static_cast<uint8_t>(static_cast<unsigned char>(data[i + 2]) & 0x7F);
        i += 3;
      } else if (code == 0x02) {
        s.attr = static_cast<uint8_t>(s.attr | 0x80);
        i += 2;
      } else if (code >= 0x03 && code <= 0x06) {  // one step; nothing at an edge
        const int dx = code == 0x05 ? -1 : code == 0x06 ? 1 : 0;
        const int dy = code == 0x03 ? -1 : code == 0x04 ? 1 : 0;
        s.move_to(s.column + dx, s.row + dy);
        i += 2;
      } else if (code == 0x07) {  // ^V^G: clear to the end of the row
        s.erase_to_end_of_row();
        i += 2;
      } else if (code == 0x08) {  // ^V^H row col
        if (!need(4)) break;
        s.move_to(std::max(1, static_cast<int>(static_cast<unsigned char>(data[i + 3]))),
                  std::max(1, static_cast<int>(static_cast<unsigned char>(data[i + 2]))));
        i += 4;
      } else {
        faults_ += "^V code " + std::to_string(code) + "; ";
        i += 2;
      }
    } else if (b == '\r') {
      s.carriage_return();
      ++i;
    } else if (b == '\n') {
      s.line_feed();
      ++i;
    } else if (b == '\b') {
      s.backspace();
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      faults_ += b == 0x1B ? "ESC; " : "control " + std::to_string(b) + "; ";
      ++i;
    } else if (charset_ == pexhost::Charset::kUtf8 && b >= 0x80) {
      const size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
      if (!need(1 + extra)) break;
      char32_t code = b & (0x3Fu >> extra);
      for (size_t k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(data[i + k]) & 0x3Fu);
      const int c = pexhost::cp437_from_unicode(code);
      put(static_cast<unsigned char>(c < 0 ? '?' : c));
      i += 1 + extra;
    } else {
      put(b);
      ++i;
    }
  }
}

}  // namespace testing_support
