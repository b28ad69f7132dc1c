#include "connection/telnet.h"

namespace pexhost {

void escape_telnet_data(std::string& bytes) {
  if (bytes.find('\xFF') == std::string::npos) return;
  std::string doubled;
  doubled.reserve(bytes.size() + 16);
  for (const char c : bytes) {
    doubled += c;
    if (c == '\xFF') doubled += c;  // IAC IAC is a data byte 255
  }
  bytes.swap(doubled);
}

}  // namespace pexhost
