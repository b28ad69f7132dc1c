/*
 * Runs a plug-in against a function table of fakes that write their calls into the current
 * Recorder. The fakes are static and get no context argument, so they reach the Recorder and the
 * run's file streams through two file-level pointers, which Recorder::run sets just before
 * call_plugin and puts back on both ways out. Drawing calls change the Recorder's screen model;
 * key polls and pauses hand that model to on_flush, where a test can look at the frame.
 */
#include "recording_host.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "binding/host_services_host.h"
#include "binding/loader.h"
#include "binding/service_table.h"
#include "binding/streams.h"
#include "connection/session_end.h"

namespace testing_support {

namespace {

// Null outside a run, and the fakes use it unchecked.
Recorder* g = nullptr;
pexhost::Streams* g_streams = nullptr;  // the running plug-in's

void log(const std::string& line) { g->calls.push_back(line); }

int poll(const char* name) {
  // Past the limit the poll throws before it flushes, takes a key or logs. run does not reset the
  // count, so successive runs of one Recorder share the limit.
  if (++g->polls > g->max_polls) throw std::runtime_error("too many key polls");
  // The flush comes before the queue is looked at, so a key that on_flush adds can be returned by
  // this same poll.
  if (g->on_flush) g->on_flush(g->screen);
  int key = g->key_when_empty;
  if (!g->keys.empty()) {
    key = g->keys.front();
    g->keys.pop_front();
  }
  log(std::string(name));
  return key;
}

// The fakes, one per service, each logging its call.
struct RecordingServices {
  static int32_t host_divide(int32_t a, int32_t b) {
    log("divide " + std::to_string(a) + " " + std::to_string(b));
    return b == 0 ? 0 : a / b;
  }
  static pex::FILE* fopen(const char* path, const char* mode) {
    std::FILE* f = g_streams->open(path, mode);
    log(std::string("fopen ") + mode + (f ? " ok" : " null"));
    // The plug-in's handle is the std::FILE pointer under another type; the other file fakes cast
    // it back.
    return reinterpret_cast<pex::FILE*>(f);
  }
  static int fclose(pex::FILE* f) {
    log("fclose");
    return g_streams->close(reinterpret_cast<std::FILE*>(f));
  }
  static size_t fread(void* buf, size_t size, size_t n, pex::FILE* f) {
    // Read first, since the log line includes the count obtained.
    const size_t got = std::fread(buf, size, n, reinterpret_cast<std::FILE*>(f));
    log("fread " + std::to_string(size) + " " + std::to_string(n) + " -> " + std::to_string(got));
    return got;
  }
  static size_t fwrite(const void* buf, size_t size, size_t n, pex::FILE* f) {
    log("fwrite " + std::to_string(size) + " " + std::to_string(n) + " " +
        escaped(std::string(static_cast<const char*>(buf), size * n)));
    return std::fwrite(buf, size, n, reinterpret_cast<std::FILE*>(f));
  }
  static void rewind(pex::FILE* f) {
    log("rewind");
    std::rewind(reinterpret_cast<std::FILE*>(f));
  }
  static char* strcpy(char* d, const char* s) {
    log("strcpy");
    return std::strcpy(d, s);
  }
  static char* strcat(char* d, const char* s) {
    log(std::string("strcat ") + s);
    return std::strcat(d, s);
  }
  static size_t strlen(const char* s) {
    log("strlen " + escaped(s));
    return std::strlen(s);
  }
  static void host_print(const char* text) {
    log("print " + escaped(text));
    g->screen.print(text);
  }
  static void host_gotoxy(int c, int r) {
    log("gotoxy " + std::to_string(c) + " " + std::to_string(r));
    g->screen.move_to(c, r);
  }
  static void host_set_color(int a) {
    log("color " + std::to_string(a));
    g->screen.attr = static_cast<uint8_t>(a);
  }
  static void host_pause(int32_t n) {
    log("pause " + std::to_string(n));
    if (g->on_flush) g->on_flush(g->screen);
  }
  static int host_show_screen(const char* name, const char* arg) {
    log(std::string("show_screen ") + name + "," + arg);
    g->screen.attr = pexhost::kDefaultAttr;
    g->screen.clear();
    return 0;
  }
  static int host_run_function(int n, const char* text) {
    log("run_function " + std::to_string(n) + " " + text);
    if (g->on_run_function) g->on_run_function(n, text);
    return 0;
  }
  static int host_key_byte() { return poll("key_byte"); }
  static int host_key_word() { return poll("key_word"); }
  static void host_exit() {
    log("exit");
    throw pexhost::PluginExit{};
  }
};

}  // namespace

std::string pex_path(const std::string& name) { return std::string(PEX_DIR) + "/" + name + ".pex"; }

std::string escaped(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char byte : bytes) {
    // Unsigned, or a byte such as 0xDF could be negative and index outside kHex; here it gives 13
    // and 15, "\xDF". A backslash becomes \x5C, so one in the result always starts an escape.
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Calls, keys and screen carry over from an earlier run, as nothing is cleared here.
void Recorder::run(const std::string& path, const std::vector<std::string>& args) {
  pexhost::Plugin plugin;
  std::string error;
  if (!pexhost::load_plugin(path, plugin, error)) throw std::runtime_error(error);
  void* f[pex::kFunctionSlots] = {};
  pexhost::fill_table<RecordingServices>(f);
  intptr_t d[pex::kDataEntries] = {};
  // The plug-in gets a pointer into system_path, so a callback must not change that string during
  // the run.
  d[pex::kDataSystemPath] = reinterpret_cast<intptr_t>(system_path.c_str());
  d[pex::kDataModeFlag] = mode_flag;
  // Kept so that a run started from another run's callback gives the outer one its pointers back.
  Recorder* outer = g;
  pexhost::Streams* outer_streams = g_streams;
  pexhost::Streams streams({}, seams);
  g = this;
  g_streams = &streams;
  try {
    pexhost::call_plugin(plugin, "TEST", args, f, d);
  } catch (...) {
    g = outer;
    g_streams = outer_streams;
    throw;
  }
  g = outer;
  g_streams = outer_streams;
}

std::vector<std::string> Recorder::with_prefix(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& c : calls) {
    // Matches at position 0 only; an empty prefix selects every call.
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  }
  return out;
}

}  // namespace testing_support
