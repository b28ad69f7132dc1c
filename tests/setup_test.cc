// trovset --setup run as root in folders other users own or write, as a
// local user who wants the board user's (or root's) rights would set them
// up: planted links, set-uid files, folders of their own, a swap while it
// runs. As root, with the board's user 4242 and a stranger 4444.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "process.h"

namespace {

using testing_support::TempDir;

constexpr uid_t kBoard = 4242, kStranger = 4444;

bool can_run() { return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0; }

struct Made {
  mode_t mode;
  uid_t uid;
  gid_t gid;
};

Made made(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return {st.st_mode & 07777, st.st_uid, st.st_gid};
}

// A scene under a root folder (root:root 0755): folders and files with an
// owner and a mode, links owned by whom they name.
class Scene {
 public:
  Scene() { chmod(dir_.path().c_str(), 0755); }
  std::string at(const std::string& name) const { return dir_.file(name); }
  void folder(const std::string& name, uid_t uid, mode_t mode) const {
    mkdir(at(name).c_str(), 0700);
    (void)!chown(at(name).c_str(), uid, uid);
    chmod(at(name).c_str(), mode);
  }
  void file(const std::string& name, const std::string& data, uid_t uid, mode_t mode) const {
    testing_support::write_file(at(name), data);
    (void)!chown(at(name).c_str(), uid, uid);
    chmod(at(name).c_str(), mode);
  }
  void link(const std::string& name, const std::string& to, uid_t uid) const {
    (void)!symlink(to.c_str(), at(name).c_str());
    (void)!lchown(at(name).c_str(), uid, uid);
  }
  std::string state() const { return testing_support::tree_state(dir_.path()); }
  testing_support::Result setup(std::vector<std::string> args) const {
    std::vector<std::string> argv{testing_support::trovset_bin(), "--setup", "4242:4242"};
    for (std::string& a : args) argv.push_back(a[0] == '@' ? at(a.substr(1)) : a);
    return testing_support::run_piped(argv, "");
  }

 private:
  TempDir dir_;
};

// What a stranger can plant, refused before anything is changed: the whole
// tree (victim folders included) is as it was.
TEST(SetupAsRoot, RefusesWhatOtherUsersCanSteer) {
  if (!can_run()) GTEST_SKIP() << "needs root and setpriv";
  struct {
    const char* what;
    std::function<void(const Scene&)> plant;
    std::vector<std::string> args;  // after --setup; @NAME is a path in the scene
    const char* words;
  } cases[] = {
      {"the home a stranger's link, in the stranger's folder",
       [](const Scene& s) {
         s.folder("mine", kStranger, 0755);
         s.link("mine/home", s.at("victim"), kStranger);
       },
       {"--home", "@mine/home"},
       "owned by 4444"},
      {"the home a stranger's link, in a shared sticky folder",
       [](const Scene& s) { s.link("shared/home", s.at("victim"), kStranger); },
       {"--home", "@shared/home/"},
       "a symbolic link owned by 4444"},
      {"the home through a stranger's linked folder",
       [](const Scene& s) { s.link("shared/sub", s.at("victimparent"), kStranger); },
       {"--home", "@shared/sub/home"},
       "a symbolic link owned by 4444"},
      {"root's link in a folder the board's group may change",
       [](const Scene& s) {
         s.folder("groupwritable", 0, 0775);
         (void)!chown(s.at("groupwritable").c_str(), 0, kBoard);
         s.link("groupwritable/home", s.at("victim"), 0);
       },
       {"--home", "@groupwritable/home"},
       "which a user other than root can change"},
      {"a folder on the way writable by a stranger's group",
       [](const Scene& s) {
         s.folder("groupwritable", 0, 0775);
         (void)!chown(s.at("groupwritable").c_str(), 0, kStranger);
         s.folder("groupwritable/home", 0, 0755);
       },
       {"--home", "@groupwritable/home"},
       "writable by the group 4444"},
      {"the log's folder a stranger's link",
       [](const Scene& s) {
         s.folder("home", 0, 0755);
         s.link("shared/logs", s.at("victim"), kStranger);
       },
       {"--home", "@home", "--log", "@shared/logs/vuvoro.log"},
       "a symbolic link owned by 4444"},
      {"the log's folder made first by a stranger",
       [](const Scene& s) {
         s.folder("home", 0, 0755);
         s.folder("shared/logs", kStranger, 0755);
       },
       {"--home", "@home", "--log", "@shared/logs/vuvoro.log"},
       "owned by 4444"},
      {"the log in a folder every user may write",
       [](const Scene& s) { s.folder("home", 0, 0755); },
       {"--home", "@home", "--log", "@shared/vuvoro.log"},
       "writable by every user"},
      {"a home every user may write",
       [](const Scene& s) { s.folder("home", 0, 0777); },
       {"--home", "@home"},
       "writable by every user"},
      {"a home a stranger owns",
       [](const Scene& s) { s.folder("shared/home", kStranger, 0755); },
       {"--home", "@shared/home"},
       "owned by 4444"},
      {"a folder on the way every user may write, not sticky",
       [](const Scene& s) {
         s.folder("open", 0, 0777);
         s.folder("open/home", 0, 0755);
       },
       {"--home", "@open/home"},
       "writable by every user"},
  };
  for (const auto& c : cases) {
    Scene s;
    s.folder("shared", 0, 01777);
    s.folder("victim", 0, 0755);
    s.file("victim/VUVORO.DAT", std::string(7, '\1'), 0, 0600);
    s.folder("victimparent", 0, 0755);
    s.folder("victimparent/home", 0, 0700);
    c.plant(s);
    const std::string before = s.state();
    const auto r = s.setup(c.args);
    EXPECT_EQ(r.status, 2) << c.what << ": " << r.out << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(s.state(), before) << c.what << ": something was changed";
  }
}

// The modes set-up leaves, exactly: what the nodes need added, the sysop's
// narrower bits kept, and no set-uid, set-gid, execute or world-write bit
// left on a file a stranger or the board planted; each line says what it
// changed, or "kept" when nothing.
TEST(SetupAsRoot, LeavesExactModesAndSaysWhatChanged) {
  if (!can_run()) GTEST_SKIP() << "needs root and setpriv";
  Scene s;
  s.folder("home", 0, 0750);
  s.file("home/VUVORO.DAT", std::string(7, '\xff'), kBoard, 04440);  // the board's group could plant it
  s.folder("logs", kBoard, 0750);
  s.file("logs/vuvoro.log", "x", kBoard, 06755);  // a copy of a program, say
  const auto r = s.setup({"--home", "@home", "--log", "@logs/vuvoro.log"});
  ASSERT_EQ(r.status, 0) << r.err;
  struct {
    const char* name;
    Made want;
  } after[] = {
      {"home", {02770, 0, kBoard}},
      {"home/VUVORO.DAT", {0660, kBoard, kBoard}},
      {"logs", {0750, kBoard, kBoard}},
      {"logs/vuvoro.log", {0664, kBoard, kBoard}},
  };
  for (const auto& a : after) {
    const Made m = made(s.at(a.name));
    EXPECT_EQ(m.mode, a.want.mode) << a.name << " mode " << std::oct << m.mode;
    EXPECT_EQ(m.uid, a.want.uid) << a.name;
    EXPECT_EQ(m.gid, a.want.gid) << a.name;
  }
  for (const char* said : {"home: group root -> 4242, mode 0750 -> 2770\n",
                           "VUVORO.DAT: count ???????, mode 4440 -> 0660\n", "vuvoro.log: mode 6755 -> 0664\n"}) {
    EXPECT_NE(r.out.find(said), std::string::npos) << said << " in:\n" << r.out;
  }
  EXPECT_NE(r.err.find("not a count of seven digits"), std::string::npos) << r.err;

  // Run again: nothing to change, and each line says so.
  const auto again = s.setup({"--home", "@home", "--log", "@logs/vuvoro.log"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("home: kept, owner root, group 4242, mode 2770\n"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("VUVORO.DAT: count ???????, kept, owner 4242, group 4242, mode 0660\n"), std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find("vuvoro.log: kept, owner 4242"), std::string::npos) << again.out;
}

// Each existing name's mode as set-up leaves it, exactly (the octal value,
// set-group-id included), from the bits it had: what the nodes need added,
// nothing more; and a fresh home's, said as made.
TEST(SetupAsRoot, EachModeFromWhatWasThere) {
  if (!can_run()) GTEST_SKIP() << "needs root and setpriv";
  struct {
    const char* what;
    mode_t home, counter, log;  // 0: not there
    mode_t want_home, want_counter, want_log;
    const char* said;
  } cases[] = {
      {"a home the group writes already, no set-group-id", 0770, 0660, 0660, 02770, 0660, 0660,
       "home: mode 0770 -> 2770\n"},
      {"a counter and a log the group only reads", 02770, 0640, 0640, 02770, 0660, 0660,
       "VUVORO.DAT: count 0000000, mode 0640 -> 0660\n"},
      {"a private log stays unread by others", 02770, 0660, 0600, 02770, 0660, 0660, "vuvoro.log: mode 0600 -> 0660\n"},
      {"nothing there", 0, 0, 0, 02775, 0664, 0664, "home: made, owner 4242, group 4242, mode 2775\n"},
  };
  for (const auto& c : cases) {
    Scene s;
    s.folder("logs", kBoard, 02770);
    (void)!chown(s.at("logs").c_str(), 0, kBoard);
    if (c.home) s.folder("home", 0, c.home);
    if (c.home) (void)!chown(s.at("home").c_str(), 0, kBoard);
    if (c.counter) s.file("home/VUVORO.DAT", std::string(7, '\0'), kBoard, c.counter);
    if (c.log) s.file("logs/vuvoro.log", "", kBoard, c.log);
    const auto r = s.setup({"--home", "@home", "--log", "@logs/vuvoro.log"});
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(made(s.at("home")).mode, c.want_home) << c.what << ": home " << std::oct << made(s.at("home")).mode;
    EXPECT_EQ(made(s.at("home/VUVORO.DAT")).mode, c.want_counter)
        << c.what << ": counter " << std::oct << made(s.at("home/VUVORO.DAT")).mode;
    EXPECT_EQ(made(s.at("logs/vuvoro.log")).mode, c.want_log)
        << c.what << ": log " << std::oct << made(s.at("logs/vuvoro.log")).mode;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << c.what << ": " << r.out;
    // Every name and group said, never an empty one.
    EXPECT_EQ(r.out.find("group ,"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("group  "), std::string::npos) << r.out;
  }
}

// A sysop's own link, root's in a folder only root may change, is followed;
// the home and the log made through it are the board's.
TEST(SetupAsRoot, FollowsRootsOwnLinks) {
  if (!can_run()) GTEST_SKIP() << "needs root and setpriv";
  Scene s;
  s.folder("data", 0, 0755);
  s.folder("srv", 0, 0755);
  s.link("srv/bbs", "../data/bbs", 0);
  s.link("srv/logs", s.at("data"), 0);
  const auto r = s.setup({"--home", "@srv/bbs", "--count", "42", "--log", "@srv/logs/bbslog/vuvoro.log"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(made(s.at("data/bbs")).mode, 02775u);
  EXPECT_EQ(testing_support::read_file(s.at("data/bbs/VUVORO.DAT")), std::string("\0\0\0\0\0\4\2", 7));
  EXPECT_EQ(made(s.at("data/bbs/VUVORO.DAT")).uid, kBoard);
  EXPECT_EQ(made(s.at("data/bbslog/vuvoro.log")).mode, 0664u);
  EXPECT_EQ(made(s.at("data/bbslog")).mode, 02775u);
  EXPECT_NE(r.out.find("VUVORO.DAT: made, count 0000042, owner 4242, group 4242, mode 0664"), std::string::npos)
      << r.out;
}

// A user swaps the fresh home for a link to a victim folder while set-up
// runs, over and over: root never makes or changes anything there. Where
// a stranger owns the folder holding the home, where the board's user
// does (trusted to hold it, not to steer root), and in a shared sticky
// folder.
TEST(SetupAsRoot, ASwapWhileItRunsNeverReachesAnotherFolder) {
  if (!can_run()) GTEST_SKIP() << "needs root and setpriv";
  struct {
    const char* holder;
    uid_t swapper;
  } cases[] = {{"strangers", kStranger}, {"boards", kBoard}, {"shared", kStranger}};
  for (const auto& c : cases) {
    Scene s;
    s.folder("strangers", kStranger, 0755);
    s.folder("boards", kBoard, 0755);
    s.folder("shared", 0, 01777);
    s.folder("victim", 0, 0755);
    s.file("victim/keep", "keep", 0, 0600);
    const std::string victim_before = testing_support::tree_state(s.at("victim"));
    const std::string folder = s.at(c.holder);
    // The fresh home moved away and a link put in its place; a link
    // planted whenever the name is free.
    const std::string swap = "cd '" + folder + "' && while [ ! -e '" + s.at("stop") +
                             "' ]; do mv -T home gone 2>/dev/null; ln -s ../victim home 2>/dev/null; done";
    const std::string as = std::to_string(c.swapper);
    const pid_t swapper = fork();
    if (swapper == 0) {
      execl("/usr/bin/setpriv", "setpriv", ("--reuid=" + as).c_str(), ("--regid=" + as).c_str(), "--clear-groups",
            "/bin/sh", "-c", swap.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int succeeded = 0;
    const std::string home = "@" + std::string(c.holder) + "/home";
    for (int i = 0; i < 100; ++i) {
      const auto r = s.setup({"--home", home, "--log", home + "/vuvoro.log"});
      if (r.status == 0) ++succeeded;
      (void)!system(("rm -rf '" + folder + "/home' '" + folder + "/gone' 2>/dev/null").c_str());
    }
    testing_support::write_file(s.at("stop"), "");
    int status = 0;
    waitpid(swapper, &status, 0);
    EXPECT_EQ(testing_support::tree_state(s.at("victim")), victim_before) << c.holder;
    if (c.swapper == kStranger && std::string(c.holder) == "strangers") {
      EXPECT_EQ(succeeded, 0) << "a home in a stranger's folder is refused";
    }
  }
}

// Names from the command line are shown escaped, never raw to the terminal.
TEST(SetupAsRoot, EchoedNamesAreEscaped) {
  Scene s;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--setup", "a\x1b[2Jb"}, {"--setup", "0:no\x1bgroup"}, {"--setup", "0:0", "--count", "1\x1b"}}) {
    std::vector<std::string> argv{testing_support::trovset_bin(), "--home", s.at("home")};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = testing_support::run_piped(argv, "");
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\\x1B"), std::string::npos) << r.err;
  }
}

}  // namespace

namespace {

// Set-up run by a sysop as themselves fails where it must give files to
// the board's user, and says to run it as root.
TEST(SetupAsRoot, RunAsAnotherUserItSaysToRunAsRoot) {
  if (!can_run()) GTEST_SKIP() << "needs root and setpriv";
  testing_support::TempDir dir;
  chmod(dir.path().c_str(), 0755);
  const auto r =
      testing_support::run_piped({"/usr/bin/setpriv", "--reuid=4242", "--regid=4242", "--clear-groups",
                                  testing_support::trovset_bin(), "--setup", "4444:4444", "--home", dir.file("home")},
                                 "");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("run it as root (sudo trovset --setup ...)"), std::string::npos) << r.err;
  EXPECT_FALSE(testing_support::file_exists(dir.file("home")));
}

}  // namespace
