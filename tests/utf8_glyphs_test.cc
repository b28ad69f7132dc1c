// --charset utf8, the whole table at once: each CP437 byte goes out as
// exactly the UTF-8 of its glyph, read back by the C library's decoder.

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <string>

#include "terminal/cp437.h"

namespace {

TEST(Utf8Glyphs, EachByteIsItsGlyphAndNothingMore) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  for (int byte = 0; byte < 256; ++byte) {
    std::string out = "x";  // appended to, never replaced
    pexhost::append_cp437(static_cast<unsigned char>(byte), pexhost::Charset::kUtf8, out);
    ASSERT_EQ(out[0], 'x');
    std::mbstate_t state{};
    wchar_t decoded = 0;
    const size_t used = std::mbrtowc(&decoded, out.data() + 1, out.size() - 1, &state);
    EXPECT_EQ(used, out.size() - 1) << "byte " << byte;
    EXPECT_EQ(static_cast<char32_t>(decoded), pexhost::cp437_to_unicode(static_cast<unsigned char>(byte)))
        << "byte " << byte;
  }
}

}  // namespace
