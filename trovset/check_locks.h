// trovset --check-locks A B: whether the locks the nodes take exclude
// across two mounts of one share on this machine, standing for two
// machines of the board. A sysop runs it before nodes on several machines
// count in one home.
//
// It makes a file of its own in A (hidden, removed again) and asks:
// - is it seen through B (else A and B are not one share);
// - does an exclusive creation through B fail while A's file is there, and
//   do two made at the same moment through A and B ever both win (the lock
//   file);
// - does a file lock taken through A keep out one asked through B, by
//   another process (the system's lock);
// - does a read through B, the way the nodes read (the same calls), see
//   what A wrote just before;
// - can A remove the file while B holds it open (the nodes close first).
// The counts are safe when a read is fresh and at least one of the two
// locks excludes.
#pragma once

#include <string>

namespace trovset {

// Prints what it finds, one line each, and a verdict. Returns 0 when counts
// are safe across A and B, 7 when not, 2 when the check cannot be made.
int check_locks(const std::string& a, const std::string& b);

}  // namespace trovset
