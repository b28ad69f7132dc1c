// Walking a path as a program root runs must, where other users may own or
// write folders on the way: every name is opened from the folder before it
// (never through the path string again), and nothing on the way may be
// steered by anyone but root and the board's own user.
//
// - Each folder reached, the first ("/") included, is owned by root or the
//   board's user, and not writable by every user unless sticky, nor by a
//   group other than root's or the board's.
// - A symbolic link is followed only where root owns it and the folder that
//   holds it, and nobody else can write that folder (a sysop's own
//   /srv/bbs -> /data/bbs); any other link is refused.
// - A relative path starts from the current folder's real path, so the
//   folders above it are checked too.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace trovset {

// Who besides root may own or write the folders on the way.
struct Trusted {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Where a walk ended: the last folder open, or the folder that would hold
// it when only the last name is missing.
class WalkedFolder {
 public:
  WalkedFolder() = default;
  ~WalkedFolder();
  WalkedFolder(const WalkedFolder&) = delete;
  WalkedFolder& operator=(const WalkedFolder&) = delete;

  int fd = -1;        // the folder (O_RDONLY), -1 when it is missing
  int parent = -1;    // the folder holding it (O_PATH); -1 for "/"
  std::string name;   // its name in `parent` (after links)
  std::string shown;  // the path as walked, for messages
  struct stat st {};  // the folder's, when it exists
};

// Walks `path` to a folder by the rules above. False with `error` (naming
// the folder or link and what is wrong) when a rule refuses a name, a name
// on the way is missing or no folder, or the system fails.
bool walk_to_folder(const std::string& path, const Trusted& trusted, WalkedFolder& out, std::string& error);

// "/a/b" for any spelling of it ("a//b/./", relative to the current
// folder); "" when the current folder cannot be known.
std::string absolute_path(const std::string& path);

// A uid or gid as its name, else its number.
std::string user_name(uid_t uid);
std::string group_name(gid_t gid);

}  // namespace trovset
