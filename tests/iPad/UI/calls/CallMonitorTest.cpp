// The media checks of a call in state 5, statistics scripted on the
// virtual clock: when silence switches the transport, how a switch ends
// (event 17, a refusal, the 45th tick), one switch for one silence, the
// 45 s rule of incoming calls, held calls, the switch's own reference to
// its call, and media over TCP that lose their path.
#include "tests/iPad/UI/calls/CallScreenFixture.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace {

using callscreentest::CallScreenTest;
using callscreentest::kAudio;
using callscreentest::kSwitchText;
using callscreentest::kVideo;
using platform::ui::ProgressOverlay;

TEST_F(CallScreenTest, SilenceSwitchesTransportOnlyPastItsLimits) {
  const struct {
    const char* name;
    const char* userAgent;  // nullptr: none sent
    int ticksWithAudio;
    int silenceMs;
    bool switches;
  } cases[] = {
      {"short silence early in the call", "baresip", 5, 5100, true},
      {"exactly the short limit", "baresip", 5, 5000, false},
      {"short silence after 8 ticks of audio", "baresip", 8, 19000, false},
      {"exactly the long limit", "baresip", 8, 20000, false},
      {"past the long limit", "baresip", 8, 20001, true},
      {"slow peer, short silence", "jexo phone", 2, 19000, false},
      {"slow peer, long silence", "jexo phone", 2, 20001, true},
      {"peer without User-Agent", nullptr, 2, 19000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stats_.clear();
    auto call = outgoing("bob");
    if (c.userAgent) call->setRemoteUserAgent(std::string(c.userAgent));
    CallPage* page = inCall(call);
    for (int i = 1; i <= c.ticksWithAudio; ++i) {
      stats_[{kAudio, "last_receive_seq"}] = i;
      tick();
    }
    stats_[{kAudio, "last_receive_time_duration"}] = c.silenceMs;
    tick();
    EXPECT_EQ(page->reconnecting, c.switches);
    EXPECT_EQ(ui_.overlayStatus() == kSwitchText, c.switches);
    ProgressOverlay::dismiss();
    ConferencePageViewManager::closeConferencePageView(call->getId());
    page->closeView();
    ui_.settle();
  }
}

TEST_F(CallScreenTest, ASwitchEndsWithEvent17OrGivesUpAtThe45thTick) {
  auto call = outgoing("bob");
  call->setRemoteUserAgent(std::string("baresip"));
  CallPage* page = inCall(call);
  post(call, INVITE_EVENT_MEDIA_TRANSPORT_FAILED);
  ui_.settle();
  EXPECT_FALSE(page->reconnecting) << "nothing until the next tick";
  tick();
  ASSERT_TRUE(page->reconnecting) << "event 16 switches at once";
  tick(10);
  post(call, INVITE_EVENT_MEDIA_TRANSPORT_RENEGOTIATED);
  ui_.settle();
  EXPECT_FALSE(page->reconnecting);
  EXPECT_FALSE(ui_.overlayVisible());
  EXPECT_TRUE(page->m_timerConf) << "the call goes on";

  stats_[{kAudio, "last_receive_time_duration"}] = 30000;
  tick();
  ASSERT_TRUE(page->reconnecting);
  // A redraw of state 5 (a hold or resume event) clears the switch and
  // leaves one statistics timer.
  auto timer = page->m_timerConf;
  post(call, INVITE_EVENT_REMOTE_RESUME);
  ui_.settle();
  EXPECT_FALSE(page->reconnecting);
  EXPECT_FALSE(timer->isValid());
  ASSERT_TRUE(page->m_timerConf && page->m_timerConf->isValid());
  tick();
  ASSERT_TRUE(page->reconnecting) << "still silent: switched again";
  stats_[{kAudio, "last_receive_time_duration"}] = 0;
  tick(44);
  EXPECT_EQ(ui_.overlayStatus(), kSwitchText) << "44 ticks are waited out";
  EXPECT_FALSE(page->exitFlag);
  int shown = ProgressOverlay::showCount();
  tick();
  EXPECT_EQ(ui_.overlayStatus(), "Fail to reconnect.");
  EXPECT_TRUE(page->exitFlag);
  EXPECT_FALSE(page->m_timerConf) << "statistics stopped";
  tick(3);
  EXPECT_EQ(ProgressOverlay::showCount(), shown + 1) << "given up once";
}

// A peer that refuses the switch (event 16 with its 488): the switch and
// its notice end, and no other switch is tried while the audio stays
// silent, however long; audio arriving again ends that silence, and a new
// one gets its switch. The notice also goes when audio arrives during a
// switch and when the call ends.
TEST_F(CallScreenTest, ARefusedSwitchIsNotTriedAgainUntilAudioReturns) {
  auto call = outgoing("bob");
  call->setRemoteUserAgent(std::string("baresip"));
  CallPage* page = inCall(call);
  for (int seq = 1; seq <= 8; ++seq) {
    stats_[{kAudio, "last_receive_seq"}] = seq;
    tick();
  }
  stats_[{kAudio, "last_receive_time_duration"}] = 20001;
  tick();
  ASSERT_TRUE(page->reconnecting);
  ASSERT_EQ(ui_.overlayStatus(), kSwitchText);
  int switches = ProgressOverlay::showCount();

  post(call, INVITE_EVENT_MEDIA_TRANSPORT_FAILED, 488);
  ui_.settle();
  EXPECT_FALSE(page->reconnecting);
  EXPECT_FALSE(page->forceReConnection) << "a refusal asks for no other switch";
  EXPECT_FALSE(ui_.overlayVisible());
  stats_[{kAudio, "last_receive_time_duration"}] = 65000;
  tick(60);
  EXPECT_FALSE(page->reconnecting) << "one switch for one silence";
  EXPECT_EQ(ProgressOverlay::showCount(), switches);
  EXPECT_FALSE(page->exitFlag) << "the call goes on";

  // Audio again, then a new silence: its own switch.
  stats_[{kAudio, "last_receive_seq"}] = 9;
  stats_[{kAudio, "last_receive_time_duration"}] = 20;
  tick();
  EXPECT_FALSE(page->reconnecting);
  stats_[{kAudio, "last_receive_time_duration"}] = 20001;
  tick();
  ASSERT_TRUE(page->reconnecting);
  ASSERT_EQ(ui_.overlayStatus(), kSwitchText);
  // Audio arriving while the switch is under way takes the notice away.
  stats_[{kAudio, "last_receive_seq"}] = 10;
  tick();
  EXPECT_FALSE(ui_.overlayVisible());
  EXPECT_TRUE(page->reconnecting) << "the switch runs on to its answer";

  // A media transport error still asks for a switch at the next tick.
  post(call, INVITE_EVENT_MEDIA_TRANSPORT_RENEGOTIATED);
  post(call, INVITE_EVENT_MEDIA_TRANSPORT_FAILED, 702);
  ui_.settle();
  EXPECT_TRUE(page->forceReConnection);
  tick();
  ASSERT_TRUE(page->reconnecting);
  ASSERT_EQ(ui_.overlayStatus(), kSwitchText);

  // The call ends during the switch: its notice goes with it.
  call->setState(INVITE_STATE_TERMINATING);
  post(call, INVITE_EVENT_TERMINATING);
  ui_.settle();
  EXPECT_FALSE(ui_.overlayVisible()) << ui_.overlayStatus();
}

TEST_F(CallScreenTest, AnIncomingCallEndsAfter45SecondsWithoutAnyMedia) {
  const struct {
    NgnMediaType media;
    int audioMs, videoMs;
    bool ends;
  } cases[] = {
      {MediaType_AudioVideo, 45001, 45001, true},
      {MediaType_AudioVideo, 45000, 45001, false},
      {MediaType_AudioVideo, 45001, 45000, false},
      {MediaType_Audio, 100000, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.audioMs) + "/" + std::to_string(c.videoMs));
    stats_.clear();
    auto call = incoming(c.media);
    ASSERT_TRUE(call);
    CallPage* page = inCall(call);
    stats_[{kAudio, "last_receive_time_duration"}] = c.audioMs;
    stats_[{kVideo, "last_receive_time_duration"}] = c.videoMs;
    tick();
    EXPECT_EQ(page->exitFlag, c.ends);
    EXPECT_EQ(ui_.overlayStatus() == "The Connection is broken", c.ends);
    EXPECT_FALSE(page->reconnecting) << "incoming calls never switch";
    ProgressOverlay::dismiss();
    ConferencePageViewManager::closeConferencePageView(call->getId());
    page->closeView();
    ui_.settle();
  }
}

TEST_F(CallScreenTest, AHeldCallIsNeitherSwitchedNorEnded) {
  for (bool local : {true, false}) {
    stats_.clear();
    auto out = outgoing("bob");
    CallPage* page = inCall(out);
    local ? out->setLocalHold(true) : out->setRemoteHold(true);
    stats_[{kAudio, "last_receive_time_duration"}] = 60000;
    stats_[{kVideo, "last_receive_time_duration"}] = 60000;
    tick(3);
    EXPECT_FALSE(page->reconnecting);
    ConferencePageViewManager::closeConferencePageView(out->getId());
    page->closeView();

    auto in = incoming(MediaType_AudioVideo);
    page = inCall(in);
    local ? in->setLocalHold(true) : in->setRemoteHold(true);
    tick(3);
    EXPECT_FALSE(page->exitFlag);
    ConferencePageViewManager::closeConferencePageView(in->getId());
    page->closeView();
    ui_.settle();
  }
}

// The switch runs on the global queue with its own reference: the page and
// the test let go of the call before it runs.
TEST_F(CallScreenTest, TheTransportSwitchKeepsItsCallAlive) {
  auto call = outgoing("bob");
  CallPage* page = inCall(call);
  stats_[{kAudio, "last_receive_time_duration"}] = 20001;
  std::weak_ptr<NgnAVSession> weak = call;
  tick();
  ASSERT_TRUE(page->reconnecting);
  ConferencePageViewManager::closeConferencePageView(call->getId());
  page->closeView();
  call->keepAlive(false);
  calls_.clear();
  call.reset();
  platform::dispatch::drainGlobal();
  ui_.settle();
  EXPECT_TRUE(weak.expired());
}

// Media over TCP losing its transport (the media proxy cannot be reached:
// event 16 with 702 while a medium runs over TCP) is said on the page, the
// notice staying up through the switch back; the same error over UDP is
// the plain switch.
TEST_F(CallScreenTest, MediaOverTcpThatFailsIsSaidAndGoesBackToUdp) {
  const char* tcpFailed = "Media over TCP failed: the media proxy cannot be reached. The call goes back to UDP.";
  for (bool overTcp : {true, false}) {
    SCOPED_TRACE(overTcp ? "over TCP" : "over UDP");
    stats_.clear();
    auto call = outgoing("bob");
    CallPage* page = inCall(call);
    stats_[{kAudio, "tcp"}] = overTcp ? 1 : 0;
    post(call, INVITE_EVENT_MEDIA_TRANSPORT_FAILED, 702);
    ui_.settle();
    EXPECT_TRUE(page->forceReConnection);
    EXPECT_EQ(ui_.overlayVisible() && ui_.overlayStatus() == tcpFailed, overTcp) << ui_.overlayStatus();
    tick();
    ASSERT_TRUE(page->reconnecting);
    EXPECT_EQ(ui_.overlayStatus(), overTcp ? tcpFailed : kSwitchText);
    EXPECT_EQ(page->tcpFailed, overTcp);
    // Each packet that cannot go reports the error again: said once.
    int shown = ProgressOverlay::showCount();
    post(call, INVITE_EVENT_MEDIA_TRANSPORT_FAILED, 702);
    ui_.settle();
    EXPECT_EQ(ProgressOverlay::showCount(), shown);
    // Back on UDP, the notice stays for its time; the plain switch's goes.
    stats_[{kAudio, "tcp"}] = 0;
    post(call, INVITE_EVENT_MEDIA_TRANSPORT_RENEGOTIATED);
    ui_.settle();
    EXPECT_FALSE(page->reconnecting);
    EXPECT_EQ(ui_.overlayVisible(), overTcp) << ui_.overlayStatus();
    EXPECT_FALSE(page->exitFlag) << "the call goes on";
    ProgressOverlay::dismiss();
    ConferencePageViewManager::closeConferencePageView(call->getId());
    page->closeView();
    ui_.settle();
  }
}

}  // namespace

namespace {

// The length of a call in the Recents: kept up as the call runs, so what is
// stored when the process dies in the call is about its length; a call that
// ends because the other side was gone (408, 481) ends where it was last
// heard, not when that was noticed; a call hung up as usual ends then, and
// so does a held one (a hold carries no media by design).
TEST_F(CallScreenTest, ACallsStoredLengthKeepsUpAndEndsWhereTheOtherSideWasLastHeard) {
  ASSERT_TRUE(engine_->getStorageService()->start());
  NgnHistoryService* history = engine_->getHistoryService();
  ASSERT_TRUE(history->start());
  const struct {
    const char* party;
    short code;  // the call's end
    bool endsWhereLastHeard;
    bool held = false;
  } cases[] = {{"bob", 408, true}, {"carol", 481, true}, {"dave", 200, false}, {"erin", 408, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.party);
    stats_.clear();
    auto call = outgoing(c.party);
    // A peer given time: silence switches nothing here.
    call->setRemoteUserAgent(std::string("jexo phone"));
    inCall(call);
    auto entry = call->getHistoryEvent();
    ASSERT_TRUE(entry);
    // The call began a minute ago; audio arrives.
    entry->setStart(entry->start() - 60);
    stats_[{kAudio, "last_receive_time_duration"}] = 0;
    tick();
    auto stored = [&] {
      history->load();
      auto row = history->eventWithId(entry->id());
      return row ? row->end() - row->start() : -1.0;
    };
    EXPECT_NEAR(stored(), 60, 1.5) << "the stored length while the call runs";
    double heard = static_cast<double>(std::time(nullptr));
    // Then nothing more from the other side.
    if (c.held) call->setLocalHold(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(5200));
    stats_[{kAudio, "last_receive_time_duration"}] = 5200;
    tick();
    EXPECT_NEAR(stored(), 65, 1.5) << "kept up while the call runs";
    call->setLastSipCode(c.code, "gone");
    call->setState(INVITE_STATE_TERMINATED);
    post(call, INVITE_EVENT_TERMINATED, c.code);
    ui_.advance(2.0);
    double expected = (c.endsWhereLastHeard ? heard : static_cast<double>(std::time(nullptr))) - entry->start();
    EXPECT_NEAR(stored(), expected, 1.5);
  }
}

}  // namespace
