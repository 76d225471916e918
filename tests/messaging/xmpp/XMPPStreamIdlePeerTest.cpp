// A signed-in chat stream at rest against a real prosody: its thread sleeps
// (no polling loop: each wake-up is a context switch counted by the kernel),
// and still delivers at once what is sent and what arrives, large stanzas
// included.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "messaging/xmpp/XMPPService.h"
#include "tests/messaging/xmpp/ProsodyPeer.h"
#include "tests/messaging/xmpp/XMPPTestSupport.h"
#include "tests/support/PlatformTestEnv.h"

using platform::test::PlatformTestEnv;

namespace {

// Context switches of this process's chat-stream threads so far: a thread
// that sleeps until something happens switches once per wake-up.
long streamThreadSwitches() {
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "xmpp-stream") continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

class XMPPStreamIdlePeerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto* c : {&alice, &bob}) {
      if (c->service) c->service->logout();
    }
    env.runUntil([] { return false; }, platform::seconds(0.2));
    platform::dispatch::drainGlobal();
  }

  struct Client {
    std::shared_ptr<XMPPService> service;
    std::unique_ptr<xmpptest::Recorder> recorder;
  };

  void signIn(Client& c, const std::string& user, const std::string& password) {
    c.service = XMPPService::create();
    c.service->setCertificateAuthorityFile(peer.caFile());
    c.recorder = std::make_unique<xmpptest::Recorder>(c.service.get());
    ASSERT_TRUE(c.service->login("127.0.0.1", peer.port(), user, password));
    ASSERT_TRUE(env.runUntil([&] { return c.service->connected(); }, platform::seconds(30))) << peer.serverLog();
  }

  bool bobHas(const std::string& text) const {
    for (const auto& p : bob.recorder->all()) {
      if (p.text.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Seconds from alice's send to bob's notification of it.
  double deliverySeconds(const std::string& body, const std::string& marker) {
    auto sent = std::chrono::steady_clock::now();
    alice.service->sendPTPTextMessage(body, "0922@sip", "m-" + marker);
    if (!env.runUntil([&] { return bobHas(marker); }, platform::seconds(20))) return 20;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  }

  PlatformTestEnv env{PlatformTestEnv::MainClock::Real};
  xmpptest::ProsodyPeer peer{{"0911:pw-one", "0922:pw-two"}};
  Client alice, bob;
};

}  // namespace

// Two signed-in streams wake a handful of times over idle seconds (a 10 ms
// polling loop wakes hundreds of times), and a stanza sent to an asleep
// stream goes out and is read at once, not at the next ping (30 s). A
// message larger than the socket takes at once is written whole, and read
// whole though larger than a TLS record and the last thing the server
// sends: neither rest is left waiting for more traffic.
TEST_F(XMPPStreamIdlePeerTest, SignedInStreamsSleepWhenIdleAndWakeAtOnceToSendAndReceive) {
  ASSERT_TRUE(peer.started());
  signIn(alice, "0911", "pw-one");
  signIn(bob, "0922", "pw-two");
  ASSERT_FALSE(HasFailure());
  // Presence and roster exchanges of the sign-in settle.
  env.runUntil([] { return false; }, platform::seconds(1.0));

  constexpr double kIdleSeconds = 3.0;
  long before = streamThreadSwitches();
  ASSERT_GT(before, 0) << "no chat-stream thread found";
  env.runUntil([] { return false; }, platform::seconds(kIdleSeconds));
  long wakeUps = streamThreadSwitches() - before;
  // Goal: at most 2 a second for the whole client; two streams here.
  EXPECT_LE(wakeUps, static_cast<long>(2 * 2 * kIdleSeconds)) << "an idle stream is polling";

  EXPECT_LT(deliverySeconds("are you there", "are you there"), 2.0);
  std::string large(200000, 'y');
  large += " large-tail";
  EXPECT_LT(deliverySeconds(large, "large-tail"), 2.0);
  EXPECT_LT(deliverySeconds("and after it", "and after it"), 2.0);
  EXPECT_TRUE(alice.service->connected());
  EXPECT_TRUE(bob.service->connected());
}
