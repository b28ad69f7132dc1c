// What a sysop reads and types: the man pages' examples run as written on
// scratch folders (the board's own paths and users stood in for), the
// installed guide cites only what the package holds, and the shipped
// logrotate file rotates a real log that the next call writes again.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

using testing_support::ChildProcess;
using testing_support::replaced;
using testing_support::TempDir;

std::string source(const std::string& name) { return testing_support::read_file(std::string(SOURCE_DIR) + "/" + name); }

// The lines of the .nf blocks of a man page's EXAMPLES, roff escapes undone.
std::vector<std::string> man_examples(const std::string& page) {
  const std::string text = source("man/" + page);
  const size_t from = text.find(".SH EXAMPLES");
  const std::string section = text.substr(from, text.find(".SH ", from + 1) - from);
  std::vector<std::string> lines;
  bool in_block = false;
  std::istringstream in(section);
  for (std::string line; std::getline(in, line);) {
    if (line == ".nf" || line == ".fi") {
      in_block = line == ".nf";
      continue;
    }
    if (!in_block) continue;
    for (size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, "-");
    lines.push_back(line);
  }
  return lines;
}

std::string user_and_group() {
  const passwd* pw = getpwuid(getuid());
  const group* gr = getgrgid(getgid());
  return std::string(pw ? pw->pw_name : "root") + ":" + (gr ? gr->gr_name : "root");
}

std::string counter(const std::string& folder) {
  std::string digits;
  for (const char c : testing_support::read_file(folder + "/VUVORO.DAT")) digits += static_cast<char>('0' + c);
  return digits;
}

// Runs each example line of a man page on folders of `root` standing in for
// the board's: a shell command by bash, or a board's door line (it names
// the drop file as %R or %f) as the board runs it, on a pty, Enter typed
// once the prompt shows. How many lines ran.
int run_examples(const char* page, const TempDir& root) {
  for (const char* dir : {"home", "srv", "srv/bbs", "log", "sbbs", "sbbs/xtrn", "sbbs/exec", "bin"}) {
    EXPECT_EQ(mkdir(root.file(dir).c_str(), 0755), 0) << dir;
  }
  // The programs by the names the pages use.
  for (const auto& [name, bin] :
       {std::pair{"pexhost", testing_support::pexhost_bin()}, std::pair{"trovset", testing_support::trovset_bin()}}) {
    EXPECT_EQ(symlink(bin.c_str(), root.file(std::string("bin/") + name).c_str()), 0);
  }
  const std::string self = user_and_group();
  const std::vector<std::pair<std::string, std::string>> fills = {
      {"sudo ", ""},
      {"/usr/share/doc/vuvoro/examples", std::string(SOURCE_DIR) + "/examples"},
      {"/usr/bin/pexhost", testing_support::pexhost_bin()},
      {"/srv/bbs", root.file("srv/bbs")},
      {"/var/log/bbs", root.file("log")},
      {"/sbbs", root.file("sbbs")},
      {"--setup bbs ", "--setup " + self + " "},
      {"--setup sbbs ", "--setup " + self + " "}};
  const std::vector<std::string> env = {"HOME=" + root.file("home"), "PATH=" + root.file("bin") + ":/usr/bin:/bin",
                                        "LANG=C.UTF-8"};
  int ran = 0;
  for (const std::string& written : man_examples(page)) {
    std::string line = replaced(written, fills);
    SCOPED_TRACE(std::string(page) + ": " + written);
    ++ran;
    if (line.find("./jsexec install-xtrn.js ") != std::string::npos) {
      // Synchronet's own installer: the folder it is given is the add-on.
      const std::string folder = line.substr(line.rfind(' ') + 1);
      EXPECT_NE(testing_support::read_file(folder + "/install-xtrn.ini").find("[prog:VUVORO]"), std::string::npos);
      continue;
    }
    if (line.find("%R") != std::string::npos || line.find("%f") != std::string::npos) {
      if (line.rfind("LOGON_CMD = ", 0) == 0) line.erase(0, 12);
      const std::string drop = root.file("DOOR32.SYS");
      testing_support::write_file(drop, testing_support::door32_sys(2, -1, 38400));
      line = replaced(line, {{"%R", drop}, {"%f", drop}});
      ChildProcess p({"/bin/bash", "-c", line}, env, false);
      EXPECT_TRUE(p.read_prompt()) << p.output();
      p.send("\r");
      EXPECT_EQ(p.wait(10000), 0) << p.output();
      continue;
    }
    if (line.find("pexhost ") != std::string::npos) {
      // A local run at this terminal: Enter typed ahead ends it.
      ChildProcess p({"/bin/bash", "-c", line}, env, false, "\r");
      EXPECT_EQ(p.wait(20000), 0) << p.output();
      continue;
    }
    const auto r = testing_support::run_piped({"/bin/bash", "-c", line}, "", env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  return ran;
}

TEST(Docs, TheManPagesExamplesRunAsWritten) {
  {
    TempDir root;
    EXPECT_GE(run_examples("pexhost.1", root), 6);
    // The terminal's run counted a call in its own folder, the WWIV line
    // one in the home it set up; Synchronet's add-on is ready at 0.
    EXPECT_EQ(counter(root.file("home/vuvoro-try")), "0000001");
    EXPECT_EQ(counter(root.file("srv/bbs")), "0000001");
    EXPECT_EQ(counter(root.file("sbbs/xtrn/vuvoro")), "0000000");
    EXPECT_NE(testing_support::read_file(root.file("log/vuvoro.log")).find(" caller count 0000001 end enter"),
              std::string::npos);
  }
  {
    TempDir root;
    EXPECT_GE(run_examples("trovset.1", root), 3);
    EXPECT_EQ(counter(root.file("srv/bbs")), "0012000");
  }
}

// The guide is installed without the source: a path it cites from the
// source tree is said to be the source's, or is one the package installs.
TEST(Docs, TheInstalledGuideCitesWhatThePackageHolds) {
  const std::string readme = source("README.md");
  const std::string body = readme.substr(0, readme.find("\n## For developers"));
  const std::regex source_path(
      "`(\\./(demo|test)\\.sh|(tests|pexhost|host|files|bench|tools|build|trovset|plugins)/|screens/make)[^`]*`");
  int cited = 0;
  std::istringstream paragraphs_in(body);
  std::string paragraph, section;
  auto check = [&]() {
    for (std::sregex_iterator m(paragraph.begin(), paragraph.end(), source_path), end; m != end; ++m) {
      ++cited;
      const bool said = paragraph.find("source tree") != std::string::npos || section == "## Quick start (Debian)";
      EXPECT_TRUE(said) << "in \"" << section << "\": " << m->str() << " is not in the package:\n" << paragraph;
    }
    paragraph.clear();
  };
  for (std::string line; std::getline(paragraphs_in, line);) {
    if (line.rfind("## ", 0) == 0) section = line;
    if (line.empty()) {
      check();
    } else {
      paragraph += line + "\n";
    }
  }
  check();
  EXPECT_GT(cited, 0);
  // And what it cites under examples/ ships there.
  const std::regex example("`examples/([^`]+)`");
  for (std::sregex_iterator m(readme.begin(), readme.end(), example), end; m != end; ++m) {
    EXPECT_EQ(access((std::string(SOURCE_DIR) + "/examples/" + (*m)[1].str()).c_str(), F_OK), 0) << m->str();
  }
}

// The shipped logrotate file, its paths and user made this machine's:
// the log is rotated (the old lines kept in vuvoro.log.1) and the next
// call writes a new one.
TEST(Docs, TheLogrotateFileRotatesTheLogTheNextCallWrites) {
  const char* logrotate = access("/usr/sbin/logrotate", X_OK) == 0 ? "/usr/sbin/logrotate" : nullptr;
  if (!logrotate) GTEST_SKIP() << "logrotate is not installed";
  TempDir root;
  const std::string log = root.file("vuvoro.log");
  testing_support::write_file(log, "2027-01-02 10:00:00 node 1 caller count 0000041 end enter after 5s\n");
  const std::string self = user_and_group();
  const std::string conf = root.file("vuvoro.conf");
  testing_support::write_file(
      conf, replaced(source("examples/logrotate/vuvoro"),
                     {{"/var/log/bbs/vuvoro.log", log},
                      {"su bbs bbs", "su " + self.substr(0, self.find(':')) + " " + self.substr(self.find(':') + 1)}}));
  chmod(conf.c_str(), 0644);
  const auto r = testing_support::run_piped({logrotate, "-f", "-s", root.file("state"), conf}, "");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // logrotate skips a line it does not know with only a word on standard
  // error: every line of the file is one it knows.
  EXPECT_EQ(r.err, "");
  EXPECT_NE(testing_support::read_file(log + ".1").find("count 0000041"), std::string::npos);
  EXPECT_EQ(testing_support::read_file(log), "");
  const auto call = testing_support::run_piped(
      {testing_support::pexhost_bin(), "--home", root.path(), "--pause-unit-ms", "0", "--log", log, "VUVORO"}, "\r");
  EXPECT_EQ(call.status, 0) << call.err;
  EXPECT_NE(testing_support::read_file(log).find(" count 0000001 end "), std::string::npos)
      << testing_support::read_file(log);
}

}  // namespace
