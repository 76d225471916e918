// Requests that come to us over a bad link, and our answers to them lost on
// the way back: baresip calls us through a record-routing kamailio, and
// every request of the call reaches us, and every answer of ours leaves,
// through the lossy relay. A lost 200 to an INVITE is sent again until the
// ACK comes; a lost answer to a MESSAGE or a BYE is given again from the
// transaction when the request is retransmitted, and the request is acted
// on once (one chat message, one hang-up).
#include <gtest/gtest.h>

#include <thread>

#include "stack/binding/SipSession.h"
#include "tests/stack/lossy/LossyNetwork.h"
#include "tests/support/WaitFor.h"

namespace lossytest {
namespace {

using testsupport::SipDrop;

class LossyIncomingPeerTest : public LossyNetworkTest {
 protected:
  void SetUp() override {
    if (!stacktest::BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
    startNetwork(61, true);
    if (HasFatalFailure()) return;
    answersThroughRelay();
    recorder_.setOnIncoming([](SipSession* session, const RecordedEvent& e) {
      if (e.kind == "invite") static_cast<CallSession*>(session)->accept();
      if (e.kind == "messaging") static_cast<MessagingSession*>(session)->accept();
    });
    ASSERT_TRUE(registerAlice()) << kamailio_->log();
    ASSERT_TRUE(startBob());
  }

  int ours(const std::string& firstLine, const std::string& method) const {
    return sipRelay_->seen(RelayDirection::kUp, firstLine, method);
  }
  int oursPassed(const std::string& firstLine, const std::string& method) const {
    return sipRelay_->passed(RelayDirection::kUp, firstLine, method);
  }
  int theirs(const std::string& firstLine) const { return sipRelay_->seen(RelayDirection::kDown, firstLine); }
  size_t inviteEvents(int type) {
    return recorder_.count([=](const auto& e) { return e.kind == "invite" && e.type == type; });
  }
  // Waits until our 200s to INVITEs stop: every one that got through was
  // acknowledged, and none comes for a while (a retransmission would come
  // within 2*T1).
  void expectInvite200sSettle(int atLeast) {
    auto acks = [&] { return theirs("ACK "); };
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return ours("SIP/2.0 200", "INVITE") >= atLeast && acks() >= oursPassed("SIP/2.0 200", "INVITE"); },
        std::chrono::milliseconds(15000)))
        << "200s " << ours("SIP/2.0 200", "INVITE") << ", ACKs " << acks() << "\n"
        << kamailio_->log();
    int settled = ours("SIP/2.0 200", "INVITE");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(ours("SIP/2.0 200", "INVITE"), settled) << "we are still retransmitting a 200";
  }
};

TEST_F(LossyIncomingPeerTest, LostAnswersToACallsRequestsAreGivenAgainAndEachRequestActsOnce) {
  // The call: our first 200 is lost; we send it again until the ACK.
  sipRelay_->addDrop({RelayDirection::kUp, "SIP/2.0 200", "INVITE", 1});
  bob_->command("/dial sip:alice@127.0.0.1");
  ASSERT_TRUE(recorder_.waitFor([](const auto& e) { return e.kind == "invite" && e.type == tsip_i_newcall; }))
      << bob_->log();
  auto* call = static_cast<CallSession*>(recorder_.taken(0));
  ASSERT_TRUE(call);
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_connected, call->getId())) << bob_->log();
  ASSERT_TRUE(bob_->waitForText("established", 15000)) << bob_->log();
  expectInvite200sSettle(2);
  EXPECT_EQ(inviteEvents(tsip_i_newcall), 1u);
  EXPECT_EQ(dialogCount(tsip_event_code_dialog_connected, call->getId()), 1u);

  // A chat message: our 200 is lost, the MESSAGE comes again and is
  // answered from its transaction; it is delivered once.
  sipRelay_->addDrop({RelayDirection::kUp, "SIP/2.0 200", "MESSAGE", 1});
  bob_->command("/message hello-over-a-bad-link");
  auto isMessage = [](const auto& e) {
    return e.kind == "messaging" && e.type == tsip_i_request && e.body == "hello-over-a-bad-link";
  };
  ASSERT_TRUE(recorder_.waitFor(isMessage)) << bob_->log();
  ASSERT_TRUE(testsupport::waitFor([&] { return oursPassed("SIP/2.0 200", "MESSAGE") >= 1; },
                                   std::chrono::milliseconds(15000)))
      << kamailio_->log();
  EXPECT_GE(theirs("MESSAGE "), 2);
  EXPECT_GE(ours("SIP/2.0 200", "MESSAGE"), 2);
  EXPECT_EQ(recorder_.count(isMessage), 1u);

  // A re-INVITE (baresip holds the call): our 200 is lost and sent again;
  // the hold is reported once.
  sipRelay_->addDrop({RelayDirection::kUp, "SIP/2.0 200", "INVITE", 1});
  int our200sBefore = ours("SIP/2.0 200", "INVITE");
  bob_->command("/hold");
  ASSERT_TRUE(recorder_.waitFor([](const auto& e) { return e.kind == "invite" && e.type == tsip_m_remote_hold; }))
      << bob_->log();
  expectInvite200sSettle(our200sBefore + 2);
  EXPECT_EQ(inviteEvents(tsip_m_remote_hold), 1u);

  // The hang-up: our 200 to the BYE is lost, the BYE comes again and is
  // answered again; the call ends once.
  sipRelay_->addDrop({RelayDirection::kUp, "SIP/2.0 200", "BYE", 1});
  bob_->command("/hangup");
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_terminated, call->getId())) << bob_->log();
  ASSERT_TRUE(testsupport::waitFor([&] { return oursPassed("SIP/2.0 200", "BYE") >= 1; },
                                   std::chrono::milliseconds(15000)))
      << kamailio_->log();
  EXPECT_GE(theirs("BYE "), 2);
  EXPECT_GE(ours("SIP/2.0 200", "BYE"), 2);
  EXPECT_EQ(dialogCount(tsip_event_code_dialog_terminated, call->getId()), 1u);
  // kamailio relayed our 200 back: baresip's BYE transaction ended well.
  EXPECT_TRUE(testsupport::waitFor(
      [&] { return kamailio_->log().find("relay: reply 200 BYE") != std::string::npos; },
      std::chrono::milliseconds(5000)))
      << kamailio_->log();
}

}  // namespace
}  // namespace lossytest
