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

namespace pexhost {

std::FILE* stream_open(const char* path, const char* mode);
int stream_close(std::FILE* f);
// The path a stream was opened with; "" for one not opened here.
std::string stream_path(std::FILE* f);
// Closes every stream still open, at the end of a session.
void close_all_streams();

}  // namespace pexhost
