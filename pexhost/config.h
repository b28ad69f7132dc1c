// One session's configuration: every knob, chosen once from the command
// line, the drop file and the defaults, before anything runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "door/dropfile.h"
#include "report.h"
#include "terminal/cp437.h"

namespace pexhost {

struct HostConfig {
  // The plug-in and what it is given.
  std::string name;
  std::vector<std::string> args;
  std::string pex_dir;
  std::string home;  // system_path, ends in '/'
  int32_t mode_flag = 1;

  // The caller's connection.
  int in_fd = 0;
  int out_fd = 1;
  bool telnet = false;
  // The sysop at a local terminal: Ctrl-C ends the session (status 6), as
  // the terminal's interrupt would. No caller's key ends a door.
  bool ctrl_c_ends = false;
  // A local run whose input is no terminal (/dev/null, a pipe, a file):
  // its end of input is a hang-up, which the sysop is told of.
  bool local_without_terminal = false;
  // A local terminal smaller than the screen: what to tell the sysop
  // before drawing ("" when it fits).
  std::string small_terminal;
  int64_t idle_ms = 200 * 1000;  // 0: no idle limit
  int64_t time_left_ms = -1;     // -1: no time limit

  // What the caller's terminal is sent.
  Emulation emulation = Emulation::kAnsi;
  Charset charset = Charset::kCp437;
  // Ask the caller's terminal, at the start, which charset it shows,
  // whether ESC[s/ESC[u work and whether a bare LF arrives as one (an ANSI
  // caller in door mode; a local terminal without --charset). Without an
  // answer: `charset`, no save/restore, no bare LF.
  bool probe = false;
  bool charset_given = false;  // --charset: the probe's charset is not used
  // Pace by the terminal's answers to cursor requests, once it has answered.
  bool pace_by_answers = false;
  // Keys that came before the session drew anything were typed at the
  // board's previous prompt (callers press Enter through a logon's pauses),
  // not in answer to this door: in door mode they are dropped.
  bool drop_typed_ahead = false;
  int pause_unit_ms = 10;
  bool no_bare_lf = false;               // LF only right after CR
  bool no_save_restore = false;          // never ESC[s/ESC[u
  int rows = 25;                         // the caller's screen rows (24 or 25); no row below is addressed
  std::vector<std::string> screen_dirs;  // searched in order
  int baud = 0;                          // --baud: pacing (the modem simulation); 0: none
  int line_baud = 0;                     // the caller's line rate from the drop file; 0: not known
  std::string capture_path;              // "" for none
  std::string trace_path;                // "" for none

  // The door's bookkeeping.
  bool door = false;  // run with a drop file
  long node = 0;
  std::string log_path;  // "" for none
  // Said to the log before the session's line in door mode: that the home
  // folder is the current folder for want of --home and PROBOARD; how a
  // drop file's "local" was taken.
  std::vector<std::string> log_notes;
};

// What configure says to do next.
constexpr int kRunSession = -1;

// Reads the command line and, in door mode, the drop file, and fills
// `config`. Returns kRunSession when a session should run, else the exit
// status to end with (after --help, --version, or an error it reported).
// Where standard error is the caller's line, `reports` are diverted; from
// where the session may own a shared terminal, held.
int configure(int argc, char** argv, HostConfig& config, Reports& reports);

}  // namespace pexhost
