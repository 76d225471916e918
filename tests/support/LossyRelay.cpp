#include "tests/support/LossyRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace testsupport {
namespace {

// Port 0 lets the kernel pick. The socket must be non-blocking, because run() reads it until
// recvfrom fails and would otherwise hang there.
int bindLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Room for a video burst while the relay thread waits for a busy CPU:
  // the losses are the relay's to choose, not the socket's.
  int size = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t boundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

// `count` sockets on consecutive ports, the first one even when there are
// more (RTP on the even port, RTCP on the next).
bool bindRun(int count, std::vector<int>* fds) {
  // The kernel's pick may be odd, too high or have a taken neighbour, so a fresh one is tried up
  // to 200 times.
  for (int attempt = 0; attempt < 200; ++attempt) {
    int first = bindLoopback(0);
    if (first < 0) return false;
    uint16_t base = boundPort(first);
    // Keeps base + k from wrapping past 65535: with a count of 2 the highest base taken is 65532.
    // A single socket takes any port.
    if (count > 1 && (base % 2 != 0 || base > 65535 - count)) {
      close(first);
      continue;
    }
    std::vector<int> run{first};
    for (int k = 1; k < count; ++k) {
      int fd = bindLoopback(static_cast<uint16_t>(base + k));
      if (fd < 0) break;
      run.push_back(fd);
    }
    if (static_cast<int>(run.size()) == count) {
      *fds = run;
      return true;
    }
    // A partial run is given back before the next attempt; *fds is set only for a complete one.
    for (int fd : run) close(fd);
  }
  return false;
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

// An empty result means "not SIP": shouldDrop then matches no rule against the datagram and does
// not log it. Requests ("INVITE ... SIP/2.0") and responses ("SIP/2.0 200 OK") both qualify.
std::string sipFirstLine(const std::string& message) {
  size_t end = message.find("\r\n");
  if (end == std::string::npos) return {};
  std::string line = message.substr(0, end);
  if (line.find("SIP/2.0") == std::string::npos) return {};
  return line;
}

// "CSeq: 1 INVITE" gives "INVITE", which for a response tells the request it answers. Only these
// three spellings are found; without one the result is empty.
std::string sipCSeqMethod(const std::string& message) {
  for (const char* name : {"\r\nCSeq:", "\r\ncseq:", "\r\nCSEQ:"}) {
    size_t at = message.find(name);
    if (at == std::string::npos) continue;
    // Starts past the line break that is part of the name searched for, or that same break would
    // be found as the end.
    size_t end = message.find("\r\n", at + 2);
    std::string value = message.substr(at + std::strlen(name), end - at - std::strlen(name));
    size_t space = value.find_last_of(' ');
    return space == std::string::npos ? value : value.substr(space + 1);
  }
  return {};
}

// Changes the first matching media line in place and returns its old port; on nullopt the message
// is untouched. With port 51234, "m=audio 4000 RTP/AVP 0" returns 4000, and the body grows by one
// byte, which Content-Length must follow.
std::optional<uint16_t> replaceSdpMediaPort(std::string& message, const std::string& media, uint16_t port) {
  size_t bodyAt = message.find("\r\n\r\n");
  if (bodyAt == std::string::npos) return std::nullopt;
  bodyAt += 4;
  std::string key = "m=" + media + " ";
  size_t at = message.find(key, bodyAt);
  if (at == std::string::npos) return std::nullopt;
  size_t portAt = at + key.size();
  size_t portEnd = message.find(' ', portAt);
  if (portEnd == std::string::npos) return std::nullopt;
  int old = std::atoi(message.substr(portAt, portEnd - portAt).c_str());
  message.replace(portAt, portEnd - portAt, std::to_string(port));
  // Taken after the port edit, which lies behind bodyAt, and before the header edit, which shifts
  // the body and makes bodyAt stale.
  size_t length = message.size() - bodyAt;
  for (const char* name : {"\r\nContent-Length:", "\r\nl:"}) {
    size_t h = message.find(name);
    if (h == std::string::npos || h > bodyAt) continue;
    size_t valueAt = h + std::strlen(name);
    size_t valueEnd = message.find("\r\n", valueAt);
    message.replace(valueAt, valueEnd - valueAt, " " + std::to_string(length));
    break;
  }
  return static_cast<uint16_t>(old);
}

std::unique_ptr<LossyRelay> LossyRelay::start(uint16_t farTarget, uint32_t seed, int channels, std::string* error) {
  std::unique_ptr<LossyRelay> relay(new LossyRelay());
  // When any step fails, the relay's destructor closes the sockets already bound.
  if (!bindRun(channels, &relay->clientFds_) || !bindRun(channels, &relay->farFds_) || pipe2(relay->wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = std::string("relay sockets: ") + std::strerror(errno);
    return nullptr;
  }
  relay->clientBase_ = boundPort(relay->clientFds_[0]);
  relay->farBase_ = boundPort(relay->farFds_[0]);
  relay->farTarget_ = farTarget;
  relay->learnedClient_.assign(channels, 0);
  // Each direction has its own generator, so traffic one way does not shift the draws of the
  // other. Seed 1 gives 1 and 2654435762.
  relay->random_[0].seed(seed);
  relay->random_[1].seed(seed * 2654435761u + 1);
  // Started last: run() reads the socket lists without the mutex, so they must be complete by now.
  relay->thread_ = std::thread([r = relay.get()] { r->run(); });
  return relay;
}

// The byte in the pipe ends a poll at once instead of after up to 100 ms. The sockets are closed
// only after the join, since the thread still uses them until then. Datagrams not yet due are
// discarded.
LossyRelay::~LossyRelay() {
  stop_ = true;
  if (wakeFd_[1] >= 0) {
    char c = 0;
    (void)!write(wakeFd_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : clientFds_) close(fd);
  for (int fd : farFds_) close(fd);
  for (int fd : wakeFd_) {
    if (fd >= 0) close(fd);
  }
}

// Channel k is sent to port + k. While the target is 0, datagrams from the client are dropped.
void LossyRelay::setFarTarget(uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  farTarget_ = port;
}

// A port of 0 goes back to the ports learned from the client's own datagrams.
void LossyRelay::setClientTarget(uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  clientTarget_ = port;
}

void LossyRelay::setImpairment(RelayDirection direction, const Impairment& impairment) {
  std::lock_guard<std::mutex> lock(mutex_);
  impairment_[static_cast<int>(direction)] = impairment;
}

void LossyRelay::addDrop(const SipDrop& drop) {
  std::lock_guard<std::mutex> lock(mutex_);
  drops_.push_back(drop);
}

// Covers both directions. A later call replaces the earlier end, so a duration of zero ends a
// silence.
void LossyRelay::silence(std::chrono::milliseconds duration) {
  std::lock_guard<std::mutex> lock(mutex_);
  silentUntil_ = std::chrono::steady_clock::now() + duration;
}

// The function runs on the relay thread with the mutex held, so it must not call the relay's own
// locking methods: that would deadlock.
void LossyRelay::setRewrite(std::function<void(RelayDirection, std::string&)> rewrite) {
  std::lock_guard<std::mutex> lock(mutex_);
  rewrite_ = std::move(rewrite);
}

LossyRelay::Counts LossyRelay::counts(RelayDirection direction) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_[static_cast<int>(direction)];
}

// Counts dropped messages too. The first line is matched as a prefix, and an empty method matches
// any.
int LossyRelay::seen(RelayDirection direction, const std::string& firstLine, const std::string& method) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const Line& l) {
    return l.direction == direction && startsWith(l.firstLine, firstLine) && (method.empty() || l.method == method);
  }));
}

// "Passed" is settled when the drop is decided, so a message counted here may still be waiting in
// the queue.
int LossyRelay::passed(RelayDirection direction, const std::string& firstLine, const std::string& method) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const Line& l) {
    return l.passed && l.direction == direction && startsWith(l.firstLine, firstLine) &&
           (method.empty() || l.method == method);
  }));
}

// Called with the mutex held.
bool LossyRelay::shouldDrop(RelayDirection direction, const std::string& data) {
  int d = static_cast<int>(direction);
  std::string first = sipFirstLine(data);
  std::string method = first.empty() ? std::string() : sipCSeqMethod(data);
  bool drop = std::chrono::steady_clock::now() < silentUntil_;
  if (!drop && !first.empty()) {
    for (auto& rule : drops_) {
      // A rule with times at 0 is spent; a negative one never runs out. With passFirst 1 and times
      // 2, the first match passes, the next two are dropped and the fourth passes. During a
      // silence the rules are not consulted and keep their counts.
      if (rule.times == 0 || rule.direction != direction || !startsWith(first, rule.firstLine)) continue;
      if (!rule.method.empty() && rule.method != method) continue;
      if (rule.passFirst > 0) {
        --rule.passFirst;
        continue;
      }
      if (rule.times > 0) --rule.times;
      drop = true;
      break;
    }
  }
  // The random draws are made for every datagram, so a matched drop or a
  // silence does not shift the losses that follow.
  const Impairment& imp = impairment_[d];
  std::uniform_real_distribution<double> unit(0, 1);
  double lossDraw = unit(random_[d]);
  double burstDraw = unit(random_[d]);
  // A burstLength of 3 drops the datagram that starts the burst and leaves 2 for the next two. A
  // running burst ignores burstDraw, so it is never extended.
  if (burstLeft_[d] > 0) {
    --burstLeft_[d];
    drop = true;
  } else if (imp.burstLength > 0 && burstDraw < imp.burstChance) {
    burstLeft_[d] = imp.burstLength - 1;
    drop = true;
  }
  if (lossDraw < imp.loss) drop = true;
  if (!first.empty()) lines_.push_back({direction, first, method, !drop});
  return drop;
}

void LossyRelay::onDatagram(RelayDirection direction, int channel, std::string data, const sockaddr_in& from) {
  std::lock_guard<std::mutex> lock(mutex_);
  int d = static_cast<int>(direction);
  Counts& counts = counts_[d];
  ++counts.received;
  sockaddr_in to{};
  int fd;
  if (direction == RelayDirection::kUp) {
    // Only the first datagram on a channel teaches the port; a later change of source port is not
    // followed.
    if (learnedClient_[channel] == 0) learnedClient_[channel] = ntohs(from.sin_port);
    // Returns before shouldDrop, so such a datagram uses up no rule and no random draw and is
    // missing from seen().
    if (farTarget_ == 0) {
      ++counts.dropped;
      return;
    }
    to = loopback(static_cast<uint16_t>(farTarget_ + channel));
    // Sent from the far-side socket, so the peer's answers to the sender's address arrive there
    // and are taken as kDown.
    fd = farFds_[channel];
  } else {
    uint16_t port = clientTarget_ ? static_cast<uint16_t>(clientTarget_ + channel) : learnedClient_[channel];
    if (port == 0) {
      ++counts.dropped;
      return;
    }
    to = loopback(port);
    fd = clientFds_[channel];
  }
  // Comes before the drop decision, so rules and log see the rewritten text.
  if (rewrite_) rewrite_(direction, data);
  if (shouldDrop(direction, data)) {
    ++counts.dropped;
    return;
  }
  const Impairment& imp = impairment_[d];
  std::uniform_int_distribution<int> jitter(0, std::max(0, imp.jitterMs));
  std::uniform_real_distribution<double> unit(0, 1);
  int copies = unit(random_[d]) < imp.duplicate ? 2 : 1;
  if (copies == 2) ++counts.duplicated;
  auto now = std::chrono::steady_clock::now();
  for (int i = 0; i < copies; ++i) {
    // Each copy draws its own jitter: a delay of 50 and jitter of 20 make it due after 50 to 70
    // ms, so datagrams can overtake each other.
    auto due = now + std::chrono::milliseconds(imp.delayMs + (imp.jitterMs > 0 ? jitter(random_[d]) : 0));
    queue_.push_back({due, order_++, fd, d, to, data});
    // std::greater keeps the smallest entry in front, where run() looks for the next one due.
    std::push_heap(queue_.begin(), queue_.end(), std::greater<Pending>());
  }
}

void LossyRelay::run() {
  std::vector<pollfd> fds;
  fds.push_back({wakeFd_[0], POLLIN, 0});
  for (int fd : clientFds_) fds.push_back({fd, POLLIN, 0});
  for (int fd : farFds_) fds.push_back({fd, POLLIN, 0});
  int channels = static_cast<int>(clientFds_.size());
  std::vector<char> buffer(65536);
  while (!stop_) {
    int timeout = 100;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!queue_.empty()) {
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(queue_.front().due -
                                                                          std::chrono::steady_clock::now());
        // The cast cuts fractions off, so 0.4 ms would become 0 and spin; the added 1 rounds up.
        // An overdue entry is clamped to 0, as a negative timeout would make poll wait without
        // end.
        timeout = static_cast<int>(std::clamp<int64_t>(wait.count() + 1, 0, 100));
      }
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      // Slot 0 is the wake pipe. With two channels, slots 1 and 2 are the client side and 3 and 4
      // the far side.
      int index = static_cast<int>(i) - 1;
      RelayDirection direction = index < channels ? RelayDirection::kUp : RelayDirection::kDown;
      int channel = index % channels;
      for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fds[i].fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) break;
        onDatagram(direction, channel, std::string(buffer.data(), static_cast<size_t>(n)), from);
      }
    }
    // Due datagrams are moved out under the lock and sent after it is released, so callers do not
    // wait on sendto.
    std::vector<Pending> due;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto now = std::chrono::steady_clock::now();
      while (!queue_.empty() && queue_.front().due <= now) {
        std::pop_heap(queue_.begin(), queue_.end(), std::greater<Pending>());
        due.push_back(std::move(queue_.back()));
        queue_.pop_back();
      }
      // Counted before sending, so a test that has received a datagram already finds it in the
      // counts.
      for (const auto& p : due) {
        ++counts_[p.direction].sent;
      }
    }
    for (const auto& p : due) {
      sendto(p.fd, p.data.data(), p.data.size(), 0, reinterpret_cast<const sockaddr*>(&p.to), sizeof p.to);
    }
  }
}

}  // namespace testsupport
