// A test media proxy, in the role of the operator's relay for media over
// TCP. Each client connection (a leg) first sends the setup message (the
// XML text's length, unsigned 32-bit little-endian, then the text with the
// attributes callID, from, to, media and channel on its root element), then
// framed RTP. The proxy pairs the two legs of one call and media (same
// callID, media and channel) and relays every frame from one to the other;
// in echo mode each leg gets its own frames back instead.
//
// Frames are cut with the client's own reassembly and written again whole,
// so a relayed stream is always in step. Frames that arrive on a leg that is
// not yet paired are dropped, as a relay without a destination would.
//
// A bridge joins a TCP leg to a far end that speaks plain RTP over UDP (a
// softphone): it has a UDP port of its own, where the far end sends; a leg
// whose setup names the bridge's call and media has its frames sent from
// that port to the far end, and what arrives there goes to the leg, framed.
// SipRelay.h opens bridges as calls offer TCP media.
//
// Threads: one thread of its own runs every socket; the accessors may be
// called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tools {

class MediaProxy {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = 0;  // 0: any free port
    bool echo = false;
  };
  // One accepted setup message, values unescaped.
  struct Setup {
    std::string callId, from, to, media, channel;
  };
  // Reads a setup message's XML text; false when it is not one (a callID
  // and a media are required).
  static bool parseSetup(const std::string& xml, Setup* out);

  explicit MediaProxy(Options options);
  ~MediaProxy();
  MediaProxy(const MediaProxy&) = delete;
  MediaProxy& operator=(const MediaProxy&) = delete;

  // Binds and starts the thread; false with `error` set.
  bool start(std::string* error = nullptr);
  // Closes every leg and the listening socket, and joins the thread.
  void stop();
  uint16_t port() const { return port_; }
  const std::string& host() const { return options_.host; }

  std::vector<Setup> setups() const;
  // Frames relayed (or echoed) so far.
  uint64_t framesRelayed() const { return frames_; }

  // Opens (or finds) the bridge of one call's media ("audio", "video"); its
  // UDP port, 0 when no socket could be had.
  uint16_t openBridge(const std::string& callId, const std::string& media);
  // Where the bridge's far end receives RTP; false when there is no such
  // bridge or the address is not an IP literal.
  bool setBridgePeer(const std::string& callId, const std::string& media, const std::string& ip, uint16_t port);
  // Packets that crossed bridges: from legs to far ends, and back.
  uint64_t bridgedToPeer() const { return toPeer_; }
  uint64_t bridgedFromPeer() const { return fromPeer_; }
  // Legs connected now, and legs that sent something other than a setup
  // message first (closed at once).
  size_t legs() const;
  uint64_t refusedLegs() const { return refused_; }

 private:
  struct Leg;
  struct Bridge;
  void loop();
  void readBridge(Bridge& bridge);
  void accept();
  // False when the leg must be closed.
  bool readLeg(Leg& leg);
  void relay(Leg& from, const uint8_t* packet, size_t size);
  void closeLeg(int fd);

  Options options_;
  int listenFd_ = -1, wakeFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;  // setups_, legs_ and bridges_ (the thread changes legs_)
  std::vector<Setup> setups_;
  std::map<int, std::unique_ptr<Leg>> legs_;
  std::map<int, std::unique_ptr<Bridge>> bridges_;  // by UDP socket
  std::atomic<uint64_t> frames_{0}, refused_{0}, toPeer_{0}, fromPeer_{0};
};

}  // namespace tools
