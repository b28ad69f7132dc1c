// Running the real binaries: with piped input, or in a pseudo-terminal.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct Result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
};

// In a forked child: runs argv[0] (found on PATH when it has no '/'), with
// `env` changed as child_env says; status 127 when it cannot.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// Paths of the built programs.
std::string pexhost_bin();
std::string trovset_bin();

// Runs argv[0] with `input` on standard input (then closed), collecting its
// output. `env` entries NAME=VALUE are added; a bare NAME is removed. The
// input waits before the child starts, or, with `after` given, is written
// once standard output holds `after` (a door drops keys typed before it
// drew anything).
Result run_piped(const std::vector<std::string>& argv, const std::string& input,
                 const std::vector<std::string>& env = {}, int timeout_ms = 30000, const std::string& after = "");

// What a door has drawn once its counter screen is up, the prompt coming
// next: keys sent a moment after it (a person reading the screen) are the
// caller's answer to the door, which drops those typed before the prompt
// could be seen.
constexpr char kCounterDrawn[] = "VUVORO project";
// That moment: longer than the prompt's first frame takes to go out (a
// plain-text caller's page at a drop file's 38400 baud: half a second).
constexpr int kReadingMs = 1000;

// Starts `copies` of argv[0] at once: each waits behind a gate until all
// are forked, with the file `input` on standard input and its output on
// /dev/null. Their statuses (as run_piped's), once every one has ended.
std::vector<int> run_together(int copies, const std::vector<std::string>& argv, const std::string& input,
                              const std::vector<std::string>& env = {});

// A child on the slave side of an 80x25 pseudo-terminal.
class ChildProcess {
 public:
  // The terminal starts cooked, as BBS software hands it over. `typed_ahead`
  // is waiting in its input before the child starts; `echo` off keeps such
  // keys out of the output.
  // `mode`, when given, changes the terminal's settings before the child
  // starts, after the keys typed ahead are in (a board's own pty).
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, bool echo = true,
               const std::string& typed_ahead = "", int rows = 25, void (*mode)(termios&) = nullptr);
  // Instead of a terminal: one end of a socket pair at descriptor
  // `child_fd` of the child, standard input and output on /dev/null.
  struct OnSocket {
    int child_fd;
    // A connection made by the test instead of a socket pair: `given` goes
    // to the child, `parent_end` is this side's (both taken over).
    int given = -1;
    int parent_end = -1;
  };
  ChildProcess(const std::vector<std::string>& argv, OnSocket socket);
  ~ChildProcess();
  void send(const std::string& bytes);
  // Closes the master side: the child's terminal is gone, as on a dropped line.
  void hang_up();
  // Reads until `needle` has appeared in the output (true) or time is up.
  bool read_until(const std::string& needle, int timeout_ms = 10000);
  // Reads until the counter screen is drawn, then for the moment a person
  // takes to see the prompt that follows (kReadingMs).
  bool read_prompt(int timeout_ms = 10000) {
    if (!read_until(kCounterDrawn, timeout_ms)) return false;
    read_for(kReadingMs);
    return true;
  }
  // Reads for `ms` milliseconds.
  void read_for(int ms);
  // Reads for `ms` milliseconds like a slow line: at most `bytes_per_second`,
  // a tenth of it every 100 ms.
  void read_slowly(int bytes_per_second, int ms);
  // Reads what is there already, without waiting; how many bytes.
  size_t read_waiting();
  // Reads to the end and reaps the child; its status, -1 on time-out (then killed).
  int wait(int timeout_ms = 10000);
  const std::string& output() const { return out_; }
  // The terminal's mode as it was before the child started.
  const termios& initial_mode() const { return initial_mode_; }
  pid_t pid() const { return pid_; }
  int master() const { return master_; }

 private:
  int read_some(int timeout_ms);
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  termios initial_mode_{};
  std::string out_;
};

// A fresh folder under the test's temporary folder, removed with its object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A TCP socket listening on 127.0.0.1 at a free port: its descriptor, and
// the port in `port`. Throws when it cannot be made.
int listen_on_loopback(int& port);

// Raw bytes from their values, e.g. a counter record.
std::string bytes(std::initializer_list<int> values);
// A DOOR32.SYS for Jane Doe on node 1 of "Test BBS": comm type `comm`,
// handle `handle`, `baud` as line 3.
std::string door32_sys(int comm, int handle, int baud);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
bool file_exists(const std::string& path);
// `text` with each `from` of `fills` replaced by its `to`, in order, left
// to right (what a `to` brings in is not looked at again).
std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& fills);
// Every name under `root` with its type, mode, owner, group and size: what
// a refusal must leave exactly as it was.
std::string tree_state(const std::string& root);
std::vector<std::string> child_env(const std::vector<std::string>& changes);

// The board's own end of a door's pty (`master` the caller's), opened
// before the door ends; then what it finds waiting there once the door has
// ended (what the caller's terminal sent too late for the door), ESC shown
// as ^. Closes `board`.
int open_board_end(int master);
std::string left_for_the_board(int board);

}  // namespace testing_support
