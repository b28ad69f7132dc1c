// The functions behind the plug-ins' function table.

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

#include "screen_file.h"
#include "service_table.h"
#include "session.h"
#include "session_end.h"
#include "streams.h"

namespace pexhost {

namespace {

std::FILE* as_std(pex::FILE* f) { return reinterpret_cast<std::FILE*>(f); }

// Slot 1. A zero divisor gives 0 and INT32_MIN / -1 gives INT32_MIN, where
// the CPU would trap.
int32_t svc_divide(int32_t a, int32_t b) {
  if (b == 0) return 0;
  if (a == INT32_MIN && b == -1) return INT32_MIN;
  return a / b;
}

pex::FILE* svc_fopen(const char* path, const char* mode) {
  return reinterpret_cast<pex::FILE*>(stream_open(path, mode));
}
int svc_fclose(pex::FILE* f) { return stream_close(as_std(f)); }
size_t svc_fread(void* buf, size_t size, size_t n, pex::FILE* f) {
  return f && buf ? std::fread(buf, size, n, as_std(f)) : 0;
}
// The counter record as the log shows it: one figure per byte.
std::string record_digits(const unsigned char* r, size_t size) {
  std::string digits;
  for (size_t i = 0; i < size; ++i) digits += r[i] <= 9 ? static_cast<char>('0' + r[i]) : '?';
  return digits;
}

size_t svc_fwrite(const void* buf, size_t size, size_t n, pex::FILE* f) {
  if (!f || !buf) return 0;
  const std::string path = stream_path(as_std(f));
  const std::string name = path.substr(path.rfind('/') + 1);
  if (size * n == 7 && strcasecmp(name.c_str(), "VUVORO.DAT") == 0) {
    current_session().shown_count = record_digits(static_cast<const unsigned char*>(buf), 7);
  }
  return std::fwrite(buf, size, n, as_std(f));
}
void svc_rewind(pex::FILE* f) {
  if (f) std::rewind(as_std(f));
}
char* svc_strcpy(char* dst, const char* src) { return std::strcpy(dst, src); }
char* svc_strcat(char* dst, const char* src) { return std::strcat(dst, src); }
size_t svc_strlen(const char* s) { return std::strlen(s); }

void svc_print(const char* text) {
  if (text) current_session().screen.print(text);
}
void svc_gotoxy(int column, int row) { current_session().screen.move_to(column, row); }
void svc_set_color(int attr) { current_session().screen.attr = static_cast<uint8_t>(attr); }

void svc_pause(int32_t count) {
  Session& s = current_session();
  s.flush();
  s.input.wait(count > 0 ? static_cast<int64_t>(count) * s.config.pause_unit_ms : 0);
}

std::string read_file(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  ok = !in.bad() && in.is_open();
  return data.str();
}

int svc_show_screen(const char* name, const char*) {
  Session& s = current_session();
  s.screen.attr = kDefaultAttr;
  s.screen.clear();
  if (!name) return 0;
  for (const std::string& dir : s.config.screen_dirs) {
    const std::string path = find_screen_file(dir, name);
    if (path.empty()) continue;
    bool ok = false;
    const std::string data = read_file(path, ok);
    if (!ok) {
      report("cannot read screen file " + path + ": " + std::strerror(errno));
      continue;
    }
    draw_ansi(strip_sauce(data), s.screen);
    return 1;
  }
  return 0;
}

int svc_run_function(int number, const char* text) {
  if (number != 60) {
    report("host function " + std::to_string(number) + " is not provided; ignored");
    return 0;
  }
  std::istringstream words(text ? text : "");
  std::string name, word;
  words >> name;
  std::vector<std::string> args;
  while (words >> word) args.push_back(word);
  if (name.empty()) {
    report("host function 60 without a plug-in name; ignored");
    return 0;
  }
  std::string error;
  if (!current_session().run_plugin(name, args, error)) {
    report(error);
    return 0;
  }
  return 1;
}

int svc_key_byte() {
  Session& s = current_session();
  s.flush();
  return s.input.next_key();
}

int svc_key_word() { return svc_key_byte(); }

void svc_exit() { throw PluginExit{}; }

}  // namespace

void fill_services(void** f) {
  fill_table({svc_divide, svc_fopen, svc_fclose, svc_fread, svc_fwrite, svc_rewind, svc_strcpy, svc_strcat,
              svc_strlen, svc_print, svc_gotoxy, svc_set_color, svc_pause, svc_show_screen, svc_run_function,
              svc_key_byte, svc_key_word, svc_exit},
             f);
}

}  // namespace pexhost
