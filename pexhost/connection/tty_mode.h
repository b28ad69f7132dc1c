// A local or pty terminal: raw mode for the session, the old mode back on
// every way out.
#pragma once

namespace pexhost {

// Puts the terminal on `in_fd` in raw mode (no echo, no line editing, no
// output processing, Enter as 13; no key is a signal), and turns off
// output processing on `out_fd` when that is another terminal. Does nothing
// for descriptors that are not terminals. Returns false when a mode cannot
// be set.
bool enter_raw_mode(int in_fd, int out_fd);
// Makes writes to `out_fd` return at once with what fits (the output queues
// the rest), whatever it is; restore_terminal puts its flags back.
void set_output_nonblocking(int out_fd);
// Puts back the saved mode and flags. Safe to call from a signal handler
// and twice.
void restore_terminal();

}  // namespace pexhost
