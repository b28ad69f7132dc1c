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
// A descriptor that writes to `out_fd` without blocking (the output queues
// what does not fit), sharing its file status flags with no other process:
// a terminal, pipe or FIFO is opened anew through /proc (close it after the
// session); a socket is `out_fd` itself, written with MSG_DONTWAIT; a file
// is `out_fd` itself. Without /proc, `out_fd` made non-blocking, which
// restore_terminal undoes.
int open_own_output(int out_fd);
// Puts back the saved mode and flags. Safe to call from a signal handler
// and twice.
void restore_terminal();

}  // namespace pexhost
