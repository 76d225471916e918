// A UDP relay that makes a bad network out of loopback for peer tests: it
// sits between a client and a far end and forwards their datagrams with
// seeded, reproducible loss (random and in bursts), delay with jitter (so
// datagrams overtake each other), duplication, a silent link for a while,
// and drops of chosen SIP messages matched by their first line.
//
// Each direction has its own client-side and far-side sockets, in
// `channels` consecutive ports (RTP and RTCP: port and port + 1). The
// client sends to clientPort() and gets the far end's datagrams from it;
// the far end sends to farPort() and gets the client's datagrams from it.
// A relay thread does all the work; the setters may be called from any
// thread while it runs.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

enum class RelayDirection { kUp = 0, kDown = 1 };  // client -> far end, far end -> client

struct Impairment {
  double loss = 0;         // chance that a datagram is dropped on its own
  double burstChance = 0;  // chance that a datagram starts a burst of losses
  int burstLength = 0;     // datagrams dropped by a burst (the one starting it included)
  int delayMs = 0;         // fixed delay
  int jitterMs = 0;        // plus a uniform 0..jitterMs: later datagrams may overtake
  double duplicate = 0;    // chance that a datagram is sent twice (the copy has its own delay)
};

// A SIP message to drop: its first line starts with `firstLine` and, when
// `method` is set, its CSeq names that method. `times` < 0 drops every one;
// the first `passFirst` that match go through.
struct SipDrop {
  RelayDirection direction;
  std::string firstLine;
  std::string method;
  int times = 1;
  int passFirst = 0;
};

class LossyRelay {
 public:
  // The far end is 127.0.0.1:`farTarget` (channel k goes to farTarget + k);
  // 0 leaves it to setFarTarget(). The client's address is learned from its
  // first datagram on each channel unless setClientTarget() names it.
  static std::unique_ptr<LossyRelay> start(uint16_t farTarget, uint32_t seed, int channels = 1,
                                           std::string* error = nullptr);
  ~LossyRelay();
  LossyRelay(const LossyRelay&) = delete;
  LossyRelay& operator=(const LossyRelay&) = delete;

  uint16_t clientPort() const { return clientBase_; }
  uint16_t farPort() const { return farBase_; }

  void setFarTarget(uint16_t port);
  void setClientTarget(uint16_t port);
  void setImpairment(RelayDirection direction, const Impairment& impairment);
  void setImpairment(const Impairment& both) {
    setImpairment(RelayDirection::kUp, both);
    setImpairment(RelayDirection::kDown, both);
  }
  void addDrop(const SipDrop& drop);
  // Drops everything, both ways, for `duration` from now.
  void silence(std::chrono::milliseconds duration);
  // Changes a datagram before it is forwarded (an SDP's media port, say).
  // Called on the relay thread.
  void setRewrite(std::function<void(RelayDirection, std::string&)> rewrite);

  struct Counts {
    uint64_t received = 0;   // datagrams that came in
    uint64_t dropped = 0;    // lost, silenced or matched by a SipDrop
    uint64_t sent = 0;       // datagrams sent on (duplicates included)
    uint64_t duplicated = 0;
  };
  Counts counts(RelayDirection direction) const;
  // How many SIP messages passed (not dropped) in `direction` whose first
  // line starts with `firstLine` (and whose CSeq names `method`, when given).
  int passed(RelayDirection direction, const std::string& firstLine, const std::string& method = "") const;
  int seen(RelayDirection direction, const std::string& firstLine, const std::string& method = "") const;

 private:
  LossyRelay() = default;
  struct Pending {
    std::chrono::steady_clock::time_point due;
    uint64_t order;
    int fd;
    int direction;
    sockaddr_in to;
    std::string data;
    bool operator>(const Pending& o) const { return due != o.due ? due > o.due : order > o.order; }
  };
  struct Line {
    RelayDirection direction;
    std::string firstLine;
    std::string method;
    bool passed;
  };
  void run();
  void onDatagram(RelayDirection direction, int channel, std::string data, const sockaddr_in& from);
  bool shouldDrop(RelayDirection direction, const std::string& data);

  std::vector<int> clientFds_;
  std::vector<int> farFds_;
  uint16_t clientBase_ = 0;
  uint16_t farBase_ = 0;
  int wakeFd_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;

  mutable std::mutex mutex_;
  uint16_t farTarget_ = 0;
  uint16_t clientTarget_ = 0;
  std::vector<uint16_t> learnedClient_;
  Impairment impairment_[2];
  int burstLeft_[2] = {0, 0};
  std::mt19937 random_[2];
  std::vector<SipDrop> drops_;
  std::chrono::steady_clock::time_point silentUntil_{};
  std::function<void(RelayDirection, std::string&)> rewrite_;
  Counts counts_[2];
  std::vector<Line> lines_;
  std::vector<Pending> queue_;  // a heap on `due`
  uint64_t order_ = 0;
};

// The first line of a SIP message and the method its CSeq names (empty for
// what is not SIP).
std::string sipFirstLine(const std::string& message);
std::string sipCSeqMethod(const std::string& message);

// Replaces the port of the SDP's first "m=`media` " line with `port` (and
// fixes Content-Length); the old port, or nullopt when there is none.
std::optional<uint16_t> replaceSdpMediaPort(std::string& message, const std::string& media, uint16_t port);

}  // namespace testsupport
