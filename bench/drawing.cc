/*
 * Loads .pex plug-ins and calls them with a table of host services whose drawing calls append
 * operations to a script instead of writing to a terminal. The two recorders point the file-wide
 * globals at their own script, fill the tables with setup and then call run; the services reach
 * the script through add. Because that state is shared, one recording must end before the next
 * begins. The repeating animation is computed without a plug-in.
 */
#include "drawing.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "binding/host_services_host.h"
#include "binding/loader.h"
#include "binding/service_table.h"
#include "binding/streams.h"
#include "connection/session_end.h"

namespace bench {

namespace {

Script* g_script = nullptr;
const Recording* g_rec = nullptr;
int g_frames_left = 0;
std::string g_pex_dir;
void* g_functions[pex::kFunctionSlots];
intptr_t g_data[pex::kDataEntries];
std::string g_home;

void add(Op op) { g_script->push_back(std::move(op)); }

// Thrown from inside a service to unwind out of the plug-in's call, back to record_vuvoro, which
// keeps what was drawn so far.
struct StopDrawing {};
void run(const std::string& name);

// A small host that records what the plug-ins draw.
struct DrawingServices {
  static pexhost::Streams& streams() {
    static pexhost::Streams s;
    return s;
  }
  static int32_t host_divide(int32_t a, int32_t b) { return b ? a / b : 0; }
  static pex::FILE* fopen(const char* p, const char* m) { return reinterpret_cast<pex::FILE*>(streams().open(p, m)); }
  static int fclose(pex::FILE* f) { return streams().close(reinterpret_cast<std::FILE*>(f)); }
  static size_t fread(void* b, size_t s, size_t n, pex::FILE* f) {
    return std::fread(b, s, n, reinterpret_cast<std::FILE*>(f));
  }
  static size_t fwrite(const void* b, size_t s, size_t n, pex::FILE* f) {
    return std::fwrite(b, s, n, reinterpret_cast<std::FILE*>(f));
  }
  static void rewind(pex::FILE* f) { std::rewind(reinterpret_cast<std::FILE*>(f)); }
  static char* strcpy(char* d, const char* s) { return std::strcpy(d, s); }
  static char* strcat(char* d, const char* s) { return std::strcat(d, s); }
  static size_t strlen(const char* s) { return std::strlen(s); }
  static void host_print(const char* t) { add({Op::kPrint, 0, 0, t}); }
  static void host_gotoxy(int c, int r) { add({Op::kGoto, c, r, {}}); }
  static void host_set_color(int a) { add({Op::kColor, a, 0, {}}); }
  // The length is ignored, so recording never waits; a pause only marks where a flush falls.
  static void host_pause(int32_t) { add({Op::kFlush, 0, 0, {}}); }
  static int host_show_screen(const char*, const char*) {
    if (g_rec && !g_rec->screen_file.empty()) {
      std::ifstream in(g_rec->screen_file, std::ios::binary);
      std::ostringstream data;
      data << in.rdbuf();
      add({Op::kScreenFile, 0, 0, data.str()});
    } else {
      add({Op::kClear, 0, 0, {}});
    }
    return 0;
  }
  // A plug-in started here shares the tables and the script of the one calling, so its drawing
  // lands in sequence.
  static int host_run_function(int, const char* name) {
    if (g_rec && !g_rec->run_prompt) throw StopDrawing{};  // the counter screen alone ends here
    run(name);
    return 0;
  }
  // Counts down before testing: from 3 the calls give 'x', 'x', 13, and from 1 the first key is
  // already Enter.
  static int host_key_byte() { return --g_frames_left <= 0 ? 13 : 'x'; }
  static int host_key_word() { return host_key_byte(); }
  static void host_exit() { throw pexhost::PluginExit{}; }
};

void run(const std::string& name) {
  pexhost::Plugin plugin;
  std::string error;
  if (!pexhost::load_plugin(g_pex_dir + "/" + name + ".pex", plugin, error)) throw std::runtime_error(error);
  pexhost::call_plugin(plugin, name, {}, g_functions, g_data);
}

void setup(const std::string& pex_dir) {
  g_pex_dir = pex_dir;
  pexhost::fill_table<DrawingServices>(g_functions);
  // The table holds a pointer into g_home, so g_home must be set before this and left alone while
  // a plug-in runs.
  g_data[pex::kDataSystemPath] = reinterpret_cast<intptr_t>(g_home.c_str());
  g_data[pex::kDataModeFlag] = 0;  // show the stored record as it is
}

}  // namespace

Script record_vuvoro(const Recording& r) {
  char dir[] = "/tmp/vuvoro-bench-XXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp");
  g_home = std::string(dir) + "/";
  const std::string counter = g_home + "VUVORO.DAT";
  // The temporary stream closes at the end of this statement, so the record is written out before
  // the plug-in runs.
  std::ofstream(counter, std::ios::binary) << r.record;
  Script script;
  g_script = &script;
  g_rec = &r;
  g_frames_left = r.prompt_frames;
  setup(r.pex_dir);
  try {
    run("VUVORO");
  } catch (const StopDrawing&) {
  }
  // Replay takes a screen only at a flush, so without this one anything drawn after the last pause
  // would be lost.
  add({Op::kFlush, 0, 0, {}});
  g_rec = nullptr;
  std::remove(counter.c_str());
  rmdir(dir);
  return script;
}

Script record_quivar(const std::string& pex_dir, int frames) {
  Script script{{Op::kClear, 0, 0, {}}};
  g_script = &script;
  g_rec = nullptr;
  g_frames_left = frames;
  setup(pex_dir);
  run("QUIVAR");
  add({Op::kFlush, 0, 0, {}});
  return script;
}

Script repeating_animation(int runs, int frames) {
  constexpr int kColors[] = {2, 10, 11, 14};
  Script script{{Op::kClear, 0, 0, {}}};
  for (int f = 0; f < frames; ++f) {
    for (int r = 0; r < runs; ++r) {
      // Run 2 of frame 1 takes colour 14 (index 3), column 25, row 19 and the letter D; frame 5
      // repeats it.
      script.push_back({Op::kColor, kColors[(f + r) % 4], 0, {}});
      script.push_back({Op::kGoto, 5 + r * 9 + r % 3, 5 + r * 7 % 15, {}});
      script.push_back({Op::kPrint, 0, 0, std::string(1, static_cast<char>('A' + f % 4 + r))});
    }
    script.push_back({Op::kFlush, 0, 0, {}});
  }
  return script;
}

}  // namespace bench
