// Running one session from its configuration, and reporting how it ended.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "binding/streams.h"
#include "config.h"
#include "connection/session_end.h"
#include "report.h"

namespace pexhost {

struct SessionResult {
  int status = kExitOk;
  // The log's word for the end: "enter", "done", "hang-up", "plug-in error", ...
  std::string end;
  std::vector<StoredFile> stored;       // the files the plug-ins stored
  std::vector<std::string> notes;       // for the sysop: what the files' handling found
  std::vector<std::string> wait_notes;  // said already; for the log too
  std::string terminal;                 // what the probe learned of it; "" when not asked
  std::time_t start = 0;
  long seconds = 0;
};

// Loads the plug-in, takes over the caller's terminal, runs the plug-in to
// its end and gives the terminal back.
SessionResult run_session(const HostConfig& config);

// Logs the session, prints the messages held back while it ran, and gives
// the exit status.
int report_end(const HostConfig& config, const SessionResult& result, Reports& reports);

}  // namespace pexhost
