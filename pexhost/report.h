// Messages for the sysop, from anywhere in the host, kept by the one
// Reports object the program owns (main makes it; report() speaks to it).
// While the session owns a terminal that standard error shares, they are
// held back and printed when it is over, so they do not tear the caller's
// screen; when standard error is the caller's line, they are diverted to
// the sysop's log or the system log. Control bytes in them are shown
// escaped.
#pragma once

#include <string>
#include <vector>

namespace pexhost {

class Reports {
 public:
  // Makes these the program's reports, for report(); the last made is the
  // one spoken to, until it goes.
  Reports();
  ~Reports();
  Reports(const Reports&) = delete;
  Reports& operator=(const Reports&) = delete;

  void say(const std::string& message);
  // Holds messages from here on when standard error and `out_fd` are both
  // terminals.
  void hold_while_shared(int out_fd);
  // Prints what was held, and holds no more.
  void print_held();
  // From here on messages never reach standard error: it is the caller's
  // line (a door on a pty or socket whose standard error is that same pty
  // or socket). They wait to go to the sysop's log, or the system log.
  void divert();
  // Standard error is not the caller's line after all (a socket door run
  // from a terminal): what was diverted is said there, and what follows.
  void undivert();
  // The messages diverted so far, oldest first; none are kept.
  std::vector<std::string> take_diverted();
  // Writes the diverted messages where the sysop looks: as note lines of
  // the log at `log_path` when there is one and it takes them, else the
  // system log when one is listening, else the file kNotesFile in `home`
  // (the current folder when that is no folder), so none is lost.
  void deliver_diverted(const std::string& log_path, long node, const std::string& home = "");

 private:
  std::vector<std::string> held_;
  bool holding_ = false;
  bool diverted_ = false;
  Reports* before_ = nullptr;
};

// Where the diverted messages go when there is neither a log nor a system
// log to take them.
constexpr char kNotesFile[] = "pexhost-notes.log";

// Says `message` to the program's reports (standard error when there are
// none).
void report(const std::string& message);

// Whether `a` and `b` are the same open file (the same terminal, socket).
bool same_file(int a, int b);

}  // namespace pexhost
