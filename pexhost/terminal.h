// A local or pty terminal: raw mode for the session, the old mode back on
// every way out.
#pragma once

namespace pexhost {

// Puts the terminal on `fd` in raw mode (no echo, no line editing, no output
// processing, Enter as 13); Ctrl-C still sends SIGINT. Does nothing when `fd` is
// not a terminal. Returns false when it is one and the mode cannot be set.
bool enter_raw_mode(int fd);
// Puts back the saved mode. Safe to call from a signal handler and twice.
void restore_terminal();

}  // namespace pexhost
