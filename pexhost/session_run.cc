#include "session_run.h"

#include <sys/stat.h>
#include <time.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "binding/loader.h"
#include "binding/streams.h"
#include "connection/clock.h"
#include "connection/signals.h"
#include "connection/tty_mode.h"
#include "door/counter_record.h"
#include "door/session_log.h"
#include "files/regular_file.h"
#include "report.h"
#include "session.h"
#include "terminal/capture.h"

namespace pexhost {

namespace {

// What the caller is told when the host ends the session for them, on the
// last row the caller's screen has.
void show_notice(Session& session, EndReason reason) {
  const char* text = reason == EndReason::kIdle        ? "No key for too long: the session ends."
                     : reason == EndReason::kTimeLimit ? "Your time is up: the session ends."
                                                       : nullptr;
  if (!text) return;
  session.screen.move_to(1, session.config.rows);
  session.screen.attr = kDefaultAttr;
  session.screen.erase_to_end_of_row();
  session.screen.print(text);
}

// How the plug-in's run for the caller ended.
struct SessionEnding {
  EndReason reason = EndReason::kEnter;
  int last_key = 0;
  std::vector<FileFailure> failures;
};

// Runs the plug-in in a session of its own on the caller's terminal (raw
// already) and leaves the terminal in order; what it stored, noted and
// learned goes into `result`.
SessionEnding run_plugin_for_caller(const HostConfig& config, Plugin& plugin, std::FILE* capture, int64_t started_ms,
                                    SessionResult& result) {
  SessionEnding ending;
  Session session(config, capture, started_ms);
  try {
    // With a probe, its decision (at the first flush) drops what was typed.
    if (config.probe) {
      session.probe_terminal();
    } else if (config.drop_typed_ahead) {
      session.input.drop_waiting_keys();
    }
    call_plugin(plugin, config.name, config.args, session.functions, session.data);
  } catch (const SessionEnd& end) {
    ending.reason = end.reason;
  }
  if (session.pending_end && ending.reason == EndReason::kEnter) ending.reason = *session.pending_end;
  // Whatever a plug-in left open is closed; a record it wrote is whole.
  session.streams.close_all(&session.stored);
  try {
    show_notice(session, ending.reason);
    session.finish(end_deadline_ms(ending.reason, monotonic_ms(), session.output.round_trip_ms()));
  } catch (const SessionEnd&) {
    // The caller is gone; nothing more to say to them.
  }
  result.stored = session.stored;
  if (config.probe) result.terminal = session.terminal().describe();
  result.notes = session.streams.take_notes();
  result.wait_notes = session.wait_notes;
  ending.failures = session.streams.take_failures();
  ending.last_key = session.input.last_key_given();
  return ending;
}

// What standard input is, for the sysop: "/dev/null", "a pipe", ...
std::string input_kind(int fd) {
  struct stat st {
  }, null{};
  if (fstat(fd, &st) != 0) return "closed";
  if (S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev) return "/dev/null";
  return S_ISFIFO(st.st_mode)   ? "a pipe"
         : S_ISREG(st.st_mode)  ? "a file"
         : S_ISSOCK(st.st_mode) ? "a socket"
                                : "not a terminal";
}

// The status and the log's word for a run that ended so. A file the
// plug-ins could not update: the sysop must learn of it, and the BBS must
// not record a good run.
std::pair<int, std::string> judge_end(const HostConfig& config, const SessionEnding& ending,
                                      const SessionResult& result) {
  const EndReason reason = ending.reason;
  for (const std::string& note : result.notes) report(note);
  if (reason == EndReason::kHangup && config.local_without_terminal) {
    report("standard input (" + input_kind(config.in_fd) +
           ") ended before the plug-in did, which is a caller hanging up (status 3): run pexhost at a terminal, "
           "or give it the keys (printf '\\r' | pexhost ...)");
  }
  for (const FileFailure& f : ending.failures) {
    report("cannot " + f.operation + " " + f.path + ": " + files::file_error_text(f.err));
  }
  if (reason == EndReason::kEnter && !ending.failures.empty()) {
    const FileFailure& f = ending.failures.front();
    return {kExitFileError, "file-error " + f.path.substr(f.path.rfind('/') + 1) + ": cannot " + f.operation + ": " +
                                files::file_error_text(f.err)};
  }
  // Whatever the reason, a call meant to be counted that was not is no
  // good run.
  if (reason == EndReason::kEnter && config.mode_flag != 0 && counts_calls(config.name) &&
      count_for_log(result.stored).empty()) {
    report(std::string("the call was not counted: no count was stored in ") + kCounterFileName);
    return {kExitFileError, std::string("file-error ") + kCounterFileName + ": the call was not counted"};
  }
  const char* end = reason != EndReason::kEnter         ? reason_name(reason)
                    : ending.last_key == pex::kKeyEnter ? "enter"
                                                        : "done";
  return {exit_status(reason), end};
}

}  // namespace

SessionResult run_session(const HostConfig& config) {
  SessionResult result;
  result.start = std::time(nullptr);
  const int64_t started_ms = monotonic_ms();
  auto done = [&](int status, const std::string& end) {
    result.status = status;
    result.end = end;
    result.seconds = static_cast<long>((monotonic_ms() - started_ms) / 1000);
    return result;
  };

  // Find and load the plug-in before the terminal is touched.
  Plugin plugin;
  std::string error;
  if (!open_plugin(config.pex_dir, config.name, plugin, error)) {
    report(error);
    return done(kExitPluginError, "plug-in error");
  }

  std::FILE* capture = nullptr;
  if (!config.capture_path.empty()) {
    capture = std::fopen(config.capture_path.c_str(), "wb");
    if (!capture) {
      report("cannot write the capture " + config.capture_path + ": " + std::strerror(errno));
      return done(kExitUsage, "");
    }
  }

  if (!config.small_terminal.empty()) {
    // Before the screen covers it, and once more after.
    std::fprintf(stderr, "pexhost: %s (going on in 3 s; Ctrl-C stops it)\n", config.small_terminal.c_str());
    std::fflush(stderr);
    timespec pause{3, 0};
    nanosleep(&pause, nullptr);
    report(config.small_terminal);
  }
  install_signal_handlers();
  set_emergency_restore(restore_terminal);
  if (!enter_raw_mode(config.in_fd, config.out_fd)) {
    report("cannot set the terminal to raw mode");
    return done(kExitPluginError, "");
  }
  HostConfig own = config;
  own.out_fd = open_own_output(config.out_fd);

  const SessionEnding ending = run_plugin_for_caller(own, plugin, capture, started_ms, result);
  restore_terminal();
  if (own.out_fd != config.out_fd) ::close(own.out_fd);
  if (capture) {
    finish_capture(capture, kCaptureTitle, kCaptureGroup);
    std::fclose(capture);
  }
  const auto [status, end] = judge_end(config, ending, result);
  return done(status, end);
}

int report_end(const HostConfig& config, const SessionResult& result, Reports& reports) {
  int status = result.status;
  if (!config.log_path.empty() && !result.end.empty()) {
    SessionSummary summary;
    summary.start = result.start;
    summary.node = config.node;
    summary.local = config.mode_flag == 0;
    summary.end = result.end;
    const std::string count = count_for_log(result.stored);
    summary.count = count.empty() ? "-" : count;
    summary.seconds = result.seconds;
    summary.terminal = result.terminal;
    std::string error;
    // The notes go to the log in door mode (a local trial has the sysop at
    // the screen).
    std::string lines;
    std::vector<std::string> noted;
    if (config.door) noted = config.log_notes;
    noted.insert(noted.end(), result.notes.begin(), result.notes.end());
    auto add_unnoted = [&noted](const std::vector<std::string>& more) {
      for (const std::string& m : more) {
        if (std::find(noted.begin(), noted.end(), m) == noted.end()) noted.push_back(m);
      }
    };
    add_unnoted(result.wait_notes);
    // What could not go to standard error (the caller's line) goes here too.
    add_unnoted(reports.take_diverted());
    for (const std::string& note : noted) lines += format_log_note(summary, note);
    lines += format_log_line(summary);
    if (!append_log(config.log_path, lines, error)) {
      report(error);
      // A run the sysop cannot see in the log is no good run.
      if (status == kExitOk) status = kExitFileError;
    }
  }
  // Without a log, the system log has them.
  reports.deliver_diverted("", config.node, config.home);
  reports.print_held();
  return status;
}

}  // namespace pexhost
