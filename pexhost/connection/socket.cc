/*
 * Asks the kernel what a descriptor is, and opens outgoing stream connections. connect_to resolves
 * the name, then tries the addresses in turn until one connects, each on a non-blocking socket so
 * that poll can bound the wait. Failed sockets are closed on the way.
 */
#include "connection/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace pexhost {

bool is_socket(long fd) {
  // The range is checked before the cast, so 4294967296 cannot wrap to descriptor 0.
  struct stat st {};
  return fd >= 0 && fd <= INT_MAX && fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool is_connected_stream(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  sockaddr_storage peer{};
  socklen_t peer_len = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM &&
         getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0;
}

int connect_to(const std::string& where, std::string& error) {
  constexpr int kConnectMs = 5000;
  // The last colon splits, since a v6 address has its own: [::1]:23 gives [::1] and 23.
  const size_t colon = where.rfind(':');
  std::string host = where.substr(0, colon);
  const std::string port = where.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    error = "cannot connect to " + where + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  std::string why = "no address";
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int err = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        socklen_t len = sizeof err;
        // SO_ERROR overwrites `err` with the connect's outcome, 0 for success; a wait that runs
        // out counts as ETIMEDOUT.
        err = ::poll(&p, 1, kConnectMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 ? err : ETIMEDOUT;
      }
    }
    if (err != 0) {
      why = std::strerror(err);
      ::close(fd);
      // Back to -1, or the loop would stop here with a closed descriptor.
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    error = "cannot connect to " + where + ": " + why;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace pexhost
