// Bytes on the wire: our encoder against a naive one and ncurses, on the
// drawings the plug-ins make, with the time each takes on slow links.
//
// Run: build/default/bin/encoder_bench (--dump N [avatar] shows drawing N's
// bytes flush by flush; --ahead N [avatar] what seeing N flushes ahead
// would save; --floors [avatar] each drawing against its flushes' floors
// and against sending every flush at its floor). It exits 1 when our encoder misses a target: at
// most kTargets' bytes on each drawing in each emulation, never more than
// ncurses on any drawing, and AVATAR fewer than ANSI on every one. The
// times it prints are for reading, not targets.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "connection/output.h"
#include "drawing.h"
#include "replay.h"
#ifdef OLDER_ENCODER
#include "older_encoder.h"
#endif
#include "session.h"

namespace {

// The most bytes each drawing may take, ANSI and AVATAR, in the order of
// the drawings below. The prompt's are what frames sent at their pause
// reach; --ahead shows how little more seeing the next frames would give,
// and --floors that a minute's ANSI flushes, 146 bytes above the sum of
// their floors (7,007), are so on purpose: every flush sent at its floor
// takes 7,409, each floor leaving the next flushes dearer.
struct Target {
  long ansi, avatar;
};
constexpr Target kTargets[] = {{506, 341}, {612, 418}, {304, 227}, {7067, 5622}, {1068, 641}};
constexpr int kBauds[] = {2400, 9600, 33600};
// At a door the prompt pauses 20 units of 10 ms a frame.
constexpr int kDoorFramesAMinute = 60 * 1000 / 200;

// A whole VUVORO run through the real pexhost: every byte it sends.
long pexhost_run_bytes(const std::string& record, const char* emulation = "ansi") {
  char dir[] = "/tmp/vuvoro-bench-run-XXXXXX";
  if (!mkdtemp(dir)) return -1;
  const std::string home = dir;
  std::ofstream(home + "/VUVORO.DAT", std::ios::binary) << record;
  int in[2], out[2];
  if (pipe(in) || pipe(out)) return -1;
  (void)!write(in[1], "\r", 1);  // Enter typed ahead: the prompt draws one frame
  close(in[1]);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(out[0]);
    const std::string bin = std::string(BIN_DIR) + "/pexhost";
    execl(bin.c_str(), bin.c_str(), "--home", home.c_str(), "--mode", "0", "--pause-unit-ms", "0", "--charset", "cp437",
          "--idle", "0", "--emulation", emulation, "VUVORO", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  long bytes = 0;
  char buf[65536];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) bytes += n;
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::remove((home + "/VUVORO.DAT").c_str());
  rmdir(dir);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? bytes : -1;
}

struct Row {
  std::string name;
  long ours, naive, ansi, ansi_sys, xterm;
};

std::string seconds(long bytes, int baud) {
  char s[32];
  std::snprintf(s, sizeof s, "%.2f", static_cast<double>(bytes) * 10.0 / baud);  // 8N1: ten bits a byte
  return s;
}

// Bytes as a reader checks them: printable ASCII as is, the rest as \xHH,
// ESC as \e.
std::string shown(const std::string& bytes) {
  std::string out;
  char hex[8];
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == 0x1b) {
      out += "\\e";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string pex = PEX_DIR;
  const std::string zeros_one("\0\0\0\0\0\0\1", 7);
  const std::string eights(7, '\x08');
  const std::string call_ans = std::string(BIN_DIR) + "/screens/CALL.ANS";

  struct Drawing {
    const char* name;
    bench::Script script;
    bool through_pexhost;
  };
  std::vector<Drawing> drawings = {
      {"counter screen 0000001, no background", bench::record_vuvoro({pex, zeros_one, "", false, 1}), false},
      {"counter screen 8888888, no background", bench::record_vuvoro({pex, eights, "", false, 1}), false},
      {"prompt, first ten frames", bench::record_quivar(pex, 10), false},
      {"prompt, a minute's wait at a door (300 frames)", bench::record_quivar(pex, kDoorFramesAMinute), false},
      {"whole VUVORO run, CALL.ANS, pexhost", bench::record_vuvoro({pex, zeros_one, call_ans, true, 1}), true},
  };

  // --dump N [avatar]: drawing N's bytes from our encoder, one line per flush.
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--dump") {
    const size_t n = static_cast<size_t>(std::atoi(argv[2]));
    if (n >= drawings.size()) return 2;
    size_t total = 0;
    for (const std::string& flush : bench::ours_flushes(drawings[n].script, argc == 4)) {
      total += flush.size();
      std::printf("%4zu %s\n", flush.size(), shown(flush).c_str());
    }
    std::printf("total %zu\n", total);
    return 0;
  }

  // --ahead N [avatar]: what seeing N flushes ahead (holding each frame N
  // pauses) would save on each drawing our encoder replays.
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--ahead") {
    const int ahead = std::atoi(argv[2]);
    if (ahead < 1 || ahead > 2) return 2;  // two take two minutes; three, hours
    std::printf("| drawing | ours | seeing %d ahead |\n|---|---|---|\n", ahead);
    for (const Drawing& d : drawings) {
      if (d.through_pexhost) continue;
      std::printf("| %s | %zu | %zu |\n", d.name, bench::ours_bytes(d.script, argc == 4),
                  bench::bytes_seeing_ahead(d.script, argc == 4, ahead));
    }
    return 0;
  }

  // --bounds [avatar]: what the prompt's minute could cost with its
  // frames known before they are drawn.
  if ((argc == 2 || argc == 3) && std::string(argv[1]) == "--bounds") {
    const bench::Bounds b = bench::bounds(drawings[3].script, argc == 3);
    std::printf("%s: a cycle of %zu frames\n", drawings[3].name, b.period);
    std::printf("| | bytes |\n|---|---|\n");
    std::printf("| ours: the first frame | %zu |\n| ours: the first ten | %zu |\n| ours: all | %zu |\n", b.first,
                b.first_ten, b.sent);
    std::printf("| the first ten, ours first and the nine after it known before they are drawn | %zu |\n",
                b.first_ten_knowing);
    std::printf("| the nine after the first, from any state, at least | %zu |\n", b.nine_from_any);
    std::printf("| one cycle, from any state, at least | %zu |\n", b.cycle_at_least);
    std::printf("| the frames after the first ten, from any state, at least | %zu |\n", b.rest_at_least);
    std::printf("| so: all, ours first and every frame after it known, at least | %zu |\n",
                b.first_ten_knowing + b.rest_at_least);
    return 0;
  }

  // --floors [avatar]: each drawing our encoder replays against the floors
  // of its flushes, and against an encoder sending every flush at its floor.
  if ((argc == 2 || argc == 3) && std::string(argv[1]) == "--floors") {
    std::printf("| drawing | ours | floors' sum | flushes above their floor (bytes) | every flush at its floor |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const Drawing& d : drawings) {
      if (d.through_pexhost) continue;
      const bench::Floors f = bench::floors(d.script, argc == 3);
      std::printf("| %s | %zu | %zu | %zu (%zu) | %zu |\n", d.name, f.sent, f.floors, f.above, f.above_by, f.greedy);
    }
    return 0;
  }

  if (std::size(kTargets) != drawings.size()) {
    std::printf("FAIL: %zu targets for %zu drawings\n", std::size(kTargets), drawings.size());
    return 1;
  }
  std::vector<Row> rows;
  bool ok = true;
  for (const Drawing& d : drawings) {
    Row r{d.name, 0, 0, 0, 0, 0};
    r.ours = d.through_pexhost ? pexhost_run_bytes(zeros_one) : static_cast<long>(bench::ours_bytes(d.script));
    r.naive = static_cast<long>(bench::naive_bytes(d.script));
    r.ansi = bench::ncurses_bytes(d.script, "ansi", false);
    r.ansi_sys = bench::ncurses_bytes(d.script, "ansi.sys", false);
    r.xterm = bench::ncurses_bytes(d.script, "xterm-256color", true);
    rows.push_back(r);
    for (long n : {r.ansi, r.ansi_sys, r.xterm}) {
      if (n >= 0 && r.ours > n) {
        std::printf("FAIL: %s: ours %ld bytes, more than ncurses' %ld\n", d.name, r.ours, n);
        ok = false;
      }
    }
    if (r.ours < 0) {
      std::printf("FAIL: %s: the run did not complete\n", d.name);
      ok = false;
    }
  }
  // AVATAR: fewer bytes than our ANSI on every drawing, and its own target.
  std::vector<long> avatar;
  for (size_t i = 0; i < drawings.size(); ++i) {
    const Drawing& d = drawings[i];
    const long a = d.through_pexhost ? pexhost_run_bytes(zeros_one, "avatar")
                                     : static_cast<long>(bench::ours_bytes(d.script, true));
    avatar.push_back(a);
    if (a < 0 || a >= rows[i].ours) {
      std::printf("FAIL: %s: AVATAR %ld bytes, not fewer than ANSI's %ld\n", d.name, a, rows[i].ours);
      ok = false;
    }
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].ours > kTargets[i].ansi || avatar[i] > kTargets[i].avatar) {
      std::printf("FAIL: %s: %ld bytes ANSI, %ld AVATAR; targets %ld and %ld\n", rows[i].name.c_str(), rows[i].ours,
                  avatar[i], kTargets[i].ansi, kTargets[i].avatar);
      ok = false;
    }
  }

  std::printf("| drawing | ours | naive | ncurses ansi | ncurses ansi.sys | ncurses xterm-256color (UTF-8) |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    std::printf("| %s | %ld | %ld | %ld | %ld | %ld |\n", r.name.c_str(), r.ours, r.naive, r.ansi, r.ansi_sys, r.xterm);
  }
  std::printf("\nOurs for each emulation the host speaks:\n\n| drawing | ANSI | AVATAR |\n|---|---|---|\n");
  for (size_t i = 0; i < rows.size(); ++i) {
    std::printf("| %s | %ld | %ld |\n", rows[i].name.c_str(), rows[i].ours, avatar[i]);
  }
  std::printf("\nSeconds on the wire (8N1), ours / naive / ncurses ansi:\n\n");
  std::printf("| drawing | 2400 bps | 9600 bps | 33600 bps |\n|---|---|---|---|\n");
  for (const Row& r : rows) {
    std::printf("| %s |", r.name.c_str());
    for (int baud : kBauds) {
      std::printf(" %s / %s / %s |", seconds(r.ours, baud).c_str(), seconds(r.naive, baud).c_str(),
                  seconds(r.ansi, baud).c_str());
    }
    std::printf("\n");
  }
  std::printf("\nIn door mode, for an ANSI caller (asking the terminal; not in the tables above):\n\n");
  std::printf("| what | bytes |\n|---|---|\n");
  std::printf("| the start probe and its cleaning, once | %zu |\n",
              sizeof pexhost::kTerminalProbe - 1 + sizeof pexhost::kProbeCleanup - 1);
  std::printf("| a cursor request, each %llu bytes sent (or half the pacing window), up to %zu out | %zu |\n",
              static_cast<unsigned long long>(pexhost::kAskAfterBytes), pexhost::kMostQuestionsOut,
              sizeof pexhost::kCursorRequest - 1);
  std::printf("\nOur encoder's time (ANSI; this machine, for reading):\n\n");
  std::printf("| drawing | flushes | ms in all | mean ms a flush | slowest flush, ms |\n|---|---|---|---|---|\n");
  // And animations of more runs a frame than the prompt's, coming round:
  // the most a foreseen frame costs.
  std::vector<Drawing> timed = drawings;
  timed.push_back(
      {"an animation of 5 runs a frame, coming round (60 frames)", bench::repeating_animation(5, 60), false});
  timed.push_back(
      {"an animation of 7 runs a frame, coming round (60 frames)", bench::repeating_animation(7, 60), false});
  for (const Drawing& d : timed) {
    // The whole run as recorded: the encoder alone, on what pexhost draws.
    std::vector<double> ms;
    bench::ours_flushes(d.script, false, &ms);
    double sum = 0, worst = 0;
    for (double m : ms) sum += m, worst = std::max(worst, m);
    std::printf("| %s | %zu | %.2f | %.3f | %.3f |\n", d.name, ms.size(), sum,
                ms.empty() ? 0 : sum / static_cast<double>(ms.size()), worst);
  }
  // Against the older encoder, in the same run: each in turn, five times,
  // on a minute at the prompt; ours also searching every flush, the frames
  // that come round again too, to show what sending those as before saves.
  {
    const Drawing& minute = drawings[3];
    auto total = [](const std::vector<double>& ms) {
      double sum = 0;
      for (double m : ms) sum += m;
      return sum;
    };
    struct Timed {
      std::string name;
      size_t bytes = 0;
      std::vector<double> ms;
    };
    // Ours, then ours without planning the cycle, then also without
    // sending a frame that comes round as it was sent before.
    std::vector<Timed> timed_runs = {
        {"ours", 0, {}}, {"ours, no cycle planned", 0, {}}, {"ours, no cycle planned, every flush searched", 0, {}}};
#ifdef OLDER_ENCODER
    timed_runs.push_back({std::string("the encoder of ") + OLDER_ENCODER, 0, {}});
#endif
    for (int run = 0; run < 5; ++run) {
      for (size_t t = 0; t < timed_runs.size(); ++t) {
        std::vector<double> ms;
        size_t bytes = 0;
        if (t < 3) {
          for (const std::string& f : bench::ours_flushes(minute.script, false, &ms, t < 2, t == 0)) bytes += f.size();
        } else {
#ifdef OLDER_ENCODER
          bytes = bench::older_encoder_bytes(minute.script, &ms);
#endif
        }
        timed_runs[t].bytes = bytes;
        timed_runs[t].ms.push_back(total(ms));
      }
    }
    std::printf("\nA minute at the prompt, CPU beside bytes (ANSI; the median of 5 runs of each in turn):\n\n");
    std::printf("| encoder | bytes | CPU ms |\n|---|---|---|\n");
    for (Timed& t : timed_runs) {
      std::sort(t.ms.begin(), t.ms.end());
      std::printf("| %s | %zu | %.1f |\n", t.name.c_str(), t.bytes, t.ms[2]);
    }
#ifndef OLDER_ENCODER
    std::printf("(the encoder of 7d13c1b is not built: this source has no history to take it from)\n");
#endif
  }
  std::printf("\ntargets (bytes, ANSI / AVATAR):");
  for (size_t i = 0; i < rows.size(); ++i) std::printf(" %ld/%ld", kTargets[i].ansi, kTargets[i].avatar);
  std::printf(": %s\n", ok ? "met" : "MISSED");
  return ok ? 0 : 1;
}
