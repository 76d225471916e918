/*
 * Runs one RTP/RTCP session over a pair of UDP sockets, with a thread that receives, calls the
 * tick handler and sends periodic reports. Sending stamps SSRC and sequence number under mutex_,
 * which also guards the remote addresses, the statistics and the send filter. Received datagrams
 * pass from drain to the RTP, STUN or RTCP handling, and the counters kept there feed the next
 * report block. Sockets are bound by prepare, which start calls if needed; stop joins the thread
 * before unprepare closes them.
 */
#include "stack/media/RtpManager.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <utility>

#include "stack/media/SocketUtil.h"
#include "stack/media/StunMessage.h"
#include "stack/sip/Transport.h"
#include "stack/sip/StackLog.h"
#include "platform/LogRateLimit.h"

namespace media {

namespace {

using net::ipOf;
using net::portOf;
using net::toSockaddr;

// One generator per thread: callers and the receive thread draw numbers without a lock.
std::mt19937& rng() {
  static thread_local std::mt19937 gen{std::random_device{}()};
  return gen;
}

// Compared as bytes: every received packet is checked against the peer.
bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
  // Only family, port and address count. Comparing whole structures would also compare padding
  // and, for IPv6, the flow label and scope.
  if (a.ss_family != b.ss_family || portOf(a) != portOf(b)) return false;
  if (a.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  if (a.ss_family == AF_INET6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
  return ipOf(a) == ipOf(b);
}

// Returns a bound non-blocking socket that the caller must close, or -1. The buffer sizes are only
// requests: a kernel that refuses them does not fail the bind.
int bindUdp(const std::string& ip, uint16_t port) {
  sockaddr_storage addr;
  socklen_t len;
  if (!toSockaddr(ip, port, &addr, &len)) return -1;
  int fd = ::socket(addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int buf = 131070;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Entry k of each array describes slot k; drain sets them up again before every call. The slots
// take 8 * 65536 bytes (512 KiB) on the heap, so the object itself can live on the receive
// thread's stack. Each reader has its own.
struct RtpManager::ReceiveBuffer {
  // Several datagrams per system call: a picture's packets arrive together.
  // Each slot takes the largest datagram, so none is cut short.
  static constexpr size_t kSlots = 8, kSlotBytes = 65536;
  std::unique_ptr<uint8_t[]> bytes{new uint8_t[kSlots * kSlotBytes]};  // untouched until used
  iovec iov[kSlots];
  mmsghdr messages[kSlots];
  sockaddr_storage from[kSlots];
};

// The SSRC and first sequence number are random, as RFC 3550 asks. clockStart_ is an arbitrary
// zero for arrival times, since the jitter uses only their differences.
RtpManager::RtpManager() {
  ssrc_ = rng()();
  sequence_ = static_cast<uint16_t>(rng()());
  clockStart_ = std::chrono::steady_clock::now();
}

RtpManager::~RtpManager() { unprepare(); }

// Limits are clamped first, so (80, 5000) becomes 1024 to 5000. An empty range is ignored and the
// old one stays: prepare divides by the difference of the two, which must not be zero.
void RtpManager::setPortRange(int min, int max) {
  if (min < 1024) min = 1024;
  if (max > 65535) max = 65535;
  if (min >= max) return;
  portMin_ = min;
  portMax_ = max;
}

void RtpManager::setSendFilter(SendFilter f) {
  std::lock_guard<std::mutex> lock(mutex_);
  sendFilter_ = std::move(f);
}

// Returns 0 with both sockets bound, -1 when already prepared and -2 when no attempt found a free
// pair. The preferred port is used up by the call, whether or not it could be bound.
int RtpManager::prepare() {
  if (rtpFd_ >= 0 || tcpFd_ >= 0) return -1;
  // The preferred port, else random even ports; a busy pair moves on to
  // another one.
  int preferred = std::exchange(preferredPort_, 0);
  for (int attempt = 0; attempt < 100; ++attempt) {
    int span = portMax_ - portMin_;
    int port = (portMin_ + static_cast<int>(rng()() % static_cast<unsigned>(span))) & ~1;
    if (attempt == 0 && preferred > 0) port = preferred & ~1;
    // Clearing the low bit can fall below the range: with a minimum of 10001, 10001 becomes 10000
    // and then 10002.
    if (port < portMin_) port += 2;
    if (port + 1 > portMax_) continue;
    int rtp = bindUdp(localIp_, static_cast<uint16_t>(port));
    if (rtp < 0) continue;
    int rtcp = bindUdp(localIp_, static_cast<uint16_t>(port + 1));
    // Both ports or neither: the RTP socket is given back before another pair is tried.
    if (rtcp < 0) {
      ::close(rtp);
      continue;
    }
    rtpFd_ = rtp;
    rtcpFd_ = rtcp;
    localPort_ = static_cast<uint16_t>(port);
    // The receive thread is not running yet, so the answer can be read straight from the RTP
    // socket here. A silent server holds prepare up for about 750 ms.
    if (!stunHost_.empty()) queryReflexive();
    return 0;
  }
  STACK_ERROR("Failed to bind RTP/RTCP ports on %s in [%d, %d]\n", localIp_.c_str(), portMin_, portMax_);
  return -2;
}

void RtpManager::setStunServer(const std::string& host, uint16_t port) {
  stunHost_ = host;
  stunPort_ = port ? port : 3478;
}

std::optional<std::pair<std::string, uint16_t>> RtpManager::reflexive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reflexive_;
}

void RtpManager::setIcePassword(const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  icePassword_ = password;
}

// Leaves reflexive_ as it was when the server cannot be resolved or does not answer; prepare still
// succeeds.
void RtpManager::queryReflexive() {
  sockaddr_storage server{};
  socklen_t serverLength = 0;
  sockaddr_storage local{};
  socklen_t localLength = sizeof local;
  // The socket can only reach addresses of its own family, so the server's name is resolved for
  // that family.
  getsockname(rtpFd_, reinterpret_cast<sockaddr*>(&local), &localLength);
  if (!stack::resolveEndpoint(stunHost_, stunPort_, &server, &serverLength, local.ss_family)) {
    STACK_WARN("The STUN server '%s' has no address of this media's IP version\n", stunHost_.c_str());
    return;
  }
  std::vector<uint8_t> request = stun::bindingRequest();
  // Two tries, 250 and 500 ms (RFC 5389 7.2.1's first steps): the offer
  // waits for the answer, not for a server that is not there.
  for (int wait : {250, 500}) {
    sendto(rtpFd_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&server), serverLength);
    // The deadline is fixed for each try, so unrelated datagrams cannot prolong the wait.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{rtpFd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      uint8_t buffer[1500];
      ssize_t got = recv(rtpFd_, buffer, sizeof buffer, 0);
      if (got <= 0) continue;
      // The transaction ID starts at byte 8 of the STUN header and ties the answer to this
      // request. Both tries send the same bytes, so a late answer to the first still counts in the
      // second. Other datagrams are read and dropped.
      if (auto mapped = stun::parseBindingResponse(buffer, static_cast<size_t>(got), request.data() + 8)) {
        STACK_INFO("The STUN server %s:%u sees the media port %u at %s:%u\n", stunHost_.c_str(), stunPort_,
                   localPort_, mapped->first.c_str(), mapped->second);
        std::lock_guard<std::mutex> lock(mutex_);
        reflexive_ = mapped;
        return;
      }
    }
  }
  STACK_WARN("No STUN answer from %s:%u for the media port %u: offered with its own address\n", stunHost_.c_str(),
             stunPort_, localPort_);
}

void RtpManager::onStun(int fd, const uint8_t* data, size_t size, const sockaddr_storage& from) {
  if (!stun::isBindingRequest(data, size)) return;  // late answers of our own requests
  std::string password;
  {
    // The password is copied, so that the answer is built and sent without holding the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    password = icePassword_;
  }
  std::vector<uint8_t> answer = stun::bindingSuccess(data, size, from, password);
  if (answer.empty()) return;
  socklen_t length = from.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), length);
}

// May be called repeatedly, and the destructor calls it too: closed descriptors become -1. The
// thread must end first, because it polls these descriptors and a closed number can be reused by
// another open.
void RtpManager::unprepare() {
  stop();
  for (int* fd : {&rtpFd_, &rtcpFd_, &tcpFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  localPort_ = 0;
}

// An RTCP port of 0 means the one after RTP: 40000 gives 40001. Both addresses are converted
// before the lock is taken, so a bad one leaves the old remote in place.
int RtpManager::setRemote(const std::string& ip, uint16_t rtpPort, uint16_t rtcpPort) {
  sockaddr_storage rtp, rtcp;
  socklen_t len, len2;
  if (!toSockaddr(ip, rtpPort, &rtp, &len) ||
      !toSockaddr(ip, rtcpPort ? rtcpPort : static_cast<uint16_t>(rtpPort + 1), &rtcp, &len2)) {
    STACK_ERROR("Invalid RTP host:port [%s:%u]\n", ip.c_str(), rtpPort);
    return -1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  remoteRtp_ = rtp;
  remoteRtcp_ = rtcp;
  // A non-zero length also marks that a remote is known; the senders return 0 without it. One
  // length serves both addresses, as they share an IP.
  remoteLen_ = len;
  return 0;
}

std::string RtpManager::remoteIp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remoteLen_ ? ipOf(remoteRtp_) : std::string();
}

uint16_t RtpManager::remotePort() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remoteLen_ ? portOf(remoteRtp_) : 0;
}

// Returns 0 when running, also if it already was; a failure of prepare is passed on. Sockets bound
// here stay bound if the eventfd fails, so a later start uses them again.
int RtpManager::start() {
  if (started_) return 0;
  if (tcpFd_ >= 0) {
    STACK_ERROR("RTP/RTCP manager prepared over TCP\n");
    return -2;
  }
  if (rtpFd_ < 0) {
    int rc = prepare();
    if (rc != 0) return rc;
  }
  // The thread's poll may have no timeout at all; writing to this descriptor is what makes it
  // return for stop or a change of reader.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    STACK_ERROR("eventfd failed: %s\n", std::strerror(errno));
    return -3;
  }
  if (!pinholeSent_) {
    // One byte opens the NAT binding before the first media packet.
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a remote nothing is sent and the flag stays clear, so a later start can still do it.
    if (remoteLen_) {
      uint8_t zero = 0;
      ::sendto(rtpFd_, &zero, 1, 0, reinterpret_cast<sockaddr*>(&remoteRtp_), remoteLen_);
      if (useRtcp_) ::sendto(rtcpFd_, &zero, 1, 0, reinterpret_cast<sockaddr*>(&remoteRtcp_), remoteLen_);
      pinholeSent_ = true;
    }
  }
  // Cleared before the thread exists: left set by an earlier stop, it would end the new loop at
  // once.
  stopping_ = false;
  started_ = true;
  thread_ = std::thread([this] { receiveLoop(); });
  return 0;
}

// The BYE goes out first, while the session still counts as started. The thread is joined here, so
// stop must not be called from a handler that runs on it.
void RtpManager::stop() {
  if (!started_) return;
  if (useRtcp_) {
    auto bye = buildReport(true);
    sendDatagram(rtcpFd_, bye, true);
  }
  // Set before the wake-up is written, so that the woken loop sees it and leaves instead of
  // polling again.
  stopping_ = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(wakeFd_);
  wakeFd_ = -1;
  closeTcpPeer();
  started_ = false;
}

// Returns the bytes sent, or 0 without a remote or on a socket error. The address is copied under
// the lock because the receive thread may replace it at any moment.
int RtpManager::sendDatagram(int fd, const std::vector<uint8_t>& bytes, bool rtcp) {
  sockaddr_storage to;
  socklen_t len;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!remoteLen_) return 0;
    to = rtcp ? remoteRtcp_ : remoteRtp_;
    len = remoteLen_;
  }
  ssize_t n = ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), len);
  return n > 0 ? static_cast<int>(n) : 0;
}

// Writes the session's SSRC and next sequence number into the caller's packet. The number is taken
// and the packet counted before the send, so one the socket refuses appears as a gap to the
// receiver. Returns bytes sent, or 0.
int RtpManager::sendRtp(RtpPacket* packet) {
  if (!packet || !started_) return 0;
  std::vector<std::vector<uint8_t>> out;
  // The usual datagram is put together on the stack and sent as it is: no
  // allocation per packet.
  uint8_t datagram[1536];
  size_t size = 0;
  sockaddr_storage to;
  socklen_t toLen = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    packet->header.ssrc = ssrc_;
    packet->header.sequence = sequence_++;
    lastRtpTimestamp_ = packet->header.timestamp;
    stats_.packetsSent++;
    stats_.octetsSent += static_cast<uint32_t>(packet->payload.size());
    sentSinceReport_ = true;
    // The short path needs no filter, no TCP and at most 1536 bytes. All else goes through a
    // vector, and size stays 0 to tell the two apart below.
    if (!sendFilter_ && tcpFd_ < 0 && packet->serializedSize() <= sizeof datagram) {
      size = packet->serialize(datagram, sizeof datagram);
      to = remoteRtp_;
      toLen = remoteLen_;
    } else {
      out = filterLocked(packet->serialize());
    }
  }
  if (size) {
    if (!toLen) return 0;
    ssize_t n = ::sendto(rtpFd_, datagram, size, 0, reinterpret_cast<sockaddr*>(&to), toLen);
    return n > 0 ? static_cast<int>(n) : 0;
  }
  return sendPackets(out);
}

// Returns true when the kernel took the whole batch in one call. On false the caller sends the
// same packets, already stamped, as separate datagrams.
bool RtpManager::sendSegmented(const RtpPacket* packets, size_t n, const sockaddr_storage& to, socklen_t toLen) {
  // A picture's packets are of one size but the last (the packetisers cut
  // equal shares): the kernel can cut them from one buffer (UDP GSO). On
  // loopback they then reach the receiver together and wake it once, not
  // once for each packet it catches as they come.
  constexpr size_t kMaxBytes = 60000;
  if (n < 2 || noSegmentation_) return false;
  const size_t segment = packets[0].serializedSize();
  size_t bytes = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t size = packets[i].serializedSize();
    // Sizes 1200, 1200, 700 pass; 1200, 700, 1200 or a longer last packet do not, because the
    // kernel cuts at one fixed size and only the last piece may be shorter.
    if (size > segment || (i + 1 < n && size != segment)) return false;
    bytes += size;
  }
  // sendRtpBatch passes at most 16 packets of 1536 bytes, 24576 in all. The limit also keeps the
  // segment size within the 16 bits it is handed over in.
  if (bytes > kMaxBytes) return false;
  // One buffer per sending thread, kept between calls: concurrent senders do not overwrite each
  // other and nothing is allocated per batch.
  thread_local std::unique_ptr<uint8_t[]> flat(new uint8_t[kMaxBytes]);
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) at += packets[i].serialize(flat.get() + at, kMaxBytes - at);
  // A packet that serialize refuses adds 0 bytes and would shift the cuts of all that follow.
  if (at != bytes) return false;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
  iovec iov{flat.get(), bytes};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr_storage*>(&to);
  msg.msg_namelen = toLen;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_UDP;
  c->cmsg_type = UDP_SEGMENT;
  c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
  const uint16_t size = static_cast<uint16_t>(segment);
  // Copied bytewise, since control data need not be aligned for a direct store.
  std::memcpy(CMSG_DATA(c), &size, sizeof size);
  ssize_t sent;
  do {
    sent = ::sendmsg(rtpFd_, &msg, 0);
  } while (sent < 0 && errno == EINTR);
  if (sent == static_cast<ssize_t>(bytes)) return true;
  // A kernel or device without it (or a path it does not suit) gets the
  // packets one by one from now on.
  if (sent < 0 && (errno == EINVAL || errno == EIO || errno == ENOPROTOOPT || errno == EOPNOTSUPP)) {
    noSegmentation_ = true;
    LOG_RATE_LIMITED(STACK_INFO("RTP packets sent one by one: %s\n", std::strerror(errno)));
  }
  return false;
}

// Returns how many packets were sent; sent, when given, tells which. 40 packets go as chunks of
// 16, 16 and 8, each taking the lock once.
size_t RtpManager::sendRtpBatch(RtpPacket* packets, size_t count, bool* sent) {
  if (sent) std::fill(sent, sent + count, false);
  if (!packets || !count || !started_) return 0;
  // Up to this many datagrams at once, put together on the stack.
  constexpr size_t kChunk = 16, kDatagram = 1536;
  size_t total = 0;
  for (size_t first = 0; first < count; first += kChunk) {
    const size_t n = std::min(kChunk, count - first);
    RtpPacket* chunk = packets + first;
    bool* ok = sent ? sent + first : nullptr;
    uint8_t datagrams[kChunk][kDatagram];
    iovec iov[kChunk];
    mmsghdr messages[kChunk];
    sockaddr_storage to;
    socklen_t toLen = 0;
    bool direct;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      direct = !sendFilter_ && tcpFd_ < 0;
      // Decided for the whole chunk before any packet is stamped: sendRtp does its own stamping,
      // and doing both would use two sequence numbers and count the packet twice.
      for (size_t i = 0; i < n && direct; ++i) direct = chunk[i].serializedSize() <= kDatagram;
      if (direct) {
        to = remoteRtp_;
        toLen = remoteLen_;
        // Stamping the chunk under one lock keeps its sequence numbers consecutive while other
        // threads send.
        for (size_t i = 0; i < n; ++i) {
          RtpPacket& p = chunk[i];
          p.header.ssrc = ssrc_;
          p.header.sequence = sequence_++;
          lastRtpTimestamp_ = p.header.timestamp;
          stats_.packetsSent++;
          stats_.octetsSent += static_cast<uint32_t>(p.payload.size());
          iov[i] = {datagrams[i], p.serialize(datagrams[i], kDatagram)};
          messages[i] = {};
          messages[i].msg_hdr.msg_name = &to;
          messages[i].msg_hdr.msg_namelen = toLen;
          messages[i].msg_hdr.msg_iov = &iov[i];
          messages[i].msg_hdr.msg_iovlen = 1;
        }
        sentSinceReport_ = true;
      }
    }
    if (!direct) {
      // The test filter, TCP framing or an outsized packet: one at a time.
      for (size_t i = 0; i < n; ++i) {
        const bool out = sendRtp(&chunk[i]) > 0;
        if (ok) ok[i] = out;
        total += out;
      }
      continue;
    }
    // No remote yet: the packets have used up their numbers, but count as unsent.
    if (!toLen) continue;
    if (sendSegmented(chunk, n, to, toLen)) {
      if (ok) std::fill(ok, ok + n, true);
      total += n;
      continue;
    }
    // A datagram the socket refuses is skipped; the rest still go.
    for (size_t done = 0; done < n;) {
      int r = ::sendmmsg(rtpFd_, messages + done, static_cast<unsigned>(n - done), 0);
      if (r < 0 && errno == EINTR) continue;
      // An error concerns the first datagram of those left. With five, if two go and the third is
      // refused, r is 2, then -1; done moves to 3 and the last two are tried, giving a total of 4.
      if (r <= 0) {
        ++done;
        continue;
      }
      if (ok) std::fill(ok + done, ok + done + r, true);
      done += static_cast<size_t>(r);
      total += static_cast<size_t>(r);
    }
  }
  return total;
}

int RtpManager::sendRtcpApp(uint8_t subtype, const std::string& name, const std::vector<uint8_t>& data) {
  if (!started_ || !useRtcp_) return 0;
  RtcpPacket app;
  app.type = kRtcpAPP;
  app.count = subtype;
  app.ssrc = ssrc_;
  app.name = name;
  app.data = data;
  std::vector<uint8_t> bytes;
  appendRtcp(&bytes, app);
  return sendDatagram(rtcpFd_, bytes, true);
}

// Keeps the packet's own SSRC and sequence number, so that it fills the gap at the receiver. It is
// not counted again in the statistics.
int RtpManager::resendRtp(const RtpPacket& packet) {
  if (!started_) return 0;
  std::vector<std::vector<uint8_t>> out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    out = filterLocked(packet.serialize());
  }
  return sendPackets(out);
}

// The caller holds mutex_, so the filter must not call back into methods that take it. The filter
// may return no datagram, one or several, and so drop, delay or duplicate packets.
std::vector<std::vector<uint8_t>> RtpManager::filterLocked(std::vector<uint8_t> bytes) {
  std::vector<std::vector<uint8_t>> out;
  if (sendFilter_)
    out = sendFilter_(std::move(bytes));
  else
    out.push_back(std::move(bytes));
  return out;
}

// Called after mutex_ is released, because sendDatagram takes it. Returns the sum of bytes over
// all datagrams.
int RtpManager::sendPackets(const std::vector<std::vector<uint8_t>>& packets) {
  int sent = 0;
  for (const auto& d : packets) sent += tcpFd_ >= 0 ? sendTcpFrame(d) : sendDatagram(rtpFd_, d, false);
  return sent;
}

int RtpManager::sendRtcp(const std::vector<RtcpPacket>& packets) {
  if (!started_ || !useRtcp_ || packets.empty()) return 0;
  std::vector<uint8_t> bytes;
  for (const auto& p : packets) appendRtcp(&bytes, p);
  return sendDatagram(rtcpFd_, bytes, true);
}

int RtpManager::sendReport() {
  if (!started_ || !useRtcp_) return 0;
  return sendDatagram(rtcpFd_, buildReport(false), true);
}

// Puts together a compound packet: SR or RR first, then SDES with the CNAME, then BYE if asked.
// Each call also ends the current loss interval and clears sentSinceReport_, so it should be made
// once per report that is really sent.
std::vector<uint8_t> RtpManager::buildReport(bool withBye) {
  std::vector<uint8_t> out;
  RtcpPacket report;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    report.ssrc = ssrc_;
    // Only a side that has sent media since its last report writes an SR; its packet and octet
    // counts are totals, not per interval.
    if (sentSinceReport_) {
      report.type = kRtcpSR;
      report.ntp = ntpNow();
      report.rtpTimestamp = lastRtpTimestamp_;
      report.packetCount = stats_.packetsSent;
      report.octetCount = stats_.octetsSent;
      stats_.srSent++;
    } else {
      report.type = kRtcpRR;
      stats_.rrSent++;
    }
    sentSinceReport_ = false;
    if (haveSeq_) {
      RtcpReportBlock b;
      b.ssrc = remoteSsrc_;
      uint32_t extMax = cycles_ + maxSeq_;
      // With first sequence 65530, one wrap and a highest of 3, extMax is 65536 + 3 = 65539 and
      // expected is 10.
      uint32_t expected = extMax - baseSeq_ + 1;
      int64_t lost = static_cast<int64_t>(expected) - stats_.packetsReceived;
      // Duplicates can make the loss negative. The wire field is 24 bits signed, hence the limits.
      lost = std::clamp<int64_t>(lost, -0x800000, 0x7FFFFF);
      uint32_t expectedInterval = expected - expectedPrior_;
      uint32_t receivedInterval = stats_.packetsReceived - receivedPrior_;
      expectedPrior_ = expected;
      receivedPrior_ = stats_.packetsReceived;
      // The fraction is in 256ths of the interval: 50 expected and 45 received give 5 * 256 / 50 =
      // 25. More received than expected counts as no loss.
      int64_t lostInterval = static_cast<int64_t>(expectedInterval) - receivedInterval;
      uint8_t fraction = (expectedInterval == 0 || lostInterval <= 0)
                             ? 0
                             : static_cast<uint8_t>(std::min<int64_t>(255, (lostInterval << 8) / expectedInterval));
      stats_.fractionLost = fraction;
      stats_.cumulativeLost = static_cast<int32_t>(lost);
      b.fractionLost = fraction;
      b.cumulativeLost = static_cast<int32_t>(lost);
      b.extendedHighestSequence = extMax;
      b.jitter = static_cast<uint32_t>(jitter_);
      b.lastSr = lastSrMiddle_;
      // Zero means that no SR has arrived, and the delay then stays 0 too. Its unit is 1/65536 s:
      // 1.5 s gives 98304.
      if (lastSrMiddle_) {
        auto delay = std::chrono::steady_clock::now() - lastSrArrival_;
        b.delaySinceLastSr = static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(delay).count() * 65536 / 1000000);
      }
      report.reports.push_back(b);
    }
  }
  appendRtcp(&out, report);
  RtcpPacket sdes;
  sdes.type = kRtcpSDES;
  sdes.cnames.emplace_back(ssrc_, cname_.empty() ? "itulvex@" + localIp_ : cname_);
  appendRtcp(&out, sdes);
  if (withBye) {
    RtcpPacket bye;
    bye.type = kRtcpBYE;
    bye.byeSsrcs.push_back(ssrc_);
    appendRtcp(&out, bye);
  }
  return out;
}

// Body of the receive thread; ends on stop or when poll fails. A single poll waits for packets,
// the wake-up, the next report and the tick, whichever comes first.
void RtpManager::receiveLoop() {
  using Clock = std::chrono::steady_clock;
  // The first report goes out after half an interval (RFC 3550 6.2).
  auto nextReport = Clock::now() + rtcpInterval_ / 2;
  ReceiveBuffer buffer;
  // When the tick handler wants to be called again (none: after packets).
  std::optional<Clock::time_point> tickDue = tick();
  while (!stopping_) {
    int timeout = -1;
    // With a report due in 2400 ms and a tick in 15.2 ms, poll waits 16 ms. An overdue time gives
    // 0; with neither set, the timeout stays -1 and poll waits without limit.
    for (auto due : {useRtcp_ ? std::optional(nextReport) : std::nullopt, tickDue}) {
      if (!due) continue;
      // Rounded up: a poll that returns a little early would spin.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
      int ms = static_cast<int>(std::clamp<int64_t>(left, 0, 60000));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    // RTP read by its owner is not looked at here (a negative fd is skipped).
    pollfd fds[3] = {{ownerReadsRtp_ ? -1 : rtpFd_, POLLIN, 0}, {rtcpFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int n = ::poll(fds, 3, timeout);
    // An interrupted poll goes on: the tests below look at revents only when n is positive, but
    // the timers are still checked.
    if (n < 0 && errno != EINTR) {
      STACK_ERROR("poll failed on RTP sockets: %s\n", std::strerror(errno));
      break;
    }
    if (stopping_) break;
    // Reading resets the eventfd's counter; otherwise every later poll would return at once.
    if (n > 0 && (fds[2].revents & POLLIN)) {
      uint64_t count;
      [[maybe_unused]] ssize_t r = ::read(wakeFd_, &count, sizeof count);  // who reads RTP changed
    }
    if (n > 0 && (fds[0].revents & POLLIN)) {
      // The owner may have taken over reading since the poll began. The lock keeps the two from
      // using received_ at the same time.
      std::lock_guard<std::mutex> lock(rtpReadMutex_);
      drain(rtpFd_, &buffer, true);
    }
    if (n > 0 && (fds[1].revents & POLLIN)) drain(rtcpFd_, &buffer, false);
    if (stopping_) break;
    // After packets (a picture's last one may have come) or once the tick's
    // time has come; not for a report alone.
    if ((n > 0 && (fds[0].revents | fds[1].revents)) || (tickDue && Clock::now() >= *tickDue)) tickDue = tick();
    if (useRtcp_ && Clock::now() >= nextReport) {
      sendReport();
      // Randomised between 0.5 and 1.5 intervals.
      double k = 0.5 + std::uniform_real_distribution<double>(0, 1)(rng());
      // An interval of 5000 ms gives a wait of 2500 to 7500 ms, which keeps the parties of a
      // session from reporting in step.
      nextReport = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(rtcpInterval_.count() * k));
    }
  }
}

// Turns the handler's answer into a deadline: 20 means 20 ms from now, 0 at once, and a negative
// value no timed call, only those after packets.
std::optional<std::chrono::steady_clock::time_point> RtpManager::tick() {
  if (!tickHandler_) return std::nullopt;
  const int64_t wait = tickHandler_();
  if (wait < 0) return std::nullopt;
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
}

// Reads all that is waiting and handles each datagram on the calling thread, in the order
// received. Returns how many were read.
size_t RtpManager::drain(int fd, ReceiveBuffer* b, bool rtp) {
  // Several packets may be waiting. A batch that comes back short has
  // emptied the socket (poll tells of any later one).
  size_t total = 0;
  while (!stopping_) {
    for (size_t k = 0; k < ReceiveBuffer::kSlots; ++k) {
      // Set up anew for each batch, because the kernel overwrites the address length and other
      // header fields with what it received.
      b->iov[k] = {b->bytes.get() + k * ReceiveBuffer::kSlotBytes, ReceiveBuffer::kSlotBytes};
      b->messages[k] = {};
      b->messages[k].msg_hdr.msg_name = &b->from[k];
      b->messages[k].msg_hdr.msg_namelen = sizeof b->from[k];
      b->messages[k].msg_hdr.msg_iov = &b->iov[k];
      b->messages[k].msg_hdr.msg_iovlen = 1;
    }
    int got = ::recvmmsg(fd, b->messages, ReceiveBuffer::kSlots, MSG_DONTWAIT, nullptr);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (int k = 0; k < got; ++k) {
      const uint8_t* data = b->bytes.get() + static_cast<size_t>(k) * ReceiveBuffer::kSlotBytes;
      if (rtp)
        onRtpDatagram(data, b->messages[k].msg_len, b->from[k]);
      else
        onRtcpDatagram(data, b->messages[k].msg_len, b->from[k]);
    }
    total += static_cast<size_t>(got);
    // With 11 datagrams waiting, the batches are 8 and 3, and the second ends the loop without
    // another system call.
    if (static_cast<size_t>(got) < ReceiveBuffer::kSlots) break;
  }
  return total;
}

// The exchange makes a repeated setting do nothing. A thread already in poll still watches the
// sockets chosen before, so it is woken to build its list again.
void RtpManager::setOwnerReadsRtp(bool owner) {
  if (ownerReadsRtp_.exchange(owner) == owner) return;
  // The receive thread looks at its sockets again.
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
}

// Lets the owner read RTP on its own thread, where the RTP handler then runs too. The lock is held
// throughout, so that handler must not call readRtp itself. The buffer is made on first use, as
// sessions read by the receive thread do not need it.
size_t RtpManager::readRtp() {
  if (!started_ || !ownerReadsRtp_ || rtpFd_ < 0) return 0;
  std::lock_guard<std::mutex> lock(rtpReadMutex_);
  if (!ownerBuffer_) ownerBuffer_ = std::make_unique<ReceiveBuffer>();
  return drain(rtpFd_, ownerBuffer_.get(), true);
}

void RtpManager::onRtpDatagram(const uint8_t* data, size_t size, const sockaddr_storage& from) {
  if (size < 12) return;            // pinhole bytes
  if (stun::looksLikeStun(data, size)) {  // a peer's connectivity check
    onStun(rtpFd_, data, size, from);
    return;
  }
  // Must come before the RTP parser, which could accept RTCP as well: type 200 would read as a set
  // marker and payload type 72.
  if (looksLikeRtcp(data, size)) {  // multiplexed RTCP
    onRtcpDatagram(data, size, from);
    return;
  }
  // Parsed into the receive thread's own packet: its buffers are reused
  // unless the handler takes the payload.
  RtpPacket* packet = &received_;
  if (!RtpPacket::parseInto(data, size, packet)) {
    // A stream of garbage must not become a stream of log lines.
    ++badRtp_;
    LOG_RATE_LIMITED(STACK_WARN("RTP packet === NOK (%llu so far)\n", static_cast<unsigned long long>(badRtp_)));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Latching: media goes back where the peer's media comes from, once a
    // packet of the negotiated media proves the source is the peer.
    if (latchAllowed(packet->header.payloadType) && (!remoteLen_ || !sameAddress(from, remoteRtp_))) {
      // Two sources taking turns would move the media with every packet:
      // said a few times, not per packet.
      static platform::log::RateLimit moved;
      // The limiter is static, so all sessions in the process share it; the address below changes
      // whether or not a line is logged.
      if (moved.allow()) {
        STACK_INFO("Remote changed from adress is %s:%d\n", remoteLen_ ? ipOf(remoteRtp_).c_str() : "",
                   remoteLen_ ? portOf(remoteRtp_) : 0);
        STACK_INFO("Remote changed to adress is %s:%d\n", ipOf(from).c_str(), portOf(from));
      }
      remoteRtp_ = from;
      remoteLen_ = from.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    }
  }
  // mutex_ is free here, so the handler may send or read statistics. It may also take the payload,
  // since the counting below needs only the header.
  if (rtpHandler_) rtpHandler_(*packet);
  // Counted once handled, so a reader that sees the count sees the packet
  // in the jitter buffer too.
  std::lock_guard<std::mutex> lock(mutex_);
  updateReceiveStats(*packet);
}

// The caller holds mutex_. Keeps the extended highest sequence, the loss and the jitter that
// buildReport uses.
void RtpManager::updateReceiveStats(const RtpPacket& p) {
  remoteSsrc_ = p.header.ssrc;
  uint16_t seq = p.header.sequence;
  if (!haveSeq_) {
    haveSeq_ = true;
    baseSeq_ = seq;
    maxSeq_ = seq;
    cycles_ = 0;
  } else {
    // The difference wraps at 16 bits. From 65534 to 2 it is 4, a step forward past the wrap, so
    // cycles_ grows and the extended number is 65538. A late 98 after 100 gives 65534 and leaves
    // the maximum alone, but is still counted as received.
    uint16_t delta = static_cast<uint16_t>(seq - maxSeq_);
    if (delta < 3000) {
      if (seq < maxSeq_) cycles_ += 65536;
      maxSeq_ = seq;
    }
  }
  stats_.packetsReceived++;
  stats_.lastSequence = seq;
  stats_.extendedHighestSequence = cycles_ + maxSeq_;
  auto elapsed = std::chrono::steady_clock::now() - clockStart_;
  // Arrival time in RTP clock units, to match the timestamp: at 8000 Hz, 20 ms are 160.
  int64_t arrival = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * clockRate_ / 1000000;
  int64_t transit = arrival - static_cast<int64_t>(p.header.timestamp);
  // The first packet has no earlier transit time to compare with.
  if (stats_.packetsReceived > 1) {
    int64_t d = std::llabs(transit - lastTransit_);
    // A running mean that moves by a sixteenth of each new deviation: from 0, a deviation of 32
    // gives 2. The unknown offset between the two clocks cancels in the difference of transits.
    jitter_ += (static_cast<double>(d) - jitter_) / 16.0;
  }
  lastTransit_ = transit;
  stats_.jitter = static_cast<uint32_t>(jitter_);
  uint32_t expected = cycles_ + maxSeq_ - baseSeq_ + 1;
  stats_.cumulativeLost = static_cast<int32_t>(static_cast<int64_t>(expected) - stats_.packetsReceived);
}

// Takes datagrams from the RTCP socket and RTCP multiplexed on the RTP one. A compound packet with
// one malformed part is dropped whole, before any state changes.
void RtpManager::onRtcpDatagram(const uint8_t* data, size_t size, const sockaddr_storage& from) {
  if (size < 8) return;
  auto packets = parseRtcp(data, size);
  if (!packets) {
    ++badRtcp_;
    LOG_RATE_LIMITED(STACK_WARN("RTCP packet === NOK (%llu so far)\n", static_cast<unsigned long long>(badRtcp_)));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sameAddress(from, remoteRtcp_)) remoteRtcp_ = from;
    for (const auto& p : *packets) {
      if (p.type == kRtcpSR) {
        stats_.srReceived++;
        // Kept with its arrival time for the next report block, from which the peer can work out
        // the round trip.
        lastSrMiddle_ = ntpMiddle(p.ntp);
        lastSrArrival_ = std::chrono::steady_clock::now();
      } else if (p.type == kRtcpRR) {
        stats_.rrReceived++;
      } else if (p.type == kRtcpBYE) {
        stats_.byeReceived++;
      }
      for (const auto& b : p.reports) {
        // Blocks about other sources say nothing of how our own stream arrives.
        if (b.ssrc != ssrc_) continue;
        stats_.remoteFractionLost = b.fractionLost;
        stats_.remoteCumulativeLost = b.cumulativeLost;
      }
    }
  }
  // Called without mutex_, so the handler may answer with packets of its own.
  if (rtcpHandler_) rtcpHandler_(*packets);
}

// Limits only which packets may move the remote address; others still reach the handler. An empty
// list lifts the limit, while a list with nothing below 128 lets no packet move it.
void RtpManager::setAcceptedPayloadTypes(const std::vector<uint8_t>& types) {
  std::lock_guard<std::mutex> lock(mutex_);
  acceptedPts_.reset();
  for (uint8_t pt : types)
    if (pt < 128) acceptedPts_.set(pt);
  filterPts_ = !types.empty();
}

// The caller holds mutex_, which guards the set and the flag.
bool RtpManager::latchAllowed(uint8_t payloadType) const {
  return !filterPts_ || (payloadType < 128 && acceptedPts_.test(payloadType));
}

RtpStats RtpManager::stats() const {
  // The copy is made under the lock, so its counters belong to one moment.
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

}  // namespace media
