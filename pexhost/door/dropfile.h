// Drop files: what the BBS software tells a door about the call.
//
// DOOR32.SYS (11 lines): comm type (0 local, 1 serial, 2 telnet), comm
// handle, baud, BBS id, user record, real name, alias, security, minutes
// left, emulation, node. DOOR.SYS (52 lines, of which we read five): the
// port on line 1 (COM0: is a local logon), the baud rate on line 2, the node
// on line 4, seconds left on line 18 and minutes left on line 19. Lines may end in CR LF or LF;
// extra lines are ignored. A "minutes" figure beyond one day is taken as
// seconds, since some BBS software writes seconds there. DORINFOx.DEF (13
// lines): the port on line 4 (COM0 is a local logon), the graphics on line
// 10, minutes left on line 12; the node is the x of its name (1-9, then A-Z
// for 10-35).
//
// Who is calling: DOOR32.SYS comm type 0, DOOR.SYS and DORINFOx.DEF port
// COM0 are a local logon (the sysop), anything else a caller. Except where
// DOOR32.SYS line 4 names a board that writes comm type 0 for the remote
// callers of every door it runs on standard I/O (Synchronet always, WWIV
// on Linux): there 0 tells nothing of who calls, so it is a caller
// (`local_ignored` names the board).
//
// The caller's emulation: DOOR32.SYS line 10 (0 ASCII, 1 ANSI, 2 AVATAR,
// anything else ANSI), DOOR.SYS line 20 (GR or RIP ANSI, anything else
// ASCII), DORINFOx.DEF line 10 (0 ASCII, else ANSI); a file without the
// line: ANSI.
#pragma once

#include <string>

#include "connection/emulation.h"

namespace pexhost {

struct DropFile {
  enum class Kind { kDoor32, kDoorSys, kDorinfo };
  Kind kind = Kind::kDoor32;
  int comm_type = 0;   // DOOR32.SYS: 0 local, 1 serial, 2 telnet
  long handle = -1;    // DOOR32.SYS: the connection's descriptor
  bool local = false;  // the sysop at the keyboard, not a caller
  // The file says local (comm type 0), but its board says that of callers
  // too: the board's name. "" otherwise.
  std::string local_ignored;
  long node = 0;
  long seconds_left = -1;  // -1: not known
  long baud = 0;           // the caller's line rate (DOOR32.SYS line 3, DOOR.SYS line 2); 0: not known
  Emulation emulation = Emulation::kAnsi;
  int rows = 0;  // the caller's screen length (DOOR.SYS line 21); 0: not known
  // The emulation or graphics line when it was neither a number nor a known
  // word (then ANSI): for one line to the sysop. "" when it was fine.
  std::string odd_emulation;
};

// Reads the drop file at `path`. The kind comes from its name when that is
// DOOR.SYS, DOOR32.SYS or DORINFOx.DEF exactly (in any case), else from its
// content (a port on line 1: DOOR.SYS; on line 4: DORINFOx.DEF; else
// DOOR32.SYS). On failure `error` names the file and the line; a file over
// 64 KiB is refused as too long.
bool read_drop_file(const std::string& path, DropFile& drop, std::string& error);

// The same on data already read; `name` is the file's name for messages.
bool parse_drop_file(const std::string& name, const std::string& data, DropFile& drop, std::string& error);

}  // namespace pexhost
