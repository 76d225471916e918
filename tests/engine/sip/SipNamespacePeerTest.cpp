// The engine on a network of its own: in a network namespace whose only
// address is 10.x (one end of a veth pair), it registers with kamailio
// listening on the other end, calls baresip there and hangs up. Nothing
// but that pair connects the two sides, so every address the engine
// announces must be the one of its interface.
//
// The engine side runs in a child process started with `ip netns exec`
// (this test binary again, running the disabled case below); kamailio and
// baresip run in the test's own namespace. Needs root and `ip netns`;
// skipped elsewhere.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "tests/stack/support/BaresipPeer.h"
#include "tests/stack/support/EngineUnderTest.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

// Set for the child: "<registrar address> <port>".
constexpr char kChildRegistrar[] = "ITULVEX_NETNS_REGISTRAR";

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A namespace joined to ours by a veth pair: 10.213.a.(b+1) here,
// 10.213.a.(b+2) inside, both named after our pid; deleted (with the pair)
// on destruction, also when the test fails.
class VethNamespace {
 public:
  VethNamespace() {
    int pid = static_cast<int>(getpid());
    name_ = "itx-sip-" + std::to_string(pid);
    outside_ = "itxo" + std::to_string(pid);
    inside_ = "itxi" + std::to_string(pid);
    std::string net = "10.213." + std::to_string((pid >> 6) & 255) + ".";
    int base = (pid & 63) * 4;
    outsideIp_ = net + std::to_string(base + 1);
    insideIp_ = net + std::to_string(base + 2);
    ok_ = run("ip netns add " + name_) && run("ip link add " + outside_ + " type veth peer name " + inside_) &&
          run("ip link set " + inside_ + " netns " + name_) &&
          run("ip addr add " + outsideIp_ + "/30 dev " + outside_) && run("ip link set " + outside_ + " up") &&
          run("ip -n " + name_ + " addr add " + insideIp_ + "/30 dev " + inside_) &&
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

 private:
  std::string name_, outside_, inside_, outsideIp_, insideIp_;
  bool ok_ = false;
};

TEST(SipInNamespacePeerTest, RegistersCallsAndHangsUpFromItsOwnAddress) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
  if (!run("ip netns list")) GTEST_SKIP() << "`ip netns` is not available";
  if (!stacktest::BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
  VethNamespace ns;
  ASSERT_TRUE(ns.ok()) << "the namespace " << ns.name() << " could not be set up";

  stacktest::KamailioOptions kamailioOptions;
  kamailioOptions.extraListen = ns.outsideIp();
  std::string error;
  auto kamailio = stacktest::KamailioPeer::start(kamailioOptions, &error);
  ASSERT_TRUE(kamailio) << error;

  stacktest::BaresipOptions baresipOptions;
  baresipOptions.user = "bob";
  baresipOptions.sipAddress = ns.outsideIp();
  baresipOptions.netInterface = ns.outside();
  auto baresip = stacktest::BaresipPeer::start(kamailio->dir() + "/baresip", kamailio->port(), baresipOptions, &error);
  ASSERT_TRUE(baresip) << error;

  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string log = kamailio->dir() + "/client.log";
  std::string command = "timeout 90 ip netns exec " + ns.name() + " env " + kChildRegistrar + "='" +
                        ns.outsideIp() + " " + std::to_string(kamailio->port()) + "' " + self +
                        " --gtest_also_run_disabled_tests --gtest_filter=SipInNamespaceClient.DISABLED_ClientSide > " +
                        log + " 2>&1";
  int status = std::system(command.c_str());
  std::string client = readFile(log);
  EXPECT_EQ(status, 0) << "the client in the namespace failed:\n"
                       << client.substr(client.size() > 6000 ? client.size() - 6000 : 0) << "\nkamailio:\n"
                       << kamailio->log() << "\nbaresip:\n"
                       << baresip->log();
  EXPECT_NE(client.find("[  PASSED  ] 1 test"), std::string::npos) << "the client case did not run";
  EXPECT_TRUE(baresip->waitForText("Call established", 1000)) << baresip->log();
}

// The client's half, run by the test above inside the namespace.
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

TEST_F(SipInNamespaceClient, DISABLED_ClientSide) {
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

}  // namespace
