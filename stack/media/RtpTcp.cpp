// RtpManager in TCP mode: one connection per media session to a media
// proxy, opened with the setup message, carrying framed RTP both ways.
#include "stack/media/RtpTcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "stack/media/MediaDefaults.h"
#include "stack/media/SocketUtil.h"
#include "stack/sip/StackLog.h"
#include "platform/LogRateLimit.h"

namespace media {

namespace {

// Bounds of the blocking steps of a start, which runs on the signalling
// thread: the connection itself and the setup message's write.
constexpr int kConnectTimeoutMs = 1000;
constexpr int kSetupWriteTimeoutMs = 1000;
// A frame that cannot be written whole within this time breaks the stream.
constexpr int kFrameWriteTimeoutMs = 200;

using net::ipOf;
using net::portOf;
using net::toSockaddr;
using net::waitFor;
using net::writeAll;

bool isAnyAddress(const std::string& ip) { return ip == "0.0.0.0" || ip == "::"; }

// Gives a bound, non-blocking socket, or -1 for an address that does not parse, a failed socket
// call or a busy port alike; prepareTcp answers each of these by trying another port. startTcp
// connects from a socket of its own, so this one only holds the port number.
int bindTcp(const std::string& ip, uint16_t port) {
  sockaddr_storage addr;
  socklen_t len;
  if (!toSockaddr(ip, port, &addr, &len)) return -1;
  int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A refused option is logged and the connection is used all the same. TCP_NODELAY matters for
// small audio frames, which the kernel could otherwise hold back until earlier data is
// acknowledged. The sizes in the last log line are those asked for, not read back.
void setSocketOptions(int fd) {
  int size = defaults::rtpBufferSize;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
    STACK_ERROR("setsockopt(SOL_SOCKET, SO_RCVBUF, %d) has failed with error code %d: %s\n", size, errno,
                std::strerror(errno));
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0)
    STACK_ERROR("setsockopt(SOL_SOCKET, SO_SNDBUF, %d) has failed with error code %d: %s\n", size, errno,
                std::strerror(errno));
  int one = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    STACK_ERROR("setsockopt(IPPROTO_TCP, TCP_NODELAY) has failed with error code %d: %s\n", errno,
                std::strerror(errno));
  STACK_INFO("SO_RCVBUF = %d, SO_SNDBUF = %d\n", size, size);
}

}  // namespace

int trtp_manager_prepare_2(RtpManager* self) {
  if (!self) {
    STACK_ERROR("Invalid parameter\n");
    return -1;
  }
  return self->prepareTcp();
}

int trtp_manager_start_2(RtpManager* self, const char* callId, const char* from, const char* to, bool audio) {
  if (!self) {
    STACK_ERROR("Invalid parameter\n");
    return -1;
  }
  // A std::string must not be built from a null pointer, so null becomes empty. trtp_setup_message
  // refuses an empty value, which ends the start with -1 unless the remote port is 0, where no
  // message is built.
  return self->startTcp(callId ? callId : "", from ? from : "", to ? to : "", audio);
}

int RtpManager::prepareTcp() {
  if (rtpFd_ >= 0 || tcpFd_ >= 0) {
    STACK_ERROR("RTP/RTCP manager already prepared\n");
    return -2;
  }
  STACK_INFO("RTP/RTCP manager[Begin]: Trying to bind to random ports\n");
  // The current port when it lies in the range, else random even ones; a
  // busy port moves on to another, as over UDP.
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  // Taking the value also resets it, so a preferred port counts for one prepare only. Without one
  // the first attempt uses localPort_, the port of an earlier prepare.
  int preferred = std::exchange(preferredPort_, 0);
  for (int attempt = 0; attempt < 100; ++attempt) {
    int port = preferred ? preferred : localPort_;
    if (attempt > 0 || port < portMin_ || port > portMax_)
      port = portMin_ + static_cast<int>((random() ^ counter++) % static_cast<unsigned>(portMax_ - portMin_));
    // Clearing the low bit makes the port even but can push it below the range: with a range from
    // 5001, a draw of 5001 becomes 5000 and is then raised to 5002.
    port &= ~1;
    if (port < portMin_) port += 2;
    int fd = bindTcp(localIp_, static_cast<uint16_t>(port));
    if (fd < 0) continue;
    tcpFd_ = fd;
    localPort_ = static_cast<uint16_t>(port);
    useRtcp_ = false;
    STACK_INFO("RTP/RTCP manager[End]: Trying to bind to random ports\n");
    return 0;
  }
  STACK_ERROR("Failed to create RTP/RTCP Transport\n");
  return -3;
}

int RtpManager::startTcp(const std::string& callId, const std::string& from, const std::string& to, bool audio) {
  if (started_) return 0;
  // A start without a prepare binds here, and the code of a failed bind is passed on. A manager
  // prepared over UDP is refused, since its sockets cannot carry the TCP stream.
  if (tcpFd_ < 0) {
    if (rtpFd_ >= 0) {
      STACK_ERROR("RTP/RTCP manager not prepared\n");
      return -2;
    }
    int rc = prepareTcp();
    if (rc != 0) {
      STACK_ERROR("Failed to prepare RTP/RTCP mamanger\n");
      return rc;
    }
  }
  std::string remoteIp;
  uint16_t remotePort;
  {
    // The address is copied out so that mutex_ is free again before the connection attempt, which
    // may block for up to kConnectTimeoutMs.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!remoteLen_) {
      STACK_ERROR("Invalid RTP host:port [%s:%u]\n", "", 0u);
      return -4;
    }
    remoteIp = ipOf(remoteRtp_);
    remotePort = portOf(remoteRtp_);
  }
  if (isAnyAddress(remoteIp)) {
    // A wildcard is no destination: use our own address, from which the
    // connection leaves.
    std::string best = isAnyAddress(localIp_) ? (remoteIp == "::" ? "::1" : "127.0.0.1") : localIp_;
    STACK_INFO("RTP remote IP contains not allowed value ...changing to '%s'\n", best.c_str());
    remoteIp = best;
    setRemote(remoteIp, remotePort);
  }
  STACK_INFO("rtp.remote_ip=%s, rtp.remote_port=%d, rtp.type=%d\n", remoteIp.c_str(), remotePort,
             remoteIp.find(':') != std::string::npos ? 6 : 4);

  // The receive loop polls this descriptor beside the connection. When no tick is due that poll
  // has no timeout, so without it a quiet connection could keep the thread asleep indefinitely.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    STACK_ERROR("eventfd failed: %s\n", std::strerror(errno));
    return -1;
  }
  // stopping_ is cleared before the thread exists; a value left from an earlier stop would end the
  // loop at its first test.
  auto startThread = [this] {
    stopping_ = false;
    started_ = true;
    thread_ = std::thread([this] { tcpReceiveLoop(); });
  };
  // Port 0 starts the thread without a peer: the loop then serves only the wake descriptor and the
  // ticks, and sendTcpFrame returns 0 while peer_.fd is -1.
  if (remotePort == 0) {
    STACK_INFO("remote port is zero\n");
    startThread();
    return 0;
  }
  // Common exit of the failures below; fd is -1 while there is no connection socket yet. No thread
  // has been started at any of these points, so there is nothing to join.
  auto fail = [this](int fd, int rc) {
    if (fd >= 0) ::close(fd);
    ::close(wakeFd_);
    wakeFd_ = -1;
    return rc;
  };
  // Built before connecting: values that do not fit fail without touching
  // the network.
  auto setup = trtp_setup_message(callId, from, to, audio);
  if (!setup) {
    STACK_ERROR("Cannot establish the setup message\n");
    return fail(-1, -1);
  }

  sockaddr_storage to_addr, local;
  socklen_t toLen, localLen;
  if (!toSockaddr(remoteIp, remotePort, &to_addr, &toLen)) {
    STACK_ERROR("Invalid RTP host:port [%s:%u]\n", remoteIp.c_str(), remotePort);
    return fail(-1, -4);
  }
  int fd = ::socket(to_addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    STACK_ERROR("Failed to connect the TCP media proxy\n");
    return fail(-1, -3);
  }
  // Port 0 lets the kernel pick the source port; only the source address is fixed, and only when
  // it is specific and of the proxy's family. The result is not checked because connect chooses a
  // source for an unbound socket.
  if (!isAnyAddress(localIp_) && toSockaddr(localIp_, 0, &local, &localLen) && local.ss_family == to_addr.ss_family)
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), localLen);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&to_addr), toLen);
  bool connected = rc == 0;
  // A non-blocking connect normally reports EINPROGRESS. The socket turns writable on failure as
  // well as on success, so SO_ERROR has to tell which it was.
  if (!connected && errno == EINPROGRESS && waitFor(fd, POLLOUT, kConnectTimeoutMs)) {
    int err = 0;
    socklen_t errLen = sizeof err;
    connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) == 0 && err == 0;
  }
  if (!connected) {
    STACK_ERROR("Failed to connect the TCP media proxy\n");
    return fail(fd, -3);
  }
  sockaddr_storage bound;
  socklen_t boundLen = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
  STACK_INFO("Media proxy fd=%d, local port: %d\n", fd, portOf(bound));
  setSocketOptions(fd);

  size_t written = writeAll(fd, setup->data(), setup->size(), kSetupWriteTimeoutMs);
  if (written != setup->size()) {
    STACK_ERROR("Cannot sent the setup message to media proxy\n");
    return fail(fd, -1);
  }
  {
    // The descriptor is published only after the whole setup message is written. sendTcpFrame
    // tests peer_.fd under this lock, so no RTP frame can get ahead of the setup message.
    std::lock_guard<std::mutex> lock(tcpMutex_);
    peer_.fd = fd;
    peer_.remoteIp = remoteIp;
    peer_.remotePort = remotePort;
    peer_.setupMsg = *setup;
  }
  // Bytes of an earlier connection would only be skipped as noise.
  tcpBuffer_.clear();
  // Started last, because the loop reads peer_.fd once on entry and uses tcpBuffer_ without a
  // lock.
  startThread();
  return static_cast<int>(written);
}

// After a failed write in sendTcpFrame this stays true until the receive thread has noticed the
// shutdown and closed the descriptor.
bool RtpManager::tcpConnected() const {
  std::lock_guard<std::mutex> lock(tcpMutex_);
  return peer_.fd >= 0;
}

std::vector<uint8_t> RtpManager::tcpSetupMessage() const {
  std::lock_guard<std::mutex> lock(tcpMutex_);
  return peer_.setupMsg;
}

void RtpManager::setTransportErrorHandler(TransportErrorHandler h) {
  std::lock_guard<std::mutex> lock(tcpMutex_);
  transportErrorHandler_ = std::move(h);
}

// Taking the lock keeps the close from falling into the middle of a frame's write. Setting -1
// makes a second call harmless, as the number may by then belong to another descriptor.
void RtpManager::closeTcpPeer() {
  std::lock_guard<std::mutex> lock(tcpMutex_);
  if (peer_.fd >= 0) ::close(peer_.fd);
  peer_.fd = -1;
}

// Returns header plus payload bytes, or 0 when the packet was not sent whole. The lock is held
// through the write, so frames from several threads cannot interleave, and a slow proxy makes
// other senders wait.
int RtpManager::sendTcpFrame(const std::vector<uint8_t>& bytes) {
  if (bytes.size() > kTcpMaxFramePayload) {
    // The receiving side refuses longer frames.
    LOG_RATE_LIMITED(STACK_ERROR("RTP packet of %zu bytes is too long for the TCP framing\n", bytes.size()));
    return 0;
  }
  std::lock_guard<std::mutex> lock(tcpMutex_);
  if (peer_.fd < 0) return 0;
  size_t total = bytes.size() + kTcpFrameHeaderSize;
  // The scratch buffer only grows, so after the longest packet no more allocation is needed.
  // Header and payload are joined in it to go out in one write.
  if (tcpScratch_.size() < total) tcpScratch_.resize(total);
  trtp_tcp_frame_header(static_cast<uint16_t>(bytes.size()), tcpScratch_.data());
  std::memcpy(tcpScratch_.data() + kTcpFrameHeaderSize, bytes.data(), bytes.size());
  size_t sent = writeAll(peer_.fd, tcpScratch_.data(), total, kFrameWriteTimeoutMs);
  if (sent == total) return static_cast<int>(total);
  // If nothing was written and the socket was merely full, the stream still stands at a frame
  // boundary: this packet is lost and the connection goes on. Otherwise shutdown is used, not
  // close, because the receive thread is still polling this descriptor; its recv then ends and it
  // does the closing.
  if (sent > 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
    // Part of a frame went out (the stream is out of step for good) or the
    // connection failed: end it; the receive thread reports the loss.
    LOG_RATE_LIMITED(STACK_ERROR("tnet_sockfd_send failed, sent=%zu, org=%zu\n", sent, total));
    ::shutdown(peer_.fd, SHUT_RDWR);
  }
  return 0;
}

void RtpManager::onTcpPacket(const uint8_t* data, size_t size) {
  if (looksLikeRtcp(data, size)) {
    LOG_RATE_LIMITED(STACK_WARN("No RTCP session\n"));
    return;
  }
  auto packet = RtpPacket::parse(data, size);
  if (!packet) {
    LOG_RATE_LIMITED(STACK_WARN("RTP packet === NOK\n"));
    return;
  }
  // The handler runs without mutex_, so it may call methods that take that lock. It may also move
  // the packet out; the statistics afterwards rely on the header staying readable.
  if (rtpHandler_) rtpHandler_(*packet);
  std::lock_guard<std::mutex> lock(mutex_);
  updateReceiveStats(*packet);
}

// Polls the wake descriptor and the connection, feeds received bytes to the reassembly and hands
// on each complete packet. Losing the connection does not end the loop: fd becomes -1 and the
// ticks go on until stopping_ is set.
void RtpManager::tcpReceiveLoop() {
  int fd;
  {
    std::lock_guard<std::mutex> lock(tcpMutex_);
    fd = peer_.fd;
  }
  std::vector<uint8_t> buf(65536);
  // Closes the descriptor only if peer_ still holds it, as closeTcpPeer may have been first. The
  // handler is copied and called after the lock is released, so it can call tcpConnected without
  // deadlock.
  auto lost = [&](const char* why) {
    STACK_ERROR("TCP media connection lost: %s\n", why);
    TransportErrorHandler handler;
    {
      std::lock_guard<std::mutex> lock(tcpMutex_);
      if (peer_.fd == fd) {
        ::close(peer_.fd);
        peer_.fd = -1;
      }
      handler = transportErrorHandler_;
    }
    fd = -1;
    if (handler) handler();
  };
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> tickDue = tick();
  while (!stopping_) {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd, POLLIN, 0}};
    int timeout = -1;
    // Rounding up turns a remaining 0.4 ms into 1; rounding down would give 0 and spin until the
    // tick is due. An overdue tick gives 0, and waits are cut at 60 seconds.
    if (tickDue)
      timeout = static_cast<int>(
          std::clamp<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(*tickDue - Clock::now()).count(), 0, 60000));
    int n = ::poll(fds, fd >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno != EINTR) {
      STACK_ERROR("poll failed on the TCP media connection: %s\n", std::strerror(errno));
      break;
    }
    if (stopping_) break;
    if (tickDue && Clock::now() >= *tickDue) tickDue = tick();
    // POLLHUP and POLLERR also lead to recv, which supplies the end of stream or the error code
    // for the report.
    if (fd < 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t got = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (got <= 0) {
      lost(got == 0 ? "closed by the media proxy" : std::strerror(errno));
      continue;
    }
    // A refused append leaves a gap in the stream, so the connection is given up rather than
    // continued from an unknown position.
    if (!tcpBuffer_.append(buf.data(), static_cast<size_t>(got))) {
      tcpBuffer_.clear();
      lost("reassembly queue full");
      continue;
    }
    while (auto packet = tcpBuffer_.next()) onTcpPacket(packet->data(), packet->size());
    // Runs after the batch so that the handler can work on the packets just delivered; its answer
    // replaces the earlier due time.
    tickDue = tick();
  }
}

}  // namespace media
