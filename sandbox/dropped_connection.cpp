// The HTTP library does not hand its socket to a handler, so the connection is found among
// the process's descriptors by its two ends, which the request names. The descriptor is then
// replaced in place by one open on /dev/null: the socket closes at once, while the number
// stays the library's, which writes to nothing and closes it as usual.
#include "sandbox/dropped_connection.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace sandbox {

namespace {

int portOf(const sockaddr_in& address) { return ntohs(address.sin_port); }

// The descriptor whose local end is `localPort` and whose peer is `remotePort`, or -1. The
// client may live in this process too (the in-process tests): its own end is the reverse.
int connectionDescriptor(int localPort, int remotePort) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        local.sin_family != AF_INET || peer.sin_family != AF_INET) {
      continue;
    }
    if (portOf(local) == localPort && portOf(peer) == remotePort) {
      found = static_cast<int>(fd);
      break;
    }
  }
  ::closedir(fds);
  return found;
}

}  // namespace

bool dropConnection(const httplib::Request& req, Drop how) {
  const int fd = connectionDescriptor(req.local_port, req.remote_port);
  if (fd < 0) return false;
  if (how == Drop::Reset) {
    const linger abort{1, 0};  // closing then sends RST, whatever is left unsent
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  } else {
    ::shutdown(fd, SHUT_WR);
  }
  const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nothing < 0) return false;
  const bool replaced = ::dup2(nothing, fd) == fd;  // closes the socket
  ::close(nothing);
  return replaced;
}

}  // namespace sandbox
