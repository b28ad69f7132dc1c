// What the sysop is shown of outside text: nothing that steers a terminal
// gets through raw, and text in UTF-8 stays readable.

#include "files/text_escape.h"

#include <gtest/gtest.h>

namespace {

// Each row runs one input through escape_controls and compares the whole result, so a byte wrongly
// kept and a byte wrongly escaped both fail. Escapes are written per byte: U+009B arrives as C2 9B
// and must come out as \xC2\x9B, not as one code point.
TEST(TextEscape, NothingThatSteersATerminalGetsThrough) {
  struct {
    const char* what;
    // Some literals in the table are split after a hex escape, because C++ lets such an escape run
    // on over following hex digits: "\x9b2J" would read 9b2 as one number.
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text", "Jane Doe", "Jane Doe"},
      {"C0 controls and DEL", "a\x1b[2J\x07\r\n\x7f", "a\\x1B[2J\\x07\\x0D\\x0A\\x7F"},
      {"raw C1 controls",
       "a\x85"
       "b\x9b"
       "2J",
       "a\\x85b\\x9B2J"},
      {"C1 controls as UTF-8",
       "a\xc2\x9b"
       "2J\xc2\x85",
       "a\\xC2\\x9B2J\\xC2\\x85"},
      {"bidirectional override and marks",
       "x\xe2\x80\xae"
       "y\xe2\x80\x8f\xd8\x9c\xe2\x81\xa6",
       "x\\xE2\\x80\\xAEy\\xE2\\x80\\x8F\\xD8\\x9C\\xE2\\x81\\xA6"},
      {"line and paragraph separators",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       "a\\xE2\\x80\\xA8b\\xE2\\x80\\xA9"},
      {"invisible: zero-width space and joiner, word joiner, byte order mark, soft hyphen",
       "a\xe2\x80\x8b\xe2\x80\x8d\xe2\x81\xa0\xef\xbb\xbf\xc2\xad"
       "b",
       "a\\xE2\\x80\\x8B\\xE2\\x80\\x8D\\xE2\\x81\\xA0\\xEF\\xBB\\xBF\\xC2\\xADb"},
      {"UTF-8 text kept", "J\xc3\xbcrgen \xe2\x95\x94 \xf0\x9f\x93\x9e", "J\xc3\xbcrgen \xe2\x95\x94 \xf0\x9f\x93\x9e"},
      {"CP437 bytes, not UTF-8", "J\x81rgen", "J\\x81rgen"},
      {"overlong and cut sequences", "\xc0\xaf|\xe2\x80", "\\xC0\\xAF|\\xE2\\x80"},
      {"a surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
  };
  // The row's description is printed on failure, since the strings themselves can be invisible.
  for (const auto& c : cases) EXPECT_EQ(files::escape_controls(c.in), c.out) << c.what;
}

}  // namespace
