// --charset ascii, the whole table at once: every CP437 character above
// 0x7F goes as one 7-bit printable character, of the kind the README
// promises for its glyph (read from the glyph's Unicode, not from the
// host's table): an accented letter as its letter, a box line as - | = +,
// the blocks as # " _ [ ], the shades as . : #.

#include <gtest/gtest.h>

#include <string>

#include "terminal/cp437.h"

namespace {

// The letter under each Latin-1 letter's accent, U+00C0 to U+00FF ('*' for
// the two signs among them, and for sharp s, which has none).
constexpr char kLatin1Letters[] = "AAAAAAACEEEEIIIIDNOOOOO*OUUUUYT*aaaaaaaceeeeiiiidnooooo*ouuuuyty";

std::string what_it_should_be(char32_t u) {
  if (u >= 0xC0 && u <= 0xFF && kLatin1Letters[u - 0xC0] != '*') return std::string(1, kLatin1Letters[u - 0xC0]);
  switch (u) {
    case 0x2500: return "-";   // ─
    case 0x2550: return "=";   // ═
    case 0x2502:               // │
    case 0x2551: return "|";   // ║
    case 0x2588: return "#";   // █ full block
    case 0x2580: return "\"";  // ▀ upper half
    case 0x2584: return "_";   // ▄ lower half
    case 0x258C: return "[";   // ▌ left half
    case 0x2590: return "]";   // ▐ right half
    case 0x2591: return ".";   // ░
    case 0x2592: return ":";   // ▒
    case 0x2593: return "#";   // ▓
    default: break;
  }
  if (u >= 0x2500 && u <= 0x257F) return "-|=+";  // the other box pieces: a line or a corner
  return "";                                      // the nearest sign: any printable one
}

TEST(AsciiLookAlikes, EachCharacterAsItsKind) {
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    std::string out;
    pexhost::append_cp437(static_cast<unsigned char>(byte), pexhost::Charset::kAscii, out);
    const char32_t u = pexhost::cp437_to_unicode(static_cast<unsigned char>(byte));
    ASSERT_EQ(out.size(), 1u) << std::hex << byte;
    EXPECT_TRUE(out[0] >= 0x20 && out[0] <= 0x7E) << std::hex << byte;
    const std::string allowed = what_it_should_be(u);
    if (!allowed.empty()) {
      EXPECT_NE(allowed.find(out[0]), std::string::npos)
          << "0x" << std::hex << byte << " (U+" << static_cast<unsigned>(u) << ") goes as '" << out << "'";
    }
  }
  // And 7-bit text as it is.
  std::string out;
  for (int byte = 0x20; byte < 0x7F; ++byte)
    pexhost::append_cp437(static_cast<unsigned char>(byte), pexhost::Charset::kAscii, out);
  EXPECT_EQ(out.size(), 95u);
  for (int byte = 0x20; byte < 0x7F; ++byte) EXPECT_EQ(out[static_cast<size_t>(byte - 0x20)], static_cast<char>(byte));
}

}  // namespace
