/*
 * Reads a socket through recvmsg() so that the kernel's receive stamp comes back beside the bytes.
 * stampReceives() has to be called on the descriptor first; without a stamp in the control data
 * the arrival time stays unset.
 */
#include "stack/sip/ReceiveTime.h"

#include <sys/uio.h>

#include <cstring>

namespace stack {

void stampReceives(int fd) {
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
}

ssize_t receiveStamped(int fd, char* buffer, size_t size, sockaddr_storage* from, socklen_t* fromLength,
                       ArrivalTime* arrived) {
  iovec part{buffer, size};
  // The CMSG macros read headers in place, so the buffer needs cmsghdr's alignment; it has room
  // for two stamps.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) * 2];
  msghdr message{};
  message.msg_name = from;
  message.msg_namelen = from && fromLength ? *fromLength : 0;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got = recvmsg(fd, &message, 0);
  if (got < 0) return got;
  if (fromLength) *fromLength = message.msg_namelen;
  if (arrived) {
    *arrived = {};
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec at{};
      std::memcpy(&at, CMSG_DATA(c), sizeof at);
      // A stamp of zero counts as none: leaving the loop here keeps the unset value given above.
      if (at.tv_sec == 0 && at.tv_nsec == 0) break;
      *arrived = ArrivalTime(std::chrono::duration_cast<ArrivalTime::duration>(std::chrono::seconds(at.tv_sec) +
                                                                               std::chrono::nanoseconds(at.tv_nsec)));
    }
  }
  return got;
}

ArrivalTime& lastTlsArrival() {
  thread_local ArrivalTime arrived{};
  return arrived;
}

}  // namespace stack
