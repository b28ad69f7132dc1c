// TROVSET - the sysop's editor for the VUVORO call count.
//
// Shows the count stored in VUVORO.DAT in the BBS home folder named by the
// environment variable PROBOARD, reads seven typed digits (no Enter) and,
// after a Y, writes them over the stored count. Any other answer shows the
// stored count again and asks anew. The file is never created here.
//
// Exit status: 0 saved; 1 PROBOARD not set; 2 the counter file cannot be
// opened or written (--setup: made or given its owner); 3 the input ended
// before the count was confirmed (nothing written); 4 standard output could
// not be written; 5 a bad command line; 6 --show found a place above 9.
//
// Without arguments it is the editor as it always was. For a sysop and a
// script there are options too: --help, --version, --home DIR (taken before
// PROBOARD), --show (prints the stored count and exits) and --setup (makes
// a home ready for its first call; setup.h). Anything else on the command
// line is refused (status 5) rather than ignored, so that a mistyped --show
// does not open the editor.
//
// Adaptations to this platform (the original ran on the DOS console):
//   - The path is PROBOARD, '/', then VUVORO.DAT; a value that already ends
//     in '/' gets no second one. An empty PROBOARD counts as not set.
//   - Clearing the screen is the ANSI sequence for it, sent only to a
//     terminal (a script reading the output gets none).
//   - The DOS key read with echo that does not wait for Enter reads one byte
//     with the terminal in non-canonical mode without its own echo, then
//     echoes the byte; Enter reads as 13, as on the DOS console. The
//     terminal's mode is restored on every way out, signals included. When
//     standard input is not a terminal, keys are the bytes read from it.
//   - End of input at any key read ends the program (status 3) instead of
//     going round the pass for ever.
//   - The counter file is found, opened and locked by the same code as the
//     nodes use (files/): the name in any letter case by one rule (the exact
//     name, else the first in byte order of those differing only in case,
//     with a line on standard error when there are several), the file only
//     when it is a regular file with one name and not a symbolic link (the
//     last component; a PROBOARD folder that is itself a link is fine), so
//     a link in a shared home cannot point the write at another file and a
//     FIFO cannot hang the editor.
//   - The write after confirmation holds the nodes' exclusive lock (or their
//     lock file, where the file system has no locks), waiting for it ten
//     seconds at most with a line after one (a node holds it for
//     milliseconds); the record is synced to the disk, and a failed write,
//     sync or close, a file-size limit included, is reported (status 2).
//   - Every signal that would end the program puts the terminal back first.
//   - Standard input, output and error are made valid before any file is
//     opened; a failed write of standard output gives status 4 (after a
//     save, the count is saved all the same).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check_locks.h"
#include "files/find_file.h"
#include "files/lock.h"
#include "files/regular_file.h"
#include "files/standard_fds.h"
#include "files/text_escape.h"
#include "setup.h"

namespace {

constexpr int kRecordSize = 7;
constexpr char kFileName[] = "VUVORO.DAT";

enum ExitStatus {
  kSaved = 0,
  kNoProboard = 1,
  kNoFile = 2,
  kInputEnded = 3,
  kNoOutput = 4,
  kBadCommandLine = 5,
  kNotDigits = 6,    // --show: a place of the record holds no digit
  kLineTooLong = 7,  // --check-line: a board cuts it (--check-locks: not safe)
};

constexpr int kLockWaitReportMs = 1000;
constexpr int kLockWaitMs = 10000;

termios g_saved_termios;
bool g_raw = false;

void restore_terminal() {
  if (g_raw) tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved_termios);
  g_raw = false;
}

constexpr char kInputEndedMessage[] = "\ntrovset: the input ended; nothing was written\n";

void on_signal(int sig) {
  if (g_raw) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
  if (sig == SIGHUP) {
    // The terminal is gone: the same end as a closed input.
    (void)!write(STDERR_FILENO, kInputEndedMessage, sizeof kInputEndedMessage - 1);
    _exit(kInputEnded);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// Keys one at a time, as they are typed.
void enter_key_mode() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved_termios) != 0) return;
  termios t = g_saved_termios;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);  // Enter stays 13
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF}) {
    signal(sig, on_signal);
  }
  std::atexit(restore_terminal);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) g_raw = true;
}

// One key, echoed. Ends the program when the input has ended.
int getche() {
  std::fflush(stdout);
  unsigned char key = 0;
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, &key, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    std::fputs(kInputEndedMessage, stderr);
    std::exit(kInputEnded);
  }
  std::fputc(key, stdout);
  return key;
}

// The counter file for update (or, `read_only`, for reading): a regular
// file with one name, never through a link in its own name, never blocking
// in open. Null when it is anything else, with the reason on standard error.
std::FILE* open_counter_file(const std::string& path, bool read_only = false) {
  const int fd = files::open_one_named_file(path.c_str(), read_only ? O_RDONLY : O_RDWR);
  // What another machine sharing the folder wrote, not this one's cache.
  if (fd >= 0) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  std::FILE* f = fd >= 0 ? fdopen(fd, read_only ? "rb" : "r+b") : nullptr;
  if (!f) {
    std::fprintf(stderr, "trovset: %s: %s\n", files::escape_controls(path).c_str(),
                 files::file_error_text(errno).c_str());
    if (fd >= 0) close(fd);
  }
  return f;
}

// The counter file for update under the nodes' lock, waited for a little
// (they hold it for milliseconds), its reads from the file itself and not
// from what this machine cached of it. Null when it cannot be had, with the
// reason on standard error; `locked` tells whether the lock was the reason.
std::FILE* open_locked_counter_file(const std::string& path, files::FileLock& held, bool& locked) {
  std::vector<std::string> notes;
  bool reported = false;
  const int fd = files::open_locked(
      path, [&] { return files::open_one_named_file(path.c_str(), O_RDWR); }, held, &notes,
      [&](int waited_ms) {
        if (!reported && waited_ms >= kLockWaitReportMs) {
          reported = true;
          std::fprintf(stderr, "\ntrovset: %s is locked by %s; waiting\n", files::escape_controls(path).c_str(),
                       files::escape_controls(files::describe_lock_holder(path)).c_str());
        }
        return waited_ms < kLockWaitMs;
      });
  const int err = errno;
  for (const std::string& note : notes) std::fprintf(stderr, "trovset: %s\n", files::escape_controls(note).c_str());
  std::FILE* f = fd >= 0 ? fdopen(fd, "r+b") : nullptr;
  locked = f || err == EINTR || err == files::kErrorBadLockFile || err == files::kErrorLockNotExclusive;
  if (!f) {
    std::fprintf(stderr, "trovset: %s: %s\n", files::escape_controls(path).c_str(),
                 err == EINTR ? "still locked by another process after 10 s" : files::file_error_text(err).c_str());
    if (fd >= 0) close(fd);
    files::release_lock_file(held);
  }
  return f;
}

// The counter file in `dir`, by the nodes' rule for names in any case.
std::string counter_path(const std::string& dir) {
  std::string note;
  const std::string found = files::find_file_any_case(dir, kFileName, &note);
  if (!note.empty()) std::fprintf(stderr, "trovset: %s\n", files::escape_controls(note).c_str());
  return found.empty() ? dir + kFileName : found;
}

void print_banner() {
  for (int i = 0; i < 80; ++i) std::printf("=");
  std::printf("TROVSET 1.0 The BEST way of editting your ProBoard Vuvoro 1.x PEX\n");
  std::printf("Part of VUVORO, the call counter by the VUVORO project\n");
  for (int i = 0; i < 80; ++i) std::printf("=");
  std::printf("\n");
}

void print_record(const unsigned char* r) { std::printf("%u%u%u%u%u%u%u", r[0], r[1], r[2], r[3], r[4], r[5], r[6]); }

// What the sysop can do about a home whose counter file cannot be opened:
// a line for the common cases, "" for the rest (standard error said why).
std::string what_to_do(const std::string& home, const std::string& path) {
  struct stat st {};
  const std::string shown = files::escape_controls(home);
  if (stat(home.c_str(), &st) != 0) {
    return "The home folder " + shown + " does not exist: sudo trovset --setup USER --home " + shown +
           " makes it ready.";
  }
  if (!S_ISDIR(st.st_mode)) return shown + " is a file: --home (or PROBOARD) names the BBS home folder.";
  if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    return "There is no counter file there yet: sudo trovset --setup USER --home " + shown +
           " makes it (so does the first call).";
  }
  return "";
}

[[noreturn]] void cannot_open(const std::string& home, const std::string& path) {
  std::printf("I am unable to open %s!\n", files::escape_controls(path).c_str());
  const std::string hint = what_to_do(home, path);
  if (!hint.empty()) std::printf("%s\n", hint.c_str());
  std::exit(kNoFile);
}

// The home folder: --home, else PROBOARD; "" when neither is given.
std::string g_home;

// Reads the stored count into `record` (zeros for what a short file lacks);
// false, with the reason said, when the file cannot be opened.
bool read_count(const std::string& path, unsigned char* record, bool read_only = false) {
  std::FILE* f = open_counter_file(path, read_only);
  if (!f) return false;
  std::memset(record, 0, kRecordSize);
  std::rewind(f);
  (void)!std::fread(record, kRecordSize, 1, f);
  std::fclose(f);
  return true;
}

// --show: the stored count on a line of its own, for scripts: always seven
// characters, a digit for each place holding 0 to 9 and '?' for one holding
// more (a record not written by the counter or the editor; status 6). The
// file is only read, so read access is enough.
int show_count() {
  if (g_home.empty()) {
    std::fprintf(stderr, "trovset: no --home and PROBOARD not set: trovset --show --home DIR names the home folder\n");
    return kNoProboard;
  }
  const std::string path = counter_path(g_home.back() == '/' ? g_home : g_home + '/');
  unsigned char record[kRecordSize];
  if (!read_count(path, record, true)) {
    const std::string hint = what_to_do(g_home, path);
    if (!hint.empty()) std::fprintf(stderr, "trovset: %s\n", hint.c_str());
    return kNoFile;
  }
  const std::string shown = trovset::count_as_shown(std::string(reinterpret_cast<char*>(record), kRecordSize));
  const bool digits = shown.find('?') == std::string::npos;
  std::printf("%s\n", shown.c_str());
  if (!digits) {
    std::fprintf(stderr, "trovset: %s holds a place above 9 (shown as ?): not a count of seven digits\n",
                 files::escape_controls(path).c_str());
  }
  return digits ? kSaved : kNotDigits;
}

int run_editor() {
  unsigned char record[kRecordSize];
  std::string path;
  enter_key_mode();
  for (;;) {
    // A script reading the output gets no screen clearing.
    if (isatty(STDOUT_FILENO)) std::printf("\x1b[2J\x1b[H");  // clear the screen, cursor home
    print_banner();

    if (g_home.empty()) {
      std::printf("The PROBOARD environment variable NOT set, I cannot continue!\n");
      std::printf("Name the BBS home folder: trovset --home DIR, or PROBOARD=DIR trovset.\n");
      return kNoProboard;
    }
    std::string dir = g_home;
    if (dir.back() != '/') dir += '/';
    path = counter_path(dir);
    std::printf("VUVORO 1.1 PATH: %s\n", files::escape_controls(path).c_str());

    if (!read_count(path, record)) cannot_open(g_home, path);

    std::printf("\n       ##WARINING## ENTER ONLY DIGITS, PRESS NO OTHER KEYS!!! ##WARINING##\n");
    std::printf("\nCallers Counted so far: ");
    print_record(record);
    std::printf("\n");
    std::printf("Enter a NEW counter-nr: ");
    for (unsigned char& digit : record) digit = static_cast<unsigned char>(getche());
    for (unsigned char& digit : record) digit = static_cast<unsigned char>(digit - '0');
    std::printf("\n\nIs this the number of calls you wanted: ");
    print_record(record);
    std::printf(" Y/N?");
    if (std::toupper(getche()) == 'Y') break;
  }

  files::FileLock held;
  bool lock_refused = false;
  std::FILE* f = open_locked_counter_file(path, held, lock_refused);
  if (!f && !lock_refused) cannot_open(g_home, path);
  if (!f) {
    std::printf("\nI am unable to write %s!\n", files::escape_controls(path).c_str());
    return kNoFile;
  }
  const bool written = std::fwrite(record, kRecordSize, 1, f) == 1;
  const bool flushed = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
  const int err = errno;
  const bool closed = std::fclose(f) == 0;
  const int close_err = errno;
  const std::string lock_path = held.lock_path;
  const int unlock_err = files::release_lock_file(held);
  if (!written || !flushed || !closed) {
    std::fprintf(stderr, "trovset: %s: %s\n", files::escape_controls(path).c_str(),
                 std::strerror(closed ? err : close_err));
    std::printf("\nI am unable to write %s!\n", files::escape_controls(path).c_str());
    return kNoFile;
  }
  if (unlock_err != 0) {
    // Saved, but every node would wait on the lock file left behind.
    std::fprintf(stderr, "trovset: cannot remove %s: %s; remove it by hand\n",
                 files::escape_controls(lock_path).c_str(), std::strerror(unlock_err));
    return kNoFile;
  }
  std::printf("\n");  // the answer's line ends, for a script reading the output
  return kSaved;
}

// --check-line LINE: a door line against what each board keeps of one: a
// longer line is cut without a word, and what goes first is the plug-in's
// name at its end.
int check_line(const std::string& line) {
  struct Limit {
    const char* where;
    size_t keeps;
  };
  constexpr Limit kLimits[] = {{"Synchronet's command line", 100}, {"WWIV's chain Filename", 78}};
  std::printf("%zu characters\n", line.size());
  bool fits = true;
  for (const Limit& l : kLimits) {
    if (line.size() <= l.keeps) {
      std::printf("  fits %s (%zu)\n", l.where, l.keeps);
    } else {
      fits = false;
      std::printf("  too long for %s (%zu): the board would run \"%s\"\n", l.where, l.keeps,
                  files::escape_controls(line.substr(0, l.keeps)).c_str());
    }
  }
  return fits ? kSaved : kLineTooLong;
}

}  // namespace

constexpr char kUsage[] =
    "Usage: trovset [--home DIR] [--show]\n"
    "       trovset --setup USER[:GROUP] [--home DIR] [--count DIGITS] [--log FILE]\n"
    "       trovset --check-locks DIR1 DIR2\n"
    "       trovset --check-line 'DOOR LINE'\n"
    "Shows the VUVORO call count stored in DIR/VUVORO.DAT (DIR: --home, else the\n"
    "environment variable PROBOARD) and reads seven keys as the new count,\n"
    "most significant first, without Enter; Y saves, any other key asks anew.\n"
    "\n"
    "  --home DIR        the BBS home folder (before PROBOARD)\n"
    "  --show            print the stored count and exit\n"
    "  --setup USER[:GROUP]\n"
    "                    make the home ready for its first call (run once, as\n"
    "                    root): DIR gets the group and group write, VUVORO.DAT\n"
    "                    is made owned by USER:GROUP (GROUP: USER's own); one\n"
    "                    already there keeps its count\n"
    "  --count DIGITS    with --setup: the count to start at (default 0000000)\n"
    "  --log FILE        with --setup: make FILE (and its folder, if missing)\n"
    "                    for pexhost --log, owned by USER:GROUP\n"
    "  --check-locks DIR1 DIR2\n"
    "                    two mounts of the share that several machines' nodes\n"
    "                    count in: whether the nodes' locks exclude across them\n"
    "  --check-line 'DOOR LINE'\n"
    "                    whether each board keeps the whole door line\n"
    "  -h, --help        this text\n"
    "  -V, --version     the version\n"
    "\n"
    "Exit status: 0 saved (or shown, or set up); 1 no home folder given; 2 the\n"
    "counter file cannot be opened, is still locked after 10 s, or cannot be\n"
    "written (--setup: a file or folder could not be made or given its owner);\n"
    "3 the input ended before Y (nothing written); 4 standard output could not\n"
    "be written; 5 a bad command line; 6 --show found a place above 9 (shown as\n"
    "?); 7 --check-locks found the counts not safe across the two mounts, or\n"
    "--check-line a line a board would cut. Ctrl-C\n"
    "(or another signal) leaves\n"
    "without writing, the terminal restored; the shell sees 128 + the signal.\n";

struct CommandLine {
  bool show = false;
  std::string check_a, check_b;  // --check-locks
  std::string check_line;        // --check-line
  bool check_line_given = false;
  bool setup = false;
  trovset::SetupRequest request;
};

int bad_command_line(const std::string& why) {
  std::fprintf(stderr, "trovset: %s; see trovset --help\n", files::escape_controls(why).c_str());
  return kBadCommandLine;
}

// Returns -1 to go on, else the status to end with.
int parse_command_line(int argc, char** argv, CommandLine& line) {
  if (const char* env = std::getenv("PROBOARD")) g_home = env;
  // An option's value: the next word, or what follows '=' in --name=VALUE.
  auto value_of = [&](int& i, const std::string& a, const char* name, std::string& value) {
    const std::string eq = std::string(name) + "=";
    if (a == name && i + 1 < argc && *argv[i + 1]) {
      value = argv[++i];
      return true;
    }
    if (a.rfind(eq, 0) == 0 && a.size() > eq.size()) {
      value = a.substr(eq.size());
      return true;
    }
    return false;
  };
  std::string value;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h" || a == "-?") {
      std::fputs(kUsage, stdout);
      return kSaved;
    }
    if (a == "--version" || a == "-V") {
      std::printf("trovset %s\n", VUVORO_VERSION);
      return kSaved;
    }
    if (a == "--show") {
      line.show = true;
    } else if (a == "--check-line") {
      if (i + 1 >= argc) return bad_command_line("--check-line needs the door line, quoted");
      line.check_line = argv[++i];
      line.check_line_given = true;
    } else if (a == "--check-locks") {
      if (i + 2 >= argc || !*argv[i + 1] || !*argv[i + 2]) return bad_command_line("--check-locks needs two folders");
      line.check_a = argv[++i];
      line.check_b = argv[++i];
    } else if (value_of(i, a, "--home", value)) {
      g_home = value;
    } else if (value_of(i, a, "--setup", value)) {
      line.setup = true;
      line.request.owner = value;
    } else if (value_of(i, a, "--count", value)) {
      line.request.count = value;
    } else if (value_of(i, a, "--log", value)) {
      line.request.log = value;
    } else {
      for (const char* name : {"--home", "--setup", "--count", "--log"}) {
        if (a == name || a == std::string(name) + "=") return bad_command_line(std::string(name) + " needs a value");
      }
      return bad_command_line("unknown argument '" + a + "'");
    }
  }
  if (!line.setup && (!line.request.count.empty() || !line.request.log.empty())) {
    return bad_command_line(std::string(line.request.count.empty() ? "--log" : "--count") + " goes with --setup");
  }
  if (line.setup && line.show) return bad_command_line("--setup and --show are two runs");
  if (!line.check_a.empty() && (line.setup || line.show)) {
    return bad_command_line(std::string("--check-locks and ") + (line.setup ? "--setup" : "--show") + " are two runs");
  }
  line.request.home = g_home;
  return -1;
}

int main(int argc, char** argv) {
  if (!files::open_standard_descriptors()) return kNoOutput;
  // A write past the file-size limit, or to a closed pipe, fails as a write
  // and is reported, instead of killing the editor.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  CommandLine line;
  int status = parse_command_line(argc, argv, line);
  if (status < 0) {
    status = line.check_line_given   ? check_line(line.check_line)
             : !line.check_a.empty() ? trovset::check_locks(line.check_a, line.check_b)
             : line.setup            ? trovset::run_setup(line.request)
             : line.show             ? show_count()
                                     : run_editor();
  }
  const bool shown = std::fflush(stdout) == 0 && !std::ferror(stdout);
  restore_terminal();
  if (!shown) {
    std::fprintf(stderr, "trovset: cannot write standard output: %s%s\n", std::strerror(errno),
                 status == kSaved ? "; the count was saved" : "");
    if (status == kSaved) status = kNoOutput;
  }
  return status;
}
