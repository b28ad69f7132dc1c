// Signals that end a session: SIGHUP (the line dropped), SIGTERM and SIGINT,
// and SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM as SIGTERM.
// The handlers only note the signal; the services check it where they wait
// or write, and end the session from there, so nothing is left half done.
#pragma once

namespace pexhost {

// Installs the handlers and ignores SIGPIPE and SIGXFSZ (a broken pipe or a
// file grown past its limit shows up as a write error instead).
void install_signal_handlers();
// Throws SessionEnd when a signal has arrived.
void check_signals();
// Called by a further signal when the first has gone unhandled for two
// seconds (the host is stuck): the terminal is restored from the handler
// and the process ends at once. Sooner, a further signal is ignored.
void set_emergency_restore(void (*restore)());

}  // namespace pexhost
