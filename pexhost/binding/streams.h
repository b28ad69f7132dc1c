// The file streams the host lends its plug-ins: the platform's own, with one
// addition so that several nodes can count at once.
//
// A stream opened for update or writing ("r+", "w", "w+", "a", "a+") holds an
// exclusive POSIX advisory lock on the whole file until it is closed; the
// open waits for the lock. POSIX locks hold across processes and on network
// file systems that support them.
//
// "w" modes create a file and never truncate one: the file is made under a
// temporary name, locked, and then linked into place, so no other node can
// open it before its creator has written it; if the name exists already the
// open fails (EEXIST). The plug-ins open with "w" only to create a missing
// file, so two nodes that both find it missing cannot wipe each other's
// count.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace pexhost {

// A file whose writes were all stored: its path as opened and the bytes of
// its last write.
struct StoredFile {
  std::string path;
  std::string last_write;
};

std::FILE* stream_open(const char* path, const char* mode);
size_t stream_write(const void* buf, size_t size, size_t n, std::FILE* f);
// Closes the stream. When it was written and everything went through,
// `stored` (if given) says what; otherwise its path is left empty.
int stream_close(std::FILE* f, StoredFile* stored = nullptr);
// Closes every stream still open, at the end of a session, and adds the
// files stored so to `stored`.
void close_all_streams(std::vector<StoredFile>* stored = nullptr);

}  // namespace pexhost
