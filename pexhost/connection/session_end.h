// How a session ends early, and the exit status each way gives.
#pragma once

#include <cstdint>

namespace pexhost {

enum ExitStatus : int {
  kExitOk = 0,           // the plug-in ended (Enter at the prompt)
  kExitPluginError = 1,  // the plug-in could not be found, loaded or run
  kExitUsage = 2,        // bad command line or drop file
  kExitHangup = 3,       // the caller hung up: end of input, I/O error, SIGHUP
  kExitIdle = 4,         // no key for the idle limit
  kExitTimeLimit = 5,    // the caller's time ran out
  kExitTerminated = 6,   // SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM; a local Ctrl-C
  kExitFileError = 7,    // a file could not be opened for update, created, written or closed
};

// What each exit status means, as --help and the man page say it.
struct ExitStatusText {
  int status;
  const char* text;
};
constexpr ExitStatusText kExitStatusTexts[] = {
    {kExitOk, "the plug-in ended"},
    {kExitPluginError, "the plug-in could not be found or loaded"},
    {kExitUsage, "bad command line or drop file"},
    {kExitHangup, "the caller hung up (end of input, I/O error, SIGHUP)"},
    {kExitIdle, "no key for the idle limit"},
    {kExitTimeLimit, "the time left ran out"},
    {kExitTerminated, "stopped by SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, or Ctrl-C at a local terminal"},
    {kExitFileError,
     "a file could not be opened for update, created, written or closed, the log could not be written, or a call meant "
     "to be counted was not"},
};

// kEnter: the plug-in ended (on Enter, for the prompt); the others end it early.
enum class EndReason { kEnter, kHangup, kIdle, kTimeLimit, kTerminated };

// The end's waits, from `now_ms` on the monotonic clock; `round_trip_ms`
// is the line's as measured (0: not known). Until when what is still
// queued may go out and the last answer come back: after a normal end 4 s,
// or two round trips and a second on a line farther away (20 s at most);
// briefly when the session was stopped (half a second, or two round trips
// up to 3 s, so the answers on their way still reach the door) or the
// caller left (half a second), so a stuck line does not hold the node.
int64_t end_deadline_ms(EndReason reason, int64_t now_ms, int64_t round_trip_ms = 0);
// Until when the answer to the last question is waited for, `due_ms` from
// now being as long as the line has shown it needs: 3 s, or two round
// trips, at most, never past the end's deadline.
int64_t last_answer_until_ms(int64_t now_ms, int64_t deadline_ms, int64_t due_ms, int64_t round_trip_ms = 0);

// Thrown by host_exit; the host's call of the plug-in's entry catches it.
struct PluginExit {};

// Thrown from a service when the session must end at once; it unwinds
// through every plug-in to the host's top level.
struct SessionEnd {
  EndReason reason;
};

int exit_status(EndReason reason);
const char* reason_name(EndReason reason);

}  // namespace pexhost
