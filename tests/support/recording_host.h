// A recording host for plug-in unit tests: the same tables a real host fills,
// with fakes that log every call (slot and arguments), a scripted key queue
// and the host's screen model. File services are the host's real ones.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "binding/streams.h"
#include "terminal/screen.h"

namespace testing_support {

struct Recorder {
  std::vector<std::string> calls;  // "print \xDF\xDF", "gotoxy 4 12", ...
  std::deque<int> keys;            // returned by key polls, in order
  int key_when_empty = 13;         // once the script is used up
  int max_polls = 10000;           // a runaway loop fails the test
  pexhost::Screen screen;
  std::string system_path;
  int32_t mode_flag = 1;
  // Called for host_run_function; the default only logs.
  std::function<void(int, const char*)> on_run_function;
  // Called where a real host flushes the screen (each pause and key poll).
  std::function<void(const pexhost::Screen&)> on_flush;
  // The file streams' test seams, for the run's own streams.
  pexhost::StreamSeams seams;

  // Loads the plug-in at `path` and runs it to its end.
  void run(const std::string& path, const std::vector<std::string>& args = {});
  // The calls whose log line starts with `prefix`.
  std::vector<std::string> with_prefix(const std::string& prefix) const;
  int polls = 0;
};

// The path of a project plug-in in the build tree.
std::string pex_path(const std::string& name);

// Bytes as a log shows them: printable ASCII as is, the rest as \xHH.
std::string escaped(const std::string& bytes);

}  // namespace testing_support
