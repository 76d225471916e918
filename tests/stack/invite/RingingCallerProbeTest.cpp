// A call ringing here asks its caller now and then whether it is still
// there (an OPTIONS in the early dialog): a caller that went away without
// a CANCEL stops the ringing at once when the answer says so (408 from the
// proxy that gave up on it), with the INVITE answered 487; a caller that
// answers anything else (200, or 481 from one that knows no early dialog)
// keeps the call ringing. Our own call ringing at a callee probes the
// callee the same way.
//
// The other party is a bare agent answering the probes as each case says.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "stack/binding/CallMedia.h"
#include "stack/binding/CallSession.h"
#include "stack/binding/InviteDialog.h"
#include "stack/binding/SipStack.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/LoopbackParty.h"
#include "tests/stack/support/RawPeer.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
using stacktest::LoopbackParty;
using stacktest::RawPeer;
using stacktest::RecordedEvent;

const char* const kRingingOfferSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 5004 RTP/AVP 0\r\na=sendrecv\r\n";

TEST(RingingCallerProbeTest, OnlyACallerThatStoppedAnsweringEndsTheRinging) {
  binding::setCallMediaFactory(binding::standInCallMedia);
  binding::setPeerProbeInterval(200);
  const struct {
    int probeAnswer;
    bool ends;
  } cases[] = {{200, false}, {481, false}, {408, true}};
  RawPeer caller;
  ASSERT_TRUE(caller.start());
  LoopbackParty bob{"bob"};
  ASSERT_TRUE(bob.start());
  int answer = 0;
  caller.setCustom([&caller, &answer](int id, const stack::Message& request) {
    if (request.method() != "OPTIONS") return false;
    caller.agent.reply(id, request, answer, answer == 200 ? "OK" : "Gone");
    return true;
  });
  int call = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.probeAnswer);
    caller.agent.runSync([&] { answer = c.probeAnswer; });
    ++call;
    std::string callId = "ringing-" + std::to_string(call) + "@127.0.0.1";
    auto invite = stack::Message::newRequest("INVITE", bob.uri("bob"));
    invite->addHeader("From", "<sip:carol@127.0.0.1>;tag=carol" + std::to_string(call));
    invite->addHeader("To", "<sip:bob@127.0.0.1>");
    invite->addHeader("Call-ID", callId);
    invite->addHeader("CSeq", "1 INVITE");
    invite->addHeader("Max-Forwards", "70");
    invite->addHeader("Contact", "<" + caller.uri() + ">");
    invite->setBody(kRingingOfferSdp, "application/sdp");
    invite->touched();
    size_t optionsBefore = caller.received("OPTIONS").size();
    // The agent is driven on its own thread only.
    bool sent = false;
    caller.agent.runSync([&] {
      sent = caller.agent.sendRequest(std::move(invite), stack::Endpoint{"127.0.0.1", bob.port}, caller.recorder());
    });
    ASSERT_TRUE(sent);
    // Ringing (or, for the caller already silent, rung and ended).
    ASSERT_TRUE(caller.wait([&] {
      for (const auto& r : caller.responses)
        if ((r->status() == 180 || r->status() == 487) && r->headerValue("Call-ID") == callId) return true;
      return false;
    })) << [&] {
      std::lock_guard<std::mutex> lock(caller.mutex);
      std::string seen;
      for (const auto& r : caller.responses) seen += std::to_string(r->status()) + " " + r->headerValue("Call-ID").value_or("") + "; ";
      return seen;
    }();
    // Probed while it rings, in its early dialog.
    ASSERT_TRUE(testsupport::waitFor([&] { return caller.received("OPTIONS").size() > optionsBefore; }, 5000ms));
    auto probes = caller.received("OPTIONS");
    EXPECT_EQ(probes.back()->headerValue("Call-ID"), callId);
    EXPECT_EQ(probes.back()->headerParamValue("To", "tag"), "carol" + std::to_string(call));
    auto final = [&] {
      for (const auto& r : caller.responses)
        if (r->status() >= 200 && r->headerValue("Call-ID") == callId) return r->status();
      return 0;
    };
    int got = 0;
    if (c.ends) {
      ASSERT_TRUE(caller.wait([&] { return (got = final()) != 0; })) << "still ringing";
      EXPECT_EQ(got, 487);
      auto ended = bob.recorder.waitFor([](const RecordedEvent& e) {
        return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated;
      });
      ASSERT_TRUE(ended);
      EXPECT_EQ(ended->status, c.probeAnswer);
      EXPECT_EQ(ended->phrase, "The other side stopped answering");
      continue;
    }
    // Several probes answered later, the call still rings.
    size_t seen = caller.received("OPTIONS").size();
    ASSERT_TRUE(testsupport::waitFor([&] { return caller.received("OPTIONS").size() >= seen + 3; }, 5000ms));
    EXPECT_FALSE(caller.wait([&] { return (got = final()) != 0; }, 100)) << "ended for a caller still there: " << got;
    EXPECT_EQ(bob.recorder.count([](const RecordedEvent& e) {
      return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated;
    }), 0u);
    // Refused here; the next case rings afresh.
    bob.recorder.clearTaken();
    ASSERT_TRUE(caller.wait([&] { return (got = final()) != 0; }));
    EXPECT_EQ(got, 480);
  }
  binding::setPeerProbeInterval(15000);
  binding::setCallMediaFactory(nullptr);
}

// Our call ringing at a callee asks the callee the same (an OPTIONS in the
// early dialog its Ringing made): a callee that vanished while ringing (its
// process killed) stops the ringing back here when the answer says so (408
// from the proxy, or no answer), the INVITE cancelled and the call ended
// with why; a callee that answers anything else keeps it ringing.
TEST(RingingCallerProbeTest, OurCallStopsRingingWhenTheCalleeStoppedAnswering) {
  binding::setCallMediaFactory(binding::standInCallMedia);
  binding::setPeerProbeInterval(200);
  const struct {
    int probeAnswer;
    bool ends;
  } cases[] = {{200, false}, {481, false}, {408, true}};
  // What the callee's handler uses outlives the callee and alice's stack,
  // whose last requests it may still answer.
  int answer = 0;
  int ringingId = 0;  // the INVITE transaction ringing (signalling thread)
  std::unique_ptr<stack::Message> ringingInvite;
  struct Restore {
    ~Restore() {
      binding::setPeerProbeInterval(15000);
      binding::setCallMediaFactory(nullptr);
    }
  } restore;
  RawPeer callee;
  ASSERT_TRUE(callee.start());
  LoopbackParty alice{"alice"};
  ASSERT_TRUE(alice.start());
  callee.setCustom([&](int id, const stack::Message& request) {
    if (request.method() == "OPTIONS") {
      callee.agent.reply(id, request, answer, answer == 200 ? "OK" : "Gone");
      return true;
    }
    if (request.method() == "CANCEL" && ringingInvite) {
      callee.agent.reply(id, request, 200, "OK");
      callee.agent.transactions().respond(ringingId,
                                          stack::Message::newResponse(*ringingInvite, 487, "Request Terminated"));
      ringingInvite.reset();
      return true;
    }
    if (request.method() != "INVITE") return false;
    // Rings, and never answers.
    ringingInvite = request.clone();
    osip_to_set_tag(ringingInvite->raw()->to, osip_strdup("callee1"));
    ringingId = id;
    auto ringing = stack::Message::newResponse(*ringingInvite, 180, "Ringing");
    ringing->addHeader("Contact", "<" + callee.uri() + ">");
    ringing->touched();
    callee.agent.transactions().respond(id, std::move(ringing));
    return true;
  });
  std::string target = "sip:bob@127.0.0.1:" + std::to_string(callee.port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.probeAnswer);
    callee.agent.runSync([&] { answer = c.probeAnswer; });
    alice.recorder.clearTaken();
    CallSession call(alice.stack.get());
    size_t optionsBefore = callee.received("OPTIONS").size();
    size_t cancelsBefore = callee.received("CANCEL").size();
    ASSERT_TRUE(call.callAudio(target.c_str()));
    ASSERT_TRUE(alice.recorder.waitFor([&](const RecordedEvent& e) {
      return e.kind == "invite" && e.code == 180 && e.session == call.getId();
    }));
    // Probed while it rings, in the early dialog: the callee's tag, our call.
    ASSERT_TRUE(testsupport::waitFor([&] { return callee.received("OPTIONS").size() > optionsBefore; }, 5000ms));
    auto probes = callee.received("OPTIONS");
    EXPECT_EQ(probes.back()->headerParamValue("To", "tag"), "callee1");
    auto ended = [&](int timeoutMs) {
      return alice.recorder.waitFor(
          [&](const RecordedEvent& e) {
            return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == call.getId();
          },
          timeoutMs);
    };
    if (c.ends) {
      auto end = ended(5000);
      ASSERT_TRUE(end) << "still ringing for a callee that is gone";
      EXPECT_EQ(end->status, c.probeAnswer);
      EXPECT_EQ(end->phrase, "The other side stopped answering");
      // The proxy that holds the INVITE hears of it.
      EXPECT_TRUE(testsupport::waitFor([&] { return callee.received("CANCEL").size() > cancelsBefore; }, 5000ms));
      continue;
    }
    size_t seen = callee.received("OPTIONS").size();
    ASSERT_TRUE(testsupport::waitFor([&] { return callee.received("OPTIONS").size() >= seen + 3; }, 5000ms));
    EXPECT_FALSE(ended(100)) << "ended for a callee still there";
    EXPECT_EQ(callee.received("CANCEL").size(), cancelsBefore);
    ASSERT_TRUE(call.hangup());
    ASSERT_TRUE(ended(5000));
  }
}

}  // namespace
