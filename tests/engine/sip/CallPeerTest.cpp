// Calls of the engine (registered as alice at kamailio on loopback) with a
// scripted peer: a binding stack of ours registered as bob. Incoming call,
// answer, key-frame and other INFO, a second INVITE refused as busy, the
// peer's BYE with a transport-error Reason; our own call with its Subject,
// cancelled before the answer; hold and resume both ways.
#include <gtest/gtest.h>

#include <chrono>

#include "engine/media/NgnProxyVideoConsumer.h"
#include "engine/media/NgnProxyVideoProducer.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnRegistrationSession.h"
#include "engine/sip/_NgnSipCallback.h"
#include "stack/binding/CallSession.h"
#include "stack/media/video/codecs/Vp8Codec.h"
#include "tests/engine/sip/SipPeerFixture.h"

namespace {

using enginetest::Posted;
using stacktest::RecordedEvent;

class CallPeerTest : public enginetest::SipPeerFixture {
 protected:
  // The next invite event of `type` (for `id` when given).
  std::shared_ptr<NgnInviteEventArgs> waitInvite(NgnInviteEventType type, NgnSessionId id = 0) {
    auto found = waitPosted([&](const Posted& p) {
      auto e = p.as<NgnInviteEventArgs>();
      return e && e->eventType() == type && (id == 0 || e->sessionId() == id);
    });
    return found ? found->as<NgnInviteEventArgs>() : nullptr;
  }
  size_t countInvite(NgnInviteEventType type) {
    env_.runUntilIdle();
    return std::count_if(posted_.begin(), posted_.end(), [type](const Posted& p) {
      auto e = p.as<NgnInviteEventArgs>();
      return e && e->eventType() == type;
    });
  }
  std::optional<RecordedEvent> waitBob(const std::function<bool(const RecordedEvent&)>& match) {
    return bob_->recorder.waitFor(match, 10000);
  }

  // bob calls alice and alice answers; the connected call.
  std::shared_ptr<NgnAVSession> answeredCallFromBob(CallSession& call) {
    EXPECT_TRUE(call.callAudio("sip:alice@127.0.0.1"));
    auto incoming = waitInvite(INVITE_EVENT_INCOMING);
    if (!incoming) return nullptr;
    auto av = NgnAVSession::getSessionWithId(incoming->sessionId());
    if (!av) return nullptr;
    EXPECT_TRUE(av->acceptCall());
    if (!waitInvite(INVITE_EVENT_CONNECTED, av->getId())) return nullptr;
    EXPECT_TRUE(waitBob([&](const RecordedEvent& e) {
      return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected && e.session == call.getId();
    }));
    return av;
  }
};

TEST_F(CallPeerTest, IncomingCallInfoBusyAndPeerTransportErrorBye) {
  registerAs("alice");
  startBob();
  CallSession call(bob_->stack.get());
  ASSERT_TRUE(call.callAudio("sip:alice@127.0.0.1"));
  auto incoming = waitInvite(INVITE_EVENT_INCOMING);
  ASSERT_TRUE(incoming) << peer_->log();
  EXPECT_EQ(incoming->mediaType(), MediaType_Audio);
  auto av = NgnAVSession::getSessionWithId(incoming->sessionId());
  ASSERT_TRUE(av);
  EXPECT_EQ(av->getState(), INVITE_STATE_INCOMING);
  EXPECT_EQ(av->getRemotePartyUri(), "sip:bob@127.0.0.1");
  EXPECT_EQ(av->remoteUserAgent(), "scripted-peer/1.0");
  ASSERT_TRUE(waitBob(
      [](const RecordedEvent& e) { return e.kind == "invite" && e.type == tsip_invite_ao_request && e.code == 180; }));

  ASSERT_TRUE(av->acceptCall());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_CONNECTED, av->getId()));
  EXPECT_EQ(av->getState(), INVITE_STATE_INCALL);
  EXPECT_TRUE(av->isConnected());
  ASSERT_TRUE(waitBob([&](const RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected && e.session == call.getId();
  }));

  // Key-frame requests are taken (any letter case), other INFO refused.
  struct Info {
    std::string type;
    int answer;
  } infos[] = {{"application/MEDIA_control+xml", 200}, {"text/plain", 415}};
  auto answersToBob = [&] {
    std::vector<int> codes;
    for (const auto& e : bob_->recorder.events()) {
      if (e.kind == "invite" && e.type == tsip_invite_ao_request && e.session == call.getId() && e.code >= 200)
        codes.push_back(e.code);
    }
    return codes;
  };
  for (const auto& info : infos) {
    ActionConfig config;
    config.addHeader("Content-Type", info.type.c_str());
    std::string body = "<media_control/>";
    size_t before = answersToBob().size();
    ASSERT_TRUE(call.sendInfo(body.data(), static_cast<unsigned>(body.size()), &config));
    ASSERT_TRUE(env_.runUntil([&] { return answersToBob().size() > before; }, platform::seconds(10))) << info.type;
    EXPECT_EQ(answersToBob().back(), info.answer) << info.type;
  }

  // A second INVITE while this call is up is refused with 486 and no
  // notification: nothing rings over the call in progress, however often.
  for (int attempt = 0; attempt < 2; ++attempt) {
    CallSession second(bob_->stack.get());
    ASSERT_TRUE(second.callAudio("sip:alice@127.0.0.1"));
    auto busy = waitBob(
        [&](const RecordedEvent& e) { return e.kind == "invite" && e.session == second.getId() && e.code >= 180; });
    ASSERT_TRUE(busy) << peer_->log();
    EXPECT_EQ(busy->code, 486) << attempt;
    EXPECT_EQ(busy->phrase, "Busy Here");
  }
  EXPECT_EQ(countInvite(INVITE_EVENT_INCOMING), 1u);
  EXPECT_TRUE(env_.logContains("You are in the conference"));
  EXPECT_EQ(sip_->callback()->admittedCalls(), std::vector<NgnSessionId>{av->getId()});
  EXPECT_EQ(av->getState(), INVITE_STATE_INCALL) << "the call in progress goes on";

  // The peer ends the call for a transport error.
  ActionConfig reason;
  reason.addHeader("Reason", "SIP;cause=200;text=\"Transport error\"");
  ASSERT_TRUE(call.hangup(&reason));
  auto ended = waitInvite(INVITE_EVENT_TERMINATED, av->getId());
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->sipPhrase(), "The peer transport error");
  EXPECT_EQ(NgnSipSession::getInviteResult(ended->sipCode(), ended->sipPhrase()), "The peer transport error");
  EXPECT_EQ(av->getState(), INVITE_STATE_TERMINATED);
  EXPECT_FALSE(av->isKeptAlive());
  EXPECT_TRUE(sip_->callback()->admittedCalls().empty());
  NgnSessionId id = av->getId();
  NgnAVSession::releaseSession(&av);
  // Gone once the bridge's handler has returned too.
  EXPECT_TRUE(env_.runUntil([id] { return !NgnAVSession::hasSessionWithId(id); }, platform::seconds(3)));

  // The line is free again: the next INVITE is offered, and refused here.
  CallSession third(bob_->stack.get());
  ASSERT_TRUE(third.callAudio("sip:alice@127.0.0.1"));
  auto again = waitPosted([id](const Posted& p) {
    auto e = p.as<NgnInviteEventArgs>();
    return e && e->eventType() == INVITE_EVENT_INCOMING && e->sessionId() != id;
  });
  ASSERT_TRUE(again);
  auto next = NgnAVSession::getSessionWithId(again->as<NgnInviteEventArgs>()->sessionId());
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->hangUpCall());
  auto declined = waitBob(
      [&](const RecordedEvent& e) { return e.kind == "invite" && e.session == third.getId() && e.code >= 400; });
  ASSERT_TRUE(declined);
  EXPECT_EQ(declined->code, 603);
  ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED, next->getId()));
}

// A run of alice's killed without unregistering left its binding behind
// (here a stack of ours, registered with the instance her settings keep).
// Her next registration names the same instance and replaces it: bob's call
// reaches her alone, and her decline reaches him at once, not when the
// registrar gives up on the dead branch.
TEST_F(CallPeerTest, ARegistrationReplacesThePreviousRunsSoADeclineReachesTheCallerAtOnce) {
  const std::string instance = "urn:uuid:6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b";
  config_->setStringWithKey(kSipInstanceSetting, instance);
  stacktest::EventRecorder ghostEvents;
  SipStack ghost(&ghostEvents, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
  ghost.setPassword("secret");
  ghost.setProxyCSCF("127.0.0.1", peer_->port(), "udp", "ipv4");
  ASSERT_TRUE(ghost.start());
  RegistrationSession ghostRegistration(&ghost);
  ghostRegistration.addCaps("+sip.instance", ("\"<" + instance + ">\"").c_str());
  ASSERT_TRUE(ghostRegistration.register_());
  ASSERT_TRUE(ghostEvents.waitFor([](const RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected;
  }));

  registerAs("alice");
  EXPECT_EQ(config_->getStringWithKey(kSipInstanceSetting), instance) << "the instance is kept";
  startBob();
  CallSession call(bob_->stack.get());
  ASSERT_TRUE(call.callAudio("sip:alice@127.0.0.1"));
  auto incoming = waitInvite(INVITE_EVENT_INCOMING);
  ASSERT_TRUE(incoming) << peer_->log();
  ASSERT_TRUE(waitBob([&](const RecordedEvent& e) {
    return e.kind == "invite" && e.session == call.getId() && e.code == 180;
  }));
  auto av = NgnAVSession::getSessionWithId(incoming->sessionId());
  ASSERT_TRUE(av);
  auto declinedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(av->hangUpCall());
  auto declined = bob_->recorder.waitFor(
      [&](const RecordedEvent& e) { return e.kind == "invite" && e.session == call.getId() && e.code >= 300; }, 30000);
  ASSERT_TRUE(declined) << peer_->log();
  EXPECT_EQ(declined->code, 603);
  EXPECT_LT(std::chrono::steady_clock::now() - declinedAt, std::chrono::seconds(3)) << "the decline was held back";
  EXPECT_EQ(ghostEvents.count([](const RecordedEvent& e) { return e.kind == "invite"; }), 0u)
      << "the call forked to the previous run's binding";
  // The previous run's stack goes without taking alice's binding along.
  ghostRegistration.addCaps("+sip.instance", "\"<urn:uuid:00000000-0000-4000-8000-000000000000>\"");
  ghost.stop();
}

TEST_F(CallPeerTest, OwnCallCarriesItsSubjectAndIsCancelledBeforeTheAnswer) {
  registerAs("alice");
  startBob();
  // bob takes the calls and lets them ring.
  bob_->recorder.setOnIncoming([](SipSession*, const RecordedEvent&) {});

  auto av = NgnAVSession::makeAudioCallWithRemoteParty("bob#4711", sip_->getSipStack());
  ASSERT_TRUE(av);
  EXPECT_EQ(av->sessionMeetingId(), "4711");
  auto offered = waitBob([](const RecordedEvent& e) { return e.kind == "invite" && e.type == tsip_i_newcall; });
  ASSERT_TRUE(offered) << peer_->log();
  EXPECT_EQ(offered->headers["Subject"], "4711#4242") << "the subject ends with our own id";
  ASSERT_TRUE(waitInvite(INVITE_EVENT_INPROGRESS, av->getId()));
  ASSERT_TRUE(waitInvite(INVITE_EVENT_RINGING, av->getId()));
  EXPECT_EQ(av->getState(), INVITE_STATE_REMOTE_RINGING);

  // Hung up before the answer: CANCEL, and the call ends.
  ASSERT_TRUE(av->hangUpCall());
  auto cancelled = waitBob([&](const RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == offered->session;
  });
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->phrase, "Call Cancelled");
  ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED, av->getId()));
  EXPECT_EQ(av->getState(), INVITE_STATE_TERMINATED);
  av.reset();

  // A push-to-talk room: the marker is never sent.
  auto ptt = NgnAVSession::makeAudioCallWithRemoteParty("sip:bob@127.0.0.1#ptt_!!!", sip_->getSipStack(), true);
  ASSERT_TRUE(ptt);
  EXPECT_EQ(ptt->sessionMeetingId(), "ptt_!!!");
  EXPECT_FALSE(ptt->getHistoryEvent());
  auto pttOffer = waitBob([&](const RecordedEvent& e) {
    return e.kind == "invite" && e.type == tsip_i_newcall && e.session != offered->session;
  });
  ASSERT_TRUE(pttOffer);
  EXPECT_EQ(pttOffer->headers.count("Subject"), 0u);
  ASSERT_TRUE(ptt->hangUpCall());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED, ptt->getId()));
}

TEST_F(CallPeerTest, UnansweredCallRingsForItsTimeThenIsAMissedCall) {
  registerAs("alice");
  startBob();
  sip_->callback()->setRingingTimeout(platform::milliseconds(600));
  CallSession call(bob_->stack.get());
  ASSERT_TRUE(call.callAudio("sip:alice@127.0.0.1"));
  auto incoming = waitInvite(INVITE_EVENT_INCOMING);
  ASSERT_TRUE(incoming) << peer_->log();
  // Nobody answers and bob never cancels: the call is refused as not
  // answered (the main loop's timer), and its place is free for the next one.
  auto refusal = [&](const RecordedEvent& e) { return e.kind == "invite" && e.session == call.getId() && e.code >= 400; };
  ASSERT_TRUE(env_.runUntil([&] { return bob_->recorder.count(refusal) > 0; }, platform::seconds(10))) << peer_->log();
  auto refused = waitBob(refusal);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, 480);
  ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED, incoming->sessionId()));
  EXPECT_TRUE(sip_->callback()->admittedCalls().empty());
  std::shared_ptr<NgnHistoryEvent> missed;
  ASSERT_TRUE(env_.runUntil([&] {
    for (const auto& [id, entry] : NgnEngine::getInstance()->getHistoryService()->events())
      if (entry->remoteParty() == "bob" && (entry->mediaType() & MediaType_Audio)) missed = entry;
    return missed != nullptr;
  }));
  EXPECT_EQ(missed->status(), 4) << "a missed call";

  // The next call rings as the first did.
  CallSession next(bob_->stack.get());
  ASSERT_TRUE(next.callAudio("sip:alice@127.0.0.1"));
  ASSERT_TRUE(waitBob([&](const RecordedEvent& e) {
    return e.kind == "invite" && e.session == next.getId() && e.code == 180;
  }));
}

// bob's client dies while alice's phone rings: no CANCEL comes. The probe
// of the caller goes unanswered (the registrar gives up on his address) and
// the ringing stops well before its own time ran out: a missed call.
TEST_F(CallPeerTest, ACallWhoseCallerDiedStopsRingingAsAMissedCall) {
  registerAs("alice");
  startBob();
  sip_->callback()->setRingingTimeout(platform::seconds(120));
  CallSession call(bob_->stack.get());
  ASSERT_TRUE(call.callAudio("sip:alice@127.0.0.1"));
  auto incoming = waitInvite(INVITE_EVENT_INCOMING);
  ASSERT_TRUE(incoming) << peer_->log();
  ASSERT_TRUE(waitBob([&](const RecordedEvent& e) {
    return e.kind == "invite" && e.session == call.getId() && e.code == 180;
  }));
  auto diedAt = std::chrono::steady_clock::now();
  bob_->stack->stop();
  auto ended = waitPosted(
      [id = incoming->sessionId()](const Posted& p) {
        auto e = p.as<NgnInviteEventArgs>();
        return e && e->eventType() == INVITE_EVENT_TERMINATED && e->sessionId() == id;
      },
      50);
  ASSERT_TRUE(ended) << "still ringing for a caller that is gone";
  EXPECT_LT(std::chrono::steady_clock::now() - diedAt, std::chrono::seconds(45));
  auto end = ended->as<NgnInviteEventArgs>();
  EXPECT_EQ(end->sipCode(), 408);
  EXPECT_EQ(end->sipPhrase(), "The other side stopped answering");
  EXPECT_TRUE(sip_->callback()->admittedCalls().empty());
  std::shared_ptr<NgnHistoryEvent> missed;
  ASSERT_TRUE(env_.runUntil([&] {
    for (const auto& [id, entry] : NgnEngine::getInstance()->getHistoryService()->events())
      if (entry->remoteParty() == "bob" && (entry->mediaType() & MediaType_Audio)) missed = entry;
    return missed != nullptr;
  }));
  EXPECT_EQ(missed->status(), 4) << "a missed call";
}

TEST_F(CallPeerTest, HoldAndResumeBothWays) {
  registerAs("alice");
  startBob();
  CallSession call(bob_->stack.get());
  auto av = answeredCallFromBob(call);
  ASSERT_TRUE(av) << peer_->log();

  ASSERT_TRUE(av->holdCall());
  EXPECT_TRUE(av->isLocalHeld()) << "marked before the answer";
  ASSERT_TRUE(waitInvite(INVITE_EVENT_LOCAL_HOLD_OK, av->getId()));
  EXPECT_TRUE(av->isLocalHeld());
  ASSERT_TRUE(av->toggleHoldResume());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_LOCAL_RESUME_OK, av->getId()));
  EXPECT_FALSE(av->isLocalHeld());

  ASSERT_TRUE(call.hold());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_REMOTE_HOLD, av->getId()));
  EXPECT_TRUE(av->isRemoteHeld());
  EXPECT_EQ(NgnAVSession::getNumberOfActiveCalls(false), 0);
  ASSERT_TRUE(call.resume());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_REMOTE_RESUME, av->getId()));
  EXPECT_FALSE(av->isRemoteHeld());

  ASSERT_TRUE(av->hangUpCall());
  ASSERT_TRUE(waitBob([&](const RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == call.getId();
  }));
  auto ended = waitInvite(INVITE_EVENT_TERMINATED, av->getId());
  ASSERT_TRUE(ended);
  EXPECT_EQ(countInvite(INVITE_EVENT_TERMINATING), 1u);
}

TEST_F(CallPeerTest, VideoCallFindsItsProducerAndConsumerAndSetsThemUp) {
  // Both sides offer VP8 for this call.
  bool added = !media::video_codec_registry::contains(&media::codecs::vp8());
  if (added) media::video_codec_registry::add(&media::codecs::vp8());
  struct Restore {
    bool added;
    ~Restore() {
      if (added) media::video_codec_registry::remove(&media::codecs::vp8());
    }
  } restore{added};
  config_->setIntWithKey(WLAN_MEDIA_VIDEO_BANDWIDTH, 256);
  config_->setIntWithKey(WLAN_MEDIA_VIDEO_SIZE, 3);
  config_->setIntWithKey(MEDIA_VIDEO_HARDWARE_ENCODER, 2);
  registerAs("alice");
  startBob();
  bob_->recorder.setOnIncoming([](SipSession* s, const RecordedEvent& e) {
    if (e.kind == "invite") static_cast<CallSession*>(s)->accept();
  });
  auto av = NgnAVSession::makeAudioVideoCallWithRemoteParty("bob", sip_->getSipStack());
  ASSERT_TRUE(av);
  ASSERT_TRUE(waitInvite(INVITE_EVENT_CONNECTED, av->getId())) << peer_->log();
  EXPECT_EQ(av->getMediaType(), MediaType_AudioVideo);
  EXPECT_TRUE(av->isSpeakerEnabled());

  // Looked up in the plug-in manager's table when the call came up.
  auto producer = av->videoProducer();
  auto consumer = av->videoConsumer();
  ASSERT_TRUE(producer);
  ASSERT_TRUE(consumer);
  EXPECT_TRUE(producer->isValid());
  EXPECT_EQ(producer->bitrate(), 256);
  EXPECT_TRUE(producer->useHardwareEncoder());
  EXPECT_EQ(producer->profile(), 77);
  EXPECT_EQ(producer->requestedWidth(), 640);
  EXPECT_EQ(producer->requestedHeight(), 480);
  EXPECT_TRUE(av->setOrientation(3));
  EXPECT_EQ(producer->orientation(), 3);
  EXPECT_EQ(consumer->Orientation(), 3);
  EXPECT_TRUE(av->toggleCamera());
  EXPECT_FALSE(producer->usesFrontCamera());

  // Held: the camera pauses with the local hold.
  ASSERT_TRUE(av->holdCall());
  EXPECT_TRUE(producer->isPaused());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_LOCAL_HOLD_OK, av->getId()));
  ASSERT_TRUE(av->resumeCall());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_LOCAL_RESUME_OK, av->getId()));
  EXPECT_FALSE(producer->isPaused());

  // The microphone is muted in the call's audio session.
  EXPECT_TRUE(av->setMute(true));
  EXPECT_TRUE(av->isMuted());
  EXPECT_TRUE(av->setMute(false));
  EXPECT_TRUE(av->sendDTMF(5));

  ASSERT_TRUE(av->hangUpCall());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED, av->getId()));
  // Once nobody holds the call its media goes, and the stack makes the
  // proxies invalid; holders keep them.
  av.reset();
  EXPECT_TRUE(env_.runUntil([&] { return !producer->isValid() && !consumer->isValid(); }, platform::seconds(5)));
}

TEST_F(CallPeerTest, MediaTypeUpdateOfARunningCallIsAnnounced) {
  registerAs("alice");
  startBob();
  CallSession call(bob_->stack.get());
  auto av = answeredCallFromBob(call);
  ASSERT_TRUE(av) << peer_->log();
  // A re-INVITE that adds video: updating, then renegotiated once bob took
  // it (his side asks him first).
  ASSERT_TRUE(av->updateSession(MediaType_AudioVideo));
  auto updating = waitInvite(INVITE_EVENT_MEDIA_UPDATING, av->getId());
  ASSERT_TRUE(updating);
  EXPECT_EQ(updating->sipPhrase(), "Updating media type");
  ASSERT_TRUE(waitBob([&](const RecordedEvent& e) {
    return e.kind == "invite" && e.type == tsip_m_updating && e.code == 180 && e.session == call.getId();
  }));
  ASSERT_TRUE(call.answerVideo(true));
  auto renegotiated = waitInvite(INVITE_EVENT_MEDIA_TRANSPORT_RENEGOTIATED, av->getId());
  ASSERT_TRUE(renegotiated);
  EXPECT_TRUE(av->isConnected());
  // The call is a video call now and has found its camera and display.
  EXPECT_EQ(renegotiated->mediaType(), MediaType_AudioVideo);
  EXPECT_EQ(av->getMediaType(), MediaType_AudioVideo);
  EXPECT_TRUE(av->videoProducer());
  EXPECT_TRUE(av->videoConsumer());
  EXPECT_EQ(countInvite(INVITE_EVENT_TERMINATED), 0u);
  ASSERT_TRUE(av->hangUpCall());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED, av->getId()));
}

}  // namespace

namespace {

// The call entry of the history for `party` (the newest), or null.
std::shared_ptr<NgnHistoryEvent> callEntry(const std::string& party) {
  std::shared_ptr<NgnHistoryEvent> found;
  for (const auto& [id, entry] : NgnEngine::getInstance()->getHistoryService()->events())
    if (entry->remoteParty() == party && (entry->mediaType() & MediaType_Audio) &&
        (!found || entry->id() > found->id()))
      found = entry;
  return found;
}

}  // namespace

TEST_F(CallPeerTest, ACallBeingPlacedIsJoinedByNoOtherAndCrossingCallsKeepOne) {
  registerAs("alice");
  startBob();
  // bob lets our call ring.
  bob_->recorder.setOnIncoming([](SipSession*, const RecordedEvent&) {});
  auto own = NgnAVSession::makeAudioCallWithRemoteParty("bob", sip_->getSipStack());
  ASSERT_TRUE(own);
  ASSERT_TRUE(waitInvite(INVITE_EVENT_RINGING, own->getId())) << peer_->log();
  // The call is in the history from its start.
  auto entry = callEntry("bob");
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->id(), 0);
  EXPECT_EQ(entry->status(), 1);

  // carol calls meanwhile: 486, nothing offered.
  Peer carol;
  carol.stack = std::make_unique<SipStack>(&carol.recorder, "sip:127.0.0.1", "carol", "sip:carol@127.0.0.1");
  carol.stack->setPassword("secret");
  carol.stack->setProxyCSCF("127.0.0.1", peer_->port(), "udp", "ipv4");
  ASSERT_TRUE(carol.stack->start());
  carol.registration = std::make_unique<RegistrationSession>(carol.stack.get());
  ASSERT_TRUE(carol.registration->register_());
  ASSERT_TRUE(carol.recorder.waitFor([](const RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected;
  }));
  CallSession fromCarol(carol.stack.get());
  ASSERT_TRUE(fromCarol.callAudio("sip:alice@127.0.0.1"));
  auto refused = carol.recorder.waitFor(
      [&](const RecordedEvent& e) { return e.kind == "invite" && e.session == fromCarol.getId() && e.code >= 400; });
  ASSERT_TRUE(refused) << peer_->log();
  EXPECT_EQ(refused->code, 486);

  // bob calls alice at the same moment as she calls him: "alice" sorts
  // first, her call stays and his is refused.
  CallSession fromBob(bob_->stack.get());
  ASSERT_TRUE(fromBob.callAudio("sip:alice@127.0.0.1"));
  auto crossed = waitBob(
      [&](const RecordedEvent& e) { return e.kind == "invite" && e.session == fromBob.getId() && e.code >= 400; });
  ASSERT_TRUE(crossed);
  EXPECT_EQ(crossed->code, 486);
  EXPECT_EQ(countInvite(INVITE_EVENT_INCOMING), 0u);
  EXPECT_FALSE(own->gaveWay());
  EXPECT_EQ(own->getState(), INVITE_STATE_REMOTE_RINGING);

  // Refused by bob after all: a failed call in the history, not one made.
  auto taken = waitBob([](const RecordedEvent& e) { return e.kind == "invite" && e.type == tsip_i_newcall; });
  ASSERT_TRUE(taken);
  ActionConfig decline;
  decline.setResponseLine(603, "Decline");
  static_cast<CallSession*>(bob_->recorder.taken(0))->reject(&decline);
  ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED, own->getId()));
  EXPECT_TRUE(env_.runUntil([&] { return entry->status() == 8; }, platform::seconds(3))) << entry->status();
  bob_->recorder.clearTaken();

  // A call to oneself comes back as a crossing call with the same id: it is
  // refused at once.
  auto self = NgnAVSession::makeAudioCallWithRemoteParty("alice", sip_->getSipStack());
  ASSERT_TRUE(self);
  auto ended = waitInvite(INVITE_EVENT_TERMINATED, self->getId());
  ASSERT_TRUE(ended) << peer_->log();
  EXPECT_EQ(ended->sipCode(), 486);
  EXPECT_EQ(countInvite(INVITE_EVENT_INCOMING), 0u);
  carol.recorder.clearTaken();
  if (carol.registration && carol.registration->unRegister()) {
    carol.recorder.waitFor(
        [id = carol.registration->getId()](const RecordedEvent& e) {
          return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == id;
        },
        3000);
  }
  carol.registration.reset();
  carol.stack.reset();
}

TEST_F(CallPeerTest, TheCallerWithTheSmallerIdKeepsItsCallWhenCallsCross) {
  // The engine is bob now: alice's crossing call stays, bob's own gives way.
  registerAs("bob");
  Peer alice;
  alice.stack = std::make_unique<SipStack>(&alice.recorder, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
  alice.stack->setPassword("secret");
  alice.stack->setProxyCSCF("127.0.0.1", peer_->port(), "udp", "ipv4");
  ASSERT_TRUE(alice.stack->start());
  alice.registration = std::make_unique<RegistrationSession>(alice.stack.get());
  ASSERT_TRUE(alice.registration->register_());
  ASSERT_TRUE(alice.recorder.waitFor([](const RecordedEvent& e) {
    return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected;
  }));
  // alice's side applies the same rule: bob's call crossing hers is refused.
  alice.recorder.setOnIncoming([](SipSession* session, const RecordedEvent& e) {
    if (e.kind != "invite") return;
    ActionConfig busy;
    busy.setResponseLine(486, "Busy Here");
    static_cast<CallSession*>(session)->reject(&busy);
  });
  CallSession fromAlice(alice.stack.get());
  ASSERT_TRUE(fromAlice.callAudio("sip:bob@127.0.0.1"));
  auto incoming = waitInvite(INVITE_EVENT_INCOMING);
  ASSERT_TRUE(incoming) << peer_->log();
  // bob dials alice while her call rings here.
  auto own = NgnAVSession::makeAudioCallWithRemoteParty("alice", sip_->getSipStack());
  ASSERT_TRUE(own);
  auto ended = waitInvite(INVITE_EVENT_TERMINATED, own->getId());
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->sipCode(), 486);
  EXPECT_TRUE(own->gaveWay());
  // alice's call still rings and is answered.
  auto offered = NgnAVSession::getSessionWithId(incoming->sessionId());
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->getState(), INVITE_STATE_INCOMING);
  ASSERT_TRUE(offered->acceptCall());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_CONNECTED, offered->getId()));
  ASSERT_TRUE(offered->hangUpCall());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED, offered->getId()));
  alice.recorder.clearTaken();
  if (alice.registration && alice.registration->unRegister()) {
    alice.recorder.waitFor(
        [id = alice.registration->getId()](const RecordedEvent& e) {
          return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == id;
        },
        3000);
  }
  alice.registration.reset();
  alice.stack.reset();
}
