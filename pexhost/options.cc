#include "options.h"

#include <charconv>
#include <cstring>

namespace pexhost {

const char kVersion[] = "pexhost 1.1.0\n";

const char kUsage[] =
    "Usage: pexhost [options] NAME [ARGS...]\n"
    "Runs the plug-in NAME.pex for one caller on this terminal.\n"
    "\n"
    "Options:\n"
    "  --home DIR           the BBS home folder the plug-ins see (default: the\n"
    "                       current folder); VUVORO keeps VUVORO.DAT there\n"
    "  --mode N             the mode flag: non-zero counts the call (default 1)\n"
    "  --pause-unit-ms N    milliseconds per pause unit (default 10; 0: no waiting)\n"
    "  --charset cp437|utf8 bytes as they are, or CP437 mapped to UTF-8 (default:\n"
    "                       utf8 on a UTF-8 terminal, else cp437)\n"
    "  --pex-dir DIR        where the .pex plug-ins are (default: beside pexhost,\n"
    "                       or its lib/pexhost folder once installed)\n"
    "  --screens DIR        where screen files are (default: screens/ in the home\n"
    "                       folder, then the screens that come with pexhost)\n"
    "  --trace FILE         after every flush, write the screen as the host sees it\n"
    "\n"
    "As a door:\n"
    "  --dropfile FILE      read DOOR32.SYS or DOOR.SYS: the caller's connection\n"
    "                       (a telnet socket, or standard input and output), the\n"
    "                       node, the time left; a local logon is not counted\n"
    "  --stdio              talk to the caller on standard input and output\n"
    "  --local              a local session: mode flag 0 (shown, not counted)\n"
    "  --node N             the node number for the log (default: the drop file's)\n"
    "  --log FILE           append one line per session: start, node, count, end\n"
    "  --idle SECONDS       end the session after this long without a key\n"
    "                       (default 200; 0: never)\n"
    "\n"
    "Seeing what callers see:\n"
    "  --baud N             pace the output like a serial line of N bits/s\n"
    "  --capture FILE       keep every byte sent as an ANSI file with a SAUCE record\n"
    "\n"
    "  --help               show this text\n"
    "  --version            show the version\n"
    "\n"
    "Exit status:\n"
    "  0  the plug-in ended\n"
    "  1  the plug-in could not be found or loaded\n"
    "  2  bad command line or drop file\n"
    "  3  the caller hung up (end of input, I/O error, SIGHUP)\n"
    "  4  no key for the idle limit\n"
    "  5  the time left ran out\n"
    "  6  stopped by SIGTERM or SIGINT\n";

namespace {

bool parse_int(const std::string& text, long long lo, long long hi, long long& value) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && p == end && value >= lo && value <= hi;
}

}  // namespace

bool parse_options(int argc, char** argv, Options& o, std::string& error) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.rfind("--", 0) != 0) break;
    std::string value;
    bool inline_value = false;
    if (const size_t eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      inline_value = true;
    }
    if (arg == "--help" || arg == "--version" || arg == "--stdio" || arg == "--local") {
      if (inline_value) {
        error = arg + " takes no value";
        return false;
      }
      (arg == "--help" ? o.help : arg == "--version" ? o.version : arg == "--stdio" ? o.stdio : o.local) = true;
      continue;
    }
    static constexpr const char* kWithValue[] = {"--home", "--mode", "--pause-unit-ms", "--charset", "--pex-dir",
                                                 "--screens", "--trace", "--dropfile", "--node", "--log", "--idle",
                                                 "--baud", "--capture"};
    bool known = false;
    for (const char* k : kWithValue) known = known || arg == k;
    if (!known) {
      error = "unknown option " + arg + " (see pexhost --help)";
      return false;
    }
    if (!inline_value) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    long long n = 0;
    // A number within [lo, hi]; otherwise the message says what was wanted.
    auto number = [&](long long lo, long long hi, const std::string& wanted) {
      if (parse_int(value, lo, hi, n)) return true;
      error = arg + " wants " + wanted + ", not '" + value + "'";
      return false;
    };
    if (arg == "--home") {
      if (value.empty()) {
        error = "--home needs a folder";
        return false;
      }
      o.home = value;
    } else if (arg == "--mode") {
      if (!number(INT32_MIN, INT32_MAX, "a whole number")) return false;
      o.mode_flag = static_cast<int32_t>(n);
    } else if (arg == "--pause-unit-ms") {
      if (!number(0, 60000, "a whole number from 0 to 60000")) return false;
      o.pause_unit_ms = static_cast<int>(n);
    } else if (arg == "--charset") {
      if (value == "cp437") {
        o.charset = Charset::kCp437;
      } else if (value == "utf8") {
        o.charset = Charset::kUtf8;
      } else {
        error = "--charset wants cp437 or utf8, not '" + value + "'";
        return false;
      }
    } else if (arg == "--node") {
      if (!number(0, 1L << 30, "a whole number")) return false;
      o.node = static_cast<long>(n);
    } else if (arg == "--baud") {
      if (!number(50, 10000000, "bits per second from 50 to 10000000")) return false;
      o.baud = static_cast<int>(n);
    } else if (arg == "--idle") {
      if (!number(0, 86400, "seconds from 0 to 86400")) return false;
      o.idle_seconds = static_cast<int>(n);
    } else {
      // Options that take a path as it is.
      std::string* path = arg == "--pex-dir"    ? &o.pex_dir
                          : arg == "--screens"  ? &o.screens_dir
                          : arg == "--trace"    ? &o.trace_path
                          : arg == "--dropfile" ? &o.dropfile
                          : arg == "--log"      ? &o.log_path
                          : arg == "--capture"  ? &o.capture_path
                                                : nullptr;
      if (path) *path = value;
    }
  }
  if (o.help || o.version) return true;
  if (i >= argc) {
    error = "no plug-in named (see pexhost --help)";
    return false;
  }
  o.name = argv[i++];
  for (; i < argc; ++i) o.args.push_back(argv[i]);
  return true;
}

}  // namespace pexhost
