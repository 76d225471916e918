// Socket helpers shared by the RTP manager's UDP and TCP roads and the test
// media proxy: numeric addresses to and from sockaddr, and bounded writes on
// non-blocking sockets.
//
// Threads: plain functions, no shared state.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace media::net {

// A numeric IPv4 or IPv6 address and a port; false when `ip` is neither.
bool toSockaddr(const std::string& ip, uint16_t port, sockaddr_storage* out, socklen_t* len);
uint16_t portOf(const sockaddr_storage& a);
// The numeric address; empty for a family other than IPv4/IPv6.
std::string ipOf(const sockaddr_storage& a);

// Waits for `events` on `fd`; false on time-out or error.
bool waitFor(int fd, short events, int timeoutMs);
// Writes all of `data` on a non-blocking socket within `timeoutMs`; the
// number of bytes written.
size_t writeAll(int fd, const uint8_t* data, size_t size, int timeoutMs);

}  // namespace media::net
