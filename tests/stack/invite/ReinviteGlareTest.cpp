// Re-INVITEs that cross (glare): a re-INVITE of the peer's that arrives
// while ours is out is answered 491; a 491 to ours sends it again after the
// random wait (2.1 to 4 s for the side that chose the Call-ID, up to 2 s for
// the other), a few times at most, then the hold fails and the call stays
// up; two of our stacks holding at once both end held.
//
// The scripted peer is a bare agent that answers as the test says.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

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
using Clock = std::chrono::steady_clock;

const char* const kAnswerSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 5004 RTP/AVP 0\r\na=sendrecv\r\n";

void respond(RawPeer& peer, int id, std::unique_ptr<stack::Message> response) {
  response->touched();
  peer.agent.transactions().respond(id, std::move(response));
}

// A re-INVITE from `peer` in the dialog of `theirs` (a request of the other
// side's), with our own CSeq `cseq`. Signalling thread of `peer`.
void sendCrossingReinvite(RawPeer& peer, const stack::Message& theirs, int cseq) {
  auto request = stack::Message::newRequest("INVITE", stack::Uri(*theirs.headerValue("Contact")).uri());
  request->addHeader("From", *theirs.headerValue("To"));
  request->addHeader("To", *theirs.headerValue("From"));
  request->addHeader("Call-ID", *theirs.headerValue("Call-ID"));
  request->addHeader("CSeq", std::to_string(cseq) + " INVITE");
  request->addHeader("Max-Forwards", "70");
  request->addHeader("Contact", "<" + peer.uri() + ">");
  request->setBody(kAnswerSdp, "application/sdp");
  stack::Uri target(*theirs.headerValue("Contact"));
  peer.agent.sendRequest(std::move(request),
                         {"127.0.0.1", static_cast<uint16_t>(target.getPort()), stack::TransportKind::kUdp},
                         peer.recorder());
}

class ReinviteGlareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    binding::setCallMediaFactory(binding::standInCallMedia);
    ASSERT_TRUE(bob_.start());
    ASSERT_TRUE(alice_.start());
  }
  void TearDown() override { binding::setCallMediaFactory(nullptr); }

  std::optional<RecordedEvent> inviteEvent(LoopbackParty& party, unsigned session, int type, int timeoutMs = 20000) {
    return party.recorder.waitFor(
        [=](const RecordedEvent& e) { return e.kind == "invite" && e.type == type && e.session == session; },
        timeoutMs);
  }
  bool ended(LoopbackParty& party, unsigned session) {
    return party.recorder
        .waitFor([=](const RecordedEvent& e) {
          return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == session;
        })
        .has_value();
  }

  // The times at which bob saw each re-INVITE of alice's and sent each 491.
  std::mutex mutex_;
  std::vector<Clock::time_point> reinvites_;
  std::vector<Clock::time_point> refusals_;
  RawPeer bob_;
  LoopbackParty alice_{"alice"};
};

// alice calls and holds (or turns video on); bob's own re-INVITE crosses
// hers and he refuses hers with 491. alice refuses his with 491, waits as
// the Call-ID's owner and sends hers again, which bob takes: it succeeds,
// no failure first.
TEST_F(ReinviteGlareTest, CallerRefusesTheCrossingReinviteAndRetriesAfterItsWait) {
  std::atomic<int> seen{0};
  bob_.setCustom([this, &seen](int id, const stack::Message& request) {
    if (request.method() != "INVITE") return false;
    if (!request.headerParamValue("To", "tag")) {
      auto tagged = request.clone();
      osip_to_set_tag(tagged->raw()->to, osip_strdup("bob1"));
      auto ok = stack::Message::newResponse(*tagged, 200, "OK");
      ok->addHeader("Contact", "<" + bob_.uri() + ">");
      ok->setBody(kAnswerSdp, "application/sdp");
      respond(bob_, id, std::move(ok));
      return true;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reinvites_.push_back(Clock::now());
    }
    if (seen++ == 0) {
      sendCrossingReinvite(bob_, request, 1);
      bob_.agent.reply(id, request, 491, "Request Pending");
      std::lock_guard<std::mutex> lock(mutex_);
      refusals_.push_back(Clock::now());
      return true;
    }
    auto ok = stack::Message::newResponse(request, 200, "OK");
    ok->addHeader("Contact", "<" + bob_.uri() + ">");
    // Video offered: taken, on a port of its own.
    bool video = request.body().find("m=video") != std::string::npos;
    ok->setBody(std::string(kAnswerSdp) + (video ? "m=video 5006 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n" : ""),
                "application/sdp");
    respond(bob_, id, std::move(ok));
    return true;
  });

  // Hold, and video turned on: each crosses bob's re-INVITE once.
  const struct {
    const char* what;
    int success;             // alice's event once it is through
    const char* inTheOffer;  // what both of her re-INVITEs carry
    bool realMedia;          // the stand-in cannot add video
  } cases[] = {{"hold", tsip_m_local_hold_ok, "a=sendonly", false}, {"video on", tsip_m_transport, "m=video", true}};
  std::string bob = "sip:bob@127.0.0.1:" + std::to_string(bob_.port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    binding::setCallMediaFactory(c.realMedia ? nullptr : binding::standInCallMedia);
    seen = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reinvites_.clear();
      refusals_.clear();
    }
    size_t invitesBefore = bob_.received("INVITE").size();
    size_t refusedBefore = bob_.count(491);
    size_t answersBefore = bob_.responseCount();
    CallSession call(alice_.stack.get());
    ASSERT_TRUE(call.callAudio(bob.c_str()));
    ASSERT_TRUE(alice_.recorder.waitFor([&](const RecordedEvent& e) {
      return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected && e.session == call.getId();
    }));
    ASSERT_TRUE(c.success == tsip_m_local_hold_ok ? call.hold() : call.callAudioVideo(bob.c_str()));
    ASSERT_TRUE(inviteEvent(alice_, call.getId(), c.success, 10000));
    EXPECT_FALSE(alice_.recorder.waitFor(
        [&](const RecordedEvent& e) {
          return e.kind == "invite" && e.type == tsip_m_local_hold_nok && e.session == call.getId();
        },
        1));
    // bob's crossing re-INVITE was refused, not taken.
    EXPECT_EQ(bob_.count(491), refusedBefore + 1);
    EXPECT_EQ(bob_.responseCount(), answersBefore + 1);

    auto invites = bob_.received("INVITE");
    ASSERT_EQ(invites.size(), invitesBefore + 3);  // the call, the crossed re-INVITE, its retry
    const stack::Message& crossed = *invites[invitesBefore + 1];
    const stack::Message& retry = *invites[invitesBefore + 2];
    for (const stack::Message* m : {&crossed, &retry})
      EXPECT_NE(m->body().find(c.inTheOffer), std::string::npos) << m->body();
    EXPECT_GT(std::stoi(*retry.headerValue("CSeq")), std::stoi(*crossed.headerValue("CSeq")));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ASSERT_EQ(reinvites_.size(), 2u);
      auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(reinvites_[1] - refusals_[0]);
      EXPECT_GE(waited.count(), 2000);  // 2.1 s from alice's side, less the way back
      EXPECT_LE(waited.count(), 6000);  // 4 s, and a loaded machine
    }
    size_t byes = bob_.received("BYE").size();
    ASSERT_TRUE(call.hangup());
    ASSERT_TRUE(ended(alice_, call.getId()));
    EXPECT_EQ(bob_.received("BYE").size(), byes + 1);
  }
}

// bob calls alice and refuses every re-INVITE of hers with 491: she tries
// again after at most 2 s each time (she did not choose the Call-ID), a few
// times, then reports the hold as failed with 491; the call is still up and
// ends with a BYE.
TEST_F(ReinviteGlareTest, CalleeGivesUpAfterAFewRefusalsAndTheCallStaysUp) {
  alice_.recorder.setOnIncoming(
      [](SipSession* session, const RecordedEvent&) { static_cast<CallSession*>(session)->accept(); });
  bob_.setCustom([this](int id, const stack::Message& request) {
    if (request.method() != "INVITE") return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reinvites_.push_back(Clock::now());
    }
    bob_.agent.reply(id, request, 491, "Request Pending");
    return true;
  });
  bob_.invite(alice_.port, {});
  ASSERT_TRUE(testsupport::waitFor([&] { return bob_.count(200) > 0; }, std::chrono::milliseconds(8000)));
  auto ok = bob_.last(200);
  auto ack = bob_.inDialogRequest("ACK", *ok, 1);
  bob_.send(std::move(ack), alice_.port, false);
  auto connected = alice_.dialog(tsip_event_code_dialog_connected);
  ASSERT_TRUE(connected);
  auto* call = static_cast<CallSession*>(alice_.recorder.taken(0));
  ASSERT_TRUE(call);

  auto start = Clock::now();
  ASSERT_TRUE(call->hold());
  auto failed = inviteEvent(alice_, connected->session, tsip_m_local_hold_nok, 15000);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->code, 491);
  EXPECT_FALSE(alice_.recorder.waitFor(
      [&](const RecordedEvent& e) { return e.kind == "invite" && e.type == tsip_m_local_hold_ok; }, 1));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ASSERT_EQ(reinvites_.size(), 4u);  // the hold and three more
    for (size_t i = 1; i < reinvites_.size(); ++i) {
      auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(reinvites_[i] - reinvites_[i - 1]);
      EXPECT_LE(gap.count(), 3500) << i;  // 2 s and a loaded machine
    }
  }
  // No more come after the failure.
  EXPECT_FALSE(
      testsupport::waitFor([&] { return bob_.received("INVITE").size() > 5; }, std::chrono::milliseconds(2500)));
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count(), 15);
  ASSERT_TRUE(call->hangup());
  ASSERT_TRUE(ended(alice_, connected->session));
  EXPECT_EQ(bob_.received("BYE").size(), 1u);
}

// Two of our stacks hold the call at the same moment: whether the offers
// cross or not, both end with their own hold taken and the other's seen.
TEST_F(ReinviteGlareTest, BothSidesHoldingAtOnceEndHeldOnBothSides) {
  LoopbackParty carol{"carol"};
  ASSERT_TRUE(carol.start());
  carol.recorder.setOnIncoming(
      [](SipSession* session, const RecordedEvent&) { static_cast<CallSession*>(session)->accept(); });
  CallSession call(alice_.stack.get());
  ASSERT_TRUE(call.callAudio(carol.uri("carol").c_str()));
  auto connected = carol.dialog(tsip_event_code_dialog_connected);
  ASSERT_TRUE(connected);
  ASSERT_TRUE(alice_.recorder.waitFor([&](const RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected && e.session == call.getId();
  }));
  auto* answered = static_cast<CallSession*>(carol.recorder.taken(0));
  ASSERT_TRUE(answered);
  ASSERT_TRUE(call.hold());
  ASSERT_TRUE(answered->hold());
  EXPECT_TRUE(inviteEvent(alice_, call.getId(), tsip_m_local_hold_ok, 15000));
  EXPECT_TRUE(inviteEvent(carol, connected->session, tsip_m_local_hold_ok, 15000));
  EXPECT_TRUE(inviteEvent(alice_, call.getId(), tsip_m_remote_hold, 15000));
  EXPECT_TRUE(inviteEvent(carol, connected->session, tsip_m_remote_hold, 15000));
  for (LoopbackParty* party : {&alice_, &carol}) {
    EXPECT_FALSE(party->recorder.waitFor(
        [&](const RecordedEvent& e) { return e.kind == "invite" && e.type == tsip_m_local_hold_nok; }, 1));
  }
  ASSERT_TRUE(call.hangup());
  ASSERT_TRUE(ended(alice_, call.getId()));
  ASSERT_TRUE(ended(carol, connected->session));
}

}  // namespace
