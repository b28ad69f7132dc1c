// Captures: every byte sent to the caller, kept as an ANSI file that ANSI
// viewers show as the caller saw it.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

namespace pexhost {

// The SAUCE record that ends a capture of `size` bytes: title, author
// (pexhost), group, 80 columns by 25 lines, the IBM VGA font.
std::string sauce_record(const std::string& title, const std::string& group, size_t size, std::time_t when);

// Ends a capture file: the end-of-file mark and its SAUCE record.
void finish_capture(std::FILE* capture, const std::string& title, const std::string& group);

}  // namespace pexhost
