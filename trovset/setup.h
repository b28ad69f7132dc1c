// trovset --setup: a board's home made ready for its first call, in one
// command the sysop runs once (as root, or as the board's user):
//
//   trovset --setup USER[:GROUP] --home DIR [--count DIGITS] [--log FILE]
//
// - The home folder DIR (made when missing, its parent must exist) gets the
//   board's group, group write and the set-group-id bit, so the first-call
//   creation and the lock file work and new files keep the group.
// - DIR/VUVORO.DAT is made holding DIGITS (default 0000000), owned by
//   USER:GROUP, mode 0664. One already there (in any letter case) keeps its
//   count and is given the owner and ug+rw; with --count too it is refused,
//   nothing changed (the editor sets a count, under the nodes' lock).
// - --log FILE: its folder is made when missing (owner USER:GROUP, mode
//   2775; an existing folder such as /var/log is never changed), and FILE
//   is made (or given) the owner and ug+rw.
//
// USER and GROUP are names or numbers; GROUP defaults to USER's primary
// group. Nothing is followed: a symbolic link, a FIFO or a file with a
// second hard link at any of these names is refused, as the nodes refuse
// them, so a root run cannot be pointed at a file elsewhere.
#pragma once

#include <string>

namespace trovset {

struct SetupRequest {
  std::string owner;  // USER[:GROUP]
  std::string home;   // the home folder
  std::string count;  // 1 to 7 digits, or "" for 0000000
  std::string log;    // "" for none
};

// A counter record as --show shows it: seven characters, a digit for each
// place holding 0 to 9 and '?' for one holding more; a short record has
// zeros after what it holds.
std::string count_as_shown(const std::string& record);

// Status of a setup: 0 done, 2 a file or folder could not be made or given
// its owner, 5 a bad request (an unknown user, a count that is not digits).
// Says on standard output what it did and on standard error what failed.
int run_setup(const SetupRequest& request);

}  // namespace trovset
