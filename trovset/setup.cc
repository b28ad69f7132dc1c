/*
 * Prepares a home folder, its counter file and an optional log so that several accounts in one
 * group can share them. run_setup parses the owner and checks the request and the files already
 * present, then runs the home, counter and log steps in that order, stopping at the first that
 * fails; steps already done are not undone. Each step works on an open descriptor through fchown
 * and fchmod, so the object opened is the one changed. Parsed ids travel in one Owner, and each
 * step returns a status that run_setup passes on.
 */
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

namespace trovset {

namespace {

// main in trovset.cc uses these as the exit status, so they have to agree with its ExitStatus
// values.
constexpr int kDone = 0;
constexpr int kFileFailed = 2;
constexpr int kBadRequest = 5;
constexpr char kCounterName[] = "VUVORO.DAT";
constexpr mode_t kSharedFolder = 02775;  // group-writable, new files keep the group
constexpr mode_t kSharedFile = 0664;

// Holds usable ids only after parse_owner has returned true; the defaults of 0 would mean root.
struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string text;   // as the sysop wrote it, for what is said
  std::string group;  // the group's part of it, or the user's when none
};

// An empty string is not a number here, so an absent user or count needs its own handling by the
// caller.
bool all_digits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// Fills `owner`, or returns false with the reason in `error`. "1000:50" is accepted without any
// entry for user 1000, while "1000" alone needs one to supply the primary group. "bob:" is treated
// like "bob".
bool parse_owner(const std::string& text, Owner& owner, std::string& error) {
  const size_t colon = text.find(':');
  const std::string user = text.substr(0, colon);
  const std::string group_name = colon == std::string::npos ? "" : text.substr(colon + 1);
  const passwd* pw = nullptr;
  // At most nine digits, so the value is 999999999 or less: stoul cannot throw and the id cannot
  // become the -1 that fchown takes as "leave unchanged". A longer run of digits is looked up as a
  // name instead.
  if (all_digits(user) && user.size() < 10) {
    owner.uid = static_cast<uid_t>(std::stoul(user));
    pw = getpwuid(owner.uid);
  } else if (!user.empty()) {
    pw = getpwnam(user.c_str());
    if (!pw) {
      error = "no user named '" + user + "'";
      return false;
    }
    owner.uid = pw->pw_uid;
  } else {
    error = "--setup wants USER or USER:GROUP";
    return false;
  }
  // Only a numeric user can arrive here with a null `pw`, since an unknown name has already
  // returned.
  if (group_name.empty()) {
    if (!pw) {
      error = "user " + user + " has no entry, so no primary group: give USER:GROUP";
      return false;
    }
    owner.gid = pw->pw_gid;
  } else if (all_digits(group_name) && group_name.size() < 10) {
    owner.gid = static_cast<gid_t>(std::stoul(group_name));
  } else if (const group* gr = getgrnam(group_name.c_str())) {
    owner.gid = gr->gr_gid;
  } else {
    error = "no group named '" + group_name + "'";
    return false;
  }
  owner.text = text;
  owner.group = group_name.empty() ? user : group_name;
  return true;
}

// Takes the error number as an argument because callers close descriptors first, which may change
// errno. Returning the status lets a caller report and leave in one statement.
int failed(const std::string& path, const char* what, int err) {
  std::fprintf(stderr, "trovset: %s: cannot %s: %s\n", files::escape_controls(path).c_str(), what,
               files::file_error_text(err).c_str());
  return kFileFailed;
}

// Gives an open file or folder its owner and adds `bits` to its mode.
bool give(int fd, const Owner& owner, mode_t bits, bool set_exactly, mode_t& mode) {
  // With `set_exactly` the mode becomes `bits`, whatever the umask took away at creation.
  // Otherwise bits are only added: 0644 with 0660 gives 0664. The mode is set after the owner
  // because a change of owner can clear set-id bits. `mode` hands the result back for the caller's
  // message.
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  mode = set_exactly ? bits : (st.st_mode & 07777) | bits;
  return fchown(fd, owner.uid, owner.gid) == 0 && fchmod(fd, mode) == 0;
}

// A folder made here (the last component only), or -1 with errno set.
int make_folder(const std::string& path) {
  // Mode 0700 keeps other accounts out until give() sets the final owner and mode. The caller
  // closes the returned descriptor.
  if (mkdir(path.c_str(), 0700) != 0) return -1;
  // O_NOFOLLOW: what is chowned is the folder just made, not a link put in
  // its place meanwhile.
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// lstat looks at the name itself, so a dangling link counts as existing. A failed lookup for any
// reason counts as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The home: made, or given the group, group write and set-group-id.
int set_up_home(const std::string& home, const Owner& owner) {
  const bool made = !exists(home);
  const int fd = made ? make_folder(home) : open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed(home, made ? "make the folder" : "open the folder", errno);
  struct stat st {};
  mode_t mode = 0;
  bool ok = fstat(fd, &st) == 0;
  if (ok && made) {
    ok = give(fd, owner, kSharedFolder, true, mode);
  } else if (ok) {
    // An existing home keeps its owner; the board's group may write it.
    mode = (st.st_mode & 07777) | 02070;
    // A uid of -1 tells fchown to leave the owner alone. For the mode, 0755 becomes 02775 and 0750
    // becomes 02770.
    ok = fchown(fd, static_cast<uid_t>(-1), owner.gid) == 0 && fchmod(fd, mode) == 0;
  }
  // Saved before close, which may overwrite errno.
  const int err = errno;
  close(fd);
  if (!ok) return failed(home, "give the folder its group", err);
  std::printf("%s: %s, group %s, mode %04o\n", files::escape_controls(home).c_str(), made ? "made" : "kept",
              files::escape_controls(owner.group).c_str(), static_cast<unsigned>(mode));
  return kDone;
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

// A place above 9 prints as its full number, so a damaged record can show more than seven
// characters. The cast keeps bytes over 127 from printing as negative.
std::string shown(const std::string& record) {
  std::string s;
  for (const char c : record) s += std::to_string(static_cast<unsigned char>(c));
  return s;
}

// The counter file in `dir` (ending in '/'): made, or `found` (the one
// there already, "" for none) given its owner.
int set_up_counter(const std::string& dir, std::string found, const std::string& count, const Owner& owner) {
  mode_t mode = 0;
  if (found.empty()) {
    const std::string path = dir + kCounterName;
    // O_EXCL makes creation fail if the name has appeared since run_setup looked, so a count
    // stored meanwhile is not overwritten.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kSharedFile);
    if (fd >= 0) {
      const std::string record = record_of(count);
      // The chain stops at the first failure, so the file gets its shared owner and mode only
      // after the full record is written and synced.
      bool ok = write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size()) && fsync(fd) == 0 &&
                give(fd, owner, kSharedFile, true, mode);
      const int err = errno;
      ok = close(fd) == 0 && ok;
      if (!ok) {
        unlink(path.c_str());  // no half-made count for the first call to trip on
        return failed(path, "make the counter file", err);
      }
      std::printf("%s: made, count %s, owner %s, mode %04o\n", files::escape_controls(path).c_str(),
                  shown(record).c_str(), files::escape_controls(owner.text).c_str(), static_cast<unsigned>(mode));
      return kDone;
    }
    if (errno != EEXIST) return failed(path, "make the counter file", errno);
    // A requested count cannot be honoured once another process has made the file; without one,
    // the new file is treated as found and keeps its count.
    if (!count.empty()) return failed(path, "make the counter file with that count (a call made it first)", EEXIST);
    found = path;  // a node made it meanwhile
  }
  // Read access is enough, since changing owner and mode does not need a writable descriptor.
  const int fd = files::open_one_named_file(found.c_str(), O_RDONLY);
  if (fd < 0) return failed(found, "open the counter file", errno);
  // Zeros stand in for whatever a short file lacks, so the message shows seven places even then.
  // The file's contents are not altered.
  std::string record(7, '\0');
  const ssize_t got = pread(fd, record.data(), record.size(), 0);
  const bool ok = got >= 0 && give(fd, owner, 0660, false, mode);
  const int err = errno;
  close(fd);
  if (!ok) return failed(found, "give the counter file its owner", err);
  std::printf("%s: kept, count %s, owner %s, mode %04o\n", files::escape_controls(found).c_str(), shown(record).c_str(),
              files::escape_controls(owner.text).c_str(), static_cast<unsigned>(mode));
  return kDone;
}

int set_up_log(const std::string& log, const Owner& owner) {
  const size_t slash = log.rfind('/');
  // "logs/a.log" gives "logs", "a.log" gives "." and "/a.log" gives "/"; without the middle case
  // the last would give an empty name.
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : log.substr(0, slash);
  mode_t mode = 0;
  // An existing folder is skipped entirely, keeping its owner and mode.
  if (!exists(dir)) {
    const int fd = make_folder(dir);
    if (fd < 0) return failed(dir, "make the folder", errno);
    const bool ok = give(fd, owner, kSharedFolder, true, mode);
    const int err = errno;
    close(fd);
    if (!ok) return failed(dir, "give the folder its owner", err);
    std::printf("%s: made, owner %s, mode %04o\n", files::escape_controls(dir).c_str(),
                files::escape_controls(owner.text).c_str(), static_cast<unsigned>(mode));
  }
  bool made = true;
  // Trying an exclusive create first tells a new log from an old one, which decides the mode
  // below. An existing log keeps its contents, as nothing truncates it.
  int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kSharedFile);
  if (fd < 0 && errno == EEXIST) {
    made = false;
    fd = files::open_one_named_file(log.c_str(), O_RDONLY);
  }
  if (fd < 0) return failed(log, "open the log", errno);
  // A new log gets exactly 0664; an old one keeps its bits and gains 0660, so 0600 becomes 0660.
  const bool ok = give(fd, owner, made ? kSharedFile : 0660, made, mode);
  const int err = errno;
  close(fd);
  if (!ok) return failed(log, "give the log its owner", err);
  std::printf("%s: %s, owner %s, mode %04o\n", files::escape_controls(log).c_str(), made ? "made" : "kept",
              files::escape_controls(owner.text).c_str(), static_cast<unsigned>(mode));
  return kDone;
}

}  // namespace

int run_setup(const SetupRequest& request) {
  Owner owner;
  std::string error;
  if (!parse_owner(request.owner, owner, error)) {
    std::fprintf(stderr, "trovset: --setup: %s\n", error.c_str());
    return kBadRequest;
  }
  // An empty count passes and later means seven zeros. The limit of seven is what record_of relies
  // on.
  if (!request.count.empty() && (!all_digits(request.count) || request.count.size() > 7)) {
    std::fprintf(stderr, "trovset: --count wants 1 to 7 digits, not '%s'\n", request.count.c_str());
    return kBadRequest;
  }
  if (request.home.empty()) {
    std::fprintf(stderr, "trovset: --setup needs --home DIR (or PROBOARD)\n");
    return kBadRequest;
  }
  // What would be refused is refused before anything changes: a count
  // stored already (never overwritten here), a file that is no plain one.
  const std::string dir = request.home.back() == '/' ? request.home : request.home + '/';
  const std::string found = files::find_file_any_case(dir, kCounterName);
  if (!found.empty() && !request.count.empty()) {
    std::fprintf(stderr,
                 "trovset: %s is there already: --count is refused and nothing was changed (set a count with "
                 "trovset --home %s)\n",
                 files::escape_controls(found).c_str(), files::escape_controls(request.home).c_str());
    return kFileFailed;
  }
  // An empty string means there is no such file yet, so nothing needs checking. The files are
  // opened here only as a test and closed again.
  for (const std::string& path : {found, exists(request.log) ? request.log : std::string()}) {
    if (path.empty()) continue;
    const int fd = files::open_one_named_file(path.c_str(), O_RDONLY);
    if (fd < 0) return failed(path, "use it (nothing was changed)", errno);
    close(fd);
  }
  // The home comes first because the counter file is created inside it.
  int status = set_up_home(request.home, owner);
  if (status == kDone) status = set_up_counter(dir, found, request.count, owner);
  if (status == kDone && !request.log.empty()) status = set_up_log(request.log, owner);
  return status;
}

}  // namespace trovset
