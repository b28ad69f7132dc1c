// What the caller's terminal understands, as the BBS recorded it or the
// sysop said: it picks the encoder and the order of screen files.
#pragma once

namespace pexhost {

enum class Emulation { kAscii, kAnsi, kAvatar };

}  // namespace pexhost
