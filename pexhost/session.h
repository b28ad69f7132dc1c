// A session: one caller, one screen, and the plug-ins run for them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cp437.h"
#include "encoder.h"
#include "host_services_host.h"
#include "input.h"
#include "output.h"
#include "screen.h"

namespace pexhost {

struct HostConfig {
  std::string home;  // system_path, ends in '/'
  int32_t mode_flag = 1;
  int pause_unit_ms = 10;
  Charset charset = Charset::kCp437;
  std::string pex_dir;
  std::vector<std::string> screen_dirs;  // searched in order
  std::string trace_path;                // "" for none
  int in_fd = 0;
  int out_fd = 1;
  bool telnet = false;
};

class Session {
 public:
  explicit Session(const HostConfig& config);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Loads and runs a plug-in by name; nested runs are fine. Returns false
  // with a message naming the file when it cannot be found or loaded.
  bool run_plugin(const std::string& name, const std::vector<std::string>& args, std::string& error);

  // Sends what changed on the screen, in one write.
  void flush();
  // Leaves the terminal in default colours on a fresh line.
  void finish();

  const HostConfig& config;
  // The last counter record a plug-in wrote (to a file named VUVORO.DAT),
  // as digits, for the log; "" when none was.
  std::string shown_count;
  Screen screen;
  Encoder encoder;
  Output output;
  Input input;
  void* functions[pex::kFunctionSlots] = {};
  intptr_t data[pex::kDataEntries] = {};

 private:
  void write_trace();
  std::FILE* trace_ = nullptr;
  unsigned flushes_ = 0;
};

// The session the services act on.
Session& current_session();

// Fills a plug-in function table with the host's services.
void fill_services(void** functions);

// A message for the sysop. While the session owns the terminal it is held
// back and printed when the session is over, so it does not tear the screen.
void report(const std::string& message);
void print_held_reports();

}  // namespace pexhost
