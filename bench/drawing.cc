#include "drawing.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host_services_host.h"
#include "loader.h"
#include "service_table.h"
#include "session_end.h"
#include "streams.h"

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

int32_t f_divide(int32_t a, int32_t b) { return b ? a / b : 0; }
pex::FILE* f_fopen(const char* p, const char* m) {
  return reinterpret_cast<pex::FILE*>(pexhost::stream_open(p, m));
}
int f_fclose(pex::FILE* f) { return pexhost::stream_close(reinterpret_cast<std::FILE*>(f)); }
size_t f_fread(void* b, size_t s, size_t n, pex::FILE* f) { return std::fread(b, s, n, reinterpret_cast<std::FILE*>(f)); }
size_t f_fwrite(const void* b, size_t s, size_t n, pex::FILE* f) {
  return std::fwrite(b, s, n, reinterpret_cast<std::FILE*>(f));
}
void f_rewind(pex::FILE* f) { std::rewind(reinterpret_cast<std::FILE*>(f)); }
char* f_strcpy(char* d, const char* s) { return std::strcpy(d, s); }
char* f_strcat(char* d, const char* s) { return std::strcat(d, s); }
size_t f_strlen(const char* s) { return std::strlen(s); }
void f_print(const char* t) { add({Op::kPrint, 0, 0, t}); }
void f_gotoxy(int c, int r) { add({Op::kGoto, c, r, {}}); }
void f_set_color(int a) { add({Op::kColor, a, 0, {}}); }
void f_pause(int32_t) { add({Op::kFlush, 0, 0, {}}); }
int f_show_screen(const char*, const char*) {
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
struct StopDrawing {};
int f_run_function(int, const char* name);
int f_key() { return --g_frames_left <= 0 ? 13 : 'x'; }
void f_exit() { throw pexhost::PluginExit{}; }

void run(const std::string& name) {
  pexhost::Plugin plugin;
  std::string error;
  if (!pexhost::load_plugin(g_pex_dir + "/" + name + ".pex", plugin, error)) throw std::runtime_error(error);
  pexhost::call_plugin(plugin, name, {}, g_functions, g_data);
}

int f_run_function(int, const char* name) {
  if (g_rec && !g_rec->run_prompt) throw StopDrawing{};  // the counter screen alone ends here
  run(name);
  return 0;
}

void setup(const std::string& pex_dir) {
  g_pex_dir = pex_dir;
  pexhost::fill_table({f_divide, f_fopen, f_fclose, f_fread, f_fwrite, f_rewind, f_strcpy, f_strcat, f_strlen,
                       f_print, f_gotoxy, f_set_color, f_pause, f_show_screen, f_run_function, f_key, f_key,
                       f_exit},
                      g_functions);
  g_data[pex::kDataSystemPath] = reinterpret_cast<intptr_t>(g_home.c_str());
  g_data[pex::kDataModeFlag] = 0;  // show the stored record as it is
}

}  // namespace

Script record_vuvoro(const Recording& r) {
  char dir[] = "/tmp/vuvoro-bench-XXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp");
  g_home = std::string(dir) + "/";
  const std::string counter = g_home + "VUVORO.DAT";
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

}  // namespace bench
