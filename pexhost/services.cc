// The functions behind the plug-ins' function table: one static function
// per service of the binding, named as the service is.

#include <cerrno>
#include <climits>
#include <cstring>
#include <sstream>

#include "binding/service_table.h"
#include "binding/streams.h"
#include "connection/session_end.h"
#include "files/regular_file.h"
#include "report.h"
#include "session.h"
#include "terminal/screen_file.h"

namespace pexhost {

namespace {

std::FILE* as_std(pex::FILE* f) { return reinterpret_cast<std::FILE*>(f); }

// Far beyond any real screen; a bigger file is drawn up to here.
constexpr size_t kMaxScreenFileSize = 1 << 20;

// While a long screen file is drawn, a hang-up or a signal still ends the
// session at once.
void poll_while_drawing() { current_session().input.poll(); }

struct HostServices {
  // A zero divisor gives 0 and INT32_MIN / -1 gives INT32_MIN, where the
  // CPU would trap.
  static int32_t host_divide(int32_t a, int32_t b) {
    if (b == 0) return 0;
    if (a == INT32_MIN && b == -1) return INT32_MIN;
    return a / b;
  }

  static pex::FILE* fopen(const char* path, const char* mode) {
    return reinterpret_cast<pex::FILE*>(current_session().streams.open(path, mode));
  }
  static int fclose(pex::FILE* f) {
    StoredFile stored;
    const int result = current_session().streams.close(as_std(f), &stored);
    if (result == 0 && !stored.path.empty()) current_session().note_stored(stored);
    return result;
  }
  static size_t fread(void* buf, size_t size, size_t n, pex::FILE* f) {
    return f && buf ? std::fread(buf, size, n, as_std(f)) : 0;
  }
  static size_t fwrite(const void* buf, size_t size, size_t n, pex::FILE* f) {
    return f && buf ? current_session().streams.write(buf, size, n, as_std(f)) : 0;
  }
  static void rewind(pex::FILE* f) {
    if (f) std::rewind(as_std(f));
  }

  static char* strcpy(char* dst, const char* src) { return std::strcpy(dst, src); }
  static char* strcat(char* dst, const char* src) { return std::strcat(dst, src); }
  static size_t strlen(const char* s) { return std::strlen(s); }

  static void host_print(const char* text) {
    if (text) current_session().screen.print(text);
  }
  static void host_gotoxy(int column, int row) { current_session().screen.move_to(column, row); }
  static void host_set_color(int attr) { current_session().screen.attr = static_cast<uint8_t>(attr); }

  static void host_pause(int32_t count) {
    Session& s = current_session();
    s.pause(count > 0 ? static_cast<int64_t>(count) * s.config.pause_unit_ms : 0);
  }

  static int host_show_screen(const char* name, const char*) {
    Session& s = current_session();
    s.screen.attr = kDefaultAttr;
    s.screen.clear();
    if (!name) return 0;
    for (const std::string& dir : s.config.screen_dirs) {
      const std::string path = find_screen_file(dir, name, s.config.emulation);
      if (path.empty()) continue;
      std::string data, error;
      bool truncated = false;
      if (!files::read_regular_file(path, kMaxScreenFileSize, data, truncated, error)) {
        report("cannot read screen file " + path + ": " + error);
        continue;
      }
      if (truncated) {
        report("screen file " + path + " is larger than " + std::to_string(kMaxScreenFileSize) +
               " bytes; drawn up to there");
      }
      const std::string art = truncated ? data : strip_sauce(data);
      screen_file_reader(path)(art, s.screen, poll_while_drawing);
      return 1;
    }
    return 0;
  }

  // Function 60 runs the plug-in named by the text's first word, the other
  // words its arguments; the host offers no other function.
  static int host_run_function(int number, const char* text) {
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

  static int host_key_byte() { return current_session().key_poll(); }
  static int host_key_word() { return host_key_byte(); }

  static void host_exit() { throw PluginExit{}; }
};

}  // namespace

void fill_services(void** table) { fill_table<HostServices>(table); }

}  // namespace pexhost
