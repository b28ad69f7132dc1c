// Standard input, output and error made valid before any file is opened.
//
// A launcher may start a program with one of them closed (2>&-). The next
// file opened would then get that number, and whatever the program writes
// to standard error would land in it: the counter file, say.
#pragma once

namespace files {

// Puts /dev/null on each of descriptors 0, 1 and 2 that is not open.
// Returns false when even that cannot be done (then nothing may be opened).
bool open_standard_descriptors();

}  // namespace files
