// Two video sessions talking over UDP on 127.0.0.1, optionally through a
// relay that can drop packets on the way, with the trivial test codec (or
// any registered codec) negotiated by a real offer and answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "stack/media/video/VideoSession.h"
#include "tests/stack/video/TestVideoCodec.h"
#include "tests/support/WaitFor.h"

namespace videotest {

inline testcodec::Counters& counters() {
  static testcodec::Counters c;
  return c;
}

inline const media::VideoCodecPlugin& testPlugin() {
  static const media::VideoCodecPlugin p{
      "Test video", "X-TEST", 99,
      90000,        64,       48,
      30,           0,        [] { return std::make_unique<testcodec::TestVideoCodec>(&counters()); }};
  return p;
}

// Waits up to `timeout` (shorter than the general bound) for `cond`.
inline bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return testsupport::waitFor(cond, timeout);
}

// A picture whose bytes depend on `seed`.
inline media::VideoFrame pattern(int width, int height, int seed) {
  media::VideoFrame f = media::VideoFrame::make(media::PixelFormat::kI420, width, height);
  for (size_t i = 0; i < f.data.size(); ++i) f.data[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(seed) * 13);
  return f;
}

// Forwards RTP and RTCP between A and B through its own sockets; `dropAtoB`
// decides per RTP datagram from A whether the network loses it.
class UdpRelay {
 public:
  UdpRelay() {
    for (int attempt = 0; attempt < 200 && !bound_; ++attempt)
      bound_ = bindPair(&sA_[0], &sA_[1]) && bindPair(&sB_[0], &sB_[1]);
    thread_ = std::thread([this] { loop(); });
  }
  ~UdpRelay() {
    stop_ = true;
    thread_.join();
    for (int fd : {sA_[0], sA_[1], sB_[0], sB_[1]})
      if (fd >= 0) ::close(fd);
  }
  // Where A sends (B's address as A sees it), and where B sends.
  uint16_t portForA() const { return port(sA_[0]); }
  uint16_t portForB() const { return port(sB_[0]); }
  void setPeers(uint16_t aRtp, uint16_t bRtp) {
    aRtp_ = aRtp;
    bRtp_ = bRtp;
  }
  std::function<bool(const uint8_t* data, size_t size)> dropAtoB;
  // Says per RTP datagram from A whether it is held back and sent after the
  // next one (reordering).
  std::function<bool(const uint8_t* data, size_t size)> holdAtoB;
  std::atomic<int> dropped{0}, reordered{0};

 private:
  static uint16_t port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  static int bindTo(uint16_t p) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(p);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  static bool bindPair(int* rtp, int* rtcp) {
    static std::atomic<unsigned> next{0};
    uint16_t p = static_cast<uint16_t>(30000 + 2 * ((::getpid() * 37 + next++ * 2) % 8000));
    *rtp = bindTo(p);
    if (*rtp < 0) return false;
    *rtcp = bindTo(static_cast<uint16_t>(p + 1));
    if (*rtcp < 0) {
      ::close(*rtp);
      *rtp = -1;
      return false;
    }
    return true;
  }
  static void sendTo(int fd, const uint8_t* d, size_t n, uint16_t p) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(p);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, d, n, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  void loop() {
    uint8_t buf[65536];
    while (!stop_) {
      pollfd fds[4] = {{sA_[0], POLLIN, 0}, {sA_[1], POLLIN, 0}, {sB_[0], POLLIN, 0}, {sB_[1], POLLIN, 0}};
      if (::poll(fds, 4, 20) <= 0) continue;
      for (int i = 0; i < 4; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0) continue;
        size_t len = static_cast<size_t>(n);
        bool fromA = i < 2, rtcp = i % 2 == 1;
        if (fromA && !rtcp && len >= 12 && dropAtoB && dropAtoB(buf, len)) {
          dropped++;
          continue;
        }
        // Out through the other side's socket of the same kind, so each
        // session sees the relay as its peer.
        int out = fromA ? sB_[rtcp] : sA_[rtcp];
        uint16_t to = static_cast<uint16_t>((fromA ? bRtp_.load() : aRtp_.load()) + (rtcp ? 1 : 0));
        if (to <= 1) continue;
        if (fromA && !rtcp && len >= 12) {
          if (held_.empty() && holdAtoB && holdAtoB(buf, len)) {
            held_.assign(buf, buf + len);
            continue;
          }
          sendTo(out, buf, len, to);
          if (!held_.empty()) {
            sendTo(out, held_.data(), held_.size(), to);
            held_.clear();
            reordered++;
          }
          continue;
        }
        sendTo(out, buf, len, to);
      }
    }
  }
  std::vector<uint8_t> held_;  // relay thread only
  int sA_[2] = {-1, -1}, sB_[2] = {-1, -1};
  bool bound_ = false;
  std::atomic<uint16_t> aRtp_{0}, bRtp_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Offer from A, answer from B, applied both ways (through the relay when
// one is given).
inline bool connect(media::VideoSession& a, media::VideoSession& b, UdpRelay* relay = nullptr) {
  auto wrap = [](const media::SdpMedia& m, uint16_t port) {
    media::SdpMessage sdp;
    sdp.session = {{'v', "0"}, {'o', "- 1 1 IN IP4 127.0.0.1"}, {'s', "-"}, {'c', "IN IP4 127.0.0.1"}, {'t', "0 0"}};
    sdp.media.push_back(m);
    if (port) sdp.media[0].port = port;
    return sdp;
  };
  media::SdpMedia offer = a.localMedia();
  media::SdpMessage offerSdp = wrap(offer, relay ? relay->portForB() : 0);
  if (b.setRemote(offerSdp, offerSdp.media[0]) != 0) return false;
  media::SdpMedia answer = b.localMedia();
  media::SdpMessage answerSdp = wrap(answer, relay ? relay->portForA() : 0);
  if (a.setRemote(answerSdp, answerSdp.media[0]) != 0) return false;
  if (relay) relay->setPeers(static_cast<uint16_t>(offer.port), static_cast<uint16_t>(answer.port));
  return a.start() == 0 && b.start() == 0;
}

}  // namespace videotest
