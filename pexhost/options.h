// The command line of pexhost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cp437.h"

namespace pexhost {

struct Options {
  std::string home;  // "" for the current folder
  std::optional<int32_t> mode_flag;  // default: 1, or 0 for a local session
  int pause_unit_ms = 10;
  std::optional<Charset> charset;
  std::string pex_dir;
  std::string screens_dir;
  std::string trace_path;
  std::string dropfile;
  bool stdio = false;
  bool local = false;
  std::optional<long> node;
  std::string log_path;
  int idle_seconds = 200;
  int baud = 0;
  std::string capture_path;
  bool help = false;
  bool version = false;
  std::string name;
  std::vector<std::string> args;
};

// Parses argv. Returns false with a one-line message on a bad option or value.
bool parse_options(int argc, char** argv, Options& options, std::string& error);

extern const char kUsage[];
extern const char kVersion[];

}  // namespace pexhost
