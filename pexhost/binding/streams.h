// The file streams the host lends its plug-ins: the platform's own, made
// safe for several nodes on a shared machine.
//
// - A name is found as DOS would find it: the exact name first, else one
//   that differs only in letter case (the last component); a file created
//   gets the name as given.
// - Only regular files are opened, never through a link in the file's own
//   name, and an open never blocks (see regular_file.h).
// - A stream opened for update or writing ("r+", "w", "w+", "a", "a+")
//   holds an exclusive lock until it is closed: the lock file, taken before
//   the file is opened, and the system's lock on the whole file
//   (files/lock.h); it is refused when the file has a second hard link. The
//   open waits for the lock, but only while the wait check says so (the
//   session's limits and signals); then it fails with EINTR. A lock shown
//   not to exclude on this file system refuses the session's later opens.
// - "w" modes create a file and never truncate one: the file is made under
//   a temporary name, locked, and then linked into place, so no other node
//   can open it before its creator has written it; if the name exists
//   already the open fails (EEXIST). Without hard links (some network and
//   DOS file systems) it is created in place and, once locked, used only if
//   it is still empty: a node that counted in that moment is not undone.
//   Temporary names left by a killed run are removed by the next creation.
// - Closing a written stream flushes it and syncs it to the disk; a file
//   counts as stored only when its writes, the flush, the sync and the close
//   all went through. Every failure of an open for update, a creation, a
//   write or a close is kept, with the system's reason, for the session's
//   end (an open for update of a file that does not exist is not one: the
//   plug-in may create it next).
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "files/lock.h"

namespace pexhost {

// A file whose writes were all stored: its path as opened and the bytes of
// its last write.
struct StoredFile {
  std::string path;
  std::string last_write;
};

// A failed open for update, creation, write or close.
struct FileFailure {
  std::string path;
  std::string operation;  // "open for update", "create", "write", "close"
  int err = 0;
};

// How a session's lock waits end and are told of.
struct StreamWaits {
  // Called while an open waits for a lock held elsewhere, about every 20
  // ms; the wait goes on while it returns true. Empty: the wait has no end.
  std::function<bool()> keep_waiting;
  // Called once when a lock has been held elsewhere for a few seconds,
  // with who holds it ("PID 123 on HOST since ...").
  std::function<void(const std::string& path, const std::string& holder)> report;
};

// Test seams: whether creation may use hard links, and a pause between
// creating a file in place and locking it, to widen that moment.
struct StreamSeams {
  bool hard_links = true;
  int pause_before_lock_ms = 0;
};

// The streams of one session: the files its plug-ins have open, the
// failures and notes since they were last taken, and how a lock wait may
// end. A session owns one; the test and benchmark hosts each have their own.
class Streams {
 public:
  using Waits = StreamWaits;
  using Seams = StreamSeams;
  explicit Streams(Waits waits = {}, Seams seams = {}) : waits_(std::move(waits)), seams_(seams) {}
  ~Streams() { close_all(); }
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;

  std::FILE* open(const char* path, const char* mode);
  size_t write(const void* buf, size_t size, size_t n, std::FILE* f);
  // Closes the stream. When it was written and everything went through,
  // `stored` (if given) says what; otherwise its path is left empty.
  int close(std::FILE* f, StoredFile* stored = nullptr);
  // Closes every stream still open, at the end of a session, and adds the
  // files stored so to `stored`.
  void close_all(std::vector<StoredFile>* stored = nullptr);

  // What the sysop should know of the files opened since the last call (a
  // name found among several in other letter cases, locks that do not work
  // and the lock file used instead), each once, oldest first.
  std::vector<std::string> take_notes();
  // The failures since the last call, oldest first, each once.
  std::vector<FileFailure> take_failures();

 private:
  struct Stream {
    std::string path;
    std::string last_write;
    bool wrote = false;
    bool failed = false;
    files::FileLock lock;
  };
  void fail(const std::string& path, const char* operation, int err);
  void note(const std::string& text);
  int open_locked(const std::string& path, const std::function<int()>& open_file, files::FileLock& held);
  void release_lock(const std::string& path, files::FileLock& held);
  int create_in_place(const char* path, files::FileLock& held);
  int create_locked(const char* path, files::FileLock& held);
  std::FILE* adopt(int fd, const char* path, const char* mode, files::FileLock& held);
  int close_stream(std::FILE* f, Stream& s, StoredFile* stored);

  Waits waits_;
  Seams seams_;
  std::map<std::FILE*, Stream> open_;
  std::vector<FileFailure> failures_;
  int lock_refused_ = 0;  // the lock's refusal, kept for the session
  std::vector<std::string> notes_;
};

}  // namespace pexhost
