// The audio/video call session without servers: dialled parties, the call
// table and its queries, what an incoming INVITE and the answer to ours
// tell the call, the capture size table; and the bridge's call events,
// driven with hand-made stack events.
#include <gtest/gtest.h>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnUriUtils.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "engine/sip/_NgnSipCallback.h"
#include "stack/binding/CallSession.h"
#include "stack/binding/SipEvent.h"
#include "stack/binding/SipStack.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

// A binding message from its text (header lines joined with CRLF).
std::unique_ptr<SipMessage> message(const std::string& text) {
  std::string wire = text;
  // Each line feed becomes two characters, so the search goes on at + 2. In "a\nb" the feed at 1
  // becomes CR at 1 and LF at 2, and the search resumes at 3; resuming at 2 would find the same
  // feed again and never end.
  for (size_t at = wire.find('\n'); at != std::string::npos; at = wire.find('\n', at + 2)) wire.replace(at, 1, "\r\n");
  auto parsed = stack::Message::parse(wire.data(), wire.size());
  // Text that does not parse gives null, which a test should check before using the message.
  return parsed ? std::make_unique<SipMessage>(std::move(parsed)) : nullptr;
}

// Each line in extraHeaders must end with a newline, because Content-Length follows directly after
// it.
std::unique_ptr<SipMessage> invite(const std::string& extraHeaders) {
  return message(
      "INVITE sip:alice@127.0.0.1 SIP/2.0\n"
      "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1\n"
      "From: \"Bob\" <sip:bob@127.0.0.1>;tag=1\n"
      "To: <sip:alice@127.0.0.1>\n"
      "Call-ID: call-1@127.0.0.1\n"
      "CSeq: 1 INVITE\n" +
      extraHeaders + "Content-Length: 0\n\n");
}

// Uses another Call-ID than invite(), call-2 instead of call-1, so a test can tell which message a
// value came from. As with invite(), extraHeaders must bring its own line ends.
std::unique_ptr<SipMessage> answer(int status, const std::string& extraHeaders, const std::string& body = "") {
  return message("SIP/2.0 " + std::to_string(status) +
                 " Answer\n"
                 "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK2\n"
                 "From: <sip:alice@127.0.0.1>;tag=2\n"
                 "To: <sip:bob@127.0.0.1>;tag=3\n"
                 "Call-ID: call-2@127.0.0.1\n"
                 "CSeq: 1 INVITE\n" +
                 extraHeaders + (body.empty() ? "" : "Content-Type: application/sdp\n") +
                 "Content-Length: " + std::to_string(body.size()) + "\n\n" + body);
}

// Gives each test a new engine with a known realm, a stack that is created but not started, and a
// record of the invite notifications posted. Since callback_ is declared before stack_, it
// outlives the stack that holds its address.
class AVSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NgnEngine::Options options;
    options.documents = env_.home() / "Documents";
    std::filesystem::create_directories(options.documents);
    // Replaces the shared engine, so settings and calls go to this test's own documents directory.
    // The services fetched below belong to this new instance.
    engine_ = NgnEngine::resetInstance(options);
    config_ = engine_->getConfigurationService();
    config_->start();
    config_->setStringWithKey(NETWORK_REALM, "127.0.0.1");
    stack_ = NgnSipStack::initWithSipCallback(&callback_, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kNgnInviteEventArgs_Name, [this](const platform::Notification& n) {
          // Notifications that carry another kind of object are left out of posted_.
          if (auto e = std::dynamic_pointer_cast<NgnInviteEventArgs>(n.object)) {
            posted_.push_back(e);
          }
        });
  }
  void TearDown() override {
    // The handler captures this, so it has to be removed before the fixture goes away.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    // The call table is reached through static functions and is not part of the fixture. Calls a
    // failed test left alive would otherwise be seen by the next test's queries.
    for (auto& call : NgnAVSession::getAllSessions().all()) call->keepAlive(false);
    stack_.reset();
    NgnEngine::destroyInstance();
    env_.runUntilIdle();
  }

  std::vector<int> postedTypes() {
    // Lets queued notifications arrive before posted_ is read. The result is cumulative: a second
    // call also returns the earlier types unless posted_ was cleared in between.
    env_.runUntilIdle();
    std::vector<int> types;
    for (auto& e : posted_) types.push_back(e->eventType());
    return types;
  }

  platform::test::PlatformTestEnv env_;
  NgnEngine* engine_ = nullptr;
  NgnConfigurationService* config_ = nullptr;
  SipCallback callback_;
  std::shared_ptr<NgnSipStack> stack_;
  std::vector<std::shared_ptr<NgnInviteEventArgs>> posted_;
};

// The dialled text is split at '#': the first part gives the URI, the second the meeting id, and
// the subject is the second and third joined by '#'. With no third part the engine's own ZEVRIID
// is used, so "100#200" has the subject "200#" plus that id, while "100#200#300" has "200#300". A
// leading plus is dropped from the URI, but the one inside "12+34" stays.
TEST_F(AVSessionTest, DialledPartyGivesUriSubjectAndMeetingId) {
  std::string own = engine_->getSipService()->getZEVRIID().value_or("");
  // A meeting's call is logged as "<mcu>#<meeting>" once it ends: the call
  // log names the meeting and calls it again; a push-to-talk room's call is
  // no meeting's.
  struct Case {
    std::string party, uri;
    std::optional<std::string> subject, meeting;
    // The value expected from mcuRemoteParty(). A third part is left out, so "100#200#300" is
    // logged as "100#200".
    std::string logged;
  } cases[] = {
      {"+8613800", "sip:8613800@127.0.0.1", std::nullopt, std::nullopt, ""},
      {"12+34", "sip:12+34@127.0.0.1", std::nullopt, std::nullopt, ""},
      {"100#200", "sip:100@127.0.0.1", "200#" + own, "200", "100#200"},
      {"100#200#300", "sip:100@127.0.0.1", "200#300", "200", "100#200"},
      {"sip:room@ptt.example.com#ptt_!!!", "sip:room@ptt.example.com", "ptt_!!!#" + own, "ptt_!!!", ""},
  };
  // The last row already has a full sip: URI, which is kept with its own domain instead of getting
  // the realm. Its ptt_ part still sets the subject and the meeting id.
  for (const auto& c : cases) {
    // The stack is not running: the INVITE is not sent, the call is made.
    auto call = NgnAVSession::makeAudioCallWithRemoteParty(c.party, stack_);
    ASSERT_TRUE(call) << c.party;
    EXPECT_EQ(call->getToUri(), c.uri) << c.party;
    EXPECT_EQ(call->getRemotePartyUri(), c.uri) << c.party;
    EXPECT_EQ(call->sessionSubject(), c.subject) << c.party;
    EXPECT_EQ(call->sessionMeetingId(), c.meeting) << c.party;
    EXPECT_TRUE(call->isOutgoing());
    EXPECT_EQ(call->getState(), INVITE_STATE_INPROGRESS);
    ASSERT_TRUE(call->getHistoryEvent());
    // The history holds the user name from the URI and not the dialled text, so whatever follows
    // '#' stays out of it.
    EXPECT_EQ(call->getHistoryEvent()->remoteParty(), NgnUriUtils::getUserName(c.uri)) << c.party;
    EXPECT_EQ(call->getHistoryEvent()->mcuRemoteParty(), c.logged) << c.party;
  }
  // Without a party or a stack there is no call object at all, so callers must check the result
  // for null.
  EXPECT_EQ(NgnAVSession::makeAudioCallWithRemoteParty("", stack_), nullptr);
  EXPECT_EQ(NgnAVSession::makeAudioCallWithRemoteParty("100", nullptr), nullptr);
}

TEST_F(AVSessionTest, TableQueriesFollowStateAndHoldFlags) {
  EXPECT_FALSE(NgnAVSession::hasSessions());
  auto a = NgnAVSession::createOutgoingSessionWithSipStack(stack_, MediaType_Audio);
  // The third argument asks for a call without a history event; left out, as for a, the call gets
  // one.
  auto b = NgnAVSession::createOutgoingSessionWithSipStack(stack_, MediaType_AudioVideo, true);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->getId(), b->getId());
  EXPECT_EQ(NgnAVSession::getSessionWithId(b->getId()), b);
  EXPECT_TRUE(NgnAVSession::hasSessions());
  // A call counts as active from its creation, before anything has been dialled.
  EXPECT_TRUE(NgnAVSession::hasActiveSession());
  EXPECT_FALSE(a->isSpeakerEnabled());
  EXPECT_TRUE(b->isSpeakerEnabled()) << "video calls start on the loudspeaker";
  EXPECT_TRUE(a->getHistoryEvent());
  EXPECT_FALSE(b->getHistoryEvent()) << "made without history";

  EXPECT_EQ(NgnAVSession::getNumberOfActiveCalls(true), 2);
  // The argument of getNumberOfActiveCalls() says whether held calls count. Once b is held by the
  // other side, true still gives 2 and false gives 1.
  b->setRemoteHold(true);
  EXPECT_EQ(NgnAVSession::getNumberOfActiveCalls(true), 2);
  EXPECT_EQ(NgnAVSession::getNumberOfActiveCalls(false), 1);
  // The search passes over both the given id and held calls, so the order of the two ids matters:
  // leaving out b finds a, but leaving out a finds nothing.
  EXPECT_EQ(NgnAVSession::getFirstActiveCallAndNot(b->getId()), a);
  EXPECT_EQ(NgnAVSession::getFirstActiveCallAndNot(a->getId()), nullptr) << "b is held";
  // Ending a call makes it inactive without taking it out of the table, which is why the predicate
  // below can still find it.
  a->setState(INVITE_STATE_TERMINATED);
  EXPECT_EQ(NgnAVSession::getNumberOfActiveCalls(true), 1);
  EXPECT_EQ(NgnAVSession::getSessionWithPredicate([](const auto& c) { return !c->isActive(); }), a);

  // A call leaves the table once neither its dialog nor a user holds it.
  NgnSessionId id = a->getId();
  // Both steps are needed: keepAlive(false) gives up the dialog's hold and releaseSession() the
  // pointer kept here. The id was saved beforehand so that the table can be asked after a is
  // released.
  a->keepAlive(false);
  NgnAVSession::releaseSession(&a);
  EXPECT_FALSE(NgnAVSession::hasSessionWithId(id));
  b->keepAlive(false);
  EXPECT_TRUE(NgnAVSession::hasSessions()) << "still held here";
  b.reset();
  EXPECT_FALSE(NgnAVSession::hasSessions());
  EXPECT_FALSE(NgnAVSession::hasActiveSession());
}

TEST_F(AVSessionTest, IncomingInviteAndAnswerTellTheCallAboutTheOtherSide) {
  SipStack binding(&callback_, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
  // The meeting number comes in a compact header, "s:" for Subject, next to a conference id and a
  // user agent, so one message covers each value read below.
  auto in = invite("s: 4711#0815\nX-Conference: conf-9\nUser-Agent: Baresip 3.0\n");
  ASSERT_TRUE(in);
  auto session = std::make_unique<CallSession>(&binding);
  // The function gets the address of the unique_ptr, so it can empty it on success and leave it
  // alone on refusal. MSRP is not accepted as call media here, and the same session is then
  // offered again as audio.
  EXPECT_EQ(NgnAVSession::takeIncomingSessionWithSipStack(stack_, &session, MediaType_Msrp, in.get()), nullptr);
  ASSERT_TRUE(session) << "refused: the session stays with the caller";

  auto call = NgnAVSession::takeIncomingSessionWithSipStack(stack_, &session, MediaType_Audio, in.get());
  ASSERT_TRUE(call);
  EXPECT_FALSE(session) << "taken over";
  EXPECT_EQ(call->getState(), INVITE_STATE_INCOMING);
  EXPECT_FALSE(call->isOutgoing());
  EXPECT_EQ(call->getRemotePartyUri(), "sip:bob@127.0.0.1");
  EXPECT_EQ(call->sessionSubject(), "4711#0815") << "compact Subject";
  // The meeting id is the part of the subject before '#', as for dialled calls.
  EXPECT_EQ(call->sessionMeetingId(), "4711");
  EXPECT_EQ(call->conf_id(), "conf-9");
  // The user agent is kept in lower case: "Baresip 3.0" was sent.
  EXPECT_EQ(call->remoteUserAgent(), "baresip 3.0");
  EXPECT_EQ(call->getHistoryEvent()->remoteParty(), "bob");

  // The answer to our own INVITE: a Subject changes the meeting id, an
  // answer without one leaves it; conf_id falls back to the Call-ID.
  call->setConf_id(std::nullopt);
  // This answer has no X-Conference header and conf_id was just cleared, so the Call-ID of the
  // answer takes its place.
  call->modifySessionInfo(answer(200, "Subject: 99#0815\n").get());
  EXPECT_EQ(call->sessionMeetingId(), "99");
  EXPECT_EQ(call->conf_id(), "call-2@127.0.0.1");
  // With neither Subject nor User-Agent in the answer, the values learned earlier must stay.
  call->modifySessionInfo(answer(200, "").get());
  EXPECT_EQ(call->sessionSubject(), "99#0815");
  EXPECT_EQ(call->remoteUserAgent(), "baresip 3.0");
  // No message means nothing to learn, and that counts as success.
  EXPECT_TRUE(call->modifySessionInfo(nullptr));
  call->keepAlive(false);
  call.reset();
}

TEST_F(AVSessionTest, CallWithoutBindingSessionRefusesEveryOperation) {
  // The empty stack yields a usable call object that has no CallSession behind it, so each
  // operation below has to notice this and return false instead of reaching for the session.
  auto call = NgnAVSession::createOutgoingSessionWithSipStack(NgnSipStack::emptyStack(), MediaType_AudioVideo);
  ASSERT_TRUE(call);
  EXPECT_FALSE(call->getSession());
  EXPECT_FALSE(call->makeCall("sip:bob@127.0.0.1"));
  EXPECT_FALSE(call->acceptCall());
  EXPECT_FALSE(call->hangUpCall());
  EXPECT_FALSE(call->holdCall());
  EXPECT_FALSE(call->isLocalHeld());
  EXPECT_FALSE(call->resumeCall());
  EXPECT_FALSE(call->sendDTMF(1));
  EXPECT_FALSE(call->setMute(true));
  // A refused operation must not change the flag it was meant to set, here for mute and above for
  // hold.
  EXPECT_FALSE(call->isMuted());
  EXPECT_TRUE(env_.logContains("Null embedded session"));
  // Video controls without producer or consumer.
  EXPECT_FALSE(call->toggleCamera());
  EXPECT_FALSE(call->setVideoSize(640, 480));
  EXPECT_FALSE(call->setOrientation(1));
  EXPECT_FALSE(call->isSecure());
  // The speaker choice works without a session. It begins as true for a video call, so the check
  // that follows sees a real change.
  EXPECT_TRUE(call->setSpeakerEnabled(false));
  EXPECT_FALSE(call->isSpeakerEnabled());
  call->keepAlive(false);
}

TEST_F(AVSessionTest, HoldThatCannotBeSentLeavesTheCallUnheld) {
  // Not connected (the stack is not running): the hold is not sent.
  auto call = NgnAVSession::createOutgoingSessionWithSipStack(stack_, MediaType_Audio);
  ASSERT_TRUE(call);
  // The held flag must not be set in advance of a hold that was sent. toggleHoldResume() below
  // finds the call unheld, so it tries to hold as well and fails the same way.
  EXPECT_FALSE(call->holdCall());
  EXPECT_FALSE(call->isLocalHeld());
  EXPECT_FALSE(call->toggleHoldResume());
  EXPECT_FALSE(call->isLocalHeld());
  call->keepAlive(false);
}

TEST_F(AVSessionTest, CaptureSizeBySettingDeviceAndBandwidth) {
  struct Case {
    // Setting 0 chooses by device and bandwidth. Devices 2, 32 and 61 get 192x144 even at 1024,
    // while device 4 gets 480x360 at 256 but 192x144 at 128; with device 62, 129 is already enough
    // for the larger size. The other settings fix the size, so setting 2 gives 480x360 even for
    // device 2 at 64, and the unknown setting 9 gives that size too.
    int setting, device, bandwidth, width, height;
  } cases[] = {
      {0, 2, 1024, 192, 144}, {0, 32, 1024, 192, 144}, {0, 61, 1024, 192, 144}, {0, 4, 256, 480, 360},
      {0, 4, 128, 192, 144},  {0, 62, 129, 480, 360},  {1, 4, 1024, 192, 144},  {2, 2, 64, 480, 360},
      {3, 0, 64, 640, 480},   {4, 0, 64, 1280, 720},   {9, 0, 64, 480, 360},
  };
  for (const auto& c : cases) {
    auto [w, h] = NgnAVSession::videoSizeFor(c.setting, c.device, c.bandwidth);
    EXPECT_EQ(w, c.width) << c.setting << "/" << c.device << "/" << c.bandwidth;
    EXPECT_EQ(h, c.height) << c.setting << "/" << c.device << "/" << c.bandwidth;
  }
}

// ---- The bridge's call events ----

class InviteBridgeTest : public AVSessionTest {
 protected:
  // The callback of the engine's own SIP service, not the fixture's callback_, so the events pass
  // through the code that turns them into call states and notifications.
  _NgnSipCallback& bridge() { return *engine_->getSipService()->callback(); }

  // Hands one invite event straight to the bridge, with no network involved. Inside this fixture
  // the name hides the free function invite() that builds a message.
  void invite(const std::shared_ptr<NgnAVSession>& call, tsip_invite_event_type_t type, short code,
              std::unique_ptr<SipMessage> m = nullptr, int media = twrap_media_audio) {
    // The phrase contains the code, as in "phrase-180", so a posted notification can be matched to
    // the event that caused it. The event lives on the stack and is valid just for the call below.
    InviteEvent e(code, "phrase-" + std::to_string(code), call->getCallSession(), std::move(m), nullptr, type, media);
    bridge().OnInviteEvent(&e);
  }
  void dialog(const std::shared_ptr<NgnAVSession>& call, short code) {
    // Dialog events carry no message. Their phrase starts with "dialog-", which sets them apart
    // from invite events.
    DialogEvent e(code, "dialog-" + std::to_string(code), call->getCallSession(), nullptr, nullptr);
    bridge().OnDialogEvent(&e);
  }
};

TEST_F(InviteBridgeTest, AnswersAndMediaEventsBecomeCallStatesAndEvents) {
  auto call = NgnAVSession::createOutgoingSessionWithSipStack(stack_, MediaType_Audio);
  ASSERT_TRUE(call);
  // The rows run in order on one call, so rows that expect no change rely on the state the row
  // before left. A 183 means early media if it brings SDP and plain progress if not. The final
  // answers 200 and 486 post nothing here: connecting and ending are reported by dialog events.
  // tsip_m_early_media posts an event but leaves the state alone.
  struct Case {
    tsip_invite_event_type_t type;
    short code;
    bool sdp;
    int posted;  // -1: none
    NgnInviteState state;
  } cases[] = {
      {tsip_invite_ao_request, 180, false, INVITE_EVENT_RINGING, INVITE_STATE_REMOTE_RINGING},
      {tsip_invite_ao_request, 183, true, INVITE_EVENT_EARLY_MEDIA, INVITE_STATE_EARLY_MEDIA},
      {tsip_invite_ao_request, 183, false, INVITE_EVENT_INPROGRESS, INVITE_STATE_INPROGRESS},
      {tsip_invite_ao_request, 200, true, -1, INVITE_STATE_INPROGRESS},
      {tsip_invite_ao_request, 486, false, -1, INVITE_STATE_INPROGRESS},
      {tsip_m_early_media, 0, false, INVITE_EVENT_EARLY_MEDIA, INVITE_STATE_INPROGRESS},
      {tsip_m_updating, 802, false, INVITE_EVENT_MEDIA_UPDATING, INVITE_STATE_INPROGRESS},
      {tsip_m_transport, 954, false, INVITE_EVENT_MEDIA_TRANSPORT_RENEGOTIATED, INVITE_STATE_INPROGRESS},
      {tsip_m_transport, tsip_event_code_dialog_transport_error, false, INVITE_EVENT_MEDIA_TRANSPORT_FAILED,
       INVITE_STATE_INPROGRESS},
      {tsip_invite_i_request, 800, false, -1, INVITE_STATE_INPROGRESS},
  };
  for (const auto& c : cases) {
    // Starts each row with an empty record, as postedTypes() would otherwise return the earlier
    // rows' events too.
    posted_.clear();
    std::string sdp = c.sdp ? "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                              "m=audio 4000 RTP/AVP 0\r\n"
                            : "";
    // Codes below 100 cannot stand in a status line, so the row with code 0 carries a 200 answer
    // while the event itself keeps code 0.
    invite(call, c.type, c.code, answer(c.code >= 100 ? c.code : 200, "", sdp));
    std::vector<int> expected;
    // A row with -1 leaves the list empty and so checks that nothing whatever was posted.
    if (c.posted >= 0) expected.push_back(c.posted);
    EXPECT_EQ(postedTypes(), expected) << c.type << "/" << c.code;
    EXPECT_EQ(call->getState(), c.state) << c.type << "/" << c.code;
    if (!posted_.empty()) {
      EXPECT_EQ(posted_[0]->sessionId(), call->getId());
      EXPECT_EQ(posted_[0]->mediaType(), MediaType_Audio);
      EXPECT_EQ(posted_[0]->sipPhrase(), "phrase-" + std::to_string(c.code));
    }
  }
  call->keepAlive(false);
}

TEST_F(InviteBridgeTest, HoldResumeAndMediaUpdateChangeTheCall) {
  auto call = NgnAVSession::createOutgoingSessionWithSipStack(stack_, MediaType_Audio);
  ASSERT_TRUE(call);
  // Local and remote hold are separate flags. The local one changes on an "ok" event; a "nok" is
  // reported to observers but leaves the flag as it was.
  invite(call, tsip_m_local_hold_ok, 200);
  EXPECT_TRUE(call->isLocalHeld());
  invite(call, tsip_m_local_resume_nok, 500);
  EXPECT_TRUE(call->isLocalHeld()) << "a failed resume keeps the hold";
  invite(call, tsip_m_local_resume_ok, 200);
  EXPECT_FALSE(call->isLocalHeld());
  invite(call, tsip_m_local_hold_nok, 488);
  EXPECT_FALSE(call->isLocalHeld());
  invite(call, tsip_m_remote_hold, 200);
  EXPECT_TRUE(call->isRemoteHeld());
  invite(call, tsip_m_remote_resume, 200);
  EXPECT_FALSE(call->isRemoteHeld());
  // The new media type comes from the event, not from a message, which is null here. The call
  // switches from audio to audio and video.
  invite(call, tsip_m_updated, 200, nullptr, twrap_media_audiovideo);
  EXPECT_EQ(call->getMediaType(), MediaType_AudioVideo);
  // posted_ is not cleared in this test, so this compares all seven events in the order they were
  // sent.
  EXPECT_EQ(postedTypes(),
            (std::vector<int>{INVITE_EVENT_LOCAL_HOLD_OK, INVITE_EVENT_LOCAL_RESUME_NOK, INVITE_EVENT_LOCAL_RESUME_OK,
                              INVITE_EVENT_LOCAL_HOLD_NOK, INVITE_EVENT_REMOTE_HOLD, INVITE_EVENT_REMOTE_RESUME,
                              INVITE_EVENT_MEDIA_UPDATED}));
  // The notification already carries the new type, so the call is updated before its values are
  // copied.
  EXPECT_EQ(posted_.back()->mediaType(), MediaType_AudioVideo);
  call->keepAlive(false);
}

TEST_F(InviteBridgeTest, DialogEventsAdmitOneCallAtATimeAndEndIt) {
  auto first = NgnAVSession::createOutgoingSessionWithSipStack(stack_, MediaType_Audio);
  auto second = NgnAVSession::createOutgoingSessionWithSipStack(stack_, MediaType_Audio);
  auto third = NgnAVSession::createOutgoingSessionWithSipStack(stack_, MediaType_Audio);
  ASSERT_TRUE(first && second && third);
  // The first dialog event is where a call is admitted; creating three calls side by side is
  // allowed.
  dialog(first, tsip_event_code_dialog_connecting);
  EXPECT_EQ(first->getConnectionState(), CONN_STATE_CONNECTING);
  // A call started while another is up is hung up at its first dialog
  // event, without a notice, while being placed and once connected.
  dialog(second, tsip_event_code_dialog_connecting);
  EXPECT_EQ(bridge().admittedCalls(), std::vector<NgnSessionId>{first->getId()});
  EXPECT_EQ(postedTypes(), (std::vector<int>{INVITE_EVENT_INPROGRESS}));

  dialog(first, tsip_event_code_dialog_connected);
  // One connected event moves both the invite state and the connection state, and didConnect()
  // turns true with them.
  EXPECT_EQ(first->getState(), INVITE_STATE_INCALL);
  EXPECT_TRUE(first->isConnected());
  EXPECT_TRUE(first->didConnect());
  dialog(third, tsip_event_code_dialog_connecting);
  EXPECT_EQ(bridge().admittedCalls(), std::vector<NgnSessionId>{first->getId()}) << "nothing beside a connected call";
  // The place is freed at terminating, before the dialog is fully over, so a new call need not
  // wait for terminated.
  dialog(first, tsip_event_code_dialog_terminating);
  EXPECT_TRUE(bridge().admittedCalls().empty()) << "a terminating call lets the next one in";
  EXPECT_EQ(first->getState(), INVITE_STATE_TERMINATING);
  dialog(first, tsip_event_code_dialog_terminated);
  EXPECT_EQ(first->getState(), INVITE_STATE_TERMINATED);
  EXPECT_EQ(first->getConnectionState(), CONN_STATE_TERMINATED);
  // The bridge gives up the dialog's hold when the call ends, which is why the clean-up below
  // covers just the second and third call.
  EXPECT_FALSE(first->isKeptAlive());
  // The list covers the whole test so far. It holds four events, all from the first call, so the
  // two refused calls posted nothing.
  EXPECT_EQ(postedTypes(), (std::vector<int>{INVITE_EVENT_INPROGRESS, INVITE_EVENT_CONNECTED,
                                             INVITE_EVENT_TERMINATING, INVITE_EVENT_TERMINATED}));
  EXPECT_EQ(posted_.back()->sipCode(), tsip_event_code_dialog_terminated);
  // The phrase was built from the code, so this also fixes tsip_event_code_dialog_terminated at
  // 903.
  EXPECT_EQ(posted_.back()->sipPhrase(), "dialog-903");

  // Refusal is not remembered: the third call was turned away earlier, but its next connecting
  // event is admitted now that no other call is.
  dialog(third, tsip_event_code_dialog_connecting);
  EXPECT_EQ(bridge().admittedCalls(), std::vector<NgnSessionId>{third->getId()});
  second->keepAlive(false);
  third->keepAlive(false);
}

TEST_F(InviteBridgeTest, EventArgsCarryTheirValues) {
  NgnInviteEventArgs plain(7, INVITE_EVENT_CONNECTED, MediaType_AudioVideo, "OK");
  EXPECT_EQ(plain.sessionId(), 7);
  EXPECT_EQ(plain.eventType(), INVITE_EVENT_CONNECTED);
  EXPECT_EQ(plain.mediaType(), MediaType_AudioVideo);
  EXPECT_EQ(plain.sipPhrase(), "OK");
  // The code is optional and reads as 0 when it is not given.
  EXPECT_EQ(plain.sipCode(), 0);
  NgnInviteEventArgs ended(7, INVITE_EVENT_TERMINATED, MediaType_Audio, "Busy Here", 486);
  EXPECT_EQ(ended.sipCode(), 486);
  // Fixes the text of the notification name, which observers must match to receive call events.
  EXPECT_EQ(std::string(kNgnInviteEventArgs_Name), "NgnInviteEventArgs_Name");
}

}  // namespace
