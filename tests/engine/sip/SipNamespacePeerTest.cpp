// The engine on a network of its own: in a network namespace whose only
// address is 10.x (one end of a veth pair), it registers with kamailio
// listening on the other end, calls baresip there and hangs up. Nothing
// but that pair connects the two sides, so every address the engine
// announces must be the one of its interface.
//
// The engine side runs in a child process started with `ip netns exec`
// (this test binary again, running a disabled case below); kamailio and
// baresip run in the test's own namespace. Needs root and `ip netns`;
// skipped elsewhere. A second case moves the engine's stack to another
// address of its interface; a third takes its link down for 30 s.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/services/impl/NgnNetworkService.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "stack/binding/CallSession.h"
#include "stack/binding/SipStack.h"
#include "stack/sip/StackLog.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/BaresipPeer.h"
#include "tests/stack/support/EngineUnderTest.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/Shell.h"
#include "tests/support/WaitFor.h"

namespace {

// Set for the child: "<registrar address> <port>".
constexpr char kChildRegistrar[] = "ITULVEX_NETNS_REGISTRAR";
// Set for the address moves: "<device> <address now> <next> <the one after>".
constexpr char kChildMove[] = "ITULVEX_NETNS_MOVE";
// Set for the lost link: "<device> <transport>".
constexpr char kChildLink[] = "ITULVEX_NETNS_LINK";
// Set when a user the client may call after an address move is registered.
constexpr char kChildCallee[] = "ITULVEX_NETNS_CALLEE";

using testsupport::readFile;
using testsupport::run;

// A namespace joined to ours by a veth pair on a /29: 10.n.a.(b+1) here,
// 10.n.a.(b+2) inside (b+3 and b+4 free for moves), both named after our
// pid; deleted (with the pair) on destruction, also when the test fails.
class VethNamespace {
 public:
  VethNamespace() {
    int pid = static_cast<int>(getpid());
    name_ = "itx-sip-" + std::to_string(pid);
    outside_ = "itxo" + std::to_string(pid);
    inside_ = "itxi" + std::to_string(pid);
    // Every bit of the pid (at most 15 with the default limit) picks the
    // subnet: tests running side by side never share one.
    std::string net = "10." + std::to_string(208 + ((pid >> 13) & 3)) + "." + std::to_string((pid >> 5) & 255) + ".";
    int base = (pid & 31) * 8;
    outsideIp_ = net + std::to_string(base + 1);
    insideIp_ = net + std::to_string(base + 2);
    spareIp_ = net + std::to_string(base + 3);
    spareIp2_ = net + std::to_string(base + 4);
    ok_ = run("ip netns add " + name_) && run("ip link add " + outside_ + " type veth peer name " + inside_) &&
          run("ip link set " + inside_ + " netns " + name_) &&
          run("ip addr add " + outsideIp_ + "/29 dev " + outside_) && run("ip link set " + outside_ + " up") &&
          run("ip -n " + name_ + " addr add " + insideIp_ + "/29 dev " + inside_) &&
          run("ip -n " + name_ + " link set " + inside_ + " up") && run("ip -n " + name_ + " link set lo up");
  }
  ~VethNamespace() {
    run("ip link del " + outside_);
    run("ip netns del " + name_);
  }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  const std::string& outside() const { return outside_; }
  const std::string& outsideIp() const { return outsideIp_; }
  const std::string& inside() const { return inside_; }
  const std::string& insideIp() const { return insideIp_; }
  const std::string& spareIp() const { return spareIp_; }
  const std::string& spareIp2() const { return spareIp2_; }

 private:
  std::string name_, outside_, inside_, outsideIp_, insideIp_, spareIp_, spareIp2_;
  bool ok_ = false;
};

// The root side: the namespace and kamailio listening on its end of the
// pair (and on loopback, where the fixtures reach it).
class SipInNamespacePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = testsupport::namespacesUnavailable(false); !why.empty()) GTEST_SKIP() << why;
    ns_ = std::make_unique<VethNamespace>();
    ASSERT_TRUE(ns_->ok()) << "the namespace " << ns_->name() << " could not be set up";
    stacktest::KamailioOptions options;
    options.extraListen = ns_->outsideIp();
    std::string error;
    kamailio_ = stacktest::KamailioPeer::start(options, &error);
    ASSERT_TRUE(kamailio_) << error;
  }

  // Runs the client case `name` inside the namespace with `env` ("NAME=value
  // ..." added to the registrar's address); true when it passed.
  bool runClient(const std::string& name, const std::string& env = {}) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string log = kamailio_->dir() + "/" + name + ".log";
    std::string command = "timeout 90 ip netns exec " + ns_->name() + " env " + kChildRegistrar + "='" +
                          ns_->outsideIp() + " " + std::to_string(kamailio_->port()) + "' " + env + " " + self +
                          " --gtest_also_run_disabled_tests --gtest_filter=SipInNamespaceClient.DISABLED_" + name +
                          " > " + log + " 2>&1";
    int status = std::system(command.c_str());
    std::string client = readFile(log);
    clientLog_ = client;
    bool passed = status == 0 && client.find("[  PASSED  ] 1 test") != std::string::npos;
    EXPECT_TRUE(passed) << "the client in the namespace failed:\n"
                        << client.substr(client.size() > 8000 ? client.size() - 8000 : 0) << "\nkamailio:\n"
                        << kamailio_->log();
    return passed;
  }

  std::unique_ptr<VethNamespace> ns_;
  std::unique_ptr<stacktest::KamailioPeer> kamailio_;
  std::string clientLog_;  // the output of the last client run
};

TEST_F(SipInNamespacePeerTest, RegistersCallsAndHangsUpFromItsOwnAddress) {
  if (!stacktest::BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
  stacktest::BaresipOptions options;
  options.user = "bob";
  options.sipAddress = ns_->outsideIp();
  options.netInterface = ns_->outside();
  std::string error;
  auto baresip = stacktest::BaresipPeer::start(kamailio_->dir() + "/baresip", kamailio_->port(), options, &error);
  ASSERT_TRUE(baresip) << error;

  EXPECT_TRUE(runClient("CallsBob")) << "baresip:\n" << baresip->log();
  EXPECT_TRUE(baresip->waitForText("Call established", 1000)) << baresip->log();
  // baresip's words for a call the other side ended with BYE.
  EXPECT_TRUE(baresip->waitForText("session closed: Connection reset by peer", 5000)) << baresip->log();
}

TEST_F(SipInNamespacePeerTest, MovesToANewAddressOfItsInterface) {
  // baresip, when there is one, answers the calls made from each new address.
  std::unique_ptr<stacktest::BaresipPeer> baresip;
  std::string callee;
  if (stacktest::BaresipPeer::installed()) {
    stacktest::BaresipOptions options;
    options.sipAddress = ns_->outsideIp();
    options.netInterface = ns_->outside();
    std::string error;
    baresip = stacktest::BaresipPeer::start(kamailio_->dir() + "/baresip", kamailio_->port(), options, &error);
    ASSERT_TRUE(baresip) << error;
    callee = std::string(" ") + kChildCallee + "=bob";
  }
  runClient("MovesToANewAddress", std::string(kChildMove) + "='" + ns_->inside() + " " + ns_->insideIp() + " " +
                                      ns_->spareIp() + " " + ns_->spareIp2() + "'" + callee);
  if (baresip) {
    EXPECT_TRUE(baresip->waitForText("Call established", 1000, 2)) << baresip->log();
  }
}

// The link goes down for 30 s and comes back with the same address: the
// user stays signed in and the engine registers again at once.
TEST_F(SipInNamespacePeerTest, RegistersAgainWhenItsLinkReturns) {
  for (const char* transport : {"udp", "tcp"}) {
    SCOPED_TRACE(transport);
    if (!runClient("RegistersAgainWhenItsLinkReturns",
                   std::string(kChildLink) + "='" + ns_->inside() + " " + transport + "'")) {
      continue;
    }
    // The recovery time, for the record.
    size_t at = clientLog_.find("registered again ");
    if (at != std::string::npos) {
      std::cerr << transport << ": " << clientLog_.substr(at, clientLog_.find('\n', at) - at) << "\n";
    }
  }
}

// The client's half, run by the tests above inside the namespace.
class SipInNamespaceClient : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& object : posted_) {
      if (auto e = std::dynamic_pointer_cast<NgnInviteEventArgs>(object); e && HasFailure()) {
        ADD_FAILURE() << "call event " << e->eventType() << ": " << e->sipCode() << " " << e->sipPhrase();
      }
    }
    if (engine_.sip) engine_.sip->stop();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    NgnEngine::destroyInstance();
    env_.runUntilIdle();
  }

  template <typename Args, typename Type>
  bool seen(Type type) {
    return env_.runUntil(
        [&] {
          return std::any_of(posted_.begin(), posted_.end(), [&](const auto& object) {
            auto e = std::dynamic_pointer_cast<Args>(object);
            return e && e->eventType() == type;
          });
        },
        platform::seconds(20));
  }

  platform::test::PlatformTestEnv env_{platform::test::PlatformTestEnv::MainClock::Real};
  stacktest::EngineUnderTest engine_;
  std::vector<std::shared_ptr<platform::Object>> posted_;
};

TEST_F(SipInNamespaceClient, DISABLED_CallsBob) {
  const char* registrar = std::getenv(kChildRegistrar);
  if (!registrar) GTEST_SKIP() << "runs inside the namespace test only";
  std::istringstream words(registrar);
  std::string address;
  int port = 0;
  words >> address >> port;
  ASSERT_GT(port, 0) << registrar;

  engine_ = stacktest::startEngine(env_.home());
  for (const char* name : {kNgnRegistrationEventArgs_Name, kNgnInviteEventArgs_Name}) {
    platform::NotificationCenter::defaultCenter().addObserver(
        this, name, [this](const platform::Notification& n) { posted_.push_back(n.object); });
  }
  stacktest::setLoopbackAccount(*engine_.config, "alice", "secret", static_cast<uint16_t>(port));
  engine_.config->setStringWithKey(NETWORK_REALM, address);
  engine_.config->setStringWithKey(NETWORK_PCSCF_HOST_2, address);
  ASSERT_EQ(engine_.sip->registerIdentity(), 1);
  ASSERT_TRUE(seen<NgnRegistrationEventArgs>(REGISTRATION_OK)) << "not registered";

  auto call = NgnAVSession::makeAudioCallWithRemoteParty("bob", engine_.sip->getSipStack());
  ASSERT_TRUE(call);
  ASSERT_TRUE(seen<NgnInviteEventArgs>(INVITE_EVENT_CONNECTED)) << "the call did not connect";
  ASSERT_TRUE(call->hangUpCall());
  ASSERT_TRUE(seen<NgnInviteEventArgs>(INVITE_EVENT_TERMINATED)) << "the call did not end";
  EXPECT_EQ(call->getState(), INVITE_STATE_TERMINATED);
}

// Registered through the engine with its network service watching the
// default route (a route on the link only: nothing leaves the pair), the
// link goes down and, 30 s later, up again; the route comes back with it,
// as a DHCP client would put it back. A REGISTER is answered 200 within
// 3 s of the route's return.
TEST_F(SipInNamespaceClient, DISABLED_RegistersAgainWhenItsLinkReturns) {
  const char* registrar = std::getenv(kChildRegistrar);
  const char* link = std::getenv(kChildLink);
  if (!registrar || !link) GTEST_SKIP() << "runs inside the namespace test only";
  std::istringstream words(std::string(registrar) + " " + link);
  std::string address, device, transport;
  int port = 0;
  words >> address >> port >> device >> transport;
  ASSERT_FALSE(transport.empty()) << registrar << " " << link;
  const std::string routeUp = "ip route replace default dev " + device;
  ASSERT_TRUE(run(routeUp));

  engine_ = stacktest::startEngine(env_.home());
  ASSERT_TRUE(engine_.engine->getNetworkService()->start());
  ASSERT_TRUE(engine_.engine->getNetworkService()->isReachable());
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kNgnRegistrationEventArgs_Name, [this](const platform::Notification& n) { posted_.push_back(n.object); });
  stacktest::setLoopbackAccount(*engine_.config, "alice", "secret", static_cast<uint16_t>(port));
  engine_.config->setStringWithKey(NETWORK_REALM, address);
  engine_.config->setStringWithKey(NETWORK_PCSCF_HOST_2, address);
  engine_.config->setStringWithKey(NETWORK_TRANSPORT, transport);
  ASSERT_EQ(engine_.sip->registerIdentity(), 1);
  ASSERT_TRUE(seen<NgnRegistrationEventArgs>(REGISTRATION_OK)) << "not registered";

  const auto accepted = [this] {
    return std::count_if(posted_.begin(), posted_.end(), [](const auto& object) {
      auto e = std::dynamic_pointer_cast<NgnRegistrationEventArgs>(object);
      return e && e->eventType() == REGISTRATION_OK;
    });
  };
  ASSERT_TRUE(run("ip link set " + device + " down"));
  // Down for 30 s, the engine's loop running all along (no condition ends it).
  env_.runUntil([] { return false; }, platform::seconds(30));
  EXPECT_FALSE(engine_.engine->getNetworkService()->isReachable());

  auto before = accepted();
  ASSERT_TRUE(run("ip link set " + device + " up"));
  ASSERT_TRUE(run(routeUp));
  auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(env_.runUntil([&] { return accepted() > before && engine_.sip->isRegistered(); }, platform::seconds(3)))
      << "not registered again within 3 s of the link's return";
  std::cerr << "registered again "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back).count()
            << " ms after the link's return\n";
}

// Keeps the lines the stack logs (among them every message it sends).
class SentMessages : public DebugCallback {
 public:
  int OnDebugInfo(const char* message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(message ? message : "");
    return 0;
  }
  int OnDebugWarn(const char* message) override { return OnDebugInfo(message); }
  int OnDebugError(const char* message) override { return OnDebugInfo(message); }
  // Everything, for a failure message.
  std::string all() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const std::string& line : lines_) text += line;
    return text;
  }
  // The last message sent that starts with `method`.
  std::string last(const std::string& method) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
      size_t at = it->find("msg(");
      if (it->find("send msg") == std::string::npos || at == std::string::npos) continue;
      size_t start = it->find('\n', at);
      if (start != std::string::npos && it->compare(start + 1, method.size(), method) == 0) return *it;
    }
    return {};
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Registered over TCP from one address, the interface gets another and
// loses the first. Told of the change, or finding it by itself at its next
// keep-alive, the stack closes the connection that left with the old
// address and reports the lost connection; its next REGISTER leaves from,
// and gives as Contact, the new address, and a call from there connects.
TEST_F(SipInNamespaceClient, DISABLED_MovesToANewAddress) {
  const char* registrar = std::getenv(kChildRegistrar);
  const char* move = std::getenv(kChildMove);
  if (!registrar || !move) GTEST_SKIP() << "runs inside the namespace test only";
  std::istringstream words(std::string(registrar) + " " + move);
  std::string address, device;
  std::vector<std::string> addresses(3);
  int port = 0;
  words >> address >> port >> device >> addresses[0] >> addresses[1] >> addresses[2];
  ASSERT_FALSE(addresses[2].empty()) << registrar << " " << move;
  // New addresses stay when the one before them (their primary) goes.
  ASSERT_TRUE(std::ofstream("/proc/sys/net/ipv4/conf/" + device + "/promote_secondaries") << "1\n");

  struct Phase {
    const char* what;
    bool told;
    int keepAliveSeconds;
  } phases[] = {{"told by the network service", true, 30}, {"found at a keep-alive", false, 1}};
  SentMessages sent;
  stack::setDebugLevel(4);
  stacktest::EventRecorder recorder;
  const auto accepted = [](const stacktest::RecordedEvent& e) { return e.kind == "registration" && e.code == 200; };
  const auto lost = [](const stacktest::RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_transport_error;
  };
  for (size_t i = 0; i < 2; ++i) {
    const Phase& phase = phases[i];
    const std::string& from = addresses[i];
    const std::string& to = addresses[i + 1];
    SCOPED_TRACE(std::string(phase.what) + ": " + from + " -> " + to);
    SipStack::setValue("KeepAlivesInterval", phase.keepAliveSeconds);
    auto sip =
        std::make_unique<SipStack>(&recorder, ("sip:" + address).c_str(), "alice", ("sip:alice@" + address).c_str());
    sip->setDebugCallback(&sent);
    sip->setPassword("secret");
    sip->setProxyCSCF(address.c_str(), static_cast<uint16_t>(port), "tcp", "ipv4");
    ASSERT_TRUE(sip->start());
    auto registration = std::make_unique<RegistrationSession>(sip.get());
    size_t registered = recorder.count(accepted);
    ASSERT_TRUE(registration->register_());
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder.count(accepted) > registered; }));
    EXPECT_NE(sent.last("REGISTER").find("Contact: <sip:alice@" + from + ":"), std::string::npos)
        << sent.last("REGISTER");

    size_t lostBefore = recorder.count(lost);
    ASSERT_TRUE(run("ip addr add " + to + "/29 dev " + device));
    ASSERT_TRUE(run("ip addr del " + from + "/29 dev " + device));
    if (phase.told) {
      ASSERT_TRUE(sip->networkChanged());
    }
    EXPECT_TRUE(testsupport::waitFor([&] { return recorder.count(lost) > lostBefore; },
                                     std::chrono::seconds(phase.told ? 10 : 3 * phase.keepAliveSeconds)))
        << "the move was not reported";

    registered = recorder.count(accepted);
    ASSERT_TRUE(registration->register_());
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder.count(accepted) > registered; })) << "not registered again\n"
                                                                                             << sent.all();
    std::string again = sent.last("REGISTER");
    EXPECT_NE(again.find("Contact: <sip:alice@" + to + ":"), std::string::npos) << again;
    EXPECT_NE(again.find("Via: SIP/2.0/TCP " + to + ":"), std::string::npos) << again;
    // A call from the new address connects and ends.
    if (const char* callee = std::getenv(kChildCallee)) {
      const auto callEvent = [&](short code, unsigned id) {
        return recorder.waitFor(
            [&](const auto& e) { return e.kind == "dialog" && e.code == code && e.session == id; }, 20000);
      };
      CallSession call(sip.get());
      ASSERT_TRUE(call.callAudio(("sip:" + std::string(callee) + "@" + address).c_str()));
      ASSERT_TRUE(callEvent(tsip_event_code_dialog_connected, call.getId())) << "the call did not connect\n"
                                                                              << sent.all();
      EXPECT_NE(sent.last("INVITE").find("Contact: <sip:alice@" + to + ":"), std::string::npos) << sent.last("INVITE");
      ASSERT_TRUE(call.hangup());
      ASSERT_TRUE(callEvent(tsip_event_code_dialog_terminated, call.getId())) << "the call did not end";
    }
    registration.reset();
    sip->setDebugCallback(nullptr);
  }
  SipStack::setValue("KeepAlivesInterval", 30);
  stack::setDebugLevel(3);
}

}  // namespace
