/*
 * Relays media packets between TCP connections ("legs") of the same call, or between a leg and a
 * UDP socket (a "bridge"). A leg first sends a length-prefixed XML setup, which decides its
 * pairing, and from then on length-framed packets that are cut out and passed on. One thread does
 * the accepting, reading and closing; other threads open bridges, set their peers and read the
 * state under mutex_. As that thread alone removes legs while it runs, and bridges go only once it
 * has ended, it can use a Leg or Bridge after letting the lock go.
 */
#include "tools/media-proxy/MediaProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "stack/media/RtpTcpFraming.h"
#include "stack/media/SocketUtil.h"

namespace tools {

namespace {

// Our clients send at most 995 characters; anything much longer is not a
// setup message.
constexpr uint32_t kMaxSetup = 4096;
// Limits how long a leg that takes no data can hold up the others, as the loop's one thread does
// the writing.
constexpr int kWriteTimeoutMs = 500;

bool writeAll(int fd, const uint8_t* data, size_t size) {
  return media::net::writeAll(fd, data, size, kWriteTimeoutMs) == size;
}

// Goes once from left to right and never rereads what it wrote: "&amp;lt;" becomes "&lt;", not
// "<". An "&" that starts none of the five entities is copied as it is.
std::string unescape(std::string_view v) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < v.size();) {
    bool matched = false;
    if (v[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (v.substr(i, entity.size()) == entity) {
          out += c;
          i += entity.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) out += v[i++];
  }
  return out;
}

}  // namespace

struct MediaProxy::Leg {
  int fd = -1;
  std::string head;  // the setup message while it arrives
  bool ready = false;
  Setup setup;
  int peer = -1;
  int bridge = -1;  // the bridge's UDP socket, when the leg crosses one
  media::TcpReassembly frames;
};

struct MediaProxy::Bridge {
  int fd = -1;
  std::string callId, media;
  sockaddr_storage peer{};
  // 0 until setBridgePeer gives an address; packets from the leg are dropped till then.
  socklen_t peerLen = 0;
  int leg = -1;
};

// Takes one exact shape: the declaration, a root element with attributes and its end tag, with
// nothing after. Unknown attributes are skipped, callID and media must not be empty, and *out is
// left alone on failure.
bool MediaProxy::parseSetup(const std::string& xml, Setup* out) {
  constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  std::string_view v(xml);
  if (v.substr(0, kDecl.size()) != kDecl) return false;
  v.remove_prefix(kDecl.size());
  if (v.substr(0, 5) != "<root") return false;
  size_t close = v.find('>');
  if (close == std::string_view::npos || v.substr(close) != "></root>") return false;
  std::string_view attrs = v.substr(5, close - 5);
  Setup s;
  while (!attrs.empty()) {
    while (!attrs.empty() && attrs.front() == ' ') attrs.remove_prefix(1);
    if (attrs.empty()) break;
    // For callID="a" eq is 6 and end is 9: the name is the first 6 characters, the value the 9 - 6
    // - 2 = 1 from index 8, and 10 characters are removed.
    size_t eq = attrs.find("=\"");
    if (eq == std::string_view::npos) return false;
    std::string_view name = attrs.substr(0, eq);
    size_t end = attrs.find('"', eq + 2);
    if (end == std::string_view::npos) return false;
    std::string value = unescape(attrs.substr(eq + 2, end - eq - 2));
    if (name == "callID")
      s.callId = value;
    else if (name == "from")
      s.from = value;
    else if (name == "to")
      s.to = value;
    else if (name == "media")
      s.media = value;
    else if (name == "channel")
      s.channel = value;
    attrs.remove_prefix(end + 1);
  }
  if (s.callId.empty() || s.media.empty()) return false;
  *out = std::move(s);
  return true;
}

MediaProxy::MediaProxy(Options options) : options_(std::move(options)) {}

MediaProxy::~MediaProxy() {
  stop();
  // Bridges may have been opened on a proxy that never ran.
  for (auto& [fd, bridge] : bridges_) ::close(fd);
}

bool MediaProxy::start(std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    return false;
  };
  sockaddr_storage addr{};
  socklen_t len;
  if (!media::net::toSockaddr(options_.host, options_.port, &addr, &len)) {
    errno = EINVAL;
    return fail("host is not an IP address");
  }
  listenFd_ = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0) return fail("socket");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) return fail("bind");
  if (::listen(listenFd_, 16) != 0) return fail("listen");
  sockaddr_storage bound{};
  socklen_t boundLen = sizeof bound;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &boundLen);
  port_ = media::net::portOf(bound);
  // Gives openBridge and stop a way to end the loop's poll, which has no timeout.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) return fail("eventfd");
  stopping_ = false;
  thread_ = std::thread([this] { loop(); });
  return true;
}

// The flag is set before the wake-up, so the loop sees it on waking, and the join comes before the
// closing, so no descriptor is closed under the loop's poll. Without a running thread it returns
// at once.
void MediaProxy::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [fd, leg] : legs_) ::close(fd);
  legs_.clear();
  for (auto& [fd, bridge] : bridges_) ::close(fd);
  bridges_.clear();
  ::close(listenFd_);
  ::close(wakeFd_);
  listenFd_ = wakeFd_ = -1;
}

std::vector<MediaProxy::Setup> MediaProxy::setups() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return setups_;
}

size_t MediaProxy::legs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return legs_.size();
}

void MediaProxy::loop() {
  std::vector<pollfd> fds;
  while (!stopping_) {
    fds.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    // fds holds the wake-up and listening descriptors, then the legs, then the bridges. With 3
    // legs, indices 2 to 4 are legs and bridges start at 5.
    size_t legCount;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& [fd, leg] : legs_) fds.push_back({fd, POLLIN, 0});
      legCount = legs_.size();
      for (const auto& [fd, bridge] : bridges_) fds.push_back({fd, POLLIN, 0});
    }
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0 && errno != EINTR) break;
    if (stopping_) break;
    if (fds[0].revents & POLLIN) {
      // A bridge was opened: it is polled from this turn on.
      uint64_t count;
      // Reading sets the counter back to 0; otherwise poll would return at once every time. Other
      // ready descriptors are reported again by the next poll.
      [[maybe_unused]] ssize_t r = ::read(wakeFd_, &count, sizeof count);
      continue;
    }
    if (fds[1].revents & POLLIN) accept();
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (i >= 2 + legCount) {
        Bridge* bridge;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          auto it = bridges_.find(fds[i].fd);
          if (it == bridges_.end()) continue;
          bridge = it->second.get();
        }
        readBridge(*bridge);
        continue;
      }
      Leg* leg;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = legs_.find(fds[i].fd);
        if (it == legs_.end()) continue;
        leg = it->second.get();
      }
      if (!readLeg(*leg)) closeLeg(fds[i].fd);
    }
  }
}

void MediaProxy::accept() {
  while (true) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto leg = std::make_unique<Leg>();
    leg->fd = fd;
    std::lock_guard<std::mutex> lock(mutex_);
    legs_[fd] = std::move(leg);
  }
}

// Reads once per turn and returns false when the leg must be closed. What is left in the socket
// makes the next poll report it again.
bool MediaProxy::readLeg(Leg& leg) {
  uint8_t buf[65536];
  ssize_t got = ::recv(leg.fd, buf, sizeof buf, MSG_DONTWAIT);
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  if (got == 0) return false;
  const uint8_t* data = buf;
  size_t size = static_cast<size_t>(got);
  if (!leg.ready) {
    // Collect the length field and the XML text, then take the rest as
    // frames.
    while (size > 0 && !leg.ready) {
      // First the 4 length bytes, then 4 + len once these are in; a setup split over several reads
      // goes on from leg.head.
      size_t need = 4;
      if (leg.head.size() >= 4) {
        uint32_t len = 0;
        // The lowest byte comes first: 2C 01 00 00 is 0x12C, 300.
        for (int i = 3; i >= 0; --i) len = len << 8 | static_cast<uint8_t>(leg.head[static_cast<size_t>(i)]);
        if (len == 0 || len > kMaxSetup) {
          refused_++;
          return false;
        }
        need = 4 + len;
      }
      // Never takes beyond the setup. If 400 bytes arrive with a 300-byte text, 4 and then 300 are
      // taken and 96 are left as frames.
      size_t take = std::min(size, need - leg.head.size());
      leg.head.append(reinterpret_cast<const char*>(data), take);
      data += take;
      size -= take;
      if (leg.head.size() == need && need > 4) {
        Setup s;
        if (!parseSetup(leg.head.substr(4), &s)) {
          refused_++;
          return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        leg.setup = s;
        leg.ready = true;
        setups_.push_back(s);
        // A bridge of the call's media takes the leg; failing the call's,
        // the one bridge of that media waiting for a leg.
        Bridge* match = nullptr;
        for (auto& [fd, b] : bridges_) {
          if (b->media != s.media || b->leg >= 0) continue;
          if (b->callId == s.callId) {
            match = b.get();
            break;
          }
          match = match ? match : b.get();
        }
        if (match) {
          // Linked both ways: relay looks up the bridge from the leg, readBridge the leg from the
          // bridge.
          match->leg = leg.fd;
          leg.bridge = match->fd;
        } else if (!options_.echo) {
          for (auto& [fd, other] : legs_) {
            // The first leg of a pair finds nobody and waits; the second links both. Legs already
            // paired are passed over.
            if (fd == leg.fd || !other->ready || other->peer >= 0) continue;
            if (other->setup.callId != s.callId || other->setup.media != s.media || other->setup.channel != s.channel)
              continue;
            other->peer = leg.fd;
            leg.peer = fd;
            break;
          }
        }
      }
    }
  }
  if (size == 0) return true;
  if (!leg.frames.append(data, size)) return false;
  while (auto packet = leg.frames.next()) relay(leg, packet->data(), packet->size());
  return true;
}

// Packets with nowhere to go yet are dropped, not queued. A bridge comes before echo and peer.
void MediaProxy::relay(Leg& from, const uint8_t* packet, size_t size) {
  int to;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (from.bridge >= 0) {
      auto it = bridges_.find(from.bridge);
      if (it == bridges_.end() || it->second->peerLen == 0) return;
      const Bridge& b = *it->second;
      if (::sendto(b.fd, packet, size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&b.peer), b.peerLen) ==
          static_cast<ssize_t>(size))
        toPeer_++;
      return;
    }
    to = options_.echo ? from.fd : from.peer;
  }
  // The lock is released before the write, which may wait, so other threads are not held up.
  if (to < 0) return;
  std::vector<uint8_t> frame(media::kTcpFrameHeaderSize + size);
  media::trtp_tcp_frame_header(static_cast<uint16_t>(size), frame.data());
  std::memcpy(frame.data() + media::kTcpFrameHeaderSize, packet, size);
  if (writeAll(to, frame.data(), frame.size())) {
    frames_++;
    return;
  }
  // A leg that went away (EPIPE, ECONNRESET) or cannot take a whole frame
  // is out of step for good: end it, and the loop drops it at its next turn.
  ::shutdown(to, SHUT_RDWR);
}

// Clears the links to this leg before closing, because the system can give the same descriptor
// number to the next socket. The Leg is destroyed here, so the caller must not use it afterwards.
void MediaProxy::closeLeg(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = legs_.find(fd);
  if (it == legs_.end()) return;
  int peer = it->second->peer;
  if (peer >= 0) {
    auto other = legs_.find(peer);
    if (other != legs_.end()) other->second->peer = -1;
  }
  if (auto b = bridges_.find(it->second->bridge); b != bridges_.end()) b->second->leg = -1;
  ::close(fd);
  legs_.erase(it);
}

// Asking again for the same call and media gives the port of the open bridge; 0 means failure. A
// leg is matched when its setup arrives, so the bridge must be open before that.
uint16_t MediaProxy::openBridge(const std::string& callId, const std::string& media) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [fd, b] : bridges_) {
    if (b->callId != callId || b->media != media) continue;
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    return media::net::portOf(bound);
  }
  sockaddr_storage addr{};
  socklen_t len;
  if (!media::net::toSockaddr(options_.host, 0, &addr, &len)) return 0;
  int fd = ::socket(addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return 0;
  }
  sockaddr_storage bound{};
  socklen_t boundLen = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
  auto bridge = std::make_unique<Bridge>();
  bridge->fd = fd;
  bridge->callId = callId;
  bridge->media = media;
  bridges_[fd] = std::move(bridge);
  // The loop's poll is waiting on a list without this socket; waking it makes it build a new one.
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  return media::net::portOf(bound);
}

// Can be called again to change the address; an address that does not parse returns false and
// keeps the old one.
bool MediaProxy::setBridgePeer(const std::string& callId, const std::string& media, const std::string& ip,
                               uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [fd, b] : bridges_) {
    if (b->callId != callId || b->media != media) continue;
    sockaddr_storage addr{};
    socklen_t len;
    if (!media::net::toSockaddr(ip, port, &addr, &len)) return false;
    b->peer = addr;
    b->peerLen = len;
    return true;
  }
  return false;
}

void MediaProxy::readBridge(Bridge& bridge) {
  uint8_t buf[65536];
  for (;;) {
    ssize_t got = ::recv(bridge.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (got <= 0) return;
    // RTP only: a frame header holds 16 bits of length.
    if (got > 0xFFFF) continue;
    int to;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      to = bridge.leg;
    }
    // Read and dropped, so that no old packets wait for the leg that comes later.
    if (to < 0) continue;
    auto size = static_cast<size_t>(got);
    std::vector<uint8_t> frame(media::kTcpFrameHeaderSize + size);
    media::trtp_tcp_frame_header(static_cast<uint16_t>(size), frame.data());
    std::memcpy(frame.data() + media::kTcpFrameHeaderSize, buf, size);
    if (writeAll(to, frame.data(), frame.size()))
      fromPeer_++;
    else
      ::shutdown(to, SHUT_RDWR);
  }
}

}  // namespace tools
