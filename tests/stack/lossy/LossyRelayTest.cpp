// The impairing relay itself, between two loopback sockets: the same seed
// loses the same datagrams, jitter reorders, duplicates arrive twice, a
// chosen SIP message is dropped only as often as asked, a silence drops
// everything both ways, and an SDP's media port is replaced with its
// Content-Length kept true.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LossyRelay.h"

namespace {

using testsupport::Impairment;
using testsupport::LossyRelay;
using testsupport::RelayDirection;

// Plain loopback UDP sockets stand for the client and the far end, with a relay between them, and
// the tests judge it by what each end drains. Random impairments run through throughRelay, which
// turns one-way traffic into the list of numbers that arrived; drop rules and silence are driven
// by hand because they need traffic both ways. The far socket has to exist before the relay
// starts, since the relay is given its port.
struct Socket {
  int fd = -1;
  uint16_t port = 0;
  Socket() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
    // back; no test depends on a fixed port.
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~Socket() { close(fd); }
  void send(uint16_t to, const std::string& data) const {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(to);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  // Everything that arrives until nothing has for `quietMs`.
  std::vector<std::string> drain(int quietMs = 300) const {
    std::vector<std::string> got;
    char buf[2048];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // Each datagram restarts the quiet period, so a steady stream is read to its end, while an
      // empty result always costs the full `quietMs`.
      if (poll(&p, 1, quietMs) <= 0) return got;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 0) got.emplace_back(buf, static_cast<size_t>(n));
    }
  }
};

// Sends `count` numbered datagrams from the client through a relay with
// `impairment`, paced and read at the far end as they come (a full socket
// buffer would lose some of its own); what the far end received, in order.
std::vector<int> throughRelay(const Impairment& impairment, uint32_t seed, int count = 400) {
  Socket client, far;
  auto relay = LossyRelay::start(far.port, seed);
  EXPECT_TRUE(relay);
  if (!relay) return {};
  relay->setImpairment(RelayDirection::kUp, impairment);
  std::vector<std::string> received;
  // Reading starts before the first send and ends by itself after 300 ms of quiet. `received`
  // belongs to this thread until the join, so it is read only after that.
  std::thread reader([&] { received = far.drain(); });
  for (int i = 0; i < count; ++i) {
    client.send(relay->clientPort(), std::to_string(i));
    usleep(500);
  }
  reader.join();
  std::vector<int> got;
  for (const auto& d : received) got.push_back(std::stoi(d));
  return got;
}

TEST(LossyRelayTest, SeededLossIsReproducible) {
  Impairment lossy;
  lossy.loss = 0.1;
  lossy.burstChance = 0.01;
  lossy.burstLength = 4;
  auto first = throughRelay(lossy, 7);
  auto again = throughRelay(lossy, 7);
  auto other = throughRelay(lossy, 8);
  // Whole sequences are compared, not sizes, so the same seed must lose the very same numbers.
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  // About 10% alone and 1% starting bursts of four.
  EXPECT_GT(first.size(), 300u);
  // Roughly 10% plus 1% times 4 is 14% lost, so about 344 of the 400 arrive, well between the
  // bounds.
  EXPECT_LT(first.size(), 380u);
}

TEST(LossyRelayTest, JitterReordersAndDuplicatesArriveTwice) {
  Impairment jittery;
  jittery.delayMs = 5;
  jittery.jitterMs = 30;
  jittery.duplicate = 0.1;
  auto got = throughRelay(jittery, 3, 200);
  // The set folds duplicates together, so its size counts the numbers that arrived at least once.
  std::set<int> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), 200u) << "nothing is lost";
  EXPECT_GT(got.size(), 210u) << "about 20 duplicates";
  EXPECT_LT(got.size(), 240u);
  // Equal neighbours still count as sorted, so a duplicate alone cannot satisfy this; a lower
  // number has to arrive after a higher one.
  EXPECT_FALSE(std::is_sorted(got.begin(), got.end())) << "jitter reorders";

  // The control run: same seed and count with default settings, so the changes above come from the
  // impairment.
  auto straight = throughRelay(Impairment{}, 3, 200);
  ASSERT_EQ(straight.size(), 200u);
  EXPECT_TRUE(std::is_sorted(straight.begin(), straight.end()));
}

TEST(LossyRelayTest, ChosenSipMessagesAndSilenceAreDroppedBothWays) {
  Socket client, far;
  auto relay = LossyRelay::start(far.port, 1);
  ASSERT_TRUE(relay);
  const std::string ok200 = "SIP/2.0 200 OK\r\nCSeq: 2 INVITE\r\nContent-Length: 0\r\n\r\n";
  const std::string regOk = "SIP/2.0 200 OK\r\nCSeq: 3 REGISTER\r\nContent-Length: 0\r\n\r\n";
  const std::string ack = "ACK sip:bob@127.0.0.1 SIP/2.0\r\nCSeq: 2 ACK\r\nContent-Length: 0\r\n\r\n";
  // The last field is how many matches to drop: 1 loses the first only, -1 sets no limit. The
  // REGISTER answer has the same status line but another CSeq method, so it passes.
  relay->addDrop({RelayDirection::kDown, "SIP/2.0 200", "INVITE", 1});
  relay->addDrop({RelayDirection::kUp, "ACK ", "", -1});

  client.send(relay->clientPort(), "hello");  // the relay learns the client
  ASSERT_EQ(far.drain().size(), 1u);
  far.send(relay->farPort(), ok200);
  far.send(relay->farPort(), regOk);
  far.send(relay->farPort(), ok200);
  EXPECT_EQ(client.drain(), (std::vector<std::string>{regOk, ok200})) << "only the first INVITE 200 is lost";
  client.send(relay->clientPort(), ack);
  client.send(relay->clientPort(), ack);
  EXPECT_TRUE(far.drain().empty()) << "every ACK is lost";
  // Dropped messages count as seen but not as passed: two INVITE answers give 2 and 1.
  EXPECT_EQ(relay->seen(RelayDirection::kDown, "SIP/2.0 200", "INVITE"), 2);
  EXPECT_EQ(relay->passed(RelayDirection::kDown, "SIP/2.0 200", "INVITE"), 1);
  EXPECT_EQ(relay->seen(RelayDirection::kUp, "ACK "), 2);
  EXPECT_EQ(relay->passed(RelayDirection::kUp, "ACK "), 0);

  relay->silence(std::chrono::milliseconds(400));
  client.send(relay->clientPort(), "up");
  far.send(relay->farPort(), "down");
  EXPECT_TRUE(far.drain(100).empty());
  EXPECT_TRUE(client.drain(100).empty());
  // The two drains used about 200 ms of the silence, so this sleep ends well after it. Exactly one
  // datagram each way afterwards also shows that those sent during it were discarded, not held
  // back.
  usleep(400 * 1000);
  client.send(relay->clientPort(), "up");
  far.send(relay->farPort(), "down");
  EXPECT_EQ(far.drain().size(), 1u) << "the link is back";
  EXPECT_EQ(client.drain().size(), 1u);
}

TEST(LossyRelayTest, SdpMediaPortIsReplacedAndContentLengthFollows) {
  std::string body = "v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio 4000 RTP/AVP 0\r\nm=video 4002 RTP/AVP 96\r\n";
  std::string message = "INVITE sip:bob@127.0.0.1 SIP/2.0\r\nContent-Type: application/sdp\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
  // The message is rewritten in place and the old port returned, which LossyNetworkTest uses as
  // the relay's target. Going from 4002 to 51234 makes the body one byte longer, so a stale
  // Content-Length would show.
  auto old = testsupport::replaceSdpMediaPort(message, "video", 51234);
  ASSERT_TRUE(old);
  EXPECT_EQ(*old, 4002);
  size_t bodyAt = message.find("\r\n\r\n") + 4;
  std::string newBody = message.substr(bodyAt);
  EXPECT_NE(newBody.find("m=video 51234 RTP/AVP 96\r\n"), std::string::npos);
  EXPECT_NE(newBody.find("m=audio 4000 "), std::string::npos);
  EXPECT_NE(message.find("Content-Length: " + std::to_string(newBody.size()) + "\r\n"), std::string::npos) << message;

  std::string noSdp = "SIP/2.0 180 Ringing\r\nContent-Length: 0\r\n\r\n";
  EXPECT_FALSE(testsupport::replaceSdpMediaPort(noSdp, "audio", 1));
}

}  // namespace
