// A plug-in gets every library service from the host: its shared object may
// import nothing but the C++ start-up's weak hooks (and a sanitizer's).

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "recording_host.h"

namespace {

// Inspects the built plug-ins with nm instead of loading them. One test lists the dynamic symbols
// a plug-in leaves undefined and passes each through a short list of permitted names; the other
// looks for the tables and entry point among the symbols it defines.
std::vector<std::string> undefined_symbols(const std::string& path) {
  std::vector<std::string> names;
  const std::string command = "nm -D --undefined-only '" + path + "'";
  FILE* p = popen(command.c_str(), "r");
  EXPECT_NE(p, nullptr);
  if (!p) return names;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    // The name is the last field, so a line ending in "U memcpy@VERSION" is cut to memcpy here and
    // on the next line.
    s = s.substr(s.rfind(' ') + 1);
    names.push_back(s.substr(0, s.find('@')));  // without its symbol version
  }
  // Without this check a failed nm would yield an empty list, and the import test would pass on
  // it.
  EXPECT_EQ(pclose(p), 0) << command;
  return names;
}

bool allowed(const std::string& name) {
  static const char* const kExact[] = {"__cxa_finalize", "__gmon_start__", "_ITM_deregisterTMCloneTable",
                                       "_ITM_registerTMCloneTable"};
  for (const char* e : kExact) {
    if (name == e) return true;
  }
  for (const char* prefix : {"__asan", "__ubsan", "__sanitizer", "__lsan"}) {
    // rfind from position 0 can match just at the start, so this is a prefix test.
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(PluginSymbols, ImportNothingFromTheCLibrary) {
  for (const char* name : {"VUVORO", "QUIVAR"}) {
    const std::string path = testing_support::pex_path(name);
    const std::vector<std::string> symbols = undefined_symbols(path);
    for (const std::string& s : symbols) EXPECT_TRUE(allowed(s)) << name << ".pex imports " << s;
  }
}

TEST(PluginSymbols, ExportTheirTablesAndEntry) {
  for (const char* name : {"VUVORO", "QUIVAR"}) {
    const std::string command = "nm -D --defined-only '" + testing_support::pex_path(name) + "'";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string all;
    char line[512];
    while (fgets(line, sizeof line, p)) all += line;
    pclose(p);
    // The space and newline around each name make it match whole, not as part of a longer symbol.
    for (const char* sym : {" pex_functions\n", " pex_data\n", " pex_main\n"}) {
      EXPECT_NE(all.find(sym), std::string::npos) << name << " lacks" << sym;
    }
  }
}

}  // namespace
