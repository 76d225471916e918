// The RTP manager's TCP road against the test media proxy (and a raw
// server where the stream itself is the subject), latching over UDP, the
// proxy's setup parser, and two media session managers whose audio runs
// through the proxy.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "stack/media/MediaDefaults.h"
#include "stack/media/MediaSessionMgr.h"
#include "stack/media/RtpTcp.h"
#include "stack/media/Sdp.h"
#include "stack/sip/StackLog.h"
#include "platform/LogRateLimit.h"
#include "tests/stack/media/ToneAnalysis.h"
#include "tests/support/SigpipeChild.h"
#include "tests/support/WaitFor.h"
#include "tools/media-proxy/MediaProxy.h"

namespace media {
namespace {

using namespace std::chrono_literals;

using testsupport::waitFor;

size_t openFds() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Collects the packets a manager's RTP handler receives.
struct Received {
  std::mutex mutex;
  std::vector<RtpPacket> packets;
  void attach(RtpManager& m) {
    m.setRtpHandler([this](const RtpPacket& p) {
      std::lock_guard<std::mutex> lock(mutex);
      packets.push_back(p);
    });
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return packets.size();
  }
};

RtpPacket audioPacket(uint32_t timestamp, uint8_t fill) {
  RtpPacket p;
  p.header.payloadType = 0;
  p.header.timestamp = timestamp;
  p.payload.assign(160, fill);
  return p;
}

class ManagerOverTcp : public ::testing::Test {
 protected:
  void startProxy(bool echo) {
    tools::MediaProxy::Options o;
    o.echo = echo;
    proxy = std::make_unique<tools::MediaProxy>(o);
    std::string error;
    ASSERT_TRUE(proxy->start(&error)) << error;
  }
  std::unique_ptr<tools::MediaProxy> proxy;
};

TEST_F(ManagerOverTcp, SetupMessageThenFramesComeBackThroughAnEchoingProxy) {
  startProxy(true);
  Received rx;  // outlives the manager's receive thread
  RtpManager m;
  rx.attach(m);
  ASSERT_EQ(trtp_manager_prepare_2(&m), 0);
  EXPECT_TRUE(m.preparedOverTcp());
  EXPECT_FALSE(m.rtcpEnabled());
  EXPECT_EQ(m.localPort() % 2, 0);
  ASSERT_EQ(m.setRemote("127.0.0.1", proxy->port()), 0);
  int written = trtp_manager_start_2(&m, "call-7@host", "1001", "1002", true);
  auto expected = trtp_setup_message("call-7@host", "1001", "1002", true);
  ASSERT_EQ(written, static_cast<int>(expected->size()));
  EXPECT_EQ(m.tcpSetupMessage(), *expected);
  ASSERT_TRUE(waitFor([&] { return proxy->setups().size() == 1; }));
  auto s = proxy->setups()[0];
  EXPECT_EQ(s.callId, "call-7@host");
  EXPECT_EQ(s.from, "1001");
  EXPECT_EQ(s.to, "1002");
  EXPECT_EQ(s.media, "audio");
  EXPECT_EQ(s.channel, "0");
  for (uint8_t i = 0; i < 50; ++i) {
    auto p = audioPacket(i * 160u, i);
    EXPECT_EQ(m.sendRtp(&p), 12 + 160 + 4);
  }
  ASSERT_TRUE(waitFor([&] { return rx.count() == 50; })) << rx.count();
  for (uint8_t i = 0; i < 50; ++i) {
    EXPECT_EQ(rx.packets[i].header.timestamp, i * 160u);
    EXPECT_EQ(rx.packets[i].payload, std::vector<uint8_t>(160, i));
  }
  EXPECT_EQ(m.stats().packetsReceived, 50u);
  // An RTP packet longer than the framing carries is not sent.
  RtpPacket big = audioPacket(0, 1);
  big.payload.resize(1400);
  EXPECT_EQ(m.sendRtp(&big), 0);
  m.stop();
  EXPECT_FALSE(m.tcpConnected());
}

TEST_F(ManagerOverTcp, TwoLegsOfOneCallArePaired) {
  startProxy(false);
  Received ra, rb;
  RtpManager a, b;
  ra.attach(a);
  rb.attach(b);
  for (auto* m : {&a, &b}) {
    ASSERT_EQ(trtp_manager_prepare_2(m), 0);
    m->setRemote("127.0.0.1", proxy->port());
  }
  ASSERT_GT(trtp_manager_start_2(&a, "c1", "alice", "bob", true), 0);
  ASSERT_GT(trtp_manager_start_2(&b, "c1", "bob", "alice", true), 0);
  ASSERT_TRUE(waitFor([&] { return proxy->setups().size() == 2; }));
  // Both legs send until each has heard the other.
  uint32_t ts = 0;
  ASSERT_TRUE(waitFor([&] {
    auto p = audioPacket(ts, 1), q = audioPacket(ts, 2);
    ts += 160;
    a.sendRtp(&p);
    b.sendRtp(&q);
    return ra.count() >= 10 && rb.count() >= 10;
  }));
  std::lock_guard<std::mutex> la(ra.mutex), lb(rb.mutex);
  EXPECT_EQ(ra.packets.back().payload[0], 2);
  EXPECT_EQ(rb.packets.back().payload[0], 1);
  EXPECT_EQ(ra.packets.back().header.ssrc, b.ssrc());
}

struct FailureCase {
  const char* name;
  bool proxyUp;  // else the port is closed
  const char* callId;
  bool remoteSet;
  int expected;
};

class StartFailure : public ManagerOverTcp, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartFailure, LeavesTheManagerUnstartedWithNoSocketOpen) {
  const FailureCase& c = GetParam();
  startProxy(true);
  uint16_t port = proxy->port();
  if (!c.proxyUp) proxy->stop();
  RtpManager m;
  ASSERT_EQ(trtp_manager_prepare_2(&m), 0);
  if (c.remoteSet) m.setRemote("127.0.0.1", port);
  size_t before = openFds();
  EXPECT_EQ(trtp_manager_start_2(&m, c.callId, "a", "b", true), c.expected);
  EXPECT_FALSE(m.started());
  EXPECT_FALSE(m.tcpConnected());
  EXPECT_EQ(openFds(), before);
  auto p = audioPacket(0, 0);
  EXPECT_EQ(m.sendRtp(&p), 0);
  if (c.proxyUp) {
    EXPECT_EQ(proxy->legs(), 0u);  // nothing was connected
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StartFailure,
                         ::testing::Values(FailureCase{"ProxyDown", false, "c", true, -3},
                                           FailureCase{"MissingCallId", true, "", true, -1},
                                           FailureCase{"NullCallId", true, nullptr, true, -1},
                                           FailureCase{"NoRemoteAddress", true, "c", false, -4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManagerOverTcp, PrepareAndStartRefuseWrongStates) {
  EXPECT_EQ(trtp_manager_prepare_2(nullptr), -1);
  EXPECT_EQ(trtp_manager_start_2(nullptr, "c", "a", "b", true), -1);
  RtpManager m;
  ASSERT_EQ(trtp_manager_prepare_2(&m), 0);
  EXPECT_EQ(trtp_manager_prepare_2(&m), -2);
  EXPECT_EQ(m.prepare(), -1);
  EXPECT_EQ(m.start(), -2);  // a TCP manager starts with its identity only
  RtpManager udp;
  ASSERT_EQ(udp.prepare(), 0);
  EXPECT_EQ(trtp_manager_prepare_2(&udp), -2);
  udp.setRemote("127.0.0.1", 9);
  EXPECT_EQ(trtp_manager_start_2(&udp, "c", "a", "b", true), -2);
}

TEST_F(ManagerOverTcp, RemotePortZeroStartsWithoutConnection) {
  RtpManager m;
  ASSERT_EQ(trtp_manager_prepare_2(&m), 0);
  m.setRemote("127.0.0.1", 0);
  EXPECT_EQ(trtp_manager_start_2(&m, "c", "a", "b", true), 0);
  EXPECT_TRUE(m.started());
  EXPECT_FALSE(m.tcpConnected());
  auto p = audioPacket(0, 0);
  EXPECT_EQ(m.sendRtp(&p), 0);
}

TEST_F(ManagerOverTcp, WildcardRemoteIsReplacedByOurAddress) {
  startProxy(true);
  RtpManager m;
  ASSERT_EQ(trtp_manager_prepare_2(&m), 0);
  m.setRemote("0.0.0.0", proxy->port());
  ASSERT_GT(trtp_manager_start_2(&m, "c", "a", "b", false), 0);
  EXPECT_EQ(m.remoteIp(), "127.0.0.1");
  ASSERT_TRUE(waitFor([&] { return proxy->setups().size() == 1; }));
  EXPECT_EQ(proxy->setups()[0].media, "video");
}

TEST_F(ManagerOverTcp, LostConnectionIsReportedOnceAndSendsStop) {
  startProxy(true);
  std::atomic<int> errors{0};
  RtpManager m;
  m.setTransportErrorHandler([&] { errors++; });
  ASSERT_EQ(trtp_manager_prepare_2(&m), 0);
  m.setRemote("127.0.0.1", proxy->port());
  ASSERT_GT(trtp_manager_start_2(&m, "c", "a", "b", true), 0);
  ASSERT_TRUE(waitFor([&] { return proxy->legs() == 1; }));
  proxy->stop();
  ASSERT_TRUE(waitFor([&] { return errors.load() == 1; }));
  EXPECT_FALSE(m.tcpConnected());
  auto p = audioPacket(0, 0);
  EXPECT_EQ(m.sendRtp(&p), 0);
  std::this_thread::sleep_for(50ms);  // no second report follows
  EXPECT_EQ(errors.load(), 1);
}

// A server that reads the setup message and then writes a hand-made stream.
class RawServer {
 public:
  RawServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~RawServer() {
    if (client_ >= 0) ::close(client_);
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  // Accepts and reads the setup message; returns its XML.
  std::string acceptSetup() {
    client_ = ::accept(fd_, nullptr, nullptr);
    int one = 1;
    ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    uint8_t len[4];
    if (::recv(client_, len, 4, MSG_WAITALL) != 4) return "";
    std::string xml(len[0] | len[1] << 8, '\0');
    ::recv(client_, xml.data(), xml.size(), MSG_WAITALL);
    return xml;
  }
  void write(const std::vector<uint8_t>& bytes) { ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Closes the accepted connection; frames not read yet make it a reset.
  void closeClient() {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
  }

 private:
  int fd_ = -1, client_ = -1;
  uint16_t port_ = 0;
};

std::vector<uint8_t> framed(const RtpPacket& p) {
  auto bytes = p.serialize();
  std::vector<uint8_t> f(4);
  trtp_tcp_frame_header(static_cast<uint16_t>(bytes.size()), f.data());
  f.insert(f.end(), bytes.begin(), bytes.end());
  return f;
}

TEST(ManagerOverTcpStream, NoiseRtcpAndSplitWritesStillGiveEveryRtpPacket) {
  RawServer server;
  Received rx;  // outlives the manager's receive thread
  RtpManager m;
  rx.attach(m);
  ASSERT_EQ(trtp_manager_prepare_2(&m), 0);
  m.setRemote("127.0.0.1", server.port());
  std::string xml;
  std::thread t([&] { xml = server.acceptSetup(); });
  ASSERT_GT(trtp_manager_start_2(&m, "c&1", "a", "b", true), 0);
  t.join();
  EXPECT_NE(xml.find("callID=\"c&amp;1\""), std::string::npos) << xml;
  server.write({'j', 'u', 'n', 'k'});  // a proxy's stray text is skipped
  // An RTCP receiver report in a frame is dropped: RTCP is off over TCP.
  server.write({'N', 8, 0, 8 + 0x4E, 0x80, 201, 0, 1, 0, 0, 0, 1});
  for (uint8_t i = 0; i < 20; ++i) {
    auto f = framed(audioPacket(i, i));
    if (i % 2) {
      for (uint8_t byte : f) server.write({byte});
    } else {
      server.write(f);
    }
  }
  ASSERT_TRUE(waitFor([&] { return rx.count() == 20; })) << rx.count();
  std::lock_guard<std::mutex> lock(rx.mutex);
  for (uint8_t i = 0; i < 20; ++i) EXPECT_EQ(rx.packets[i].payload[0], i);
}

TEST(UdpLatching, FollowsOnlyPacketsOfTheNegotiatedMedia) {
  RtpManager m;
  m.setAcceptedPayloadTypes({0, 101});
  ASSERT_EQ(m.prepare(), 0);
  m.setRemote("127.0.0.1", 9);  // where the SDP said the peer is
  ASSERT_EQ(m.start(), 0);
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&self), sizeof self);
  socklen_t len = sizeof self;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&self), &len);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(m.localPort());
  auto send = [&](const std::vector<uint8_t>& d) {
    ::sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };
  RtpPacket stranger = audioPacket(0, 0);
  stranger.header.payloadType = 96;
  send(stranger.serialize());
  send(std::vector<uint8_t>(40, 0xAB));  // not RTP at all
  ASSERT_TRUE(waitFor([&] { return m.stats().packetsReceived == 1; }));
  EXPECT_EQ(m.remotePort(), 9);
  send(audioPacket(160, 0).serialize());
  ASSERT_TRUE(waitFor([&] { return m.stats().packetsReceived == 2; }));
  EXPECT_EQ(m.remotePort(), ntohs(self.sin_port));
  ::close(s);
}

// Two sources taking turns (a forked or spoofing sender): the media
// follows each in turn as before, but the move is logged a few times, not
// with every packet.
TEST(UdpLatching, SourcesTakingTurnsDoNotFloodTheLog) {
  std::atomic<int> moves{0};
  const int level = stack::debugLevel();
  stack::setDebugLevel(4);
  stack::setDebugCallback([&](stack::LogKind, const std::string& text) {
    if (text.find("Remote changed") != std::string::npos) ++moves;
  });
  struct Restore {
    int level;
    ~Restore() {
      stack::setDebugCallback({});
      stack::setDebugLevel(level);
    }
  } restore{level};
  RtpManager m;
  m.setAcceptedPayloadTypes({0});
  ASSERT_EQ(m.prepare(), 0);
  m.setRemote("127.0.0.1", 9);
  ASSERT_EQ(m.start(), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(m.localPort());
  int sockets[2];
  uint16_t ports[2];
  for (int i = 0; i < 2; ++i) {
    sockets[i] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(sockets[i], reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
    socklen_t len = sizeof self;
    ::getsockname(sockets[i], reinterpret_cast<sockaddr*>(&self), &len);
    ports[i] = ntohs(self.sin_port);
  }
  constexpr int kPackets = 400;
  for (int n = 0; n < kPackets; ++n) {
    auto d = audioPacket(static_cast<uint32_t>(160 * n), 0).serialize();
    ::sendto(sockets[n % 2], d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // One at a time, so each packet really moves the media.
    ASSERT_TRUE(waitFor([&] { return m.stats().packetsReceived == static_cast<uint64_t>(n + 1); })) << n;
    EXPECT_EQ(m.remotePort(), ports[n % 2]) << n;
  }
  for (int s : sockets) ::close(s);
  // Each move is two lines; the limit lets a burst through per period (it
  // is the process's, so other tests in this binary may have used it).
  EXPECT_LE(moves.load(), 2 * platform::log::RateLimit::kDefaultBurst * 2);
}

struct ParseCase {
  const char* name;
  const char* xml;
  bool ok;
  const char* callId;
};

class ProxySetupParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ProxySetupParse, ReadsOurSetupMessageOnly) {
  const ParseCase& c = GetParam();
  tools::MediaProxy::Setup s;
  EXPECT_EQ(tools::MediaProxy::parseSetup(c.xml, &s), c.ok);
  if (c.ok) {
    EXPECT_EQ(s.callId, c.callId);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxySetupParse,
    ::testing::Values(
        ParseCase{"Plain",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root callID=\"x\" from=\"a\" to=\"b\" media=\"audio\" "
                  "channel=\"0\"></root>",
                  true, "x"},
        ParseCase{
            "Escaped",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root callID=\"a&amp;&lt;b&quot;\" media=\"video\"></root>",
            true, "a&<b\""},
        ParseCase{"NoDeclaration", "<root callID=\"x\" media=\"audio\"></root>", false, ""},
        ParseCase{"NoCallId", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root media=\"audio\"></root>", false, ""},
        ParseCase{"Unterminated", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root callID=\"x></root>", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MediaProxyLegs, SomethingOtherThanASetupMessageIsRefused) {
  tools::MediaProxy proxy({});
  ASSERT_TRUE(proxy.start());
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(proxy.port());
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const char junk[] = "GET / HTTP/1.0\r\n\r\n";
  ::send(s, junk, sizeof junk - 1, MSG_NOSIGNAL);
  EXPECT_TRUE(waitFor([&] { return proxy.refusedLegs() == 1; }));
  char c;
  EXPECT_EQ(::recv(s, &c, 1, 0), 0);  // closed by the proxy
  ::close(s);
}

// The far end of the media connection goes away while we are sending.
enum class FarEndClose { ProxyStops, ServerResetsWithFramesUnread };

class MediaConnectionClosedUnderWrite : public ::testing::TestWithParam<FarEndClose> {};

// In a child whose SIGPIPE ends it: keeps sending RTP while the far end
// closes, and answers 0 once the loss was reported exactly once and
// further sends are refused.
int sendThroughAClose(FarEndClose how) {
  std::unique_ptr<tools::MediaProxy> proxy;
  std::unique_ptr<RawServer> server;
  uint16_t port;
  if (how == FarEndClose::ProxyStops) {
    proxy = std::make_unique<tools::MediaProxy>(tools::MediaProxy::Options{"127.0.0.1", 0, true});
    if (!proxy->start()) return 10;
    port = proxy->port();
  } else {
    server = std::make_unique<RawServer>();
    port = server->port();
  }
  std::atomic<int> errors{0};
  RtpManager m;
  m.setTransportErrorHandler([&] { errors++; });
  if (trtp_manager_prepare_2(&m) != 0 || m.setRemote("127.0.0.1", port) != 0) return 11;
  std::string xml;
  std::thread accepting;
  if (server) accepting = std::thread([&] { xml = server->acceptSetup(); });
  if (trtp_manager_start_2(&m, "c", "a", "b", true) <= 0) return 12;
  if (accepting.joinable()) accepting.join();
  if (proxy && !waitFor([&] { return proxy->legs() == 1; })) return 13;

  std::atomic<bool> sending{true};
  std::atomic<uint32_t> sent{0};
  std::thread sender([&] {
    for (uint32_t i = 0; sending; ++i) {
      auto p = audioPacket(i * 160u, static_cast<uint8_t>(i));
      if (m.sendRtp(&p) > 0) sent++;
    }
  });
  waitFor([&] { return sent.load() > 200; });
  if (proxy)
    proxy->stop();
  else
    server->closeClient();
  bool reported = waitFor([&] { return errors.load() >= 1; });
  // Writes go on against the closed connection for a while.
  waitFor([] { return false; }, 100ms);
  sending = false;
  sender.join();
  auto p = audioPacket(0, 0);
  int after = m.sendRtp(&p);
  m.stop();
  if (!reported) return 14;
  if (errors.load() != 1) return 15;
  return after == 0 && !m.tcpConnected() ? 0 : 16;
}

// Its argument: "proxy" for the proxy stopping, else the server resets.
const testsupport::ChildBody kSendThroughAClose{
    "sendThroughAClose", [](const testsupport::ChildArgs& args) {
      return sendThroughAClose(args.at(0) == "proxy" ? FarEndClose::ProxyStops
                                                     : FarEndClose::ServerResetsWithFramesUnread);
    }};

TEST_P(MediaConnectionClosedUnderWrite, IsReportedOnceAndTheProcessLivesOn) {
  FarEndClose how = GetParam();
  auto outcome =
      testsupport::runWithDefaultSigpipe(kSendThroughAClose, {how == FarEndClose::ProxyStops ? "proxy" : "reset"});
  EXPECT_TRUE(outcome.ok()) << outcome.describe();
}

INSTANTIATE_TEST_SUITE_P(Cases, MediaConnectionClosedUnderWrite,
                         ::testing::Values(FarEndClose::ProxyStops, FarEndClose::ServerResetsWithFramesUnread),
                         [](const auto& info) {
                           return info.param == FarEndClose::ProxyStops ? std::string("ProxyStops")
                                                                        : std::string("ServerResets");
                         });

// The proxy's own writes: one leg of a paired call resets while the other
// keeps sending. The proxy (in a child whose SIGPIPE would end it) drops the
// dead leg and goes on relaying other calls.
int relayIntoAResetLeg() {
  tools::MediaProxy proxy({});
  if (!proxy.start()) return 10;
  RtpManager a;
  if (trtp_manager_prepare_2(&a) != 0 || a.setRemote("127.0.0.1", proxy.port()) != 0) return 11;
  if (trtp_manager_start_2(&a, "c1", "alice", "bob", true) <= 0) return 12;
  int b = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  ::setsockopt(b, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(proxy.port());
  auto setup = trtp_setup_message("c1", "bob", "alice", true);
  if (::connect(b, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      ::send(b, setup->data(), setup->size(), MSG_NOSIGNAL) != static_cast<ssize_t>(setup->size()))
    return 13;
  uint32_t ts = 0;
  auto sendFromA = [&] {
    auto p = audioPacket(ts += 160, 1);
    a.sendRtp(&p);
  };
  // Paired once frames from A reach B.
  if (!waitFor([&] {
        sendFromA();
        return proxy.framesRelayed() >= 20;
      }))
    return 14;
  // B reads nothing through a small window: the proxy's writes to it fill
  // the connection and then wait, with more of A's frames in hand (no frame
  // relayed for a while); B resets under that write.
  uint64_t framesSoFar = proxy.framesRelayed();
  auto stalled = std::chrono::steady_clock::now();
  waitFor([&] {
    for (int i = 0; i < 50; ++i) sendFromA();
    if (proxy.framesRelayed() != framesSoFar) {
      framesSoFar = proxy.framesRelayed();
      stalled = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - stalled > 100ms;
  });
  linger hard{1, 0};
  ::setsockopt(b, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(b);
  // A may be dropped too: the stalled proxy left its frames unread.
  if (!waitFor([&] {
        sendFromA();
        return proxy.legs() <= 1;
      }))
    return 15;
  for (int i = 0; i < 50; ++i) sendFromA();
  a.stop();

  // Another call still goes through.
  Received rd;
  RtpManager c, d;
  rd.attach(d);
  for (auto* m : {&c, &d}) {
    if (trtp_manager_prepare_2(m) != 0 || m->setRemote("127.0.0.1", proxy.port()) != 0) return 16;
  }
  if (trtp_manager_start_2(&c, "c2", "carol", "dave", true) <= 0 ||
      trtp_manager_start_2(&d, "c2", "dave", "carol", true) <= 0)
    return 17;
  bool relayed = waitFor([&] {
    auto p = audioPacket(ts += 160, 3);
    c.sendRtp(&p);
    return rd.count() >= 5;
  });
  c.stop();
  d.stop();
  return relayed ? 0 : 18;
}

const testsupport::ChildBody kRelayIntoAResetLeg{"relayIntoAResetLeg",
                                                 [](const testsupport::ChildArgs&) { return relayIntoAResetLeg(); }};

TEST(MediaProxyLegs, ALegThatResetsIsDroppedAndOtherCallsGoOn) {
  auto outcome = testsupport::runWithDefaultSigpipe(kRelayIntoAResetLeg);
  EXPECT_TRUE(outcome.ok()) << outcome.describe();
}

}  // namespace
}  // namespace media
