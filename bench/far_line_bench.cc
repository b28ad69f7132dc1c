// What a caller sees at each distance and line rate: the real pexhost as a
// door on a pty, a UTF-8 terminal behind a line of the given rate and
// delay (the tests' CallerTerminal, libvterm reading, answering every
// cursor request). For each line: when the prompt first shows; how many of
// the host's frames a second reach the caller whole over `--seconds` at
// the prompt; the bytes a second received against what the line could
// carry; the most bytes the host had handed to the line that the caller
// had not yet received (in flight); and whether the caller's screen ever
// held a cell in the wrong charset.
//
//   build/default/bin/far_line_bench [--seconds N] [--only NAME]
//
// Figures for reading, not targets; a run takes about (N + 10) s a line.

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "caller_terminal.h"
#include "connection/clock.h"
#include "process.h"

namespace {

using testing_support::CallerTerminal;
using testing_support::ChildProcess;
using testing_support::TempDir;

struct Line {
  const char* name;
  int bytes_per_second;  // 0: as fast as the pty
  int delay_ms;          // each way
};

constexpr Line kLines[] = {
    {"near_fast", 0, 0},          {"300_bps", 30, 0},     {"1200_bps", 120, 0},   {"2400_bps", 240, 0},
    {"2400_bps_0.3_s", 240, 300}, {"fast_0.3_s", 0, 300}, {"fast_0.6_s", 0, 600}, {"fast_1.5_s", 0, 1500},
};

bool prompt_shown(const CallerTerminal& caller) {
  return testing_support::row_text(caller.screen().screen(), 24, 34, 38) == "PRESS";
}

// A cell shown as U+FFFD or another character CP437 has not: bytes read in
// the wrong charset.
bool wrong_charset(const CallerTerminal& caller) {
  const pexhost::Screen s = caller.screen().screen();
  for (int r = 1; r <= pexhost::kRows; ++r) {
    for (int c = 1; c <= pexhost::kColumns; ++c) {
      if (s.at(c, r).ch == '?') return true;
    }
  }
  return false;
}

void run(const Line& line, int seconds) {
  TempDir home;
  testing_support::write_file(home.file("DOOR32.SYS"), testing_support::door32_sys(2, -1, 115200));
  ChildProcess door({testing_support::pexhost_bin(), "--stdio", "--dropfile", home.file("DOOR32.SYS"), "--home",
                     home.path(), "--trace", home.file("trace"), "--idle", "0", "VUVORO"});
  CallerTerminal caller(door.master(), pexhost::Charset::kUtf8);
  caller.set_line(line.bytes_per_second, line.delay_ms);
  const int64_t start = pexhost::monotonic_ms();
  bool wrong = false;
  size_t in_flight = 0;
  // What the host has handed to the line, from the trace's flush lines as
  // they are written (read on from where the last look stopped).
  std::ifstream trace_in;
  unsigned long long handed = 0;
  auto step = [&] {
    caller.run_line(20);
    wrong = wrong || wrong_charset(caller);
    if (!trace_in.is_open()) trace_in.open(home.file("trace"));  // made by the door's first flush
    trace_in.clear();
    for (std::string entry;;) {
      const std::streampos at = trace_in.tellg();
      if (!std::getline(trace_in, entry) || trace_in.eof()) {
        // A line the door is still writing: read again whole next time.
        trace_in.clear();
        trace_in.seekg(at);
        break;
      }
      unsigned long long bytes = 0;
      if (std::sscanf(entry.c_str(), "flush %*u bytes %llu", &bytes) == 1) handed = bytes;
    }
    if (handed > caller.raw().size())
      in_flight = std::max(in_flight, static_cast<size_t>(handed - caller.raw().size()));
  };
  while (!prompt_shown(caller) && pexhost::monotonic_ms() - start < 200000) step();
  const int64_t shown = pexhost::monotonic_ms() - start;
  const size_t raw_at_prompt = caller.raw().size();
  const int64_t until = pexhost::monotonic_ms() + seconds * 1000;
  while (pexhost::monotonic_ms() < until) step();
  // The frames the caller got whole meanwhile: the host's flushes that
  // drew something, by where their bytes end.
  int frames = 0;
  unsigned long long before = 0;
  for (const auto& flush : testing_support::read_trace(home.file("trace"))) {
    if (flush.bytes > before && flush.bytes > raw_at_prompt && flush.bytes <= caller.raw().size()) ++frames;
    before = std::max(before, flush.bytes);
  }
  const double received = static_cast<double>(caller.raw().size() - raw_at_prompt) / seconds;
  std::printf("%-16s %8.2f s %9.2f %8.0f/%-6s %10zu %s\n", line.name, static_cast<double>(shown) / 1000,
              static_cast<double>(frames) / seconds, received,
              line.bytes_per_second ? std::to_string(line.bytes_per_second).c_str() : "-", in_flight,
              wrong ? "yes" : "no");
  std::fflush(stdout);
  kill(door.pid(), SIGTERM);
  caller.run_line_to_the_end(5000);
  door.wait(5000);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  const char* only = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, "usage: far_line_bench [--seconds N] [--only NAME]\n");
      return 2;
    }
  }
  std::printf("%-16s %10s %9s %15s %10s %s\n", "line", "prompt at", "frames/s", "B/s got/line", "in flight",
              "wrong charset seen");
  for (const Line& line : kLines) {
    if (!only || std::strcmp(only, line.name) == 0) run(line, seconds);
  }
  return 0;
}
