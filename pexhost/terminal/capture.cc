/*
 * Measures a finished capture, then appends the end mark and a 128-byte record of fixed-width text
 * and little-endian numbers.
 */
#include "terminal/capture.h"

namespace pexhost {

namespace {

// Cut or padded to exactly `size` bytes, so the fields after it keep their offsets.
std::string field(const std::string& text, size_t size) {
  std::string f = text.substr(0, size);
  f.resize(size, ' ');
  return f;
}

// Low byte first: 80 in two bytes goes out as 0x50 0x00.
void put_le(std::string& s, unsigned long value, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string sauce_record(const std::string& title, const std::string& group, size_t size, std::time_t when) {
  char date[16] = "00000000";
  std::tm tm{};
  // The zeros stay if the local time cannot be had.
  if (localtime_r(&when, &tm)) std::strftime(date, sizeof date, "%Y%m%d", &tm);
  std::string s = "SAUCE00";
  s += field(title, 35);
  s += field("pexhost", 20);
  s += field(group, 20);
  s += field(date, 8);
  put_le(s, static_cast<unsigned long>(size), 4);
  s += '\x01';  // data type: character
  s += '\x01';  // file type: ANSi
  put_le(s, 80, 2);
  put_le(s, 25, 2);
  put_le(s, 0, 2);
  put_le(s, 0, 2);
  s += '\0';  // no comment lines
  s += '\0';  // flags
  // This field is padded with NULs, not spaces: 7 + 15 = 22.
  s += field("IBM VGA", 22).replace(7, 15, std::string(15, '\0'));
  return s;
}

void finish_capture(std::FILE* capture, const std::string& title, const std::string& group) {
  std::fflush(capture);
  // Taken before the 0x1A, so the mark is not counted; a failed ftell (-1) is recorded as 0.
  const long size = std::ftell(capture);
  std::fputc(0x1A, capture);
  const std::string sauce = sauce_record(title, group, size > 0 ? static_cast<size_t>(size) : 0, std::time(nullptr));
  std::fwrite(sauce.data(), 1, sauce.size(), capture);
}

}  // namespace pexhost
