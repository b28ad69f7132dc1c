// pexhost - runs PEX plug-ins for one caller, on a local terminal or on the
// caller's connection.

#include "config.h"
#include "files/standard_fds.h"
#include "report.h"
#include "session_run.h"

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard error must not make the
  // counter file descriptor 2.
  if (!files::open_standard_descriptors()) return pexhost::kExitFileError;
  pexhost::Reports reports;  // the sysop's messages, from here to the end
  pexhost::HostConfig config;
  if (const int status = pexhost::configure(argc, argv, config, reports); status != pexhost::kRunSession) {
    reports.deliver_diverted(config.log_path, config.node, config.home);
    return status;
  }
  return pexhost::report_end(config, pexhost::run_session(config), reports);
}
