// The engine over IPv6 on a network of its own: in a network namespace
// whose only addresses are a ULA (fd00:...) on one end of a veth pair and
// loopback, the client with the IP version "ipv6" registers with a
// record-routing kamailio listening on the other end, calls baresip there
// and is called by it, with RTP both ways, and exchanges a SIP MESSAGE
// with it both ways; over UDP, then TCP, then TLS (the registrar's
// certificate names it, made by a CA of the test's that the client is given).
// Then what a user sees when the IP version and the
// network disagree: "ipv4" with a registrar that has only IPv6, and "ipv6"
// on a network that has none, each ends in a failed registration with a
// reason within seconds, not a hang.
//
// The engine side runs in a child started with `ip netns exec` (this test
// binary again, running a disabled case below); kamailio and baresip run in
// the test's own namespace. The registrar's name is given to the child by
// the namespace's own hosts file (/etc/netns/NAME/hosts, which `ip netns
// exec` puts in place of /etc/hosts). Needs root, `ip netns` and IPv6;
// skipped elsewhere.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnMessagingSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipStack.h"
#include "stack/binding/CallSession.h"
#include "stack/binding/SipStack.h"
#include "stack/media/AudioSession.h"
#include "stack/media/MediaSessionMgr.h"
#include "stack/sip/StackLog.h"
#include "stack/sip/Transport.h"
#include "tests/stack/support/BaresipPeer.h"
#include "tests/stack/support/EngineUnderTest.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/Shell.h"
#include "tests/support/WaitFor.h"

namespace {

// Set for the child: "<registrar address> <port> <own address> <folder>
// <TLS port> <CA file>".
constexpr char kChildSetup[] = "ITULVEX_V6_SETUP";
// Set for the child: the SIP transport, "udp", "tcp" or "tls".
constexpr char kChildTransport[] = "ITULVEX_V6_TRANSPORT";
// The registrar's name in the namespace's hosts file (IPv6 only).
constexpr char kRegistrarName[] = "registrar.v6w.test";
// RTP packets (20 ms each) each way before a call is hung up.
constexpr uint32_t kPacketsEachWay = 50;

using testsupport::readFile;
using testsupport::run;

// A namespace joined to ours by a veth pair carrying IPv6 only:
// fd00:76:P::1 here, ::2 inside, ::3 here for baresip (P from our pid),
// without duplicate address detection so they are usable at once. The
// namespace's hosts file names ::1 the registrar. Everything is removed
// on destruction, also when the test fails.
class Ipv6Namespace {
 public:
  Ipv6Namespace() {
    int pid = static_cast<int>(getpid());
    name_ = "v6w-" + std::to_string(pid);
    outside_ = "v6wo" + std::to_string(pid);
    inside_ = "v6wi" + std::to_string(pid);
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "fd00:76:%x:%x::", (pid >> 16) & 0xffff, pid & 0xffff);
    outsideIp_ = std::string(prefix) + "1";
    insideIp_ = std::string(prefix) + "2";
    baresipIp_ = std::string(prefix) + "3";
    hostsDir_ = "/etc/netns/" + name_;
    ok_ = run("ip netns add " + name_) && run("ip link add " + outside_ + " type veth peer name " + inside_) &&
          run("ip link set " + inside_ + " netns " + name_) &&
          run("ip -6 addr add " + outsideIp_ + "/64 dev " + outside_ + " nodad") &&
          run("ip -6 addr add " + baresipIp_ + "/64 dev " + outside_ + " nodad") &&
          run("ip link set " + outside_ + " up") &&
          run("ip -n " + name_ + " -6 addr add " + insideIp_ + "/64 dev " + inside_ + " nodad") &&
          run("ip -n " + name_ + " link set " + inside_ + " up") && run("ip -n " + name_ + " link set lo up");
    std::error_code ec;
    std::filesystem::create_directories(hostsDir_, ec);
    std::ofstream(hostsDir_ + "/hosts") << "127.0.0.1 localhost\n::1 localhost\n"
                                        << outsideIp_ << " " << kRegistrarName << "\n";
    ok_ = ok_ && !ec;
  }
  ~Ipv6Namespace() {
    run("ip link del " + outside_);
    run("ip netns del " + name_);
    std::error_code ec;
    std::filesystem::remove_all(hostsDir_, ec);
  }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  const std::string& outside() const { return outside_; }
  const std::string& outsideIp() const { return outsideIp_; }
  const std::string& insideIp() const { return insideIp_; }
  const std::string& baresipIp() const { return baresipIp_; }

 private:
  std::string name_, outside_, inside_, outsideIp_, insideIp_, baresipIp_, hostsDir_;
  bool ok_ = false;
};

// The root side: the namespace, and kamailio (record-routing) listening on
// its end of the pair as well as on loopback, where the fixtures reach it.
class SipOverIpv6PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = testsupport::namespacesUnavailable(true); !why.empty()) GTEST_SKIP() << why;
    ns_ = std::make_unique<Ipv6Namespace>();
    ASSERT_TRUE(ns_->ok()) << "the namespace " << ns_->name() << " could not be set up";
    stacktest::KamailioOptions options;
    options.recordRoute = true;
    options.extraListen = "[" + ns_->outsideIp() + "]";
    options.tls = true;
    options.tlsNames = kRegistrarName;
    std::string error;
    kamailio_ = stacktest::KamailioPeer::start(options, &error);
    ASSERT_TRUE(kamailio_) << error;
    handshake_ = kamailio_->dir() + "/handshake";
    std::filesystem::create_directories(handshake_);
  }

  // Runs the client case `name` inside the namespace; while it runs,
  // `onRequest` is called with each request the client leaves as a file in
  // the handshake folder (the file is then removed: the request is done).
  bool runClient(const std::string& name, const std::function<void(const std::string&)>& onRequest = {},
                 const std::string& transport = "udp") {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string log = kamailio_->dir() + "/" + name + ".log";
    std::string command = "timeout 90 ip netns exec " + ns_->name() + " env " + kChildSetup + "='" + ns_->outsideIp() +
                          " " + std::to_string(kamailio_->port()) + " " + ns_->insideIp() + " " + handshake_ + " " +
                          std::to_string(kamailio_->tlsPort()) + " " + kamailio_->caFile() + "' " + kChildTransport +
                          "=" + transport + " " + self +
                          " --gtest_also_run_disabled_tests --gtest_filter=SipOverIpv6Client.DISABLED_" + name + " > " +
                          log + " 2>&1";
    std::atomic<bool> done{false};
    int status = -1;
    std::thread child([&] {
      status = std::system(command.c_str());
      done = true;
    });
    while (!done) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(handshake_, ec)) {
        std::string request = entry.path().filename().string();
        if (onRequest) onRequest(request);
        std::filesystem::remove(entry.path(), ec);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    child.join();
    std::string client = readFile(log);
    clientLog_ = client;
    bool passed = status == 0 && client.find("[  PASSED  ] 1 test") != std::string::npos;
    EXPECT_TRUE(passed) << "the client in the namespace failed:\n"
                        << client.substr(client.size() > 12000 ? client.size() - 12000 : 0) << "\nkamailio:\n"
                        << kamailio_->log();
    return passed;
  }

  std::unique_ptr<Ipv6Namespace> ns_;
  std::unique_ptr<stacktest::KamailioPeer> kamailio_;
  std::string handshake_;
  std::string clientLog_;  // the output of the last client run
};

TEST_F(SipOverIpv6PeerTest, CallsAndMessagesBothWaysOverIpv6) {
  if (!stacktest::BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
  stacktest::BaresipOptions options;
  options.user = "bob";
  options.sipAddress = "[" + ns_->baresipIp() + "]";
  options.registrarAddress = "[" + ns_->outsideIp() + "]";
  options.netInterface = ns_->outside();
  options.toneHz = 440;
  options.record = true;
  options.extraConfig = "net_prefer_ipv6\tyes\n";
  std::string error;
  auto baresip = stacktest::BaresipPeer::start(kamailio_->dir() + "/baresip", kamailio_->port(), options, &error);
  ASSERT_TRUE(baresip) << error;

  for (const char* transport : {"udp", "tcp", "tls"}) {
    SCOPED_TRACE(transport);
    runClient(
        "CallsAndMessagesOverIpv6",
        [&](const std::string& request) {
          if (request == "call-me") baresip->command("/dial sip:alice@127.0.0.1");
          if (request == "message-me") baresip->command("/message hello-over-ipv6");
        },
        transport);
  }
  // baresip heard us in every call (what it received and decoded).
  std::vector<std::filesystem::path> files;
  EXPECT_TRUE(testsupport::waitFor([&] { return (files = baresip->records("dec")).size() >= 6; },
                                   std::chrono::milliseconds(5000)))
      << baresip->log();
  for (const auto& file : files) {
    // Half a second at least of 8 kHz 16-bit samples.
    EXPECT_GT(std::filesystem::file_size(file), 8000u) << file;
  }
  // The proxy relayed the client's INVITE, which came from its IPv6 address.
  std::string relayed = kamailio_->log();
  size_t invite = relayed.find("relay: request INVITE");
  ASSERT_NE(invite, std::string::npos) << relayed;
  EXPECT_NE(relayed.find(ns_->insideIp(), invite), std::string::npos) << relayed;
}

// The IP version and the network disagree: the registration fails within
// seconds and the user is not registered.
TEST_F(SipOverIpv6PeerTest, MismatchedIpVersionFailsTheRegistrationAtOnce) {
  runClient("FailsWithTheWrongIpVersion");
  // How long each took, and the reason logged, for the record.
  std::istringstream lines(clientLog_);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("failed after") != std::string::npos || line.find("(the IP version is") != std::string::npos) {
      std::cerr << line << "\n";
    }
  }
}

// The client's half, run by the tests above inside the namespace.
class SipOverIpv6Client : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* setup = std::getenv(kChildSetup);
    if (!setup) GTEST_SKIP() << "runs inside the namespace test only";
    std::istringstream words(setup);
    words >> registrar_ >> port_ >> self_ >> handshake_ >> tlsPort_ >> caFile_;
    ASSERT_FALSE(caFile_.empty()) << setup;
    engine_ = stacktest::startEngine(env_.home());
    for (const char* name : {kNgnRegistrationEventArgs_Name, kNgnInviteEventArgs_Name, kNgnMessagingEventArgs_Name}) {
      platform::NotificationCenter::defaultCenter().addObserver(
          this, name, [this](const platform::Notification& n) { posted_.push_back(n.object); });
    }
  }
  void TearDown() override {
    if (engine_.sip) engine_.sip->stop();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    NgnEngine::destroyInstance();
    env_.runUntilIdle();
    stack::setDebugLevel(3);
  }

  // The account of alice with the registrar at `proxy` over `transport`
  // with the IP version `ipVersion` (over TLS on its TLS port, trusting the
  // test's CA). The realm is the registrar's IPv6 address with its port:
  // kamailio takes a port-less IPv6 URI for another server.
  void account(const std::string& proxy, const std::string& transport, const std::string& ipVersion) {
    bool tls = transport == "tls";
    stacktest::setLoopbackAccount(*engine_.config, "alice", "secret", static_cast<uint16_t>(tls ? tlsPort_ : port_));
    if (tls) {
      ASSERT_TRUE(engine_.sip->setCertificateAuthority(caFile_));
    }
    engine_.config->setStringWithKey(NETWORK_REALM, "[" + registrar_ + "]:" + std::to_string(port_));
    engine_.config->setStringWithKey(NETWORK_PCSCF_HOST_2, proxy);
    engine_.config->setStringWithKey(NETWORK_TRANSPORT, transport);
    engine_.config->setStringWithKey(NETWORK_IP_VERSION, ipVersion);
  }

  // Asks the root side for `request` and waits until it is done.
  bool ask(const std::string& request) {
    std::ofstream(handshake_ + "/" + request) << "\n";
    return testsupport::waitFor([&] { return !std::filesystem::exists(handshake_ + "/" + request); },
                                std::chrono::milliseconds(5000));
  }

  template <typename Args>
  std::shared_ptr<Args> waitEvent(const std::function<bool(const Args&)>& match, int seconds = 20) {
    std::shared_ptr<Args> found;
    size_t seen = 0;
    env_.runUntil(
        [&] {
          for (; seen < posted_.size(); ++seen) {
            auto e = std::dynamic_pointer_cast<Args>(posted_[seen]);
            if (e && match(*e)) {
              found = e;
              return true;
            }
          }
          return false;
        },
        platform::seconds(seconds));
    return found;
  }
  std::shared_ptr<NgnInviteEventArgs> waitInvite(NgnInviteEventType type, NgnSessionId id = 0) {
    return waitEvent<NgnInviteEventArgs>(
        [&](const NgnInviteEventArgs& e) { return e.eventType() == type && (id == 0 || e.sessionId() == id); });
  }

  // RTP both ways in the call, as our side counts it.
  void expectMediaBothWays(NgnAVSession& call) {
    CallSession* session = call.getCallSession();
    ASSERT_NE(session, nullptr);
    MediaSessionMgr* mgr = session->getMediaMgr();
    ASSERT_NE(mgr, nullptr);
    media::AudioSession* audio = mgr->audioSession();
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(env_.runUntil(
        [&] {
          return audio->rtpStats().packetsReceived > kPacketsEachWay && audio->rtpStats().packetsSent > kPacketsEachWay;
        },
        platform::seconds(15)))
        << "received " << audio->rtpStats().packetsReceived << ", sent " << audio->rtpStats().packetsSent;
  }

  platform::test::PlatformTestEnv env_{platform::test::PlatformTestEnv::MainClock::Real};
  stacktest::EngineUnderTest engine_;
  std::vector<std::shared_ptr<platform::Object>> posted_;
  std::string registrar_, self_, handshake_, caFile_;
  int port_ = 0, tlsPort_ = 0;
};

// Keeps the messages the stack sends (logged at debug level 4).
class SentMessages : public DebugCallback {
 public:
  int OnDebugInfo(const char* message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (message && std::strstr(message, "send msg")) lines_.emplace_back(message);
    return 0;
  }
  int OnDebugWarn(const char*) override { return 0; }
  int OnDebugError(const char*) override { return 0; }
  // The last message sent that starts with `start` ("INVITE ", "SIP/2.0 200").
  std::string last(const std::string& start) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
      size_t at = it->find('\n');
      if (at != std::string::npos && it->compare(at + 1, start.size(), start) == 0) return *it;
    }
    return {};
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(SipOverIpv6Client, DISABLED_CallsAndMessagesOverIpv6) {
  const char* transportName = std::getenv(kChildTransport);
  std::string transport = transportName ? transportName : "udp";
  account(kRegistrarName, transport, "ipv6");
  ASSERT_EQ(engine_.sip->registerIdentity(), 1);
  SentMessages sent;
  stack::setDebugLevel(4);
  SipStack* stack = engine_.sip->getSipStack()->getStack();
  stack->setDebugCallback(&sent);
  struct Unhook {
    SipStack* stack;
    ~Unhook() { stack->setDebugCallback(nullptr); }
  } unhook{stack};
  auto registered = waitEvent<NgnRegistrationEventArgs>([](const NgnRegistrationEventArgs& e) {
    return e.eventType() == REGISTRATION_OK || e.eventType() == REGISTRATION_NOK;
  });
  ASSERT_TRUE(registered) << "no answer to the registration";
  ASSERT_EQ(registered->eventType(), REGISTRATION_OK) << registered->sipCode() << " " << registered->sipPhrase();
  const std::string bracketed = "[" + self_ + "]:";

  // Our call to bob, answered by baresip.
  auto out = NgnAVSession::makeAudioCallWithRemoteParty("bob", engine_.sip->getSipStack());
  ASSERT_TRUE(out);
  ASSERT_TRUE(waitInvite(INVITE_EVENT_CONNECTED, out->getId())) << "the call did not connect";
  std::string invite = sent.last("INVITE ");
  stack::TransportKind kind = stack::TransportKind::kUdp;
  ASSERT_TRUE(stack::parseTransportName(transport, &kind)) << transport;
  std::string via = std::string("Via: SIP/2.0/") + stack::transportName(kind) + " ";
  EXPECT_NE(invite.find(via + bracketed), std::string::npos) << invite;
  EXPECT_NE(invite.find("Contact: <sip:alice@" + bracketed), std::string::npos) << invite;
  EXPECT_NE(invite.find("c=IN IP6 " + self_ + "\r\n"), std::string::npos) << invite;
  EXPECT_NE(invite.find(" IN IP6 " + self_ + "\r\ns="), std::string::npos) << "o= line:\n" << invite;
  expectMediaBothWays(*out);
  ASSERT_TRUE(out->hangUpCall());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED, out->getId())) << "the call did not end";

  // baresip's call to us, answered here.
  ASSERT_TRUE(ask("call-me"));
  auto incoming = waitInvite(INVITE_EVENT_INCOMING);
  ASSERT_TRUE(incoming) << "no call from baresip";
  auto in = NgnAVSession::getSessionWithId(incoming->sessionId());
  ASSERT_TRUE(in);
  ASSERT_TRUE(in->acceptCall());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_CONNECTED, in->getId())) << "the answer did not connect";
  std::string answer = sent.last("SIP/2.0 200");
  EXPECT_NE(answer.find("Contact: <sip:alice@" + bracketed), std::string::npos) << answer;
  EXPECT_NE(answer.find("c=IN IP6 " + self_ + "\r\n"), std::string::npos) << answer;
  expectMediaBothWays(*in);
  ASSERT_TRUE(in->hangUpCall());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED, in->getId())) << "the answered call did not end";

  // A MESSAGE to bob, answered by baresip, and one from it.
  auto message = NgnMessagingSession::sendTextMessageWithSipStack(
      engine_.sip->getSipStack(), "sip:bob@[" + registrar_ + "]:" + std::to_string(port_), "hello-bob", "text/plain");
  ASSERT_TRUE(message);
  NgnSessionId id = message->getId();
  ASSERT_TRUE(waitEvent<NgnMessagingEventArgs>([id](const NgnMessagingEventArgs& e) {
    return e.sessionId() == id && e.eventType() == MESSAGING_EVENT_SUCCESS;
  })) << "the MESSAGE to bob was not answered 200";
  ASSERT_TRUE(ask("message-me"));
  auto got = waitEvent<NgnMessagingEventArgs>(
      [](const NgnMessagingEventArgs& e) { return e.eventType() == MESSAGING_EVENT_INCOMING; });
  ASSERT_TRUE(got) << "no MESSAGE from baresip";
  EXPECT_EQ(got->payload(), "hello-over-ipv6");
}

TEST_F(SipOverIpv6Client, DISABLED_FailsWithTheWrongIpVersion) {
  struct Case {
    const char* what;
    const char* ipVersion;
    std::string proxy;
    bool withoutIpv6;  // the namespace's IPv6 is switched off first
  } cases[] = {
      {"ipv4, the registrar's name has IPv6 only", "ipv4", kRegistrarName, false},
      {"ipv4, the registrar's IPv6 address", "ipv4", "[" + registrar_ + "]", false},
      {"ipv6, the network has no IPv6", "ipv6", kRegistrarName, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.withoutIpv6) {
      ASSERT_TRUE(std::ofstream("/proc/sys/net/ipv6/conf/all/disable_ipv6") << "1\n");
    }
    posted_.clear();
    account(c.proxy, "udp", c.ipVersion);
    auto start = std::chrono::steady_clock::now();
    int result = engine_.sip->registerIdentity();
    if (result == 1) {
      auto failed = waitEvent<NgnRegistrationEventArgs>(
          [](const NgnRegistrationEventArgs& e) {
            return e.eventType() == REGISTRATION_OK || e.eventType() == REGISTRATION_NOK;
          },
          5);
      ASSERT_TRUE(failed) << "no outcome within 5 s";
      EXPECT_EQ(failed->eventType(), REGISTRATION_NOK) << failed->sipCode() << " " << failed->sipPhrase();
    }
    EXPECT_FALSE(engine_.sip->isRegistered());
    std::cerr << c.what << ": failed after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
              << " ms (registerIdentity " << result << ")\n";
  }
}

}  // namespace
