// The caller's connection as a socket: telling one when a drop file names
// it, and connecting to a BBS that listens for its socket doors.
#pragma once

#include <string>

namespace pexhost {

// Whether `fd` is an open socket.
bool is_socket(long fd);
// Whether the socket at `fd` carries a call: a connected stream socket (a
// listening, datagram or unconnected one has no caller on it).
bool is_connected_stream(int fd);
// Connects to HOST:PORT (a name or an address; [v6] in brackets), giving up
// after a few seconds. The descriptor, blocking, or -1 with `error` set.
int connect_to(const std::string& where, std::string& error);

}  // namespace pexhost
