/*
 * Peels trailing metadata off art data from the back, moving `end` at each step only when that
 * step's marker is there.
 */
#include "terminal/sauce.h"

namespace pexhost {

std::string strip_sauce(const std::string& data) {
  constexpr size_t kSauceSize = 128;
  if (data.size() < kSauceSize || data.compare(data.size() - kSauceSize, 7, "SAUCE00") != 0) return data;
  size_t end = data.size() - kSauceSize;
  // Unsigned, so 200 stays 200; two comments make 5 + 128 = 133 bytes.
  const unsigned comments = static_cast<unsigned char>(data[end + 104]);
  const size_t comment_size = 5 + 64 * static_cast<size_t>(comments);
  if (comments && end >= comment_size && data.compare(end - comment_size, 5, "COMNT") == 0) end -= comment_size;
  if (end > 0 && data[end - 1] == '\x1a') --end;
  return data.substr(0, end);
}

}  // namespace pexhost
