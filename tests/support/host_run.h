// One whole run of a plug-in through the real pexhost in a pseudo-terminal,
// with its trace, for tests that read the caller's screen.
#pragma once

#include <string>
#include <vector>

#include "terminal/cp437.h"
#include "vterm_screen.h"

namespace testing_support {

struct HostRun {
  int status = -1;
  std::string output;               // every byte sent to the terminal
  std::vector<TraceEntry> flushes;  // the host's model at each flush
};

// Runs pexhost with `args` (before the plug-in name) and `name`, Enter typed
// ahead so the prompt draws one frame and ends. The trace goes to `trace`.
HostRun run_with_enter_typed_ahead(const std::vector<std::string>& args, const std::string& name,
                                   const std::string& trace, pexhost::Charset charset);
// The same with `keys` typed ahead instead.
HostRun run_with_keys_typed_ahead(const std::vector<std::string>& args, const std::string& name,
                                  const std::string& trace, pexhost::Charset charset, const std::string& keys);
// The same with `keys` typed after `ms` of the run.
HostRun run_with_keys_after(const std::vector<std::string>& args, const std::string& name, const std::string& trace,
                            pexhost::Charset charset, const std::string& keys, int ms);
// A door drops what was typed before its prompt could be seen: the same
// with `keys` typed a moment after the counter screen is up (so the prompt
// draws a few frames first).
HostRun run_door_with_keys(const std::vector<std::string>& args, const std::string& trace, pexhost::Charset charset,
                           const std::string& keys = "\r");

// The caller's screen after each flush, as libvterm reads the bytes sent up
// to it.
std::vector<pexhost::Screen> screens_at_flushes(const HostRun& run, pexhost::Charset charset);

// Feeds the run's bytes to libvterm and fails the test at the first flush
// where the terminal differs from the model. Returns the final screen dump.
std::string check_flushes(const HostRun& run, pexhost::Charset charset);

// Compares `dump` with the golden file NAME in tests/golden, or rewrites the
// file when UPDATE_GOLDENS=1 is set.
void expect_golden(const std::string& name, const std::string& dump);

}  // namespace testing_support
