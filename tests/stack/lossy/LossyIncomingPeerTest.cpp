// Requests that come to us over a bad link, and our answers to them lost on
// the way back: baresip calls us through a record-routing kamailio, and
// every request of the call reaches us, and every answer of ours leaves,
// through the lossy relay. A lost 200 to an INVITE is sent again until the
// ACK comes; a lost answer to a MESSAGE or a BYE is given again from the
// transaction when the request is retransmitted, and the request is acted
// on once (one chat message, one hang-up). The same holds for a NOTIFY of
// a subscription of ours and an UPDATE in a call, from a bare party behind
// kamailio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "stack/binding/SipSession.h"
#include "tests/stack/support/RawPeer.h"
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

// Our subscription to a bare notifier (carol) through the record-routing
// kamailio: carol's NOTIFY comes down through the relay, our 200 is lost on
// the way back, carol's retransmission is answered from the transaction and
// the subscription sees the NOTIFY once.
// A bare SIP party (carol) behind kamailio for the requests baresip does not
// send.
class LossyIncomingFromABarePeerTest : public LossyNetworkTest {
 protected:
  static int status200s(stacktest::RawPeer& peer, const std::string& method) {
    std::lock_guard<std::mutex> lock(peer.mutex);
    return static_cast<int>(std::count_if(peer.responses.begin(), peer.responses.end(), [&](const auto& r) {
      return r->status() == 200 && r->headerValue("CSeq").value_or("").find(method) != std::string::npos;
    }));
  }
};

TEST_F(LossyIncomingFromABarePeerTest, ALostAnswerToANotifyIsGivenAgainAndTheNotifyActsOnce) {
  startNetwork(67, true);
  if (HasFatalFailure()) return;
  answersThroughRelay();
  ASSERT_TRUE(registerAlice()) << kamailio_->log();

  stacktest::RawPeer carol;
  std::unique_ptr<stack::Message> subscribe;
  std::mutex mutex;
  carol.setCustom([&](int id, const stack::Message& request) {
    if (request.method() != "SUBSCRIBE" || request.headerParamValue("To", "tag")) return false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      subscribe = request.clone();
    }
    auto ok = stack::Message::newResponse(request, 200, "OK");
    osip_to_set_tag(ok->raw()->to, osip_strdup("carol1"));
    ok->addHeader("Contact", "<" + carol.uri() + ">");
    ok->addHeader("Expires", "60");
    for (const auto& route : request.headerValues("Record-Route")) ok->addHeader("Record-Route", route);
    ok->touched();
    carol.agent.transactions().respond(id, std::move(ok));
    return true;
  });
  ASSERT_TRUE(carol.start());

  SubscriptionSession subscription(alice_.get());
  std::string target = "sip:carol@127.0.0.1:" + std::to_string(carol.port);
  ASSERT_TRUE(subscription.setToUri(target.c_str()));
  ASSERT_TRUE(subscription.addHeader("Event", "presence"));
  ASSERT_TRUE(subscription.subscribe());
  ASSERT_TRUE(recorder_.waitFor([&](const auto& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected && e.session == subscription.getId();
  })) << kamailio_->log();

  std::unique_ptr<stack::Message> notify;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_TRUE(subscribe);
    notify = stack::Message::newRequest("NOTIFY", stack::Uri(*subscribe->headerValue("Contact")).uri());
    notify->addHeader("From", "<" + target + ">;tag=carol1");
    notify->addHeader("To", *subscribe->headerValue("From"));
    notify->addHeader("Call-ID", *subscribe->headerValue("Call-ID"));
    for (const auto& route : subscribe->headerValues("Record-Route")) notify->addHeader("Route", route);
  }
  notify->addHeader("CSeq", "1 NOTIFY");
  notify->addHeader("Max-Forwards", "70");
  notify->addHeader("Contact", "<" + carol.uri() + ">");
  notify->addHeader("Event", "presence");
  notify->addHeader("Subscription-State", "active;expires=60");
  notify->setBody("<presence/>", "application/pidf+xml");
  sipRelay_->addDrop({RelayDirection::kUp, "SIP/2.0 200", "NOTIFY", 1});
  carol.send(std::move(notify), kamailio_->port(), true);  // to the first route: kamailio

  ASSERT_TRUE(testsupport::waitFor([&] { return status200s(carol, "NOTIFY") >= 1; }, std::chrono::milliseconds(15000)))
      << kamailio_->log();
  EXPECT_GE(sipRelay_->seen(RelayDirection::kDown, "NOTIFY "), 2);
  EXPECT_GE(sipRelay_->seen(RelayDirection::kUp, "SIP/2.0 200", "NOTIFY"), 2);
  EXPECT_EQ(recorder_.count([&](const auto& e) {
    return e.kind == "subscription" && e.type == tsip_i_notify && e.session == subscription.getId();
  }),
            1u);
  subscription.unSubscribe();
}

// carol calls us through kamailio and, in the call, sends an UPDATE that
// holds it: our 200 to the UPDATE is lost, carol's retransmission is
// answered from the transaction and the hold is reported once.
TEST_F(LossyIncomingFromABarePeerTest, ALostAnswerToAnUpdateIsGivenAgainAndTheUpdateActsOnce) {
  startNetwork(71, true);
  if (HasFatalFailure()) return;
  answersThroughRelay();
  recorder_.setOnIncoming([](SipSession* session, const RecordedEvent& e) {
    if (e.kind == "invite") static_cast<CallSession*>(session)->accept();
  });
  ASSERT_TRUE(registerAlice()) << kamailio_->log();
  stacktest::RawPeer carol;
  ASSERT_TRUE(carol.start());
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 5004 RTP/AVP 0\r\n";
  carol.agent.runSync([&] {
    auto invite = carol.agent.newRequest("INVITE", "sip:alice@127.0.0.1", "<sip:carol@127.0.0.1>",
                                         "<sip:alice@127.0.0.1>");
    invite->addHeader("Contact", carol.agent.contactUri("carol", stack::TransportKind::kUdp));
    invite->setBody(sdp + "a=sendrecv\r\n", "application/sdp");
    // As carol, who answers the registrar's challenge.
    carol.agent.sendRequest(std::move(invite), {"127.0.0.1", kamailio_->port(), stack::TransportKind::kUdp},
                            carol.recorder(), stack::Credentials{"carol", "secret"});
  });
  ASSERT_TRUE(testsupport::waitFor([&] { return status200s(carol, "INVITE") >= 1; }, std::chrono::milliseconds(15000)))
      << kamailio_->log();
  auto ok = carol.last(200);
  ASSERT_TRUE(ok);
  int cseq = std::atoi(ok->headerValue("CSeq").value_or("1").c_str());
  // In the dialog, through kamailio: the 200's Record-Route, reversed (one
  // entry here).
  auto inDialog = [&](const std::string& method, int number) {
    auto request = carol.inDialogRequest(method, *ok, number);
    auto routes = ok->headerValues("Record-Route");
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) request->addHeader("Route", *it);
    return request;
  };
  carol.send(inDialog("ACK", cseq), kamailio_->port(), false);
  auto* call = [&]() -> CallSession* {
    auto incoming = recorder_.waitFor([](const auto& e) { return e.kind == "invite" && e.type == tsip_i_newcall; });
    return incoming ? static_cast<CallSession*>(recorder_.taken(0)) : nullptr;
  }();
  ASSERT_TRUE(call);
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_connected, call->getId()));

  sipRelay_->addDrop({RelayDirection::kUp, "SIP/2.0 200", "UPDATE", 1});
  auto update = inDialog("UPDATE", cseq + 1);
  update->addHeader("Contact", carol.agent.contactUri("carol", stack::TransportKind::kUdp));
  update->setBody(sdp + "a=sendonly\r\n", "application/sdp");
  carol.send(std::move(update), kamailio_->port(), true);
  ASSERT_TRUE(testsupport::waitFor([&] { return status200s(carol, "UPDATE") >= 1; }, std::chrono::milliseconds(15000)))
      << kamailio_->log();
  EXPECT_GE(sipRelay_->seen(RelayDirection::kDown, "UPDATE "), 2);
  EXPECT_GE(sipRelay_->seen(RelayDirection::kUp, "SIP/2.0 200", "UPDATE"), 2);
  EXPECT_EQ(recorder_.count([&](const auto& e) {
    return e.kind == "invite" && e.type == tsip_m_remote_hold && e.session == call->getId();
  }),
            1u);

  carol.send(inDialog("BYE", cseq + 2), kamailio_->port(), true);
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_terminated, call->getId())) << kamailio_->log();
  EXPECT_EQ(dialogCount(tsip_event_code_dialog_terminated, call->getId()), 1u);
}

}  // namespace
}  // namespace lossytest
