// A stateless SIP relay over UDP, in the role of the operator's session
// border: put between the client and its registrar, it record-routes the
// calls it sees, so their in-dialog requests pass it too, and moves media
// offered over TCP onto the media proxy for a far end that only speaks RTP
// over UDP (baresip):
//
//   - an INVITE whose offer has "tcp/proxy" m= lines goes on with those lines
//     turned into plain RTP/AVP at a bridge of the media proxy (one UDP port
//     per call and media, MediaProxy::openBridge);
//   - the 2xx answering it tells each bridge where the far end receives, and
//     goes back with those lines turned into "tcp/proxy" at the proxy's TCP
//     port, so the client opens its TCP legs there.
//
// Requests get the relay's Via (responses find their way back by it) and
// go to their next Route, else (in a dialog the relay record-routed) to the
// Request-URI, else to the registrar. Only IP literals are routed to.
//
// Threads: one thread of its own runs the socket; the accessors may be
// called from any thread. Ownership: the caller owns the relay and the
// media proxy, which must outlive it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace tools {

class MediaProxy;

class SipRelay {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = 0;  // 0: any free port
    std::string registrarHost = "127.0.0.1";
    uint16_t registrarPort = 5060;
  };

  SipRelay(Options options, MediaProxy& proxy);
  ~SipRelay();
  SipRelay(const SipRelay&) = delete;
  SipRelay& operator=(const SipRelay&) = delete;

  // Binds and starts the thread; false with `error` set.
  bool start(std::string* error = nullptr);
  void stop();
  uint16_t port() const { return port_; }

  // Offers moved onto bridges, and answers moved back to TCP, so far.
  uint64_t offersMoved() const { return offers_; }
  uint64_t answersMoved() const { return answers_; }

  // The description rewrites (for their tests). `bridgePort(media)` opens a
  // bridge and gives its port (0: leave the line); `farEnd(media, ip, port)`
  // tells a bridge where the far end receives and says whether there is
  // one. Each returns the new text, or nothing when no line moved.
  static std::string offerToUdp(const std::string& sdp, const std::string& host,
                                const std::function<uint16_t(const std::string& media)>& bridgePort);
  static std::string answerToTcp(
      const std::string& sdp, const std::string& host, uint16_t tcpPort,
      const std::function<bool(const std::string& media, const std::string& ip, uint16_t port)>& farEnd);

 private:
  void loop();
  // Rewrites and forwards one datagram; false when it was dropped.
  bool handle(std::string message);
  void send(const std::string& message, const std::string& ip, uint16_t port);

  Options options_;
  MediaProxy& proxy_;
  int fd_ = -1, wakeFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> offers_{0}, answers_{0};
  // Transactions (Call-ID, CSeq number) whose offer was moved: their 2xx
  // answers are moved back. The relay's thread only.
  std::set<std::pair<std::string, std::string>> moved_;
};

}  // namespace tools
