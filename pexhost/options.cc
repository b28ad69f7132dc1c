/*
 * Turns the command line into an Options value by way of one table, whose rows hold an option's
 * names, its value word, its help text and a function that checks and stores the value. The parser
 * finds a row and calls its function, and the usage text walks the same rows in order, so parsing
 * and help cannot drift apart. Parsing goes through the host's options, then the plug-in's name,
 * then the plug-in's own arguments. The first failure stops it with false and a message, and
 * leaves Options holding whatever was set before.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "binding/loader.h"
#include "connection/session_end.h"

namespace pexhost {

// The version macro must expand to a string literal, since it is joined to its neighbours at
// compile time.
const char kVersion[] = "pexhost " VUVORO_VERSION "\n";

namespace {

// A whole number within [lo, hi]; otherwise `error` says what was wanted.
bool number(const char* option, const std::string& text, long long lo, long long hi, const char* wanted,
            long long& value, std::string& error) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be used up: "24x" parses as 24 but stops at the x, so it is refused, as
  // are empty text, a leading space or plus sign, and a figure too big for long long. A figure
  // outside [lo, hi] has already been written to `value`, so callers use it only after true.
  if (ec == std::errc() && p == end && value >= lo && value <= hi) return true;
  error = std::string(option) + " wants " + wanted + ", not '" + text + "'";
  return false;
}

using S = const std::string&;

// Each row gives name, short alias, value word, help, section heading and setter. A null value
// word makes the option a plain switch, whose setter gets empty text. Setters return whether the
// value was accepted; those ending in `, true` or `= true` assign and accept in one expression.
// Row order is the order of the help text.
constexpr OptionSpec kTable[] = {
    {"--home", nullptr, "DIR",
     "the BBS home folder the plug-ins see (default:\n$PROBOARD, else the current folder); VUVORO keeps\nVUVORO.DAT "
     "there",
     "Options:",
     [](S v, Options& o, std::string& e) {
       // Both `--home=` and an empty next argument arrive here as empty text.
       if (v.empty()) e = "--home needs a folder";
       o.home = v;
       return !v.empty();
     }},
    {"--mode", nullptr, "N", "the mode flag: non-zero counts the call (default 1)", nullptr,
     [](S v, Options& o, std::string& e) {
       long long n = 0;
       // The limits are those of int32_t, so the cast below loses nothing. Negative figures are
       // allowed, and `--mode -1` works because the parser takes the next argument as the value
       // whatever it starts with.
       if (!number("--mode", v, INT32_MIN, INT32_MAX, "a whole number", n, e)) return false;
       o.mode_flag = static_cast<int32_t>(n);
       return true;
     }},
    {"--pause-unit-ms", nullptr, "N", "milliseconds per pause unit (default 10; 0: no waiting)", nullptr,
     [](S v, Options& o, std::string& e) {
       long long n = 0;
       if (!number("--pause-unit-ms", v, 0, 60000, "a whole number from 0 to 60000", n, e)) return false;
       o.pause_unit_ms = static_cast<int>(n);
       return true;
     }},
    {"--charset", nullptr, "cp437|utf8|ascii|auto",
     "bytes as they are, CP437 mapped to UTF-8, or 7-bit\nlook-alikes; auto (the default): the caller's terminal\n"
     "is asked (no answer: cp437 in door mode, the locale's\nlocally)",
     nullptr,
     [](S v, Options& o, std::string& e) {
       if (v == "cp437" || v == "utf8" || v == "ascii") {
         o.charset = v == "cp437" ? Charset::kCp437 : v == "utf8" ? Charset::kUtf8 : Charset::kAscii;
         return true;
       }
       if (v == "auto") {
         // An empty optional stands for auto, so this also cancels an earlier --charset on the
         // same command line.
         o.charset.reset();
         return true;
       }
       e = "--charset wants cp437, utf8, ascii or auto, not '" + v + "'";
       return false;
     }},
    {"--emulation", nullptr, "ascii|ansi|avatar|auto",
     "what the caller's terminal understands (default auto: the\ndrop file's, else ansi)", nullptr,
     [](S v, Options& o, std::string& e) {
       if (v == "auto") {
         o.emulation.reset();
         return true;
       }
       // The lookup's result is stored even when it is empty, and then doubles as the verdict: no
       // emulation means the name was unknown. That is why auto, which also leaves it empty, has
       // to return before this.
       o.emulation = emulation_named(v);
       if (!o.emulation) e = "--emulation wants " + emulation_names() + " or auto, not '" + v + "'";
       return o.emulation.has_value();
     }},
    {"--pex-dir", nullptr, "DIR",
     "where the .pex plug-ins are (default: beside pexhost,\nor its lib/pexhost folder once installed)", nullptr,
     [](S v, Options& o, std::string&) { return o.pex_dir = v, true; }},
    {"--screens", nullptr, "DIR",
     "where screen files are (default: screens/ in the home\nfolder, then the screens that come with pexhost)", nullptr,
     [](S v, Options& o, std::string&) { return o.screens_dir = v, true; }},
    {"--trace", nullptr, "FILE", "after every flush, write the screen as the host sees it", nullptr,
     [](S v, Options& o, std::string&) { return o.trace_path = v, true; }},
    {"--dropfile", "-D", "FILE",
     "read DOOR32.SYS, DOOR.SYS or DORINFOx.DEF: the\ncaller's connection (a telnet socket, or standard\n"
     "input and output), the node, the time left, the\nemulation; a local logon is not counted",
     "As a door:", [](S v, Options& o, std::string&) { return o.dropfile = v, true; }},
    {"--stdio", nullptr, nullptr, "talk to the caller on standard input and output", nullptr,
     [](S, Options& o, std::string&) { return o.stdio = true; }},
    {"--connect", nullptr, "HOST:PORT",
     "connect to the BBS at HOST:PORT and talk to the caller\nover that connection, raw bytes (socket doors)", nullptr,
     [](S v, Options& o, std::string& e) {
       // The last colon splits the text, so a host may contain colons itself: "::1:23" is host
       // "::1" and port "23". An empty host or an empty port is refused, and the digit test below
       // relies on the port not being empty.
       const size_t colon = v.rfind(':');
       if (colon == std::string::npos || colon == 0 || colon + 1 == v.size()) {
         e = "--connect wants HOST:PORT, not '" + v + "'";
         return false;
       }
       // A number must be a port; a name is a service's (telnet).
       const std::string port = v.substr(colon + 1);
       // The length is tested before std::stol runs, since a long row of digits would make it
       // throw. Five digits always fit, so 99999 is converted and then fails the upper limit.
       if (port.find_first_not_of("0123456789") == std::string::npos &&
           (port.size() > 5 || std::stol(port) < 1 || std::stol(port) > 65535)) {
         e = "--connect: the port " + port + " is not one from 1 to 65535";
         return false;
       }
       // The text is kept whole; the split above serves only to check it.
       o.connect = v;
       return true;
     }},
    {"--telnet", nullptr, nullptr, "with --connect (only): the connection carries the telnet\nprotocol", nullptr,
     [](S, Options& o, std::string&) { return o.telnet = true; }},
    {"--rows", nullptr, "N",
     "the caller's screen has N rows (at least 24; default:\nDOOR.SYS line 21, else the terminal's size, else 25)",
     nullptr,
     [](S v, Options& o, std::string& e) {
       long long n = 0;
       if (!number("--rows", v, 24, 255, "a number of rows from 24 to 255", n, e)) return false;
       o.rows = static_cast<int>(n);
       return true;
     }},
    {"--no-bare-lf", nullptr, nullptr,
     "send LF only right after CR (for BBS software\nthat turns every LF into CR LF, such as WWIV)", nullptr,
     [](S, Options& o, std::string&) { return o.no_bare_lf = true; }},
    {"--no-save-restore", nullptr, nullptr,
     "never use ESC[s/ESC[u to save and restore the cursor\n(for terminals that ignore them)", nullptr,
     [](S, Options& o, std::string&) { return o.no_save_restore = true; }},
    {"--local", "-L", nullptr, "a local session: mode flag 0 (shown, not counted)", nullptr,
     [](S, Options& o, std::string&) { return o.local = true; }},
    {"--node", "-N", "N", "the node number for the log (default: the drop file's)", nullptr,
     [](S v, Options& o, std::string& e) {
       long long n = 0;
       if (!number("--node", v, 0, 1L << 30, "a whole number", n, e)) return false;
       o.node = static_cast<long>(n);
       return true;
     }},
    {"--log", nullptr, "FILE", "append one line per session: start, node, count, end", nullptr,
     [](S v, Options& o, std::string&) { return o.log_path = v, true; }},
    {"--idle", nullptr, "SECONDS",
     "end the session after this long without a key\n(default 200 in door mode, none locally; 0: never)", nullptr,
     [](S v, Options& o, std::string& e) {
       long long n = 0;
       if (!number("--idle", v, 0, 86400, "seconds from 0 to 86400", n, e)) return false;
       o.idle_seconds = static_cast<int>(n);
       return true;
     }},
    {"--baud", nullptr, "N", "pace the output like a serial line of N bits/s", "Seeing what callers see:",
     [](S v, Options& o, std::string& e) {
       long long n = 0;
       if (!number("--baud", v, 50, 10000000, "bits per second from 50 to 10000000", n, e)) return false;
       o.baud = static_cast<int>(n);
       return true;
     }},
    {"--capture", nullptr, "FILE", "keep every byte sent as an ANSI file with a SAUCE record", nullptr,
     [](S v, Options& o, std::string&) { return o.capture_path = v, true; }},
    {"--help", "-h", nullptr, "show this text (-? too)", "", [](S, Options& o, std::string&) { return o.help = true; }},
    {"--version", "-V", nullptr, "show the version", nullptr,
     [](S, Options& o, std::string&) { return o.version = true; }},
};

// Matches the full name or the alias exactly, with case and without abbreviations. The alias is
// tested for null first because comparing a std::string with a null pointer is undefined. The
// result points into the static table, so it stays valid for the whole run.
const OptionSpec* find_option(const std::string& name) {
  for (const OptionSpec& spec : kTable) {
    if (name == spec.name || (spec.alias && name == spec.alias)) return &spec;
  }
  return nullptr;
}

}  // namespace

std::span<const OptionSpec> option_table() { return kTable; }

std::string usage_text() {
  constexpr size_t kHelpColumn = 23;
  std::string out =
      "Usage: pexhost [options] NAME [-- ARGS...]\n"
      "Runs the plug-in NAME.pex for one caller on this terminal: VUVORO, the call\n"
      "counter, or QUIVAR, its prompt alone. Options go before NAME.\n";
  for (const OptionSpec& spec : kTable) {
    // A null section continues the current group, a heading starts a new one after a blank line,
    // and "" gives the blank line alone, which sets --help and --version apart.
    if (spec.section) out += *spec.section ? "\n" + std::string(spec.section) + "\n" : "\n";
    // For example "  -D, --dropfile FILE" is 21 characters and is padded to 23, while the
    // --charset row is 33 and pushes its help to the next line. The strict comparison below leaves
    // at least one space before the help.
    std::string lead = std::string("  ") + (spec.alias ? std::string(spec.alias) + ", " : "") + spec.name +
                       (spec.value ? std::string(" ") + spec.value : "");
    // A long option and its value get a line of their own.
    lead = lead.size() < kHelpColumn ? lead + std::string(kHelpColumn - lead.size(), ' ')
                                     : lead + "\n" + std::string(kHelpColumn, ' ');
    out += lead;
    // Help text is not wrapped here: its lines break only where the table has a newline, and each
    // new line is indented to the help column.
    for (const char* h = spec.help; *h; ++h) {
      out += *h;
      if (*h == '\n') out += std::string(kHelpColumn, ' ');
    }
    out += '\n';
  }
  out += "\nExit status:\n";
  // Each within 80 columns, its text's next lines under its first.
  constexpr size_t kWidth = 80, kIndent = 5;
  for (const ExitStatusText& s : kExitStatusTexts) {
    // Two spaces, a one-digit status and two spaces make five characters, which is what kIndent
    // counts on.
    std::string line = "  " + std::to_string(s.status) + "  ";
    for (const char* w = s.text; *w;) {
      const char* end = std::strchr(w, ' ');
      const std::string word(w, end ? static_cast<size_t>(end - w) : std::strlen(w));
      // The line already ends in a space, so the sum is its exact length with the word added: 74
      // and a word of 6 fit, a word of 7 wraps. A line holding only its indent never wraps, so an
      // overlong word does not leave a blank line before it.
      if (line.size() > kIndent && line.size() + word.size() > kWidth) {
        line.pop_back();  // the space before the word
        out += line + "\n";
        line = std::string(kIndent, ' ');
      }
      line += word + " ";
      w = end ? end + 1 : w + std::strlen(w);
    }
    line.pop_back();
    out += line + "\n";
  }
  out +=
      "\nExamples:\n"
      "  pexhost --home /srv/bbs -L VUVORO\n"
      "     the counter at this terminal, counting nothing\n"
      "  pexhost -D door32.sys --home /srv/bbs --log /var/log/bbs/vuvoro.log VUVORO\n"
      "     a call counted, as the board's logon door (door32.sys: its drop file)\n";
  return out;
}

bool parse_options(int argc, char** argv, Options& o, std::string& error) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-?") arg = "-h";  // as DOS programs ask for help
    if (arg == "--") {
      // The break skips the loop's own increment, so step past "--" here; the next argument is
      // then the name even if it starts with a dash.
      ++i;
      break;
    }
    std::string value;
    bool inline_value = false;
    // Only the first two characters are looked up, so "-N3" is -N with value 3. Switches cannot be
    // bundled: "-LV" becomes -L with the value "V" and is refused below. An unknown letter leaves
    // the argument whole for the error message.
    if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-' && find_option(arg.substr(0, 2))) {
      // A door kit's short switch with its value attached: -D/path/DOOR32.SYS.
      value = arg.substr(2);
      arg.resize(2);
      inline_value = true;
    } else if (arg.empty() || arg[0] != '-' || arg == "-") {
      break;  // the plug-in's name
    }
    if (arg.rfind("--", 0) == 0) {
      // Only the first equals sign splits, so "--home=/a=b" gives "/a=b".
      if (const size_t eq = arg.find('='); eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg.resize(eq);
        inline_value = true;
      }
    }
    const OptionSpec* spec = find_option(arg);
    if (!spec) {
      error = "unknown option " + arg + " (see pexhost --help)";
      return false;
    }
    if (!spec->value && inline_value) {
      error = arg + " takes no value";
      return false;
    }
    if (spec->value && !inline_value) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (!spec->set(value, o, error)) return false;
  }
  // Help and version need no plug-in name, but this comes after the loop, so a bad option anywhere
  // before the name still fails.
  if (o.help || o.version) return true;
  if (i >= argc) {
    error = "no plug-in named (see pexhost --help)";
    return false;
  }
  o.name = plugin_name(argv[i++]);
  // Options go before the name: one after it was meant for the host, and
  // handing it to the plug-in would run the call on the wrong settings. A
  // plug-in's own arguments that look like options follow "--".
  bool own = false;
  // Only the first "--" is dropped: "a -- -x --" after the name passes on "a", "-x" and "--". A
  // lone "-" counts as an ordinary argument. A "--" before the name does not carry over to here.
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!own && arg == "--") {
      own = true;
      continue;
    }
    if (!own && arg.size() > 1 && arg[0] == '-') {
      error = arg + " comes after the plug-in's name " + o.name + ": options go before it (pexhost [options] " +
              o.name + "); a plug-in's own arguments go after --";
      return false;
    }
    o.args.push_back(arg);
  }
  return true;
}

}  // namespace pexhost
