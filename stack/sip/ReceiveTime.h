// When the kernel took in what a socket read returns (SO_TIMESTAMPNS): the
// time a message waited unread in our socket, as while the process was
// stopped, is what tells a request whose sender has given up on it.
//
// Internal to stack/sip. Threads: any; the TLS reads' time is kept per
// thread (the signalling thread's).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>

namespace stack {

using ArrivalTime = std::chrono::system_clock::time_point;

// Asks the kernel to stamp what `fd` receives.
void stampReceives(int fd);
// recvfrom() that also gives the kernel's stamp of what it read (for a
// stream, its latest segment's); `arrived` is left unset ({}) when there
// is none.
ssize_t receiveStamped(int fd, char* buffer, size_t size, sockaddr_storage* from, socklen_t* fromLength,
                       ArrivalTime* arrived);
// The stamp of the last TLS socket read on this thread ({} when none).
ArrivalTime& lastTlsArrival();

}  // namespace stack
