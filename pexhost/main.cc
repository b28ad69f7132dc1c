// pexhost - runs PEX plug-ins for one caller, on a local terminal or on the
// caller's connection.

#include <langinfo.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "loader.h"
#include "options.h"
#include "session.h"
#include "session_end.h"
#include "signals.h"
#include "terminal.h"

using namespace pexhost;

namespace {

std::string executable_dir() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Installed: PREFIX/bin/pexhost with PREFIX/lib/pexhost and
// PREFIX/share/pexhost/screens. In the build tree everything sits together.
std::string default_pex_dir(const std::string& exe_dir) {
  const std::string installed = exe_dir + "/" PEXHOST_PEX_DIR_FROM_BIN;
  return is_dir(installed) ? installed : exe_dir;
}

std::string default_screens_dir(const std::string& exe_dir) {
  const std::string installed = exe_dir + "/" PEXHOST_SCREENS_DIR_FROM_BIN;
  return is_dir(installed) ? installed : exe_dir + "/screens";
}

Charset default_charset(int out_fd) {
  if (!isatty(out_fd)) return Charset::kCp437;
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset && std::strcmp(codeset, "UTF-8") == 0 ? Charset::kUtf8 : Charset::kCp437;
}

int fail(int status, const std::string& message) {
  report(message);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parse_options(argc, argv, options, error)) return fail(kExitUsage, error);
  if (options.help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (options.version) {
    std::fputs(kVersion, stdout);
    return kExitOk;
  }

  HostConfig config;
  const std::string exe_dir = executable_dir();
  if (options.home.empty()) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return fail(kExitUsage, "cannot tell the current folder; give --home");
    options.home = cwd;
  }
  config.home = options.home;
  if (config.home.back() != '/') config.home += '/';
  if (config.home.size() > pex::kSystemPathMax) return fail(kExitUsage, "--home is too long");
  if (!is_dir(config.home)) report("home folder " + config.home + " does not exist");
  config.mode_flag = options.mode_flag;
  config.pause_unit_ms = options.pause_unit_ms;
  config.charset = options.charset.value_or(default_charset(config.out_fd));
  config.pex_dir = options.pex_dir.empty() ? default_pex_dir(exe_dir) : options.pex_dir;
  if (!options.screens_dir.empty()) {
    config.screen_dirs.push_back(options.screens_dir);
  } else {
    config.screen_dirs.push_back(config.home + "screens");
    config.screen_dirs.push_back(default_screens_dir(exe_dir));
  }
  config.trace_path = options.trace_path;

  // Find and load the plug-in before the terminal is touched.
  const std::string path = find_plugin(config.pex_dir, options.name);
  if (path.empty()) return fail(kExitPluginError, "no plug-in " + options.name + ".pex in " + config.pex_dir);
  Plugin plugin;
  if (!load_plugin(path, plugin, error)) return fail(kExitPluginError, error);

  install_signal_handlers();
  set_emergency_restore(restore_terminal);
  if (!enter_raw_mode(config.in_fd)) return fail(kExitPluginError, "cannot set the terminal to raw mode");

  int status = kExitOk;
  {
    Session session(config);
    try {
      call_plugin(plugin, options.name, options.args, session.functions, session.data);
    } catch (const SessionEnd& end) {
      status = exit_status(end.reason);
    }
    try {
      session.finish();
    } catch (const SessionEnd&) {
      // The caller is gone; nothing more to say to them.
    }
  }
  restore_terminal();
  print_held_reports();
  return status;
}
