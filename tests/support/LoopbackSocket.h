// A socket bound to 127.0.0.1 on a port the kernel picks, for tests that
// stand in for a peer or need a port nobody listens on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace testsupport {

// The bound socket (SOCK_DGRAM or SOCK_STREAM; -1 on failure) and its port.
// Stream sockets are not listening yet.
inline int bindLoopback(int type, uint16_t* port) {
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ::close(fd);
    return -1;
  }
  if (port) *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace testsupport
