// Calls between our stack and baresip, both registered with kamailio on
// loopback: ringing, connect, hold, hang-up both ways, CANCEL, a second
// call refused while busy, and the media itself: RTP both ways, a tone we
// send found in what baresip recorded, baresip's tone in what we played,
// hold stopping the peer's media, and DTMF in RTP.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "stack/binding/CallSession.h"
#include "stack/binding/SipStack.h"
#include "stack/media/CallAudio.h"
#include "stack/media/MediaSessionMgr.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/invite/AliceAtProxy.h"
#include "tests/stack/media/ToneAnalysis.h"
#include "tests/stack/media/WavRecording.h"
#include "tests/stack/support/BaresipPeer.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/support/WaitFor.h"

namespace {

using stacktest::BaresipOptions;
using stacktest::BaresipPeer;
using stacktest::RecordedEvent;

constexpr double kOurTone = 1000;
constexpr int kTheirTone = 440;

// alice (our stack) registered with kamailio; each test starts its baresip.
class BaresipCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
    std::string error;
    kamailio_ = stacktest::KamailioPeer::start({}, &error);
    ASSERT_TRUE(kamailio_) << error;
    recorder_.setOnIncoming([](SipSession*, const RecordedEvent&) {});
    recorder_.interestingHeaders.push_back("Reason");
    ASSERT_TRUE(stacktest::startAliceAtProxy(recorder_, kamailio_->port(), "udp", alice_, registration_));
    ASSERT_TRUE(recorder_.waitFor(
        [](const auto& e) { return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected; }));
  }
  void TearDown() override {
    recorder_.clearTaken();
    registration_.reset();
    if (alice_) alice_->stop();
    media::setCallAudioProvider(nullptr);
  }

  std::unique_ptr<BaresipPeer> startBob(const BaresipOptions& options) {
    std::string error;
    auto bob = BaresipPeer::start(kamailio_->dir() + "/baresip", kamailio_->port(), options, &error);
    EXPECT_TRUE(bob) << error;
    return bob;
  }
  std::optional<RecordedEvent> dialogEvent(short code, unsigned session) {
    return recorder_.waitFor(
        [=](const auto& e) { return e.kind == "dialog" && e.code == code && e.session == session; }, 15000);
  }
  std::optional<RecordedEvent> inviteEvent(int type, unsigned session, int code = -1) {
    return recorder_.waitFor(
        [=](const auto& e) {
          return e.kind == "invite" && e.type == type && e.session == session && (code < 0 || e.code == code);
        },
        15000);
  }

  std::unique_ptr<stacktest::KamailioPeer> kamailio_;
  stacktest::EventRecorder recorder_;
  std::unique_ptr<SipStack> alice_;
  std::unique_ptr<RegistrationSession> registration_;
};

TEST_F(BaresipCallTest, CallsBothWays) {
  auto bob = startBob({});
  ASSERT_TRUE(bob);

  // Out: baresip answers by itself.
  CallSession call(alice_.get());
  ASSERT_TRUE(call.callAudio("sip:bob@127.0.0.1"));
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_connected, call.getId())) << bob->log();
  ASSERT_TRUE(call.hold());
  ASSERT_TRUE(inviteEvent(tsip_m_local_hold_ok, call.getId())) << bob->log();
  ASSERT_TRUE(call.resume());
  ASSERT_TRUE(inviteEvent(tsip_m_local_resume_ok, call.getId()));
  ASSERT_TRUE(call.hangup());
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_terminated, call.getId()));
  ASSERT_TRUE(bob->waitForText("session closed", 5000)) << bob->log();

  // In: baresip dials alice, alice answers, baresip hangs up.
  bob->command("/dial sip:alice@127.0.0.1");
  auto incoming =
      recorder_.waitFor([](const auto& e) { return e.kind == "invite" && e.type == tsip_i_newcall; }, 15000);
  ASSERT_TRUE(incoming) << bob->log();
  EXPECT_EQ(incoming->code, 0);
  auto* answered = static_cast<CallSession*>(recorder_.taken(0));
  ASSERT_TRUE(answered);
  ASSERT_TRUE(bob->waitForText("180 Ringing", 5000)) << bob->log();
  ASSERT_TRUE(answered->accept());
  ASSERT_TRUE(bob->waitForText("established", 5000)) << bob->log();
  bob->command("/hangup");
  auto ended = dialogEvent(tsip_event_code_dialog_terminated, answered->getId());
  ASSERT_TRUE(ended) << bob->log();
  EXPECT_EQ(ended->phrase, "Call Terminated");
}

// Our tone reaches baresip's recording, baresip's tone reaches our sink,
// the receive statistics move, hold stops the peer's media and resume
// brings it back, and DTMF digits arrive as telephone events.
TEST_F(BaresipCallTest, OutgoingCallCarriesMediaBothWays) {
  BaresipOptions options;
  options.toneHz = kTheirTone;
  options.record = true;
  auto bob = startBob(options);
  ASSERT_TRUE(bob);
  auto played = std::make_shared<platform::audio::MemorySink>(8000);
  media::setCallAudioProvider([played](int rate) {
    return media::CallAudioEnds{std::make_shared<media::test::SineSource>(kOurTone, rate), played};
  });

  CallSession call(alice_.get());
  ASSERT_TRUE(call.callAudio("sip:bob@127.0.0.1"));
  auto connected = dialogEvent(tsip_event_code_dialog_connected, call.getId());
  ASSERT_TRUE(connected) << bob->log();
  MediaSessionMgr* mgr = call.getMediaMgr();
  ASSERT_NE(mgr, nullptr);
  media::AudioSession* audio = mgr->audioSession();
  ASSERT_NE(audio, nullptr);

  // Media both ways for a while: the sequence we last received keeps
  // moving, and packets went out.
  auto received = [&] { return audio->rtpStats().packetsReceived; };
  ASSERT_TRUE(testsupport::waitFor([&] { return received() > 50; }, std::chrono::milliseconds(10000))) << bob->log();
  int32_t seq = mgr->sessionGetInt32(1, "last_receive_seq");
  ASSERT_TRUE(testsupport::waitFor([&] { return received() > 400; }, std::chrono::milliseconds(20000)));
  EXPECT_NE(mgr->sessionGetInt32(1, "last_receive_seq"), seq);
  EXPECT_LT(mgr->sessionGetInt32(1, "last_receive_time_duration"), 1000);
  EXPECT_GT(audio->rtpStats().packetsSent, 250u);

  // DTMF in the media.
  ASSERT_TRUE(call.sendDTMF(1));
  ASSERT_TRUE(call.sendDTMF(11));
  EXPECT_TRUE(bob->waitForText("received event: '1' (end=1)", 5000)) << bob->log();
  EXPECT_TRUE(bob->waitForText("received event: '#' (end=1)", 5000)) << bob->log();
  EXPECT_FALSE(call.sendDTMF(16));

  // Hold: our offer is sendonly, so baresip answers recvonly and stops
  // sending; resume brings sendrecv and its media back.
  ASSERT_TRUE(call.hold());
  auto held = inviteEvent(tsip_m_local_hold_ok, call.getId());
  ASSERT_TRUE(held) << bob->log();
  EXPECT_NE(held->body.find("a=recvonly"), std::string::npos) << held->body;
  EXPECT_EQ(mgr->localDirection(), "sendonly");
  EXPECT_NE(mgr->getLocalSdp()->toString().find("a=sendonly"), std::string::npos);
  EXPECT_FALSE(audio->receiving());
  EXPECT_TRUE(audio->sending());
  ASSERT_TRUE(call.resume());
  auto resumed = inviteEvent(tsip_m_local_resume_ok, call.getId());
  ASSERT_TRUE(resumed);
  EXPECT_NE(resumed->body.find("a=sendrecv"), std::string::npos) << resumed->body;
  EXPECT_EQ(mgr->localDirection(), "sendrecv");
  EXPECT_TRUE(audio->receiving());
  uint32_t before = received();
  EXPECT_TRUE(testsupport::waitFor([&] { return received() > before + 25; }, std::chrono::milliseconds(10000)));

  ASSERT_TRUE(call.hangup());
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_terminated, call.getId()));
  ASSERT_TRUE(bob->waitForText("session closed", 5000)) << bob->log();

  // What baresip decoded from us carries our tone (seconds 2 to 4: past
  // the start, where our noise suppressor is still settling on it).
  std::vector<std::filesystem::path> files;
  ASSERT_TRUE(
      testsupport::waitFor([&] { return !(files = bob->records("dec")).empty(); }, std::chrono::milliseconds(5000)))
      << bob->log();
  std::vector<int16_t> theirs = media::test::readRecording(files.front());
  ASSERT_GT(theirs.size(), 8000u * 5) << files.front();
  // Judged in 100 ms stretches, three in four of them clean: on a loaded
  // machine a receiver may conceal a late packet, and the phase jump there
  // would spoil a fit over the whole two seconds.
  std::vector<int16_t> middle(theirs.begin() + 16000, theirs.begin() + 32000);
  EXPECT_NEAR(media::test::peakFrequency(middle, 8000), kOurTone, 50);
  EXPECT_GE(media::test::toneBlockShare(middle, kOurTone, 8000, 20, 800), 0.75);

  // What we played carries baresip's tone.
  std::vector<int16_t> ours = played->samples();
  ASSERT_GT(ours.size(), 8000u * 5);
  std::vector<int16_t> ourMiddle(ours.begin() + 16000, ours.begin() + 32000);
  EXPECT_GE(media::test::toneBlockShare(ourMiddle, kTheirTone, 8000, 20, 800), 0.75);
}

// baresip calls us: a second INVITE while the first call is up is refused
// with 486, the first one is answered and connects.
TEST_F(BaresipCallTest, IncomingCallConnectsAndASecondOneIsBusy) {
  auto bob = startBob({});
  ASSERT_TRUE(bob);
  std::atomic<int> calls{0};
  recorder_.setOnIncoming([&](SipSession* session, const RecordedEvent&) {
    if (++calls == 1) return;
    ActionConfig busy;
    busy.setResponseLine(486, "Busy Here");
    static_cast<CallSession*>(session)->reject(&busy);
  });
  bob->command("/dial sip:alice@127.0.0.1");
  auto incoming =
      recorder_.waitFor([](const auto& e) { return e.kind == "invite" && e.type == tsip_i_newcall; }, 15000);
  ASSERT_TRUE(incoming) << bob->log();
  auto* first = static_cast<CallSession*>(recorder_.taken(0));
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->accept());
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_connected, first->getId()));
  ASSERT_TRUE(bob->waitForText("established", 5000)) << bob->log();
  ASSERT_NE(first->getMediaMgr(), nullptr);
  EXPECT_TRUE(testsupport::waitFor([&] { return first->getMediaMgr()->audioSession()->rtpStats().packetsSent > 10; },
                                   std::chrono::milliseconds(5000)));

  bob->command("/dial sip:alice@127.0.0.1");
  ASSERT_TRUE(bob->waitForText("486 Busy Here", 10000)) << bob->log();
  EXPECT_EQ(calls.load(), 2);

  ASSERT_TRUE(first->hangup());
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_terminated, first->getId()));
}

// Hanging up while baresip rings sends CANCEL: it answers 487 and the call
// ends on both sides.
TEST_F(BaresipCallTest, HangupBeforeAnswerCancels) {
  BaresipOptions options;
  options.autoAnswer = false;
  auto bob = startBob(options);
  ASSERT_TRUE(bob);
  CallSession call(alice_.get());
  ASSERT_TRUE(call.callAudio("sip:bob@127.0.0.1"));
  ASSERT_TRUE(inviteEvent(tsip_invite_ao_request, call.getId(), 180)) << bob->log();
  ASSERT_TRUE(call.hangup());
  ASSERT_TRUE(inviteEvent(tsip_invite_ao_request, call.getId(), 487)) << bob->log();
  ASSERT_TRUE(dialogEvent(tsip_event_code_dialog_terminated, call.getId()));
  EXPECT_TRUE(bob->waitForText("session closed", 5000)) << bob->log();
}

}  // namespace
