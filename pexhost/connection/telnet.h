// The telnet protocol on the way out (the way in is the key decoder's):
// a data byte 255 goes as IAC IAC.
#pragma once

#include <string>

namespace pexhost {

// Doubles each 0xFF byte of `bytes`.
void escape_telnet_data(std::string& bytes);

}  // namespace pexhost
