/*
 * Finds out which local addresses this host can use, by asking the kernel through short-lived
 * sockets and the interface list. IPv6 support is probed by a trial bind, and the address facing a
 * peer is read back from a connected datagram socket. The functions keep no shared state, and each
 * closes or frees what it opened before returning.
 */
#include "stack/sip/LocalAddress.h"

#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "stack/sip/Transport.h"

namespace stack {

bool hostHasIpv6() {
  int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  // Port 0 lets the kernel pick a free port, so the probe cannot clash with one in use.
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
  close(fd);
  return ok;
}

void matchFamily(int family, sockaddr_storage* addr, socklen_t* length) {
  if (family != AF_INET6 || addr->ss_family != AF_INET) return;
  sockaddr_in in4;
  std::memcpy(&in4, addr, sizeof in4);
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = in4.sin_port;
  in6.sin6_addr.s6_addr[10] = 0xff;
  in6.sin6_addr.s6_addr[11] = 0xff;
  // Bytes 0 to 9 stay zero, 10 and 11 are 0xff and 12 to 15 hold the IPv4 address, already in
  // network order like the port.
  std::memcpy(&in6.sin6_addr.s6_addr[12], &in4.sin_addr, 4);
  std::memset(addr, 0, sizeof *addr);
  std::memcpy(addr, &in6, sizeof in6);
  *length = sizeof in6;
}

std::string firstInterfaceAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "127.0.0.1";
  std::string found;
  for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family is
    // read.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    if (i->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_storage addr{};
    std::memcpy(&addr, i->ifa_addr, sizeof(sockaddr_in));
    found = addressText(addr, nullptr);
  }
  freeifaddrs(list);
  return found.empty() ? "127.0.0.1" : found;
}

std::string routeAddressTo(const std::string& host, int family) {
  sockaddr_storage addr{};
  socklen_t length = 0;
  if (host.empty() || !resolveEndpoint(host, 5060, &addr, &length, family)) return {};
  // Connecting a datagram socket only looks the route up; nothing is sent.
  int fd = socket(addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  std::string local;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0) {
    sockaddr_storage name{};
    socklen_t nameLength = sizeof name;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&name), &nameLength) == 0) local = addressText(name, nullptr);
  }
  close(fd);
  return local;
}

}  // namespace stack
