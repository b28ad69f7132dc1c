// pexhost - runs PEX plug-ins for one caller, on a local terminal or on the
// caller's connection.

#include <langinfo.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <clocale>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>

#include "capture.h"
#include "dropfile.h"
#include "input.h"
#include "loader.h"
#include "options.h"
#include "session.h"
#include "session_end.h"
#include "session_log.h"
#include "signals.h"
#include "streams.h"
#include "terminal.h"

using namespace pexhost;

namespace {

std::string executable_dir() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Installed: PREFIX/bin/pexhost with PREFIX/lib/pexhost and
// PREFIX/share/pexhost/screens. In the build tree everything sits together.
std::string default_pex_dir(const std::string& exe_dir) {
  const std::string installed = exe_dir + "/" PEXHOST_PEX_DIR_FROM_BIN;
  return is_dir(installed) ? installed : exe_dir;
}

std::string default_screens_dir(const std::string& exe_dir) {
  const std::string installed = exe_dir + "/" PEXHOST_SCREENS_DIR_FROM_BIN;
  return is_dir(installed) ? installed : exe_dir + "/screens";
}

Charset default_charset(int out_fd) {
  if (!isatty(out_fd)) return Charset::kCp437;
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset && std::strcmp(codeset, "UTF-8") == 0 ? Charset::kUtf8 : Charset::kCp437;
}

int fail(int status, const std::string& message) {
  report(message);
  return status;
}

bool is_socket(long fd) {
  struct stat st {};
  return fd >= 0 && fd <= INT_MAX && fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode);
}

// What the caller is told when the host ends the session for them.
void show_notice(Session& session, EndReason reason) {
  const char* text = reason == EndReason::kIdle        ? "No key for too long: the session ends."
                     : reason == EndReason::kTimeLimit ? "Your time is up: the session ends."
                                                       : nullptr;
  if (!text) return;
  session.screen.move_to(1, kRows);
  session.screen.attr = kDefaultAttr;
  session.screen.erase_to_end_of_row();
  session.screen.print(text);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parse_options(argc, argv, options, error)) return fail(kExitUsage, error);
  if (options.help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (options.version) {
    std::fputs(kVersion, stdout);
    return kExitOk;
  }

  HostConfig config;
  const std::string exe_dir = executable_dir();
  if (options.home.empty()) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return fail(kExitUsage, "cannot tell the current folder; give --home");
    options.home = cwd;
  }
  config.home = options.home;
  if (config.home.back() != '/') config.home += '/';
  if (config.home.size() > pex::kSystemPathMax) return fail(kExitUsage, "--home is too long");

  // Door mode: the drop file says who is calling and over what.
  const bool door = !options.dropfile.empty();
  DropFile drop;
  if (door && !read_drop_file(options.dropfile, drop, error)) return fail(kExitUsage, error);
  if (door && !options.stdio && drop.kind == DropFile::Kind::kDoor32 && drop.comm_type == 2) {
    // Handle 0 (or -1) means standard input and output, whatever they are.
    if (drop.handle > 0 && is_socket(drop.handle)) {
      config.in_fd = config.out_fd = static_cast<int>(drop.handle);
      config.telnet = true;
    } else if (drop.handle > 0) {
      report("drop file handle " + std::to_string(drop.handle) +
             " is not a socket; using standard input and output");
    }
  }
  const bool local = options.local || (door && drop.local);
  config.mode_flag = options.mode_flag.value_or(local ? 0 : 1);
  config.pause_unit_ms = options.pause_unit_ms;
  config.charset = options.charset.value_or(door ? Charset::kCp437 : default_charset(config.out_fd));
  config.pex_dir = options.pex_dir.empty() ? default_pex_dir(exe_dir) : options.pex_dir;
  if (!options.screens_dir.empty()) {
    config.screen_dirs.push_back(options.screens_dir);
  } else {
    config.screen_dirs.push_back(config.home + "screens");
    config.screen_dirs.push_back(default_screens_dir(exe_dir));
  }
  config.trace_path = options.trace_path;
  if (!is_dir(config.home)) report("home folder " + config.home + " does not exist");

  SessionSummary summary;
  summary.start = std::time(nullptr);
  summary.node = options.node.value_or(door ? drop.node : 0);
  const int64_t started_ms = monotonic_ms();
  auto log_session = [&](const char* end, const std::string& count) {
    if (options.log_path.empty()) return;
    summary.end = end;
    summary.count = count.empty() ? "-" : count;
    summary.seconds = static_cast<long>((monotonic_ms() - started_ms) / 1000);
    std::string log_error;
    if (!append_log(options.log_path, format_log_line(summary), log_error)) report(log_error);
  };

  // Find and load the plug-in before the terminal is touched.
  Plugin plugin;
  if (!open_plugin(config.pex_dir, options.name, plugin, error)) {
    log_session("plug-in error", "");
    return fail(kExitPluginError, error);
  }

  std::FILE* capture = nullptr;
  if (!options.capture_path.empty()) {
    capture = std::fopen(options.capture_path.c_str(), "wb");
    if (!capture) return fail(kExitUsage, "cannot write the capture " + options.capture_path + ": " + std::strerror(errno));
  }

  install_signal_handlers();
  set_emergency_restore(restore_terminal);
  if (!enter_raw_mode(config.in_fd, config.out_fd)) return fail(kExitPluginError, "cannot set the terminal to raw mode");

  int status = kExitOk;
  EndReason reason = EndReason::kEnter;
  std::string shown;
  int last_key = 0;
  {
    Session session(config);
    const int64_t end_at = door && drop.seconds_left >= 0 ? started_ms + drop.seconds_left * 1000 : 0;
    session.input.set_limits(static_cast<int64_t>(options.idle_seconds) * 1000, end_at);
    session.output.set_baud(options.baud);
    session.output.set_capture(capture);
    session.encoder.set_viewer_safe(capture != nullptr);
    try {
      call_plugin(plugin, options.name, options.args, session.functions, session.data);
    } catch (const SessionEnd& end) {
      reason = end.reason;
      status = exit_status(end.reason);
    }
    // Whatever a plug-in left open is closed; a record it wrote is whole.
    close_all_streams();
    try {
      show_notice(session, reason);
      session.finish();
    } catch (const SessionEnd&) {
      // The caller is gone; nothing more to say to them.
    }
    shown = session.shown_count;
    last_key = session.input.last_key_given();
  }
  restore_terminal();
  if (capture) {
    finish_capture(capture, "VUVORO call counter");
    std::fclose(capture);
  }
  log_session(reason != EndReason::kEnter ? reason_name(reason) : last_key == pex::kKeyEnter ? "enter" : "done", shown);
  print_held_reports();
  return status;
}
