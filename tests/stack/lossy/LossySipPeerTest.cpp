// SIP transactions of our stack through a lossy link to kamailio, with
// baresip as the callee: lost answers and requests are retransmitted and
// the registration and the call come up (once) and end on both sides; a
// whole call survives 20% loss both ways; a retransmitted incoming INVITE
// makes one call; a refresh rides out a registrar that goes silent for a
// while.
#include <gtest/gtest.h>

#include <thread>

#include "tests/stack/lossy/LossyNetwork.h"
#include "tests/support/WaitFor.h"

namespace lossytest {
namespace {

using testsupport::SipDrop;

class LossySipPeerTest : public LossyNetworkTest {
 protected:
  void SetUp() override {
    if (!stacktest::BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
  }
  // The 200s for our INVITE seen coming down (retransmissions included).
  int invite200s() const { return sipRelay_->seen(RelayDirection::kDown, "SIP/2.0 200", "INVITE"); }
};

TEST_F(LossySipPeerTest, RegisterWhoseFirst200IsLostIsRetransmitted) {
  startNetwork(11);
  sipRelay_->addDrop({RelayDirection::kDown, "SIP/2.0 200", "REGISTER", 1});
  ASSERT_TRUE(registerAlice()) << kamailio_->log();
  EXPECT_EQ(sipRelay_->seen(RelayDirection::kDown, "SIP/2.0 200", "REGISTER"), 2);
  EXPECT_EQ(sipRelay_->passed(RelayDirection::kDown, "SIP/2.0 200", "REGISTER"), 1);
  // The challenge round and the retransmission of the answered request.
  EXPECT_GE(sipRelay_->seen(RelayDirection::kUp, "REGISTER "), 3);
  EXPECT_EQ(dialogCount(tsip_event_code_dialog_connected, registration_->getId()), 1u);
}

// A lost message of the call's set-up or tear-down is sent again and the
// call comes up exactly once and ends on both sides.
struct CallLoss {
  const char* label;
  SipDrop drop;
  bool bobHangsUp;
  int minInvite200s;  // 200s for the INVITE seen coming down (dropped ones included)
};

void PrintTo(const CallLoss& c, std::ostream* os) { *os << c.label; }

class LostCallMessage : public LossySipPeerTest, public ::testing::WithParamInterface<CallLoss> {};

TEST_P(LostCallMessage, IsRetransmittedAndTheCallIsUpOnce) {
  const CallLoss& c = GetParam();
  startNetwork(23);
  ASSERT_TRUE(registerAlice()) << kamailio_->log();
  ASSERT_TRUE(startBob());
  sipRelay_->addDrop(c.drop);

  CallSession call(alice_.get());
  ASSERT_TRUE(call.callAudio("sip:bob@127.0.0.1"));
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_connected, call.getId())) << bob_->log();
  ASSERT_TRUE(bob_->waitForText("established", 10000)) << bob_->log();
  // Every 200 that came down was acknowledged, and baresip stops sending
  // it once an ACK got through. (The registrar's challenge of the INVITE,
  // a 407, is acknowledged too: those ACKs are not the 200's.)
  auto acks = [&] {
    return sipRelay_->seen(RelayDirection::kUp, "ACK ") - sipRelay_->passed(RelayDirection::kDown, "SIP/2.0 407", "INVITE");
  };
  auto arrived = [&] { return sipRelay_->passed(RelayDirection::kDown, "SIP/2.0 200", "INVITE"); };
  ASSERT_TRUE(testsupport::waitFor([&] { return invite200s() >= c.minInvite200s && acks() >= arrived(); }, std::chrono::milliseconds(10000)))
      << "200s " << arrived() << ", ACKs " << acks();
  int settled = invite200s();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a retransmission would come within T1..2*T1
  EXPECT_EQ(invite200s(), settled) << "baresip is still retransmitting its 200";
  EXPECT_EQ(dialogCount(tsip_event_code_dialog_connected, call.getId()), 1u);

  if (c.bobHangsUp) {
    bob_->command("/hangup");
  } else {
    ASSERT_TRUE(call.hangup());
  }
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_terminated, call.getId())) << bob_->log();
  EXPECT_TRUE(bob_->waitForText(c.bobHangsUp ? "terminated (duration" : "session closed", 10000)) << bob_->log();
  RelayDirection byeWay = c.bobHangsUp ? RelayDirection::kDown : RelayDirection::kUp;
  if (c.drop.firstLine == "BYE ") {
    EXPECT_GE(sipRelay_->seen(byeWay, "BYE "), 2);
  }
  EXPECT_GE(sipRelay_->passed(byeWay, "BYE "), 1);
  EXPECT_EQ(dialogCount(tsip_event_code_dialog_connected, call.getId()), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, LostCallMessage,
    ::testing::Values(CallLoss{"First200", {RelayDirection::kDown, "SIP/2.0 200", "INVITE", 1}, false, 2},
                      CallLoss{"TwoFirst200s", {RelayDirection::kDown, "SIP/2.0 200", "INVITE", 2}, false, 3},
                      // The ACK of the 200: the first ACK is the 407's.
                      CallLoss{"FirstAck", {RelayDirection::kUp, "ACK ", "", 1, 1}, false, 2},
                      CallLoss{"OurBye", {RelayDirection::kUp, "BYE ", "", 1}, false, 1},
                      CallLoss{"TheirBye", {RelayDirection::kDown, "BYE ", "", 1}, true, 1}),
    [](const auto& info) { return std::string(info.param.label); });

// baresip calls us: kamailio's INVITE to us is lost once and sent again;
// the retransmission makes no second call, the call comes up once and our
// hang-up ends it on both sides. (Our answers go to kamailio's Via, past
// the relay.)
TEST_F(LossySipPeerTest, IncomingInviteLostOnceMakesOneCall) {
  startNetwork(53);
  ASSERT_TRUE(registerAlice()) << kamailio_->log();
  ASSERT_TRUE(startBob());
  sipRelay_->addDrop({RelayDirection::kDown, "INVITE ", "", 1});
  recorder_.setOnIncoming([](SipSession* session, const RecordedEvent&) {
    static_cast<CallSession*>(session)->accept();
  });
  bob_->command("/dial sip:alice@127.0.0.1");
  auto incoming =
      recorder_.waitFor([](const auto& e) { return e.kind == "invite" && e.type == tsip_i_newcall; }, 20000);
  ASSERT_TRUE(incoming) << bob_->log();
  ASSERT_TRUE(bob_->waitForText("established", 20000)) << bob_->log();
  auto* call = static_cast<CallSession*>(recorder_.taken(0));
  ASSERT_TRUE(call);
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_connected, call->getId())) << bob_->log();
  EXPECT_EQ(sipRelay_->seen(RelayDirection::kDown, "INVITE "), 2);
  EXPECT_EQ(recorder_.count([](const auto& e) { return e.kind == "invite" && e.type == tsip_i_newcall; }), 1u);
  EXPECT_EQ(dialogCount(tsip_event_code_dialog_connected, call->getId()), 1u);

  ASSERT_TRUE(call->hangup());
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_terminated, call->getId())) << bob_->log();
  EXPECT_TRUE(bob_->waitForText("session closed", 10000)) << bob_->log();
}

// Registration, a call, its hang-up and the unregistration with a fifth of
// all SIP datagrams lost both ways: every step completes within its
// transaction's bounds.
TEST_F(LossySipPeerTest, WholeCallCompletesThroughTwentyPercentLoss) {
  startNetwork(37);
  ASSERT_TRUE(startBob());
  testsupport::Impairment lossy;
  lossy.loss = 0.2;
  sipRelay_->setImpairment(lossy);
  ASSERT_TRUE(registerAlice()) << kamailio_->log();

  CallSession call(alice_.get());
  ASSERT_TRUE(call.callAudio("sip:bob@127.0.0.1"));
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_connected, call.getId(), 32000)) << bob_->log();
  ASSERT_TRUE(bob_->waitForText("established", 32000)) << bob_->log();
  ASSERT_TRUE(call.hangup());
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_terminated, call.getId(), 32000)) << bob_->log();
  EXPECT_TRUE(bob_->waitForText("session closed", 32000)) << bob_->log();
  EXPECT_EQ(dialogCount(tsip_event_code_dialog_connected, call.getId()), 1u);

  ASSERT_TRUE(registration_->unRegister());
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_terminated, registration_->getId(), 32000));
  auto up = sipRelay_->counts(RelayDirection::kUp);
  auto down = sipRelay_->counts(RelayDirection::kDown);
  EXPECT_GT(up.dropped + down.dropped, 0u) << "the link lost nothing: the test proves nothing";
}

// The registration is refreshed every ~2 s; the registrar's link goes
// silent for longer than that, and the refresh going on then is answered
// once it comes back: still registered, the dialog never ended.
TEST_F(LossySipPeerTest, RefreshRidesOutASilentRegistrar) {
  startNetwork(41);
  ASSERT_TRUE(registerAlice(2)) << kamailio_->log();
  auto refreshes = [&] {
    return recorder_.count([&](const auto& e) {
      return e.kind == "registration" && e.code == 200 && e.session == registration_->getId();
    });
  };
  int sentBefore = sipRelay_->seen(RelayDirection::kUp, "REGISTER ");
  sipRelay_->silence(std::chrono::milliseconds(3500));
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  size_t atReturn = refreshes();
  ASSERT_TRUE(testsupport::waitFor([&] { return refreshes() > atReturn; }, std::chrono::milliseconds(20000)))
      << kamailio_->log();
  // The refresh was sent again while nothing answered.
  EXPECT_GE(sipRelay_->seen(RelayDirection::kUp, "REGISTER ") - sentBefore, 2);
  EXPECT_EQ(dialogCount(tsip_event_code_dialog_terminated, registration_->getId()), 0u);
  // And it goes on refreshing afterwards.
  size_t after = refreshes();
  EXPECT_TRUE(testsupport::waitFor([&] { return refreshes() > after; }, std::chrono::milliseconds(10000)));
}

}  // namespace
}  // namespace lossytest
