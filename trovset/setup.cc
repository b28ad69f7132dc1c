#include "setup.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/find_file.h"
#include "files/regular_file.h"
#include "files/text_escape.h"
#include "safe_path.h"

namespace trovset {

namespace {

constexpr int kDone = 0;
constexpr int kFileFailed = 2;
constexpr int kBadRequest = 5;
constexpr char kCounterName[] = "VUVORO.DAT";
constexpr mode_t kSharedFolder = 02775;  // group-writable, new files keep the group
constexpr mode_t kSharedFile = 0664;
// An existing file keeps the sysop's narrower bits, but the group must read
// and write it, and nothing runs it or lets every user write it.
constexpr mode_t kFileBitsKept = 0664;
constexpr mode_t kFileBitsNeeded = 0660;
// An existing home: the same for a folder; the group's bits and
// set-group-id are what the nodes need.
constexpr mode_t kFolderBitsKept = 0775;
constexpr mode_t kFolderBitsNeeded = 02070;

struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
};

// An empty string is not a number here, so an absent user or count needs its own handling by the
// caller.
bool all_digits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

bool parse_owner(const std::string& text, Owner& owner, std::string& error) {
  const size_t colon = text.find(':');
  const std::string user = text.substr(0, colon);
  const std::string group_text = colon == std::string::npos ? "" : text.substr(colon + 1);
  const passwd* pw = nullptr;
  if (all_digits(user) && user.size() < 10) {
    owner.uid = static_cast<uid_t>(std::stoul(user));
    pw = getpwuid(owner.uid);
  } else if (!user.empty()) {
    pw = getpwnam(user.c_str());
    if (!pw) {
      error = "no user named '" + files::escape_controls(user) + "'";
      return false;
    }
    owner.uid = pw->pw_uid;
  } else {
    error = "--setup wants USER or USER:GROUP";
    return false;
  }
  if (group_text.empty()) {
    if (!pw) {
      error = "user " + user + " has no entry, so no primary group: give USER:GROUP";
      return false;
    }
    owner.gid = pw->pw_gid;
  } else if (all_digits(group_text) && group_text.size() < 10) {
    owner.gid = static_cast<gid_t>(std::stoul(group_text));
  } else if (const group* gr = getgrnam(group_text.c_str())) {
    owner.gid = gr->gr_gid;
  } else {
    error = "no group named '" + files::escape_controls(group_text) + "'";
    return false;
  }
  return true;
}

int failed(const std::string& shown, const std::string& what) {
  std::fprintf(stderr, "trovset: %s: %s\n", files::escape_controls(shown).c_str(), what.c_str());
  return kFileFailed;
}

int failed(const std::string& shown, const char* what, int err) {
  return failed(shown, std::string("cannot ") + what + ": " + files::file_error_text(err));
}

// `error` names what failed already.
int failed_with(const std::string& error) {
  std::fprintf(stderr, "trovset: %s\n", error.c_str());
  return kFileFailed;
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Gives an open file or folder `uid` (or keeps its owner: -1), `gid` and
// `mode`, and says what changed: "group root -> bbs, mode 0750 -> 2775",
// or "kept, owner bbs, group bbs, mode 2775".
bool give(int fd, uid_t uid, gid_t gid, mode_t mode, std::string& said) {
  struct stat before {};
  if (fstat(fd, &before) != 0) return false;
  if (uid == static_cast<uid_t>(-1)) uid = before.st_uid;
  // The mode after the owner, since a change of owner clears set-user-id
  // and set-group-id.
  if ((uid != before.st_uid || gid != before.st_gid) && fchown(fd, uid, gid) != 0) return false;
  if (fchmod(fd, mode) != 0) return false;
  std::string changes;
  auto change = [&changes](const std::string& what, const std::string& from, const std::string& to) {
    if (from != to) changes += (changes.empty() ? "" : ", ") + what + " " + from + " -> " + to;
  };
  change("owner", user_name(before.st_uid), user_name(uid));
  change("group", group_name(before.st_gid), group_name(gid));
  change("mode", octal(before.st_mode), octal(mode));
  said = changes.empty() ? "kept, owner " + user_name(uid) + ", group " + group_name(gid) + ", mode " + octal(mode)
                         : changes;
  return true;
}

void say_made(const std::string& shown, const Owner& owner, mode_t mode) {
  std::printf("%s: made, owner %s, group %s, mode %s\n", files::escape_controls(shown).c_str(),
              user_name(owner.uid).c_str(), group_name(owner.gid).c_str(), octal(mode).c_str());
}

// A folder made in `parent` as `name`: open, and proved to be the empty
// folder this process just made (no other one put in its place), or -1.
int make_folder(int parent, const std::string& name, const std::string& shown) {
  if (mkdirat(parent, name.c_str(), 0700) != 0) {
    failed(shown, "make the folder", errno);
    return -1;
  }
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid() || st.st_nlink != 2 || (st.st_mode & 07777) != 0700) {
    const int err = fd < 0 ? errno : 0;
    if (fd >= 0) close(fd);
    failed(shown, err ? "open the folder just made: " + files::file_error_text(err)
                      : std::string("refused: another folder took the place of the one just made (it stays, empty)"));
    return -1;
  }
  return fd;
}

// Seven digits from 1 to 7 typed ones, zeros in front.
std::string record_of(const std::string& count) {
  // Places hold the values 0 to 9, not characters. "42" has size 2, so its digits land at indexes
  // 5 and 6, giving 0 0 0 0 0 4 2; an empty count leaves seven zeros. More than seven digits would
  // index outside the record, which run_setup rules out beforehand.
  std::string record(7, '\0');
  for (size_t i = 0; i < count.size(); ++i) record[7 - count.size() + i] = static_cast<char>(count[i] - '0');
  return record;
}

// A file in the open folder `dir` that must be the door's own: a regular
// file with one name, open for reading; -1 when there is none, and with
// `error` too when there is one that is not.
int open_own_file(int dir, const std::string& name, const std::string& shown, std::string& error) {
  const int fd = files::open_one_named_file_at(dir, name.c_str(), O_RDONLY);
  if (fd < 0 && errno != ENOENT) error = files::escape_controls(shown) + ": refused: " + files::file_error_text(errno);
  return fd;
}

// Everything set-up will touch, opened and checked before anything changes.
struct Plan {
  WalkedFolder home;
  std::string counter_name;  // the one there, in any case; "" for none
  int counter = -1;
  std::string record;  // what it holds
  std::string log_name;
  std::string log_folder_name;  // the last name of the log's folder
  WalkedFolder log_folder;
  bool log_folder_in_new_home = false;  // the log's folder is the home made now
  bool make_log_folder = false;         // inside the home made now, or in log_folder
  std::string log_folder_shown;
  int log = -1;
  ~Plan() {
    if (counter >= 0) close(counter);
    if (log >= 0) close(log);
  }
};

// What a home or log folder itself must not be, beyond what the walk
// refused on the way (another owner): writable by every user, even sticky.
std::string own_folder_fault(const struct stat& st) { return st.st_mode & S_IWOTH ? "writable by every user" : ""; }

std::string parent_of(const std::string& abs) {
  const size_t slash = abs.rfind('/');
  return slash == 0 ? "/" : abs.substr(0, slash);
}

bool plan_home(const SetupRequest& request, const Owner& owner, Plan& plan, std::string& error) {
  const Trusted trusted{owner.uid, owner.gid};
  if (!walk_to_folder(request.home, trusted, plan.home, error)) return false;
  if (plan.home.fd < 0) return true;
  if (const std::string fault = own_folder_fault(plan.home.st); !fault.empty()) {
    error = files::escape_controls(plan.home.shown) + ": refused: " + fault;
    return false;
  }
  plan.counter_name = files::find_name_any_case_at(plan.home.fd, kCounterName);
  if (plan.counter_name.empty()) return true;
  const std::string shown = plan.home.shown + "/" + plan.counter_name;
  plan.counter = open_own_file(plan.home.fd, plan.counter_name, shown, error);
  if (plan.counter < 0) {
    if (error.empty()) plan.counter_name.clear();  // gone meanwhile
    return error.empty();
  }
  if (!request.count.empty()) {
    error = files::escape_controls(shown) + " is there already: --count is refused (set a count with trovset --home " +
            files::escape_controls(request.home) + ")";
    return false;
  }
  plan.record.assign(7, '\0');
  const ssize_t got = pread(plan.counter, plan.record.data(), plan.record.size(), 0);
  if (got < 0) {
    error = files::escape_controls(shown) + ": cannot read it: " + files::file_error_text(errno);
    return false;
  }
  return true;
}

bool plan_log(const SetupRequest& request, const Owner& owner, Plan& plan, std::string& error) {
  if (request.log.empty()) return true;
  const std::string abs = absolute_path(request.log);
  plan.log_name = abs.substr(abs.rfind('/') + 1);
  if (abs.empty() || plan.log_name.empty() || plan.log_name == ".." || request.log.back() == '/') {
    error = files::escape_controls(request.log) + ": --log wants a file's path";
    return false;
  }
  const std::string folder = parent_of(abs);
  plan.log_folder_shown = folder;
  plan.log_folder_name = folder.substr(folder.rfind('/') + 1);
  // A log in the home made now, or in a folder of its own there.
  if (plan.home.fd < 0) {
    const std::string home = absolute_path(request.home);
    plan.log_folder_in_new_home = folder == home || parent_of(folder) == home;
    if (plan.log_folder_in_new_home) {
      plan.make_log_folder = folder != home;
      return true;
    }
  }
  if (!walk_to_folder(folder, Trusted{owner.uid, owner.gid}, plan.log_folder, error)) return false;
  plan.log_folder_shown = plan.log_folder.shown;
  if (plan.log_folder.fd < 0) {
    plan.make_log_folder = true;
    return true;
  }
  if (const std::string fault = own_folder_fault(plan.log_folder.st); !fault.empty()) {
    error = files::escape_controls(plan.log_folder_shown) + ": refused: " + fault;
    return false;
  }
  plan.log = open_own_file(plan.log_folder.fd, plan.log_name, plan.log_folder_shown + "/" + plan.log_name, error);
  return error.empty();
}

int set_up_home(Plan& plan, const Owner& owner) {
  std::string said;
  if (plan.home.fd < 0) {
    plan.home.fd = make_folder(plan.home.parent, plan.home.name, plan.home.shown);
    if (plan.home.fd < 0) return kFileFailed;
    if (!give(plan.home.fd, owner.uid, owner.gid, kSharedFolder, said)) {
      return failed(plan.home.shown, "give the folder its owner", errno);
    }
    say_made(plan.home.shown, owner, kSharedFolder);
    return kDone;
  }
  // An existing home keeps its owner; the board's group may write it.
  const mode_t mode = (plan.home.st.st_mode & kFolderBitsKept) | kFolderBitsNeeded;
  if (!give(plan.home.fd, static_cast<uid_t>(-1), owner.gid, mode, said)) {
    return failed(plan.home.shown, "give the folder its group", errno);
  }
  std::printf("%s: %s\n", files::escape_controls(plan.home.shown).c_str(), said.c_str());
  return kDone;
}

// An existing file: the board's user and group, and the mode it keeps.
bool give_file(int fd, const Owner& owner, std::string& said) {
  struct stat st {};
  return fstat(fd, &st) == 0 && give(fd, owner.uid, owner.gid, (st.st_mode & kFileBitsKept) | kFileBitsNeeded, said);
}

int set_up_counter(Plan& plan, const std::string& count, const Owner& owner) {
  std::string said;
  if (plan.counter < 0) {
    const std::string shown = plan.home.shown + "/" + kCounterName;
    const int fd = openat(plan.home.fd, kCounterName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const std::string record = record_of(count);
      bool ok = write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size()) && fsync(fd) == 0 &&
                give(fd, owner.uid, owner.gid, kSharedFile, said);
      const int err = errno;
      ok = close(fd) == 0 && ok;
      if (!ok) {
        unlinkat(plan.home.fd, kCounterName, 0);  // no half-made count for the first call to trip on
        return failed(shown, "make the counter file", err);
      }
      std::printf("%s: made, count %s, owner %s, group %s, mode %s\n", files::escape_controls(shown).c_str(),
                  count_as_shown(record).c_str(), user_name(owner.uid).c_str(), group_name(owner.gid).c_str(),
                  octal(kSharedFile).c_str());
      return kDone;
    }
    if (errno != EEXIST) return failed(shown, "make the counter file", errno);
    if (!count.empty()) return failed(shown, "make the counter file with that count (a call made it first)", EEXIST);
    // A node made it meanwhile.
    std::string error;
    plan.counter_name = kCounterName;
    plan.counter = open_own_file(plan.home.fd, kCounterName, shown, error);
    plan.record.assign(7, '\0');
    if (plan.counter < 0 || pread(plan.counter, plan.record.data(), plan.record.size(), 0) < 0) {
      return error.empty() ? failed(shown, "read it", errno) : failed_with(error);
    }
  }
  const std::string shown = plan.home.shown + "/" + plan.counter_name;
  if (!give_file(plan.counter, owner, said)) return failed(shown, "give the counter file its owner", errno);
  std::printf("%s: count %s, %s\n", files::escape_controls(shown).c_str(), count_as_shown(plan.record).c_str(),
              said.c_str());
  if (count_as_shown(plan.record).find('?') != std::string::npos) {
    std::fprintf(stderr, "trovset: %s holds a place above 9 (shown as ?): not a count of seven digits\n",
                 files::escape_controls(shown).c_str());
  }
  return kDone;
}

int set_up_log(Plan& plan, const Owner& owner) {
  if (plan.log_name.empty()) return kDone;
  std::string said;
  int folder = plan.log_folder_in_new_home ? plan.home.fd : plan.log_folder.fd;
  int made_folder = -1;
  if (plan.make_log_folder) {
    const int parent = plan.log_folder_in_new_home ? plan.home.fd : plan.log_folder.parent;
    made_folder = folder = make_folder(parent, plan.log_folder_name, plan.log_folder_shown);
    if (folder < 0) return kFileFailed;
    const bool ok = give(folder, owner.uid, owner.gid, kSharedFolder, said);
    if (!ok) {
      const int err = errno;
      close(made_folder);
      return failed(plan.log_folder_shown, "give the folder its owner", err);
    }
    say_made(plan.log_folder_shown, owner, kSharedFolder);
  }
  const std::string shown = plan.log_folder_shown + "/" + plan.log_name;
  int status = kDone;
  bool made = false;
  if (plan.log < 0) {
    plan.log =
        openat(folder, plan.log_name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    made = plan.log >= 0;
    if (!made && errno == EEXIST) {  // a node made it meanwhile
      std::string error;
      plan.log = open_own_file(folder, plan.log_name, shown, error);
      if (plan.log < 0) status = error.empty() ? failed(shown, "open the log", errno) : failed_with(error);
    } else if (!made) {
      status = failed(shown, "make the log", errno);
    }
  }
  if (status == kDone) {
    const bool ok = made ? give(plan.log, owner.uid, owner.gid, kSharedFile, said) : give_file(plan.log, owner, said);
    if (!ok) {
      status = failed(shown, "give the log its owner", errno);
    } else if (made) {
      say_made(shown, owner, kSharedFile);
    } else {
      std::printf("%s: %s\n", files::escape_controls(shown).c_str(), said.c_str());
    }
  }
  if (made_folder >= 0) close(made_folder);
  return status;
}

}  // namespace

std::string count_as_shown(const std::string& record) {
  std::string shown(7, '0');
  for (size_t i = 0; i < shown.size() && i < record.size(); ++i) {
    const auto place = static_cast<unsigned char>(record[i]);
    shown[i] = place <= 9 ? static_cast<char>('0' + place) : '?';
  }
  return shown;
}

int run_setup(const SetupRequest& request) {
  Owner owner;
  std::string error;
  if (!parse_owner(request.owner, owner, error)) {
    std::fprintf(stderr, "trovset: --setup: %s\n", error.c_str());
    return kBadRequest;
  }
  if (!request.count.empty() && (!all_digits(request.count) || request.count.size() > 7)) {
    std::fprintf(stderr, "trovset: --count wants 1 to 7 digits, not '%s'\n",
                 files::escape_controls(request.count).c_str());
    return kBadRequest;
  }
  if (request.home.empty()) {
    std::fprintf(stderr, "trovset: --setup needs --home DIR (or PROBOARD)\n");
    return kBadRequest;
  }
  // Whatever would be refused is refused before anything changes, and
  // every later step works on what was opened and checked here.
  Plan plan;
  int status = kDone;
  if (!plan_home(request, owner, plan, error) || !plan_log(request, owner, plan, error)) {
    std::fprintf(stderr, "trovset: %s; nothing was changed\n", error.c_str());
    status = kFileFailed;
  }
  if (status == kDone) status = set_up_home(plan, owner);
  if (status == kDone) status = set_up_counter(plan, request.count, owner);
  if (status == kDone) status = set_up_log(plan, owner);
  // Giving files to the board's user takes root: a sysop who ran it as
  // themselves is told so, whatever the step that failed.
  if (status != kDone && geteuid() != 0) {
    std::fprintf(stderr,
                 "trovset: set-up gives the files to the board's user: run it as root (sudo trovset --setup ...)\n");
  }
  return status;
}

}  // namespace trovset
