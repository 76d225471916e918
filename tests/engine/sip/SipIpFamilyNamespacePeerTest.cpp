// The IP version ("NETWORK_IP_VERSION") past the outbound proxy: in a
// network namespace that has both an IPv4 address and a ULA (fd00:...) on
// one interface, and a hosts file naming them "dual" (both), "v4only" and
// "v6only", the engine with "ipv4" or "ipv6"
// - calls through a scripted proxy whose answer record-routes by one of
//   these names: the ACK, the re-INVITE (hold) with its ACK and the BYE
//   reach the route over the chosen version, announcing an address of it;
//   a route without an address of that version ends the call at once, the
//   reason logged, and nothing is sent to it;
// - answers a call the proxy sends it record-routed by one of these names:
//   its BYE goes to the route over the chosen version, or, without an
//   address of it, fails at once and ends the call;
// - asks a STUN server known by one of these names for its mapped address:
//   the request goes over the chosen version only, and a server without
//   an address of that version is not asked at all.
//
// Everything runs in a child started with `ip netns exec` (this test
// binary again, running a disabled case below), which puts the
// namespace's hosts file (/etc/netns/NAME/hosts) in place of /etc/hosts.
// Needs root, `ip netns` and IPv6; skipped elsewhere.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <osipparser2/osip_parser.h>

#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipStack.h"
#include "stack/binding/SipStack.h"
#include "stack/sip/Uri.h"
#include "tests/stack/support/EngineUnderTest.h"
#include "tests/stack/support/RawPeer.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/Shell.h"

namespace {

// Set for the child: "<what> <IP version> <host> <expected>", where what is
// "call", "answer" or "stun" and expected "v4", "v6" or "none" (nothing reached).
constexpr char kChildCase[] = "ITULVEX_FAMILY_CASE";
constexpr char kV4[] = "10.76.0.1";
constexpr char kV6[] = "fd00:76::1";
constexpr char kDual[] = "dual.v6h.test";
constexpr char kV4Only[] = "v4only.v6h.test";
constexpr char kV6Only[] = "v6only.v6h.test";

using testsupport::readFile;
using testsupport::run;

bool isV6(const std::string& address) { return address.find(':') != std::string::npos; }

// A namespace of its own with a veth pair inside it, one end carrying kV4
// and kV6 (no duplicate address detection, usable at once), and loopback;
// its hosts file names them. Removed on destruction, also when the test fails.
class DualStackNamespace {
 public:
  DualStackNamespace() {
    name_ = "v6h-" + std::to_string(getpid());
    hostsDir_ = "/etc/netns/" + name_;
    ok_ = run("ip netns add " + name_) && run("ip -n " + name_ + " link set lo up") &&
          run("ip -n " + name_ + " link add v6ha type veth peer name v6hb") &&
          run("ip -n " + name_ + " addr add " + kV4 + "/24 dev v6ha") &&
          run("ip -n " + name_ + " -6 addr add " + kV6 + "/64 dev v6ha nodad") &&
          run("ip -n " + name_ + " link set v6ha up") && run("ip -n " + name_ + " link set v6hb up");
    std::error_code ec;
    std::filesystem::create_directories(hostsDir_, ec);
    std::ofstream(hostsDir_ + "/hosts") << "127.0.0.1 localhost\n::1 localhost\n"
                                        << kV4 << " " << kDual << " " << kV4Only << "\n"
                                        << kV6 << " " << kDual << " " << kV6Only << "\n";
    ok_ = ok_ && !ec;
  }
  ~DualStackNamespace() {
    run("ip netns del " + name_);
    std::error_code ec;
    std::filesystem::remove_all(hostsDir_, ec);
  }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_, hostsDir_;
  bool ok_ = false;
};

class SipIpFamilyPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = testsupport::namespacesUnavailable(true); !why.empty()) GTEST_SKIP() << why;
    ns_ = std::make_unique<DualStackNamespace>();
    ASSERT_TRUE(ns_->ok()) << "the namespace " << ns_->name() << " could not be set up";
  }

  // Runs the child case `name` in the namespace with `setup` (kChildCase).
  void runClient(const std::string& name, const std::string& setup) {
    SCOPED_TRACE(setup);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string log = "/tmp/itulvex-v6h-" + std::to_string(getpid()) + ".log";
    std::string command = "timeout 60 ip netns exec " + ns_->name() + " env " + kChildCase + "='" + setup + "' " +
                          self + " --gtest_also_run_disabled_tests --gtest_filter=SipIpFamilyClient.DISABLED_" + name +
                          " > " + log + " 2>&1";
    int status = std::system(command.c_str());
    std::string client = readFile(log);
    std::filesystem::remove(log);
    EXPECT_TRUE(status == 0 && client.find("[  PASSED  ] 1 test") != std::string::npos)
        << "the client in the namespace failed:\n"
        << client.substr(client.size() > 12000 ? client.size() - 12000 : 0);
  }

  std::unique_ptr<DualStackNamespace> ns_;
};

TEST_F(SipIpFamilyPeerTest, InDialogRequestsKeepTheIpVersion) {
  for (const char* setup : {"call ipv6 dual.v6h.test v6", "call ipv4 dual.v6h.test v4",
                            "call ipv4 v6only.v6h.test none", "call ipv6 v4only.v6h.test none"}) {
    runClient("CallRoutedByName", setup);
  }
}

TEST_F(SipIpFamilyPeerTest, AnsweredCallsKeepTheIpVersion) {
  for (const char* setup :
       {"answer ipv6 dual.v6h.test v6", "answer ipv4 dual.v6h.test v4", "answer ipv4 v6only.v6h.test none"}) {
    runClient("CallFromTheProxy", setup);
  }
}

TEST_F(SipIpFamilyPeerTest, StunKeepsTheIpVersion) {
  for (const char* setup : {"stun ipv6 dual.v6h.test v6", "stun ipv4 dual.v6h.test v4",
                            "stun ipv4 v6only.v6h.test none", "stun ipv6 v4only.v6h.test none"}) {
    runClient("StunByName", setup);
  }
}

// A STUN server on every address of both versions (one dual-stack socket)
// that answers binding requests with the address they came from, and
// counts them by version.
class StunResponder {
 public:
  StunResponder() {
    fd_ = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int off = 0;
    setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    socklen_t length = sizeof any;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&any), &length) != 0) {
      return;
    }
    port_ = ntohs(any.sin6_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StunResponder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  uint16_t port() const { return port_; }
  int v4() const { return v4_; }
  int v6() const { return v6_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      uint8_t in[1500];
      sockaddr_in6 from{};
      socklen_t fromLength = sizeof from;
      ssize_t got = recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (got < 20 || in[0] != 0x00 || in[1] != 0x01) continue;
      bool mapped = IN6_IS_ADDR_V4MAPPED(&from.sin6_addr);
      ++(mapped ? v4_ : v6_);
      // Binding success with XOR-MAPPED-ADDRESS (RFC 5389 15.2).
      uint8_t out[20 + 4 + 20] = {0x01, 0x01};
      std::memcpy(out + 4, in + 4, 16);  // cookie and transaction id
      uint8_t* attr = out + 20;
      attr[1] = 0x20;
      attr[3] = mapped ? 8 : 20;
      attr[5] = mapped ? 0x01 : 0x02;
      uint16_t port = ntohs(from.sin6_port) ^ 0x2112;
      attr[6] = static_cast<uint8_t>(port >> 8);
      attr[7] = static_cast<uint8_t>(port);
      const uint8_t* address = mapped ? from.sin6_addr.s6_addr + 12 : from.sin6_addr.s6_addr;
      for (int i = 0; i < (mapped ? 4 : 16); ++i) attr[8 + i] = address[i] ^ in[4 + i];
      size_t attrLength = 4 + attr[3];
      out[3] = static_cast<uint8_t>(attrLength);
      sendto(fd_, out, 20 + attrLength, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> v4_{0}, v6_{0};
  std::thread thread_;
};

// The child's half, run by the tests above inside the namespace: the engine
// and a scripted proxy (a bare agent on every address of both versions).
class SipIpFamilyClient : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* setup = std::getenv(kChildCase);
    if (!setup) GTEST_SKIP() << "runs inside the namespace test only";
    std::istringstream words(setup);
    words >> what_ >> ipVersion_ >> host_ >> expected_;
    ASSERT_FALSE(expected_.empty()) << setup;
    ASSERT_TRUE(proxy_.start());
    engine_ = stacktest::startEngine(env_.home());
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kNgnInviteEventArgs_Name, [this](const platform::Notification& n) {
          if (auto e = std::dynamic_pointer_cast<NgnInviteEventArgs>(n.object)) {
            invites_.push_back(static_cast<int>(e->eventType()));
            if (e->eventType() == INVITE_EVENT_INCOMING) incoming_ = e->sessionId();
          }
        });
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kNgnRegistrationEventArgs_Name, [this](const platform::Notification& n) {
          if (auto e = std::dynamic_pointer_cast<NgnRegistrationEventArgs>(n.object))
            registrations_.push_back(static_cast<int>(e->eventType()));
        });
  }
  void TearDown() override {
    if (engine_.sip) engine_.sip->stop();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    NgnEngine::destroyInstance();
    env_.runUntilIdle();
  }

  // alice, with the scripted proxy as registrar and outbound proxy at its
  // address of the IP version, registered.
  void registerAlice() {
    std::string proxy = ipVersion_ == "ipv6" ? kV6 : kV4;
    stacktest::setLoopbackAccount(*engine_.config, "alice", "secret", proxy_.port);
    engine_.config->setStringWithKey(NETWORK_REALM, hostPort(proxy));
    engine_.config->setStringWithKey(NETWORK_PCSCF_HOST_2, proxy);
    engine_.config->setStringWithKey(NETWORK_IP_VERSION, ipVersion_);
    ASSERT_EQ(engine_.sip->registerIdentity(), 1);
    ASSERT_TRUE(env_.runUntil([&] { return seen(registrations_, REGISTRATION_OK); }, platform::seconds(10)))
        << "not registered";
  }
  std::string hostPort(const std::string& host) const {
    return (isV6(host) ? "[" + host + "]" : host) + ":" + std::to_string(proxy_.port);
  }
  template <typename T>
  static bool seen(const std::vector<int>& list, T type) {
    return std::find(list.begin(), list.end(), static_cast<int>(type)) != list.end();
  }
  // What reached the proxy after the REGISTER: "METHOD from-address" lines.
  std::vector<std::pair<std::string, std::string>> arrivals() {
    std::lock_guard<std::mutex> lock(proxy_.mutex);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& a : proxy_.arrivals)
      if (a.first != "REGISTER") out.push_back(a);
    return out;
  }

  platform::test::PlatformTestEnv env_{platform::test::PlatformTestEnv::MainClock::Real};
  stacktest::EngineUnderTest engine_;
  stacktest::RawPeer proxy_;
  std::vector<int> invites_, registrations_;
  NgnSessionId incoming_ = 0;
  std::string what_, ipVersion_, host_, expected_;
};

TEST_F(SipIpFamilyClient, DISABLED_CallRoutedByName) {
  // The proxy answers INVITEs itself, record-routing by the case's name and
  // naming the callee's target by it too.
  std::string route = "<sip:" + host_ + ":" + std::to_string(proxy_.port) + ";lr>";
  std::string target = "<sip:bob@" + host_ + ":" + std::to_string(proxy_.port) + ">";
  std::string media = ipVersion_ == "ipv6" ? std::string("IP6 ") + kV6 : std::string("IP4 ") + kV4;
  proxy_.setCustom([&, route, target, media](int id, const stack::Message& request) {
    if (request.method() != "INVITE") return false;
    auto ok = stack::Message::newResponse(request, 200, "OK");
    if (!request.headerParamValue("To", "tag")) osip_to_set_tag(ok->raw()->to, osip_strdup("bob1"));
    ok->addHeader("Record-Route", route);
    ok->addHeader("Contact", target);
    // Held (the re-INVITE offers sendonly): the answer receives only.
    bool held = request.body().find("a=sendonly") != std::string::npos;
    ok->setBody("v=0\r\no=- 1 " + std::string(held ? "2" : "1") + " IN " + media + "\r\ns=-\r\nc=IN " + media +
                    "\r\nt=0 0\r\nm=audio 5004 RTP/AVP 0\r\n" + (held ? "a=recvonly" : "a=sendrecv") + "\r\n",
                "application/sdp");
    ok->touched();
    proxy_.agent.transactions().respond(id, std::move(ok));
    return true;
  });
  registerAlice();
  auto call = NgnAVSession::makeAudioCallWithRemoteParty("bob", engine_.sip->getSipStack());
  ASSERT_TRUE(call);

  if (expected_ == "none") {
    // No way to the route: the call ends at once, says why, sends nothing there.
    ASSERT_TRUE(env_.runUntil([&] { return seen(invites_, INVITE_EVENT_TERMINATED); }, platform::seconds(5)))
        << "the call did not end";
    EXPECT_FALSE(seen(invites_, INVITE_EVENT_CONNECTED));
    bool v4 = ipVersion_ == "ipv4";
    std::string why =
        "'" + host_ + "' has no " + (v4 ? "IPv4" : "IPv6") + " address (the IP version is " + ipVersion_ + ")";
    EXPECT_TRUE(env_.logContains(why)) << "no reason logged: " << why;
    for (const auto& [method, from] : arrivals()) EXPECT_EQ(method, "INVITE") << method << " from " << from;
    return;
  }

  ASSERT_TRUE(env_.runUntil([&] { return seen(invites_, INVITE_EVENT_CONNECTED); }, platform::seconds(10)))
      << "the call did not connect";
  ASSERT_TRUE(call->holdCall());
  auto count = [&](const char* method) {  // under the proxy's lock
    return std::count_if(proxy_.arrivals.begin(), proxy_.arrivals.end(),
                         [&](const auto& a) { return a.first == method; });
  };
  ASSERT_TRUE(proxy_.wait([&] { return count("INVITE") >= 2 && count("ACK") >= 2; }))
      << "no re-INVITE and ACK through the route";
  ASSERT_TRUE(call->hangUpCall());
  ASSERT_TRUE(env_.runUntil([&] { return seen(invites_, INVITE_EVENT_TERMINATED); }, platform::seconds(10)))
      << "the call did not end";

  // The first INVITE went to the proxy's address; everything after it to
  // the route, over the IP version, announcing an address of it.
  bool wantV6 = expected_ == "v6";
  auto got = arrivals();
  ASSERT_GE(got.size(), 5u);
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(isV6(got[i].second), wantV6) << got[i].first << " came from " << got[i].second;
  }
  for (const char* method : {"ACK", "INVITE", "BYE"}) {
    auto requests = proxy_.received(method);
    ASSERT_FALSE(requests.empty()) << method;
    std::string via = requests.back()->headerValue("Via").value_or("");
    EXPECT_NE(via.find(wantV6 ? std::string("[") + kV6 + "]" : std::string(kV4) + ":"), std::string::npos)
        << method << " Via: " << via;
  }
}

TEST_F(SipIpFamilyClient, DISABLED_CallFromTheProxy) {
  registerAlice();
  // carol's call through the proxy, to the Contact we registered, with the
  // proxy's Record-Route naming it by the case's name.
  auto registers = proxy_.received("REGISTER");
  ASSERT_FALSE(registers.empty());
  stack::Uri contact(registers.back()->headerValue("Contact").value_or(""));
  ASSERT_TRUE(contact.isValid());
  std::string self = ipVersion_ == "ipv6" ? kV6 : kV4;
  std::string media = ipVersion_ == "ipv6" ? std::string("IP6 ") + kV6 : std::string("IP4 ") + kV4;
  proxy_.agent.runSync([&] {
    auto invite = proxy_.agent.newRequest("INVITE", contact.uri(), "<sip:carol@" + hostPort(self) + ">",
                                          "<" + contact.uri() + ">");
    invite->addHeader("Contact", "<sip:carol@" + host_ + ":" + std::to_string(proxy_.port) + ">");
    invite->addHeader("Record-Route", "<sip:" + host_ + ":" + std::to_string(proxy_.port) + ";lr>");
    invite->setBody("v=0\r\no=- 1 1 IN " + media + "\r\ns=-\r\nc=IN " + media +
                        "\r\nt=0 0\r\nm=audio 5004 RTP/AVP 0\r\na=sendrecv\r\n",
                    "application/sdp");
    proxy_.agent.sendRequest(std::move(invite), {contact.getHost(), contact.getPort(), stack::TransportKind::kUdp},
                             proxy_.recorder());
  });
  ASSERT_TRUE(env_.runUntil([&] { return incoming_ != 0; }, platform::seconds(10))) << "no call from carol";
  auto call = NgnAVSession::getSessionWithId(incoming_);
  ASSERT_TRUE(call);
  ASSERT_TRUE(call->acceptCall());
  ASSERT_TRUE(env_.runUntil([&] { return seen(invites_, INVITE_EVENT_CONNECTED); }, platform::seconds(10)))
      << "the answer did not connect";
  ASSERT_TRUE(call->hangUpCall());
  // Over the route, or, with no address of the version, failed at once.
  ASSERT_TRUE(env_.runUntil([&] { return seen(invites_, INVITE_EVENT_TERMINATED); }, platform::seconds(5)))
      << "the call did not end";
  auto byes = proxy_.received("BYE");
  if (expected_ == "none") {
    EXPECT_TRUE(byes.empty());
    std::string why = "'" + host_ + "' has no IPv4 address (the IP version is ipv4)";
    EXPECT_TRUE(env_.logContains(why)) << "no reason logged: " << why;
    return;
  }
  ASSERT_EQ(byes.size(), 1u);
  bool wantV6 = expected_ == "v6";
  for (const auto& [method, from] : arrivals()) EXPECT_EQ(isV6(from), wantV6) << method << " came from " << from;
  std::string via = byes.back()->headerValue("Via").value_or("");
  EXPECT_NE(via.find(wantV6 ? std::string("[") + kV6 + "]" : std::string(kV4) + ":"), std::string::npos) << via;
}

TEST_F(SipIpFamilyClient, DISABLED_StunByName) {
  StunResponder stun;
  ASSERT_NE(stun.port(), 0);
  registerAlice();
  engine_.config->setBoolWithKey(NATT_USE_STUN, true);
  engine_.config->setStringWithKey(NATT_STUN_SERVER, host_);
  engine_.config->setIntWithKey(NATT_STUN_PORT, stun.port());
  ASSERT_TRUE(engine_.sip->getSipStack()->setSTUNServerIP(host_, stun.port()));
  auto mapped = engine_.sip->getSipStack()->getStack()->stunBinding(1500);
  if (expected_ == "none") {
    EXPECT_FALSE(mapped);
    EXPECT_EQ(stun.v4() + stun.v6(), 0) << "the server was asked";
    bool v4 = ipVersion_ == "ipv4";
    std::string why = "STUN server '" + host_ + "' has no " + (v4 ? "IPv4" : "IPv6") + " address";
    EXPECT_TRUE(env_.logContains(why)) << "no reason logged: " << why;
    return;
  }
  ASSERT_TRUE(mapped) << "no answer";
  bool wantV6 = expected_ == "v6";
  EXPECT_EQ(mapped->first, wantV6 ? kV6 : kV4);
  EXPECT_EQ(stun.v6() > 0, wantV6);
  EXPECT_EQ(stun.v4() > 0, !wantV6);
}

}  // namespace
