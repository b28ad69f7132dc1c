// Text from outside (a drop file's words, file names, a home path) shown
// to the sysop in a log, a note or a message: nothing in it may act on the
// terminal that shows it.
#pragma once

#include <string>

namespace files {

// `text` with every byte that is not printable text written as \xNN:
// C0 controls and DEL, C1 controls (raw 0x80-0x9F, or as UTF-8, U+0080 to
// U+009F), the bidirectional marks and overrides (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069), the line and paragraph separators
// (U+2028, U+2029), the invisible ones (soft hyphen U+00AD, zero-width
// U+200B-U+200D, U+2060-U+2064, the byte order mark U+FEFF), and every byte
// that is not part of valid UTF-8. Printable UTF-8 text is kept as it is.
std::string escape_controls(const std::string& text);

}  // namespace files
