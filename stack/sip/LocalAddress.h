// Which local address the transports bind and announce: whether the host
// has IPv6, the interface address that routes to a peer, and a fallback
// when there is no peer to ask about. Route lookups send nothing.
//
// Plain functions; any thread.
#pragma once

#include <string>

#include <sys/socket.h>

namespace stack {

// True when an IPv6 socket can be bound (the wildcard bind is then "::",
// taking IPv4 as mapped addresses too).
bool hostHasIpv6();
// Rewrites an IPv4 `addr` as the IPv4-mapped IPv6 address an AF_INET6
// socket of `family` needs; anything else is left alone.
void matchFamily(int family, sockaddr_storage* addr, socklen_t* length);
// The address of the local interface that routes to `host` (a name or an
// address), from a connected datagram socket; "" when there is no route.
std::string routeAddressTo(const std::string& host, int family = 0);
// The first IPv4 address of an interface that is up and not loopback;
// "127.0.0.1" when there is none.
std::string firstInterfaceAddress();

}  // namespace stack
