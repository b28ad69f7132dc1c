// The caller's character set: CP437 bytes as they are (BBS terminals),
// CP437 mapped to Unicode and sent as UTF-8 (modern terminals), or 7-bit
// ASCII, each CP437 character above 0x7F sent as a look-alike (terminals
// with no extended characters).
#pragma once

#include <string>

namespace pexhost {

enum class Charset { kCp437, kUtf8, kAscii };
// (ASCII: accented letters as their letter, box lines as - | = +, the
// blocks as # " _ [ ], shades as . : #, the rest as the nearest sign; the
// table is in cp437.cc.)

char32_t cp437_to_unicode(unsigned char byte);
// The CP437 byte that shows `code`, or -1.
int cp437_from_unicode(char32_t code);
void append_utf8(char32_t code, std::string& out);
// Bytes that one screen byte costs on the wire.
int cp437_byte_cost(unsigned char byte, Charset charset);
void append_cp437(unsigned char byte, Charset charset, std::string& out);

}  // namespace pexhost
