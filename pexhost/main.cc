// pexhost - runs PEX plug-ins for one caller, on a local terminal or on the
// caller's connection.

#include "config.h"
#include "session_run.h"

int main(int argc, char** argv) {
  pexhost::HostConfig config;
  if (const int status = pexhost::configure(argc, argv, config); status != pexhost::kRunSession) return status;
  return pexhost::report_end(config, pexhost::run_session(config));
}
