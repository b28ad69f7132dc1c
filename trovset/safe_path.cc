/*
 * Turns a path into open folder descriptors by taking one name at a time from a queue. Each name
 * is looked up relative to the folder already open, checked against the owner and mode rules, then
 * opened to become the next starting point. A symbolic link puts its target's names at the front
 * of the queue, so they meet the same checks. Only a successful walk fills the caller's
 * WalkedFolder, which then owns the descriptors; a failed one closes what it opened and leaves a
 * message.
 */
#include "safe_path.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>

#include "files/regular_file.h"
#include "files/text_escape.h"

namespace trovset {

namespace {

// As many as the kernel's own walk allows.
constexpr int kMaxLinks = 40;

// Drops empty names and ".", so "/srv//bbs/." gives "srv", "bbs". ".." stays, because after a link
// the folder above is known only to the file system, not to the text.
std::deque<std::string> names_of(const std::string& path) {
  std::deque<std::string> names;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    const std::string name = path.substr(at, slash - at);
    if (!name.empty() && name != ".") names.push_back(name);
    at = slash + 1;
  }
  return names;
}

// What makes a folder on the way one that another user could steer, or "".
std::string folder_fault(const struct stat& st, const Trusted& trusted) {
  // Ownership comes first since an owner can change the mode at will, whatever the bits say now.
  if (st.st_uid != 0 && st.st_uid != trusted.uid) {
    return "owned by " + user_name(st.st_uid) + ", not by root or the board's user " + user_name(trusted.uid);
  }
  if (st.st_mode & S_ISVTX) return "";  // a shared folder such as /tmp: only an entry's owner may replace it
  if (st.st_mode & S_IWOTH) return "writable by every user";
  // With mode 0775 and group 50, the folder passes only if trusted.gid is 50; group 0 passes for
  // any `trusted`.
  if ((st.st_mode & S_IWGRP) && st.st_gid != 0 && st.st_gid != trusted.gid) {
    return "writable by the group " + group_name(st.st_gid);
  }
  return "";
}

std::string shown_join(const std::string& folder, const std::string& name) {
  return (folder == "/" ? "" : folder) + "/" + name;
}

std::string parent_shown(const std::string& shown) {
  const size_t slash = shown.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : shown.substr(0, slash);
}

}  // namespace

WalkedFolder::~WalkedFolder() {
  if (fd >= 0) close(fd);
  if (parent >= 0) close(parent);
}

std::string user_name(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  return pw ? files::escape_controls(pw->pw_name) : std::to_string(uid);
}

std::string group_name(gid_t gid) {
  const group* gr = getgrgid(gid);
  return gr ? files::escape_controls(gr->gr_name) : std::to_string(gid);
}

// An empty path gives the current folder itself. ".." is kept in the result, so two spellings of
// one folder may still differ.
std::string absolute_path(const std::string& path) {
  std::string whole = path;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd) || cwd[0] != '/') return "";
    whole = std::string(cwd) + "/" + path;
  }
  std::string out;
  for (const std::string& name : names_of(whole)) out += "/" + name;
  return out.empty() ? "/" : out;
}

// `out` should be a fresh object: its descriptors are overwritten here without closing earlier
// ones.
bool walk_to_folder(const std::string& path, const Trusted& trusted, WalkedFolder& out, std::string& error) {
  const std::string whole = absolute_path(path);
  if (whole.empty()) {
    error = files::escape_controls(path) + ": cannot tell where the current folder is";
    return false;
  }
  std::deque<std::string> todo = names_of(whole);
  int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  int parent = -1;
  std::string shown = "/", name;
  // Resetting both to -1 lets the walk start again from "/" without a second close of the same
  // number.
  auto close_all = [&] {
    if (fd >= 0) close(fd);
    if (parent >= 0) close(parent);
    fd = parent = -1;
  };
  // Gives up the walk: what is open is closed, and `error` says why.
  auto fail = [&](const std::string& where, const std::string& what) {
    close_all();
    error = files::escape_controls(where) + ": " + what;
    return false;
  };
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return fail("/", files::file_error_text(errno));
  if (const std::string fault = folder_fault(st, trusted); !fault.empty()) {
    return fail("/", "refused: " + fault);
  }
  int links = 0;
  while (!todo.empty()) {
    const std::string next_name = todo.front();
    todo.pop_front();
    const std::string next_shown = next_name == ".." ? parent_shown(shown) : shown_join(shown, next_name);
    struct stat lst {};
    if (fstatat(fd, next_name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      // Only the last name may be missing. The folder reached so far becomes `parent`, so the
      // caller can create the name there; a link whose target's last name is missing ends here
      // too.
      if (err == ENOENT && todo.empty()) {
        if (parent >= 0) close(parent);
        out.parent = fd;
        out.fd = -1;
        out.name = next_name;
        out.shown = next_shown;
        return true;
      }
      return fail(next_shown, err == ENOENT ? "does not exist" : files::file_error_text(err));
    }
    if (S_ISLNK(lst.st_mode)) {
      struct stat holder {};
      if (fstat(fd, &holder) != 0) {
        return fail(shown, files::file_error_text(errno));
      }
      // Stricter than folder_fault: a holder owned by trusted.uid, or writable by any group
      // without the sticky bit, rules the link out.
      const bool others_can_change =
          holder.st_uid != 0 || ((holder.st_mode & (S_IWGRP | S_IWOTH)) && !(holder.st_mode & S_ISVTX));
      std::string fault;
      if (lst.st_uid != 0) {
        fault = "a symbolic link owned by " + user_name(lst.st_uid) + " (only root's links are followed)";
      } else if (others_can_change) {
        fault = "a symbolic link in " + files::escape_controls(shown) + ", which a user other than root can change";
      } else if (++links > kMaxLinks) {
        fault = files::file_error_text(ELOOP);
      }
      char target[PATH_MAX];
      const ssize_t got = fault.empty() ? readlinkat(fd, next_name.c_str(), target, sizeof target - 1) : 0;
      if (fault.empty() && got <= 0)
        fault = "cannot read the link: " + files::file_error_text(got < 0 ? errno : ENOENT);
      if (!fault.empty()) {
        return fail(next_shown, "refused: " + fault);
      }
      const std::string to(target, static_cast<size_t>(got));
      std::deque<std::string> names = names_of(to);
      // With "door" still to do, a link to /data/bbs leaves data, bbs, door. A relative target
      // goes on from `fd`, the folder holding the link.
      todo.insert(todo.begin(), names.begin(), names.end());
      if (to[0] == '/') {
        close_all();
        fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        shown = "/";
        if (fd < 0) return fail("/", files::file_error_text(errno));
      }
      continue;
    }
    if (!S_ISDIR(lst.st_mode)) {
      return fail(next_shown, "not a folder");
    }
    // If the name was swapped for a link since the lookup, O_NOFOLLOW with O_DIRECTORY makes this
    // fail. The fstat reads the opened folder, so the rules judge what the walk really stands in.
    const int next = openat(fd, next_name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 || fstat(next, &st) != 0) {
      // Saved before close, which may overwrite errno.
      const int err = errno;
      if (next >= 0) close(next);
      return fail(next_shown, files::file_error_text(err));
    }
    // Two descriptors are kept at most: the current folder and the one it was opened from, which
    // the final reopening needs.
    if (parent >= 0) close(parent);
    parent = fd;
    fd = next;
    name = next_name;
    shown = next_shown;
    if (const std::string fault = folder_fault(st, trusted); !fault.empty()) {
      return fail(shown, "refused: " + fault);
    }
  }
  // The folder itself is opened for reading and changing, and must be the
  // one just checked.
  const int readable = parent >= 0 ? openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                   : open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat again {};
  // An O_PATH descriptor cannot list or change a folder, hence the second open by name. Equal
  // device and inode numbers prove that it reached the folder whose owner and mode were checked.
  if (readable < 0 || fstat(readable, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
    const int err = readable < 0 ? errno : 0;
    if (readable >= 0) close(readable);
    return fail(shown, err ? files::file_error_text(err) : "refused: it changed while it was checked");
  }
  // The O_PATH descriptor has served its purpose; `readable` and `parent` now pass to `out`, whose
  // destructor closes them.
  close(fd);
  out.fd = readable;
  out.parent = parent;
  out.name = name;
  out.shown = shown;
  out.st = again;
  return true;
}

}  // namespace trovset
