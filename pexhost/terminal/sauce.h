// SAUCE, the record ANSI art carries at its end (title, author, group,
// size), with its optional comment block.
#pragma once

#include <string>

namespace pexhost {

// Strips a SAUCE record (and its comment block, and the 0x1A before them)
// from the end, if present.
std::string strip_sauce(const std::string& data);

}  // namespace pexhost
