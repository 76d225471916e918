// Dialogs through scripted record-routing proxies on loopback: which hop
// each in-dialog request goes to, with which Request-URI and Route headers
// (route set reversed for the caller, as recorded for the callee, loose and
// strict routers, target refresh), for calls and subscriptions; a BYE that
// is refused ends the call as a failure; a re-INVITE answer that cannot be
// applied is followed by a re-INVITE offering the session as it was (BYE
// only when that fails too), a re-INVITE offer that cannot be applied is
// refused with 488.
//
// The "proxies" are bare agents that keep what reaches them and answer it:
// the test checks what our stack sent, not a proxy's forwarding.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "stack/binding/CallMedia.h"
#include "stack/binding/CallSession.h"
#include "stack/binding/SipSession.h"
#include "stack/binding/SipStack.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/LoopbackParty.h"
#include "tests/stack/support/RawPeer.h"
#include "tests/support/WaitFor.h"

namespace {

using stacktest::LoopbackParty;
using stacktest::RawPeer;
using stacktest::RecordedEvent;

const char* const kAnswerSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 5004 RTP/AVP 0\r\na=sendrecv\r\n";
// A description with no usable stream.
const char* const kUnusableSdp =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 0 RTP/AVP 0\r\n";

std::string bare(const std::string& value) {
  stack::Uri uri(value);
  return uri.isValid() ? uri.uri() : value;
}

// Request-URI and Route headers of a request, URIs without their angle
// brackets, in order.
struct Routing {
  std::string requestUri;
  std::vector<std::string> routes;
  bool operator==(const Routing& other) const { return requestUri == other.requestUri && routes == other.routes; }
};
std::ostream& operator<<(std::ostream& out, const Routing& r) {
  out << r.requestUri << " via [";
  for (const auto& route : r.routes) out << route << " ";
  return out << "]";
}
Routing routingOf(const stack::Message& request) {
  Routing r{bare(request.requestUri()), {}};
  for (const auto& value : request.headerValues("Route")) r.routes.push_back(bare(value));
  return r;
}

// Sends `response` in server transaction `id` of `peer`.
void respond(RawPeer& peer, int id, std::unique_ptr<stack::Message> response) {
  response->touched();
  peer.agent.transactions().respond(id, std::move(response));
}

void addRecordRoutes(stack::Message& message, const std::vector<std::string>& recordRoutes) {
  for (const auto& value : recordRoutes) message.addHeader("Record-Route", "<" + value + ">");
}

// Answers an in-dialog INVITE on `peer` with 200, the Contact `contact` and
// the description `sdp`.
void answerReinvites(RawPeer& peer, const std::string& contact, const std::string& sdp) {
  peer.setCustom([&peer, contact, sdp](int id, const stack::Message& request) {
    if (request.method() != "INVITE" || !request.headerParamValue("To", "tag")) return false;
    auto ok = stack::Message::newResponse(request, 200, "OK");
    ok->addHeader("Contact", "<" + contact + ">");
    ok->setBody(sdp, "application/sdp");
    respond(peer, id, std::move(ok));
    return true;
  });
}

class RouteSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    binding::setCallMediaFactory(binding::standInCallMedia);
    for (RawPeer* peer : {&near_, &far_, &bob_, &moved_}) ASSERT_TRUE(peer->start());
    ASSERT_TRUE(alice_.start());
  }
  void TearDown() override { binding::setCallMediaFactory(nullptr); }

  // bob answers a new INVITE with a reliable 180 and a 200, both carrying
  // `recordRoutes` (top first, as a proxy chain would leave them), and a
  // re-INVITE with a 200 carrying `reinviteAnswer` and moved_'s Contact;
  // re-INVITEs after the first get `laterAnswer` when it is given. The
  // re-INVITEs reach moved_ once the first has moved the target: it answers
  // them the same way.
  void scriptCallee(const std::vector<std::string>& recordRoutes, const std::string& reinviteAnswer = kAnswerSdp,
                    const std::string& laterAnswer = {}) {
    std::string moved = moved_.uri();
    std::string contact = bob_.uri();
    auto reinvites = std::make_shared<std::atomic<int>>(0);
    auto answerReinvite = [reinviteAnswer, laterAnswer, moved, reinvites](RawPeer& peer, int id,
                                                                          const stack::Message& request) {
      auto ok = stack::Message::newResponse(request, 200, "OK");
      ok->addHeader("Contact", "<" + moved + ">");
      ok->setBody(reinvites->fetch_add(1) > 0 && !laterAnswer.empty() ? laterAnswer : reinviteAnswer,
                  "application/sdp");
      respond(peer, id, std::move(ok));
    };
    moved_.setCustom([this, answerReinvite](int id, const stack::Message& request) {
      if (request.method() != "INVITE" || !request.headerParamValue("To", "tag")) return false;
      answerReinvite(moved_, id, request);
      return true;
    });
    bob_.setCustom([this, recordRoutes, answerReinvite, contact](int id, const stack::Message& request) {
      if (request.method() != "INVITE") return false;
      if (request.headerParamValue("To", "tag")) {
        answerReinvite(bob_, id, request);
        return true;
      }
      auto tagged = request.clone();
      osip_to_set_tag(tagged->raw()->to, osip_strdup("bob1"));
      auto ringing = stack::Message::newResponse(*tagged, 180, "Ringing");
      ringing->addHeader("Require", "100rel");
      ringing->addHeader("RSeq", "1");
      ringing->addHeader("Contact", "<" + contact + ">");
      addRecordRoutes(*ringing, recordRoutes);
      respond(bob_, id, std::move(ringing));
      auto ok = stack::Message::newResponse(*tagged, 200, "OK");
      ok->addHeader("Contact", "<" + contact + ">");
      addRecordRoutes(*ok, recordRoutes);
      ok->setBody(kAnswerSdp, "application/sdp");
      respond(bob_, id, std::move(ok));
      return true;
    });
  }
  // Places a call from alice to bob and waits until it is up.
  bool connect(CallSession& call) {
    if (!call.callAudio(bob_.uri().c_str())) return false;
    return alice_.recorder
        .waitFor([&](const RecordedEvent& e) {
          return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected && e.session == call.getId();
        })
        .has_value();
  }
  std::optional<RecordedEvent> ended(unsigned session) {
    return alice_.recorder.waitFor([=](const RecordedEvent& e) {
      return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == session;
    });
  }

  RawPeer near_;   // the proxy next to alice
  RawPeer far_;    // the proxy next to bob: nothing may reach it directly
  RawPeer bob_;    // the callee (or caller) at the far end
  RawPeer moved_;  // where bob's refreshed target points
  LoopbackParty alice_{"alice"};
};

// alice calls: PRACK (early dialog), ACK, INFO, re-INVITE, the re-INVITE's
// ACK and BYE, each at its first hop with the Request-URI and Route headers
// the route set gives; the 2xx of the re-INVITE moves the remote target.
TEST_F(RouteSetTest, CallerRoutesEveryInDialogRequest) {
  struct Case {
    const char* name;
    bool recordRoute;
    bool nearIsLoose;
  };
  for (const Case& c : {Case{"loose routers", true, true}, Case{"strict router next", true, false},
                        Case{"no record-route", false, false}}) {
    SCOPED_TRACE(c.name);
    std::string nearRoute = near_.uri(c.nearIsLoose ? ";lr" : "");
    std::string farRoute = far_.uri(";lr");
    // As the answer carries them: bob's side first.
    scriptCallee(c.recordRoute ? std::vector<std::string>{farRoute, nearRoute} : std::vector<std::string>{});
    answerReinvites(near_, moved_.uri(), kAnswerSdp);

    CallSession call(alice_.stack.get());
    ASSERT_TRUE(connect(call));
    ActionConfig keyFrame;
    keyFrame.addHeader("Content-Type", "application/media_control+xml");
    ASSERT_TRUE(call.sendInfo("<media_control/>", 16, &keyFrame));
    ASSERT_TRUE(call.hold());
    ASSERT_TRUE(alice_.recorder.waitFor([&](const RecordedEvent& e) {
      return e.kind == "invite" && e.type == tsip_m_local_hold_ok && e.session == call.getId();
    }));
    ASSERT_TRUE(call.hangup());
    ASSERT_TRUE(ended(call.getId()));

    // What each target looks like on the wire, the first hop it goes to.
    RawPeer& hop = c.recordRoute ? near_ : bob_;
    RawPeer& lastHop = c.recordRoute ? near_ : moved_;
    auto expected = [&](const RawPeer& target) {
      if (!c.recordRoute) return Routing{target.uri(), {}};
      if (c.nearIsLoose) return Routing{target.uri(), {nearRoute, farRoute}};
      return Routing{nearRoute, {farRoute, target.uri()}};  // the strict router's form
    };
    ASSERT_TRUE(
        testsupport::waitFor([&] { return lastHop.received("BYE").size() == 1 && hop.received("ACK").size() >= 1; },
                             std::chrono::milliseconds(8000)));
    for (const char* method : {"PRACK", "ACK", "INFO"}) {
      auto got = hop.received(method);
      ASSERT_FALSE(got.empty()) << method;
      EXPECT_EQ(routingOf(*got.front()), expected(bob_)) << method;
    }
    auto invites = hop.received("INVITE");
    ASSERT_FALSE(invites.empty());
    EXPECT_EQ(routingOf(*invites.back()), expected(bob_)) << "re-INVITE";
    // After the re-INVITE's 2xx: its ACK and the BYE go to the moved target.
    auto acks = lastHop.received("ACK");
    ASSERT_FALSE(acks.empty());
    EXPECT_EQ(routingOf(*acks.back()), expected(moved_)) << "ACK of the re-INVITE";
    EXPECT_EQ(routingOf(*lastHop.received("BYE").front()), expected(moved_)) << "BYE";
    EXPECT_EQ(far_.requestCount(), 0u);

    for (RawPeer* peer : {&near_, &far_, &bob_, &moved_}) {
      std::lock_guard<std::mutex> lock(peer->mutex);
      peer->requests.clear();
      peer->strays.clear();
    }
  }
}

// alice answers: her 180 and 200 carry the Record-Route headers as they
// came; her BYE follows them in that order, to the target the peer's
// re-INVITE refreshed.
TEST_F(RouteSetTest, CalleeKeepsTheRecordedOrderAndFollowsTargetRefresh) {
  alice_.recorder.setOnIncoming([](SipSession*, const RecordedEvent&) {});  // rings until accepted
  std::string nearRoute = near_.uri(";lr");
  std::string farRoute = far_.uri(";lr");
  bob_.invite(alice_.port, {{"Record-Route", "<" + nearRoute + ">"}, {"Record-Route", "<" + farRoute + ">"}});
  ASSERT_TRUE(testsupport::waitFor([&] { return bob_.last(180) != nullptr; }, std::chrono::milliseconds(8000)));
  auto* call = static_cast<CallSession*>(alice_.recorder.taken(0));
  ASSERT_TRUE(call);
  ASSERT_TRUE(call->accept());
  ASSERT_TRUE(testsupport::waitFor([&] { return bob_.last(200) != nullptr; }, std::chrono::milliseconds(8000)));
  auto ok = bob_.last(200);
  auto ringing = bob_.last(180);
  for (const auto* answer : {ringing.get(), ok.get()}) {
    std::vector<std::string> copied;
    for (const auto& value : answer->headerValues("Record-Route")) copied.push_back(bare(value));
    EXPECT_EQ(copied, (std::vector<std::string>{nearRoute, farRoute})) << answer->status();
  }

  auto ack = bob_.inDialogRequest("ACK", *ok, 1);
  bob_.send(std::move(ack), alice_.port, false);
  // bob moves: a re-INVITE with a new Contact.
  auto reinvite = bob_.inDialogRequest("INVITE", *ok, 2);
  reinvite->addHeader("Contact", "<" + moved_.uri() + ">");
  reinvite->setBody(kAnswerSdp, "application/sdp");
  bob_.send(std::move(reinvite), alice_.port, true);
  ASSERT_TRUE(testsupport::waitFor([&] { return bob_.count(200) == 2; }, std::chrono::milliseconds(8000)));
  auto ack2 = bob_.inDialogRequest("ACK", *bob_.last(200), 2);
  bob_.send(std::move(ack2), alice_.port, false);

  ASSERT_TRUE(call->hangup());
  ASSERT_TRUE(testsupport::waitFor([&] { return near_.received("BYE").size() == 1; }, std::chrono::milliseconds(8000)));
  EXPECT_EQ(routingOf(*near_.received("BYE").front()), (Routing{moved_.uri(), {nearRoute, farRoute}}));
  EXPECT_EQ(far_.requestCount(), 0u);
  EXPECT_EQ(moved_.requestCount(), 0u);
  alice_.recorder.clearTaken();
}

// The BYE refused on the way (a 404 from the proxy) or by the peer: the
// call ends, and its terminated event carries that answer.
TEST_F(RouteSetTest, RefusedByeEndsTheCallAsAFailure) {
  scriptCallee({near_.uri(";lr")});
  near_.setCustom([this](int id, const stack::Message& request) {
    if (request.method() != "BYE") return false;
    near_.agent.reply(id, request, 404, "Not Found");
    return true;
  });
  CallSession call(alice_.stack.get());
  ASSERT_TRUE(connect(call));
  ASSERT_TRUE(call.hangup());
  auto end = ended(call.getId());
  ASSERT_TRUE(end);
  EXPECT_EQ(end->status, 404);
  EXPECT_EQ(end->phrase, "Not Found");
  EXPECT_FALSE(call.hangup());  // over on our side
}

// The answer to alice's hold describes nothing she can run: she
// acknowledges it and offers the session as it was (RFC 3261 14.1), the
// hold fails with the 488 of the unusable answer, and the call goes on
// until she hangs up.
TEST_F(RouteSetTest, UnusableReinviteAnswerIsFollowedByTheSessionAsItWas) {
  scriptCallee({}, kUnusableSdp, kAnswerSdp);
  CallSession call(alice_.stack.get());
  ASSERT_TRUE(connect(call));
  ASSERT_TRUE(call.hold());
  auto refused = alice_.recorder.waitFor(
      [](const RecordedEvent& e) { return e.kind == "invite" && e.type == tsip_m_local_hold_nok; });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, 488);
  // The hold went to bob's first target, the session as it was to the one
  // the answer named; both answers acknowledged there.
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return moved_.received("INVITE").size() == 1 && moved_.received("ACK").size() == 2; },
      std::chrono::milliseconds(8000)));
  auto hold = std::move(bob_.received("INVITE").back());
  EXPECT_NE(hold->body().find("a=sendonly"), std::string::npos) << hold->body();
  EXPECT_NE(moved_.received("INVITE").front()->body().find("a=sendrecv"), std::string::npos) << "the session as it was";
  EXPECT_TRUE(moved_.received("BYE").empty());

  ASSERT_TRUE(call.hangup());
  auto end = ended(call.getId());
  ASSERT_TRUE(end);
  EXPECT_EQ(end->status, 200);
  EXPECT_EQ(end->phrase, "Call Terminated");
  EXPECT_EQ(moved_.received("BYE").size(), 1u);
}

// When the session as it was cannot be agreed either, nothing is left to
// run: alice acknowledges both answers, ends the call with BYE and reports
// the 488 of the unusable answer, not the 200 of the BYE.
TEST_F(RouteSetTest, AnswersThatCannotBeAppliedTwiceEndTheCallWith488) {
  scriptCallee({}, kUnusableSdp);
  CallSession call(alice_.stack.get());
  ASSERT_TRUE(connect(call));
  ASSERT_TRUE(call.hold());
  auto end = ended(call.getId());
  ASSERT_TRUE(end);
  EXPECT_EQ(end->status, 488);
  EXPECT_EQ(end->phrase, "Not Acceptable Here");
  ASSERT_TRUE(
      testsupport::waitFor([&] { return moved_.received("BYE").size() == 1; }, std::chrono::milliseconds(8000)));
  EXPECT_EQ(moved_.received("INVITE").size(), 1u) << "the session as it was, after the hold";
  EXPECT_EQ(moved_.received("ACK").size(), 2u) << "both answers acknowledged before the BYE";
  EXPECT_EQ(alice_.recorder.count([](const RecordedEvent& e) {
    return e.kind == "invite" && (e.type == tsip_m_local_hold_ok || e.type == tsip_m_transport);
  }),
            0u);
}

// The other way round: an offer in the peer's re-INVITE that alice cannot
// apply is refused with 488, and the call goes on as it was.
TEST_F(RouteSetTest, UnusableReinviteOfferIsRefusedAndTheCallGoesOn) {
  alice_.recorder.setOnIncoming(
      [](SipSession* session, const RecordedEvent&) { static_cast<CallSession*>(session)->accept(); });
  bob_.invite(alice_.port, {});
  ASSERT_TRUE(testsupport::waitFor([&] { return bob_.last(200) != nullptr; }, std::chrono::milliseconds(8000)));
  auto ok = bob_.last(200);
  bob_.send(bob_.inDialogRequest("ACK", *ok, 1), alice_.port, false);
  auto reinvite = bob_.inDialogRequest("INVITE", *ok, 2);
  reinvite->addHeader("Contact", "<" + moved_.uri() + ">");
  reinvite->setBody(kUnusableSdp, "application/sdp");
  bob_.send(std::move(reinvite), alice_.port, true);
  ASSERT_TRUE(testsupport::waitFor([&] { return bob_.count(488) == 1; }, std::chrono::milliseconds(8000)));

  auto* call = static_cast<CallSession*>(alice_.recorder.taken(0));
  ASSERT_TRUE(call);
  ASSERT_TRUE(call->hangup());
  auto end = ended(call->getId());
  ASSERT_TRUE(end);
  EXPECT_EQ(end->status, 200);
  // The refused offer moved nothing: the BYE names the old target.
  ASSERT_TRUE(testsupport::waitFor([&] { return bob_.received("BYE").size() == 1; }, std::chrono::milliseconds(8000)));
  std::string bobTarget;
  bob_.agent.runSync([&] { bobTarget = bare(bob_.agent.contactUri("carol", stack::TransportKind::kUdp)); });
  EXPECT_EQ(bare(bob_.received("BYE").front()->requestUri()), bobTarget);
  EXPECT_EQ(alice_.recorder.count([](const RecordedEvent& e) {
    return e.kind == "invite" && (e.type == tsip_m_remote_hold || e.type == tsip_m_remote_resume);
  }),
            0u);
  alice_.recorder.clearTaken();
}

// Subscriptions: our refresh SUBSCRIBE follows the reversed route set of
// the first 2xx; as the notifier, our 200 copies the Record-Route headers
// and our NOTIFY follows them as recorded.
TEST_F(RouteSetTest, SubscriptionDialogsFollowTheirRouteSet) {
  std::string nearRoute = near_.uri(";lr");
  std::string farRoute = far_.uri(";lr");
  std::string bobContact = bob_.uri();
  bob_.setCustom([this, nearRoute, farRoute, bobContact](int id, const stack::Message& request) {
    if (request.method() != "SUBSCRIBE") return false;
    auto ok = stack::Message::newResponse(request, 200, "OK");
    osip_to_set_tag(ok->raw()->to, osip_strdup("bob2"));
    ok->addHeader("Contact", "<" + bobContact + ">");
    ok->addHeader("Expires", "1");  // refreshed within a second
    addRecordRoutes(*ok, {farRoute, nearRoute});
    respond(bob_, id, std::move(ok));
    return true;
  });
  SubscriptionSession subscription(alice_.stack.get());
  ASSERT_TRUE(subscription.setToUri(("sip:bob@127.0.0.1:" + std::to_string(bob_.port)).c_str()));
  ASSERT_TRUE(subscription.addHeader("Event", "presence"));
  ASSERT_TRUE(subscription.subscribe());
  ASSERT_TRUE(
      testsupport::waitFor([&] { return near_.received("SUBSCRIBE").size() == 1; }, std::chrono::milliseconds(5000)));
  EXPECT_EQ(routingOf(*near_.received("SUBSCRIBE").front()), (Routing{bob_.uri(), {nearRoute, farRoute}}));

  // As the notifier.
  alice_.recorder.setOnIncoming(
      [](SipSession* session, const RecordedEvent&) { static_cast<SubscriptionSession*>(session)->accept(); });
  moved_.agent.runSync([&] {
    std::string target = "sip:alice@127.0.0.1:" + std::to_string(alice_.port);
    auto request = moved_.agent.newRequest("SUBSCRIBE", target, "<sip:watcher@127.0.0.1>", "<" + target + ">");
    request->addHeader("Contact", "<" + moved_.uri() + ">");
    request->addHeader("Event", "presence");
    request->addHeader("Expires", "60");
    request->addHeader("Record-Route", "<" + nearRoute + ">");
    request->addHeader("Record-Route", "<" + farRoute + ">");
    moved_.agent.sendRequest(std::move(request), {"127.0.0.1", alice_.port, stack::TransportKind::kUdp},
                             moved_.recorder());
  });
  ASSERT_TRUE(testsupport::waitFor([&] { return moved_.last(200) != nullptr; }, std::chrono::milliseconds(8000)));
  std::vector<std::string> copied;
  for (const auto& value : moved_.last(200)->headerValues("Record-Route")) copied.push_back(bare(value));
  EXPECT_EQ(copied, (std::vector<std::string>{nearRoute, farRoute}));
  auto* notifier = static_cast<SubscriptionSession*>(alice_.recorder.taken(0));
  ASSERT_TRUE(notifier);
  ASSERT_TRUE(notifier->sendNotify("open", 4));
  ASSERT_TRUE(
      testsupport::waitFor([&] { return near_.received("NOTIFY").size() == 1; }, std::chrono::milliseconds(8000)));
  EXPECT_EQ(routingOf(*near_.received("NOTIFY").front()), (Routing{moved_.uri(), {nearRoute, farRoute}}));
  EXPECT_EQ(far_.requestCount(), 0u);
  ASSERT_TRUE(subscription.unSubscribe());
  alice_.recorder.clearTaken();
}

}  // namespace
