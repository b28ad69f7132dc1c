#include "config.h"

#include <langinfo.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "binding/host_services_host.h"
#include "connection/session_end.h"
#include "connection/socket.h"
#include "door/dropfile.h"
#include "options.h"
#include "report.h"
#include "terminal/screen.h"

namespace pexhost {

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

Charset locale_charset(int out_fd) {
  if (!isatty(out_fd)) return Charset::kCp437;
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset && std::strcmp(codeset, "UTF-8") == 0 ? Charset::kUtf8 : Charset::kCp437;
}

int fail(int status, const std::string& message) {
  report(message);
  return status;
}

// The connection a DOOR32.SYS names: a telnet socket by its handle; handle
// 0 (or -1) means standard input and output, whatever they are. False
// with `error` set for a socket with no call on it.
bool use_drop_file_connection(const DropFile& drop, HostConfig& config, std::string& error) {
  if (drop.kind != DropFile::Kind::kDoor32 || drop.comm_type != 2) return true;
  if (drop.handle > 0 && is_socket(drop.handle)) {
    const int fd = static_cast<int>(drop.handle);
    if (!is_connected_stream(fd)) {
      error = "drop file handle " + std::to_string(fd) + " is a socket with no call on it (not a connected stream)";
      return false;
    }
    config.in_fd = config.out_fd = fd;
    config.telnet = true;
  } else if (drop.handle > 0) {
    report("drop file handle " + std::to_string(drop.handle) + " is not a socket; using standard input and output");
  }
  return true;
}

// A drop file's word on a local logon that stands though the session runs
// on a socket, which only a caller's connection is: the sysop should check.
// (Comm type 0 from the boards that write it for every caller is the
// expected case and needs no word: the log line says `caller`.)
void note_drop_file_local(const std::string& path, const DropFile& drop, HostConfig& config) {
  const std::string counted = config.mode_flag ? "counted" : "not counted";
  if (drop.local && is_socket(config.in_fd)) {
    config.log_notes.push_back("drop file " + path + " says local, but the session runs on a socket: " + counted);
  }
}

// One home for the host and trovset: --home, else PROBOARD, else (said to
// the sysop, and in door mode to the log) the current folder. False with
// `error` set when there is none.
bool choose_home(Options& options, HostConfig& config, std::vector<std::string>& notes, std::string& error) {
  if (options.home.empty()) {
    const char* proboard = std::getenv("PROBOARD");
    if (proboard && *proboard) {
      options.home = proboard;
    } else {
      char cwd[PATH_MAX];
      if (!getcwd(cwd, sizeof cwd)) {
        error = "cannot tell the current folder; give --home";
        return false;
      }
      options.home = cwd;
      const std::string note = std::string("no --home and no PROBOARD: the home folder is the current folder ") + cwd;
      config.log_notes.push_back(note);
      notes.push_back(note);
    }
  }
  config.home = options.home;
  if (config.home.back() != '/') config.home += '/';
  if (config.home.size() > pex::kSystemPathMax) {
    error = "--home is too long";
    return false;
  }
  return true;
}

// Door mode: who is calling and over what, from the drop file and the
// connection options. False with `error` set when the door cannot run.
bool choose_caller(const Options& options, HostConfig& config, DropFile& drop, std::string& error) {
  const bool door = !options.dropfile.empty();
  config.door = door;
  if (door && !read_drop_file(options.dropfile, drop, error)) return false;
  if (door && !options.stdio && !use_drop_file_connection(drop, config, error)) return false;
  if (options.telnet && options.connect.empty()) {
    error = "--telnet needs --connect HOST:PORT";
    return false;
  }
  // A socket door: the BBS listens, the door connects (ENiGMA's io: socket).
  if (!options.connect.empty()) {
    const int fd = connect_to(options.connect, error);
    if (fd < 0) return false;
    config.in_fd = config.out_fd = fd;
    config.telnet = options.telnet;
  }
  const bool local = options.local || (door && drop.local);
  config.mode_flag = options.mode_flag.value_or(local ? 0 : 1);
  if (door) note_drop_file_local(options.dropfile, drop, config);
  if (door && drop.seconds_left >= 0) config.time_left_ms = static_cast<int64_t>(drop.seconds_left) * 1000;
  config.node = options.node.value_or(door ? drop.node : 0);
  if (door && !drop.local) config.line_baud = static_cast<int>(drop.baud);
  return true;
}

// What the caller's terminal is sent, and whether it is asked.
void choose_terminal(const Options& options, bool door_mode, const DropFile& drop, HostConfig& config,
                     std::vector<std::string>& notes) {
  // The caller's emulation: the option, else the drop file, else ANSI.
  if (options.emulation) {
    config.emulation = *options.emulation;
  } else if (config.door) {
    config.emulation = drop.emulation;
    if (!drop.odd_emulation.empty()) {
      notes.push_back("drop file " + options.dropfile + ": the emulation '" + drop.odd_emulation +
                      "' is not one known; sending ANSI");
    }
  }
  config.pause_unit_ms = options.pause_unit_ms;
  config.no_bare_lf = options.no_bare_lf;
  // The caller's rows: the option, else the drop file, else the terminal's
  // size; the model has 25, and door kits fit 80x24.
  int rows = options.rows ? options.rows : config.door && drop.rows ? drop.rows : 0;
  winsize ws{};
  const bool sized =
      isatty(config.out_fd) && ioctl(config.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0;
  if (!rows && sized) rows = ws.ws_row;
  config.rows = rows ? std::clamp(rows, 24, kRows) : kRows;
  // A sysop's window too small for the screen: the screen would wrap into
  // a broken picture without a word.
  if (!door_mode && sized && (ws.ws_col < kColumns || ws.ws_row < 24)) {
    config.small_terminal = "this terminal is " + std::to_string(ws.ws_col) + "x" + std::to_string(ws.ws_row) +
                            ", smaller than the counter's screen (80x24 at the least): it will not be drawn right; "
                            "make the window larger";
  }
  // The board's own console (its drop file says a local logon, on no
  // socket): the sysop's terminal, which the board may leave cooked, so an
  // answer to a question would be echoed on it. It is drawn in the locale's
  // charset, as a local run is, and asked nothing.
  const bool console = config.door && drop.local && !is_socket(config.in_fd);
  // A door (a drop file, --stdio or --connect) has a caller on the line; a
  // local run a sysop at a terminal.
  config.charset = options.charset.value_or(door_mode && !console ? Charset::kCp437 : locale_charset(config.out_fd));
  config.charset_given = options.charset.has_value();
  config.no_save_restore = options.no_save_restore;
  // The terminal of a caller who may be sent ESC is asked; the others
  // (ASCII, AVATAR) get no question: CP437 unless --charset says. Locally a
  // terminal is asked too (--charset then only rules out its charset).
  const bool escapes = emulation_row(config.emulation).escapes;
  config.probe = escapes && !console && (door_mode || (isatty(config.in_fd) && isatty(config.out_fd)));
  config.pace_by_answers = config.probe && door_mode;
  config.drop_typed_ahead = door_mode;
  // A caller who walked away frees the node; a sysop at the console ends
  // the prompt with Enter, as it says.
  config.idle_ms = static_cast<int64_t>(options.idle_seconds.value_or(door_mode ? 200 : 0)) * 1000;
  config.baud = options.baud;
}

// Where the plug-ins and screens are, and the files a run writes.
void choose_files(const Options& options, HostConfig& config) {
  const std::string exe_dir = executable_dir();
  config.pex_dir = options.pex_dir.empty() ? default_pex_dir(exe_dir) : options.pex_dir;
  if (!options.screens_dir.empty()) {
    config.screen_dirs.push_back(options.screens_dir);
  } else {
    config.screen_dirs.push_back(config.home + "screens");
    config.screen_dirs.push_back(default_screens_dir(exe_dir));
  }
  config.capture_path = options.capture_path;
  config.trace_path = options.trace_path;
}

}  // namespace

int configure(int argc, char** argv, HostConfig& config, Reports& reports) {
  Options options;
  std::string error;
  std::vector<std::string> notes;  // for the sysop, once the terminal is settled
  if (!parse_options(argc, argv, options, error)) return fail(kExitUsage, error);
  if (options.help) {
    std::fputs(usage_text().c_str(), stdout);
    return kExitOk;
  }
  if (options.version) {
    std::fputs(kVersion, stdout);
    return kExitOk;
  }
  config.name = options.name;
  config.args = options.args;
  config.log_path = options.log_path;
  // A door whose standard error is its caller's line (a board's pty): what
  // is said for the sysop must never reach the caller's screen.
  const bool door_mode = !options.dropfile.empty() || options.stdio || !options.connect.empty();
  if (door_mode && (same_file(STDERR_FILENO, STDIN_FILENO) || same_file(STDERR_FILENO, STDOUT_FILENO))) {
    reports.divert();
  }
  if (!choose_home(options, config, notes, error)) return fail(kExitUsage, error);
  DropFile drop;
  if (!choose_caller(options, config, drop, error)) return fail(kExitUsage, error);
  // A socket door run from a terminal: standard error is the sysop's, not
  // the caller's line, and says what goes wrong.
  if (door_mode && !same_file(STDERR_FILENO, config.in_fd) && !same_file(STDERR_FILENO, config.out_fd)) {
    reports.undivert();
  }
  config.ctrl_c_ends = !door_mode && isatty(config.in_fd);
  config.local_without_terminal = !door_mode && !isatty(config.in_fd);
  choose_terminal(options, door_mode, drop, config, notes);
  choose_files(options, config);
  // From here the session may own the terminal: what follows is said after it.
  reports.hold_while_shared(config.out_fd);
  for (const std::string& note : notes) report(note);
  if (!is_dir(config.home)) report("home folder " + config.home + " does not exist");
  return kRunSession;
}

}  // namespace pexhost
