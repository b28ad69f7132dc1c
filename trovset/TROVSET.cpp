// TROVSET - the sysop's editor for the VUVORO call count.
//
// Shows the count stored in VUVORO.DAT in the BBS home folder named by the
// environment variable PROBOARD, reads seven typed digits (no Enter) and,
// after a Y, writes them over the stored count. Any other answer shows the
// stored count again and asks anew. The file is never created here.
//
// Exit status: 0 saved; 1 PROBOARD not set; 2 the counter file cannot be
// opened or written; 3 the input ended before the count was confirmed
// (nothing written).
//
// Adaptations to this platform (the original ran on the DOS console):
//   - The path is PROBOARD, '/', then VUVORO.DAT; a value that already ends
//     in '/' gets no second one. An empty PROBOARD counts as not set.
//   - Clearing the screen is the ANSI sequence for it.
//   - The DOS key read with echo that does not wait for Enter reads one byte
//     with the terminal in non-canonical mode without its own echo, then
//     echoes the byte; Enter reads as 13, as on the DOS console. The
//     terminal's mode is restored on every way out, signals included. When
//     standard input is not a terminal, keys are the bytes read from it.
//   - End of input at any key read ends the program (status 3) instead of
//     going round the pass for ever.
//   - The write after confirmation holds an exclusive POSIX lock on the file,
//     the same kind pexhost takes, so a node counting at that moment cannot
//     interleave with it; the record is synced to the disk, and a failed
//     write, sync or close is reported (status 2).
//   - The counter file's name is found as DOS would find it: VUVORO.DAT, else
//     a name that differs only in letter case (vuvoro.dat from a board moved
//     from DOS), the one the nodes count in.
//   - The counter file is opened only when it is a regular file and not a
//     symbolic link (the last component of the path; a PROBOARD folder that
//     is itself a link is fine): a link in a shared home could otherwise
//     point the write at any file, and a FIFO would hang the editor.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kRecordSize = 7;
constexpr char kFileName[] = "VUVORO.DAT";

enum ExitStatus { kSaved = 0, kNoProboard = 1, kNoFile = 2, kInputEnded = 3 };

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
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, on_signal);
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

// The exclusive lock pexhost's nodes take; released when the file is closed.
void lock_whole_file(std::FILE* f) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  while (fcntl(fileno(f), F_SETLKW, &lock) != 0 && errno == EINTR) {
  }
}

// The counter file for update: a regular file, never through a link in its
// own name, never blocking in open. Null when it is anything else.
std::FILE* open_counter_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, "r+b");
  if (!f) close(fd);
  return f;
}

// The counter file in `dir`: the exact name, else one in another letter case.
std::string counter_path(const std::string& dir) {
  const std::string exact = dir + kFileName;
  struct stat st {};
  if (lstat(exact.c_str(), &st) == 0) return exact;
  std::string found = exact;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (strcasecmp(e->d_name, kFileName) == 0) {
        found = dir + e->d_name;
        break;
      }
    }
    closedir(d);
  }
  return found;
}

void print_banner() {
  for (int i = 0; i < 80; ++i) std::printf("=");
  std::printf("TROVSET 1.0 The BEST way of editting your ProBoard Vuvoro 1.x PEX\n");
  std::printf("Part of VUVORO, the call counter by the VUVORO project\n");
  for (int i = 0; i < 80; ++i) std::printf("=");
  std::printf("\n");
}

void print_record(const unsigned char* r) { std::printf("%u%u%u%u%u%u%u", r[0], r[1], r[2], r[3], r[4], r[5], r[6]); }

[[noreturn]] void cannot_open(const std::string& path) {
  std::printf("I am unable to open %s!\n", path.c_str());
  std::exit(kNoFile);
}

int run_editor() {
  unsigned char record[kRecordSize];
  std::string path;
  enter_key_mode();
  for (;;) {
    std::printf("\x1b[2J\x1b[H");  // clear the screen, cursor home
    print_banner();

    const char* home = std::getenv("PROBOARD");
    if (!home || !*home) {
      std::printf("The PROBOARD environment variable NOT set, I cannot continue!\n");
      return kNoProboard;
    }
    std::string dir = home;
    if (dir.back() != '/') dir += '/';
    path = counter_path(dir);
    std::printf("VUVORO 1.1 PATH: %s\n", path.c_str());

    std::FILE* f = open_counter_file(path);
    if (!f) cannot_open(path);
    std::memset(record, 0, sizeof record);  // a short file shows zeros for what it lacks
    std::rewind(f);
    (void)!std::fread(record, kRecordSize, 1, f);
    std::fclose(f);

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

  std::FILE* f = open_counter_file(path);
  if (!f) cannot_open(path);
  lock_whole_file(f);
  std::rewind(f);
  const bool written = std::fwrite(record, kRecordSize, 1, f) == 1;
  const bool flushed = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
  const bool closed = std::fclose(f) == 0;
  if (!written || !flushed || !closed) {
    std::printf("\nI am unable to write %s!\n", path.c_str());
    return kNoFile;
  }
  std::printf("\n");  // the answer's line ends, for a script reading the output
  return kSaved;
}

}  // namespace

int main() {
  const int status = run_editor();
  std::fflush(stdout);
  restore_terminal();
  return status;
}
