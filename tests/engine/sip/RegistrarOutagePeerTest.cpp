// A registrar that goes away under a connected call: the engine (alice,
// over TCP with a keep-alive every 2 s, so the loss shows within seconds)
// and a binding stack of ours (bob) in a call through kamailio, which then
// freezes. Alice's registration ends and the shell's back-off registers
// again: the stack is kept under the call (it is not recycled), the call
// stays up and ends as the parties end it, and the registration comes back
// on the same stack once the registrar answers again.
#include <gtest/gtest.h>

#include <csignal>

#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "stack/binding/CallSession.h"
#include "stack/binding/SipStack.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/EngineUnderTest.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

using stacktest::RecordedEvent;

class RegistrarOutagePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    kamailio_ = stacktest::KamailioPeer::start({}, &error);
    ASSERT_NE(kamailio_, nullptr) << error;
    SipStack::setValue("KeepAlivesInterval", 2);
    auto engine = stacktest::startEngine(env_.home());
    sip_ = engine.sip;
    stacktest::setLoopbackAccount(*engine.config, "alice", "secret", kamailio_->port());
    engine.config->setStringWithKey(NETWORK_TRANSPORT, "tcp");
    platform::NotificationCenter::defaultCenter().addObserver(this, kNgnInviteEventArgs_Name,
                                                              [this](const platform::Notification& n) {
                                                                if (auto e = n.objectAs<NgnInviteEventArgs>())
                                                                  invites_.push_back(e);
                                                              });
    ASSERT_EQ(sip_->registerIdentity(), 1);
    ASSERT_TRUE(env_.runUntil([this] { return sip_->isRegistered(); }, platform::seconds(10))) << kamailio_->log();

    bob_.stack = std::make_unique<SipStack>(&bob_.recorder, "sip:127.0.0.1", "bob", "sip:bob@127.0.0.1");
    bob_.stack->setPassword("secret");
    bob_.stack->setProxyCSCF("127.0.0.1", kamailio_->port(), "udp", "ipv4");
    ASSERT_TRUE(bob_.stack->start());
    bob_.registration = std::make_unique<RegistrationSession>(bob_.stack.get());
    ASSERT_TRUE(bob_.registration->register_());
    ASSERT_TRUE(bob_.recorder.waitFor(
        [](const RecordedEvent& e) { return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected; }));
  }

  void TearDown() override {
    if (kamailio_) kamailio_->signal(SIGCONT);
    SipStack::setValue("KeepAlivesInterval", 30);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (sip_) sip_->stop();
    bob_.recorder.clearTaken();
    bob_.registration.reset();
    bob_.stack.reset();
    NgnEngine::destroyInstance();
    env_.runUntilIdle();
    kamailio_.reset();
  }

  bool posted(NgnInviteEventType type, NgnSessionId id) const {
    for (const auto& e : invites_)
      if (e->eventType() == type && e->sessionId() == id) return true;
    return false;
  }

  // Bob calls alice through the registrar and alice answers: her call.
  std::shared_ptr<NgnAVSession> connectCall(CallSession& call) {
    if (!call.callAudio("sip:alice@127.0.0.1")) return nullptr;
    auto incoming = [this]() -> std::shared_ptr<NgnAVSession> {
      for (const auto& e : invites_)
        if (e->eventType() == INVITE_EVENT_INCOMING) return NgnAVSession::getSessionWithId(e->sessionId());
      return nullptr;
    };
    if (!env_.runUntil([&] { return incoming() != nullptr; }, platform::seconds(10))) return nullptr;
    auto av = incoming();
    if (!av->acceptCall()) return nullptr;
    if (!env_.runUntil([&] { return posted(INVITE_EVENT_CONNECTED, av->getId()); }, platform::seconds(10)))
      return nullptr;
    if (!bob_.recorder.waitFor([&](const RecordedEvent& e) {
          return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected && e.session == call.getId();
        }))
      return nullptr;
    return av;
  }

  // Freezes the registrar and waits until alice's registration is gone.
  bool freezeRegistrar() {
    if (!kamailio_->signal(SIGSTOP)) return false;
    return env_.runUntil(
        [this] {
          auto state = sip_->getRegistrationState();
          return state != CONN_STATE_CONNECTED && state != CONN_STATE_CONNECTING;
        },
        platform::seconds(25));
  }

  std::shared_ptr<NgnInviteEventArgs> find(NgnInviteEventType type, NgnSessionId id) const {
    for (const auto& e : invites_)
      if (e->eventType() == type && e->sessionId() == id) return e;
    return nullptr;
  }

  struct Peer {
    stacktest::EventRecorder recorder;
    std::unique_ptr<SipStack> stack;
    std::unique_ptr<RegistrationSession> registration;
  };

  platform::test::PlatformTestEnv env_{platform::test::PlatformTestEnv::MainClock::Real};
  std::unique_ptr<stacktest::KamailioPeer> kamailio_;
  NgnSipService* sip_ = nullptr;
  std::vector<std::shared_ptr<NgnInviteEventArgs>> invites_;
  Peer bob_;
};

TEST_F(RegistrarOutagePeerTest, AConnectedCallStaysUpWhileTheRegistrationIsMadeAgain) {
  CallSession call(bob_.stack.get());
  auto av = connectCall(call);
  ASSERT_TRUE(av) << kamailio_->log();

  // The registrar freezes: the registration ends within seconds.
  ASSERT_TRUE(freezeRegistrar()) << "still registered to a frozen registrar";

  // The back-off's next attempt keeps the stack under the call.
  auto stack = sip_->getSipStack();
  EXPECT_EQ(sip_->registerIdentity(), 1);
  EXPECT_EQ(sip_->getSipStack(), stack) << "the stack was recycled under the call";
  env_.runUntil([] { return false; }, platform::seconds(1));
  EXPECT_EQ(av->getState(), INVITE_STATE_INCALL);
  EXPECT_FALSE(posted(INVITE_EVENT_TERMINATED, av->getId()));
  EXPECT_EQ(bob_.recorder.count([&](const RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == call.getId();
  }),
            0u)
      << "bob's side of the call ended";

  // The registrar answers again: registered on the same stack, the call
  // still up.
  ASSERT_TRUE(kamailio_->signal(SIGCONT));
  EXPECT_TRUE(env_.runUntil(
      [this] {
        if (sip_->isRegistered()) return true;
        if (sip_->getRegistrationState() == CONN_STATE_TERMINATED) sip_->registerIdentity();
        return false;
      },
      platform::seconds(40)))
      << kamailio_->log();
  EXPECT_EQ(sip_->getSipStack(), stack);
  EXPECT_EQ(av->getState(), INVITE_STATE_INCALL);

  // The call ends as the parties end it: alice's BYE reaches bob.
  ASSERT_TRUE(av->hangUpCall());
  EXPECT_TRUE(bob_.recorder.waitFor([&](const RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == call.getId();
  }));
  EXPECT_TRUE(env_.runUntil([&] { return posted(INVITE_EVENT_TERMINATED, av->getId()); }, platform::seconds(10)));
}

// Alice hangs up while the registrar is frozen: her BYE waits on it, and
// the back-off's next attempt recycles the stack (no call is up any more).
// The call still ends for her, with its terminated event (what the page,
// Recents and the terminal line follow) saying the other side was not told.
TEST_F(RegistrarOutagePeerTest, ACallHungUpWhileTheStackIsRecycledStillEnds) {
  CallSession call(bob_.stack.get());
  auto av = connectCall(call);
  ASSERT_TRUE(av) << kamailio_->log();
  NgnSessionId id = av->getId();
  ASSERT_TRUE(freezeRegistrar()) << "still registered to a frozen registrar";

  ASSERT_TRUE(av->hangUpCall());
  ASSERT_TRUE(env_.runUntil([&] { return posted(INVITE_EVENT_TERMINATING, id); }, platform::seconds(5)));
  EXPECT_FALSE(posted(INVITE_EVENT_TERMINATED, id)) << "the BYE was answered through a frozen registrar";
  auto stack = sip_->getSipStack();
  sip_->registerIdentity();
  EXPECT_NE(sip_->getSipStack(), stack) << "the stack was not recycled";

  ASSERT_TRUE(env_.runUntil([&] { return posted(INVITE_EVENT_TERMINATED, id); }, platform::seconds(5)))
      << "the call hung up here never ended";
  auto ended = find(INVITE_EVENT_TERMINATED, id);
  EXPECT_EQ(ended->sipPhrase(), kNgnCallEndUntold);
  EXPECT_EQ(av->getState(), INVITE_STATE_TERMINATED);
  av.reset();
  EXPECT_FALSE(NgnAVSession::hasSessionWithId(id)) << "the ended call is still kept";
}

}  // namespace
