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
  int32_t mode_flag = 1;
  int pause_unit_ms = 10;
  std::optional<Charset> charset;
  std::string pex_dir;
  std::string screens_dir;
  std::string trace_path;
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
