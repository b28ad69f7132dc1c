// The command line of pexhost: one table of options, which both parses the
// command line and prints --help.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "connection/emulation.h"
#include "terminal/cp437.h"

namespace pexhost {

// What the command line said, before any default is chosen.
struct Options {
  std::string home;                  // "" for the current folder
  std::optional<int32_t> mode_flag;  // default: 1, or 0 for a local session
  int pause_unit_ms = 10;
  std::optional<Charset> charset;      // none: auto
  std::optional<Emulation> emulation;  // none: auto
  std::string pex_dir;
  std::string screens_dir;
  std::string trace_path;
  std::string dropfile;
  bool stdio = false;
  bool no_bare_lf = false;
  bool no_save_restore = false;
  std::string connect;  // HOST:PORT, or ""
  bool telnet = false;
  bool local = false;
  std::optional<long> node;
  std::string log_path;
  std::optional<int> idle_seconds;  // default: 200 in door mode, none locally
  int baud = 0;
  int rows = 0;  // 0: from the drop file or the terminal
  std::string capture_path;
  bool help = false;
  bool version = false;
  std::string name;
  std::vector<std::string> args;
};

struct OptionSpec {
  const char* name;     // "--home"
  const char* alias;    // the door kits' short switch ("-D"), or nullptr
  const char* value;    // what it takes, as --help shows it ("DIR"); nullptr for a switch
  const char* help;     // lines for --help, '\n' between them
  const char* section;  // a heading --help prints before it ("" a blank line); nullptr none
  // Takes the value (or "" for a switch); false with `error` set when it
  // is not one the option accepts.
  bool (*set)(const std::string& value, Options& options, std::string& error);
};

// Every option, in the order --help shows them.
std::span<const OptionSpec> option_table();

// Parses argv. Returns false with a one-line message on a bad option or value.
bool parse_options(int argc, char** argv, Options& options, std::string& error);

// The --help text, made from the table.
std::string usage_text();
extern const char kVersion[];

}  // namespace pexhost
