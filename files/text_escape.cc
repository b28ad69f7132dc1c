#include "files/text_escape.h"

#include <cstddef>
#include <cstdint>

namespace files {

namespace {

void escape_byte(unsigned char b, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += {'\\', 'x', kHex[b >> 4], kHex[b & 15]};
}

// The length of the valid UTF-8 sequence at `at` (overlong forms,
// surrogates and values past U+10FFFF are not), with its code point; 0
// when there is none.
size_t utf8_sequence(const std::string& s, size_t at, uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  const size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (n == 0 || b0 > 0xF4 || at + n > s.size()) return 0;
  cp = b0 & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b & 0x3F);
  }
  constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Code points that steer a terminal or the order text is shown in, break
// a line where a reader sees none, or cannot be seen at all (a name that
// looks like another).
bool steers(uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x00AD || cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
}

}  // namespace

std::string escape_controls(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const auto b = static_cast<unsigned char>(text[at]);
    if (b >= 0x20 && b < 0x7F) {
      out += text[at++];
      continue;
    }
    uint32_t cp = 0;
    const size_t n = b >= 0x80 ? utf8_sequence(text, at, cp) : 0;
    if (n && !steers(cp)) {
      out.append(text, at, n);
    } else {
      for (size_t i = 0; i < (n ? n : 1); ++i) escape_byte(static_cast<unsigned char>(text[at + i]), out);
    }
    at += n ? n : 1;
  }
  return out;
}

}  // namespace files
