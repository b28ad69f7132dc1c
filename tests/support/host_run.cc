/*
 * Runs pexhost in a pseudo-terminal with scripted keys and checks what it sent against the trace
 * it wrote. The runners gather exit status, output and trace into a HostRun, reading the trace
 * only once the wait for the child is over. The checking functions then feed the output to
 * emulators piece by piece, cut at each flush's byte offset, so that every screen can be set
 * beside the host's own model. Golden dumps are compared or rewritten at the end.
 */
#include "host_run.h"

#include "ansi_screen.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "process.h"

namespace testing_support {

HostRun run_with_enter_typed_ahead(const std::vector<std::string>& args, const std::string& name,
                                   const std::string& trace, pexhost::Charset charset) {
  return run_with_keys_typed_ahead(args, name, trace, charset, "\r");
}

namespace {

// pexhost in a pty with `args` and plug-in `name`, `keys` typed ahead, or,
// with `after` given, typed once the output holds it.
HostRun run_host(const std::vector<std::string>& args, const std::string& name, const std::string& trace,
                 pexhost::Charset charset, const std::string& keys, const std::string& after) {
  std::vector<std::string> argv{pexhost_bin(), "--charset", charset == pexhost::Charset::kUtf8 ? "utf8" : "cp437",
                                "--trace", trace};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(name);
  // Without a text to wait for, the keys go into the terminal before the child starts; otherwise
  // nothing is typed ahead.
  ChildProcess p(argv, {}, /*echo=*/false, /*typed_ahead=*/after.empty() ? keys : "");
  // If the text does not come within 20 seconds no keys are sent, and the run goes straight to the
  // wait below.
  if (!after.empty() && p.read_until(after, 20000)) {
    p.read_for(kReadingMs);
    p.send(keys);
  }
  HostRun run;
  // wait() keeps reading until the child ends, so the output must be copied after it. The status
  // is -1 if 20 seconds were not enough.
  run.status = p.wait(20000);
  run.output = p.output();
  run.flushes = read_trace(trace);
  return run;
}

}  // namespace

HostRun run_with_keys_typed_ahead(const std::vector<std::string>& args, const std::string& name,
                                  const std::string& trace, pexhost::Charset charset, const std::string& keys) {
  return run_host(args, name, trace, charset, keys, "");
}

HostRun run_with_keys_after(const std::vector<std::string>& args, const std::string& name, const std::string& trace,
                            pexhost::Charset charset, const std::string& keys, int ms) {
  std::vector<std::string> argv{pexhost_bin(), "--charset", charset == pexhost::Charset::kUtf8 ? "utf8" : "cp437",
                                "--trace", trace};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(name);
  ChildProcess p(argv, {}, /*echo=*/false);
  // Time alone decides when the keys go in. Reading meanwhile keeps the child from blocking on a
  // full terminal.
  p.read_for(ms);
  p.send(keys);
  HostRun run;
  run.status = p.wait(20000);
  run.output = p.output();
  run.flushes = read_trace(trace);
  return run;
}

HostRun run_door_with_keys(const std::vector<std::string>& args, const std::string& trace, pexhost::Charset charset,
                           const std::string& keys) {
  return run_host(args, "VUVORO", trace, charset, keys, kCounterDrawn);
}

std::string check_flushes(const HostRun& run, pexhost::Charset charset) {
  VtermScreen vt(charset);
  // The two emulators part ways at column 80: this one moves to the next line at once, libvterm
  // only when another character follows. The output has to give the same screen on both.
  AnsiScreen wrapping_at_once(charset);
  unsigned long long fed = 0;
  for (size_t i = 0; i < run.flushes.size(); ++i) {
    const TraceEntry& e = run.flushes[i];
    if (e.bytes > run.output.size()) {
      ADD_FAILURE() << "trace says " << e.bytes << " bytes, the terminal got " << run.output.size();
      break;
    }
    vt.feed(run.output.substr(fed, e.bytes - fed));
    wrapping_at_once.feed(run.output.substr(fed, e.bytes - fed));
    fed = e.bytes;
    if (vt.dump() != e.dump) {
      EXPECT_EQ(vt.dump(), e.dump) << "terminal and model differ at flush " << i + 1;
      break;
    }
    if (pexhost::format_screen(wrapping_at_once.screen()) != e.dump) {
      EXPECT_EQ(pexhost::format_screen(wrapping_at_once.screen()), e.dump)
          << "a terminal that wraps at once differs from the model at flush " << i + 1;
      break;
    }
  }
  // What came after the last flush checked is fed too, so the dump returned shows the end of the
  // run.
  vt.feed(run.output.substr(fed));
  return vt.dump();
}

std::vector<pexhost::Screen> screens_at_flushes(const HostRun& run, pexhost::Charset charset) {
  VtermScreen vt(charset);
  std::vector<pexhost::Screen> screens;
  unsigned long long fed = 0;
  for (const TraceEntry& e : run.flushes) {
    if (e.bytes > run.output.size() || e.bytes < fed) {
      ADD_FAILURE() << "trace says " << e.bytes << " bytes, the terminal got " << run.output.size();
      break;
    }
    vt.feed(run.output.substr(fed, e.bytes - fed));
    fed = e.bytes;
    // One screen for each flush, so an index here matches the one in run.flushes; a bad offset
    // ends the list early.
    screens.push_back(vt.screen());
  }
  return screens;
}

void expect_golden(const std::string& name, const std::string& dump) {
  const std::string path = std::string(SOURCE_DIR) + "/tests/golden/" + name;
  const char* update = std::getenv("UPDATE_GOLDENS");
  // Only the exact value 1 rewrites the file, and then nothing is compared.
  if (update && std::string(update) == "1") {
    write_file(path, dump);
    return;
  }
  // ASSERT_TRUE returns from this function on failure, so a missing file is not also reported as a
  // difference.
  ASSERT_TRUE(file_exists(path)) << path << " is missing; make it with UPDATE_GOLDENS=1";
  EXPECT_EQ(dump, read_file(path)) << "differs from " << path;
}

}  // namespace testing_support
