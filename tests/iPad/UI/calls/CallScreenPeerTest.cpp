// Calls placed and shown by the call screens through kamailio (alice on
// loopback) to baresip: an outgoing call refused as busy, an incoming call
// that ends busy, and pictures of a live call's conference page.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "engine/sip/NgnAVSession.h"
#include "iPad/UI/calls/AudioCallViewController.h"
#include "iPad/UI/calls/CallPage.h"
#include "iPad/UI/calls/CallViewController.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "iPad/UI/calls/VideoCallViewController.h"
#include "platform/ui/TestHarness.h"
#include "stack/binding/ActionConfig.h"
#include "stack/binding/CallSession.h"
#include "tests/iPad/UI/calls/CallPeerFixture.h"
#include "tests/stack/support/BaresipPeer.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::ui::ProgressOverlay;

// Runs calls against real peers in real time, so waits have limits in seconds and durations are
// measured with a steady clock. An observer notes when each invite event arrives, which lets a
// test measure how long after an event the screen reacted. Every test here needs baresip
// installed, including the one that talks to bob, because the check sits in SetUp.
class CallScreenPeerTest : public callstest::CallPeerFixture {
 protected:
  void SetUp() override {
    SipPeerFixture::SetUp();
    // The skip returns from SetUp at once, before the observer and the registration, yet gtest
    // still calls TearDown, which therefore has to cope with neither having happened.
    if (!stacktest::BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
    // The address of eventTimes_ serves as the observer's identity; TearDown removes it by the
    // same address. It is added before registering, so that no invite event of the test goes
    // unrecorded.
    platform::NotificationCenter::defaultCenter().addObserver(
        &eventTimes_, kNgnInviteEventArgs_Name, [this](const platform::Notification& n) {
          if (auto e = std::dynamic_pointer_cast<NgnInviteEventArgs>(n.object)) {
            eventTimes_.emplace(e->eventType(), Clock::now());
          }
        });
    registerAs("alice");
  }
  void TearDown() override {
    // The observer captures this fixture, so it goes first. The pages and their calls are closed
    // next, while the peer and the engine are still there, and the base fixture comes last.
    platform::NotificationCenter::defaultCenter().removeObserver(&eventTimes_);
    closePages();
    ProgressOverlay::reset();
    baresip_.reset();
    SipPeerFixture::TearDown();
  }

  static double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

  // Arrival times by event type; a multimap, because the same type can arrive more than once in a
  // test.
  std::multimap<int, Clock::time_point> eventTimes_;
};

// Carol is started without automatic answer, so the call stays ringing until the test refuses it.
// The checks then follow the order on screen: the error text, the page giving up its session, the
// text going away, the page hidden.
TEST_F(CallScreenPeerTest, ABusyPeerShowsItsTextAndThePageCloses) {
  ASSERT_TRUE(startBaresip("carol", false));
  ASSERT_TRUE(CallViewController::makeAudioCallWithRemoteParty("carol", nullptr));
  auto page = ConferencePageViewManager::getActiveConferencePageView();
  ASSERT_TRUE(page);
  ASSERT_TRUE(run([&] { return page->isShown(); }, 2));
  ASSERT_TRUE(waitInvite(INVITE_EVENT_RINGING)) << baresip_->log();
  // Sent only after the ringing event, when carol surely has a call to refuse; hanging up an
  // unanswered call is what yields the 486 expected below.
  baresip_->command("/hangup");

  ASSERT_TRUE(run([&] { return ProgressOverlay::kind() == ProgressOverlay::Kind::Error; })) << baresip_->log();
  // Taken after the loop has noticed the text, so slightly later than it really appeared. The
  // measured time comes out a little short, which is why the bound below is 1.8 for a text that
  // stays 2 s.
  auto shown = Clock::now();
  EXPECT_EQ(ui_.overlayStatus(), "The peer is busy now! [486]");
  // Guards the find() below, whose result is dereferenced without a further check.
  ASSERT_TRUE(eventTimes_.count(INVITE_EVENT_TERMINATED));
  ASSERT_TRUE(run([&] { return page->sessionId() == 0; }, 5));
  EXPECT_GE(since(eventTimes_.find(INVITE_EVENT_TERMINATED)->second), 1.4) << "closed 1.5 s after the event";
  ASSERT_TRUE(run([&] { return !ui_.overlayVisible(); }, 5));
  EXPECT_GE(since(shown), 1.8) << "the text stays 2 s";
  ASSERT_TRUE(run([&] { return !page->isShown(); }, 2));
  EXPECT_TRUE(ConferencePageViewManager::shareInstance().sessionConferenceViews().empty());
}

// The same 486 as in the test above, but sent by alice for a call she received: the direction of
// the call is what decides that no error text is shown.
TEST_F(CallScreenPeerTest, AnIncomingCallEndingBusyShowsNoText) {
  ASSERT_TRUE(startBaresip("dave", false));
  baresip_->command("/dial sip:alice@127.0.0.1");
  auto incoming = waitInvite(INVITE_EVENT_INCOMING);
  ASSERT_TRUE(incoming) << baresip_->log();
  auto call = NgnAVSession::getSessionWithId(incoming->sessionId());
  ASSERT_TRUE(CallViewController::receiveIncomingCall(call));
  auto page = ConferencePageViewManager::getActiveConferencePageView();
  ASSERT_TRUE(page && page->callPage());
  EXPECT_EQ(page->callPage()->avSession(), call);

  ActionConfig busy;
  // Gives the hang-up its own response line, so dave is refused with 486; the wait on his output
  // confirms that it reached him.
  busy.setResponseLine(486, "Busy Here");
  ASSERT_TRUE(call->hangUpCall(&busy));
  ASSERT_TRUE(baresip_->waitForText("486 Busy Here", 10000)) << baresip_->log();
  ASSERT_TRUE(run([&] { return page->sessionId() == 0; }, 5));
  // Checked once the page has let go of its session. In the test above the error text appears
  // before that point and is still up then, so a wrongly shown text would be caught here.
  EXPECT_NE(ProgressOverlay::kind(), ProgressOverlay::Kind::Error) << ui_.overlayStatus();
}

// Pictures of the conference page of a call baresip has answered, upright
// and turned; written to ITULVEX_SCREENSHOT_DIR when it is set.
TEST_F(CallScreenPeerTest, ALiveCallsPageDrawsInBothOrientations) {
  // With automatic answer on, the call connects without any command to the peer.
  ASSERT_TRUE(startBaresip("carol", true));
  ASSERT_TRUE(CallViewController::makeAudioVideoCallWithRemoteParty("carol", nullptr));
  auto page = ConferencePageViewManager::getActiveConferencePageView();
  ASSERT_TRUE(page);
  ASSERT_TRUE(waitInvite(INVITE_EVENT_CONNECTED)) << baresip_->log();
  // Connected is reported before the page need have reacted, so the test waits for the page's
  // timer before looking at its contents.
  ASSERT_TRUE(run([&] { return page->callPage()->m_timerConf != nullptr; }, 5)) << "statistics run in call";
  EXPECT_EQ(page->contentVCs().front(), page->videoCallController());
  EXPECT_EQ(page->numberOfPages(), 2);

  const char* dir = std::getenv("ITULVEX_SCREENSHOT_DIR");
  // Without the variable the pictures land in the test's own folder, so drawing is checked on
  // every run.
  std::filesystem::path out = dir ? std::filesystem::path(dir) : env_.root();
  std::filesystem::create_directories(out);
  for (auto [orientation, name] : {std::pair{platform::ui::Orientation::Portrait, "call-portrait.png"},
                                   std::pair{platform::ui::Orientation::LandscapeLeft, "call-landscape.png"}}) {
    ui_.rotate(orientation);
    // The condition is never true, so this simply turns the loop for 0.3 s and gives the rotation
    // time to be laid out before the picture is taken.
    run([] { return false; }, 0.3);
    auto picture = ui_.screenshot(out / name);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(std::filesystem::exists(out / name));
    // In call the video page shows its toolbar instead of the status band.
    EXPECT_TRUE(ui_.isOnScreen(page->videoCallController()->viewToolbar.get())) << ui_.dump();
  }
  ASSERT_TRUE(page->callPage()->avSession()->hangUpCall());
  // Waiting for the end keeps the call from still being up when TearDown starts.
  ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED));
}

}  // namespace

namespace {

// The other side adds video to an audio call: the person is asked as for a
// video call, the camera stays off meanwhile, Deny keeps the call audio
// (the other side hears the refusal) and Accept makes it a video call.
TEST_F(CallScreenPeerTest, VideoTheOtherSideAddsIsAskedForAndTheCameraWaitsForAccept) {
  // Bob is a second SIP stack inside the test instead of baresip, so the test can send his
  // requests itself and read the events he receives.
  startBob();
  // The one session serves the whole test: callAudio() sets the call up, and callAudioVideo() on
  // it later asks to add video to that same call.
  CallSession bob(bob_->stack.get());
  ASSERT_TRUE(bob.callAudio("sip:alice@127.0.0.1"));
  auto incoming = waitInvite(INVITE_EVENT_INCOMING);
  ASSERT_TRUE(incoming) << peer_->log();
  auto call = NgnAVSession::getSessionWithId(incoming->sessionId());
  ASSERT_TRUE(CallViewController::receiveIncomingCall(call));
  auto conference = ConferencePageViewManager::getActiveConferencePageView();
  ASSERT_TRUE(conference);
  auto page = conference->audioCallController();
  ASSERT_TRUE(page);
  ASSERT_TRUE(run([&] { return !page->buttonAccept->isHidden(); }, 5));
  ASSERT_TRUE(ui_.tap(page->buttonAccept.get()));
  ASSERT_TRUE(run([&] { return page->m_timerConf != nullptr; }, 10)) << peer_->log();
  // Waits up to 10 s for an event of bob's session with the given code. Matching the session id
  // keeps events of other sessions out.
  auto bobHeard = [&](int code) {
    return bob_->recorder.waitFor(
        [&](const stacktest::RecordedEvent& e) {
          return e.kind == "invite" && e.type == tsip_m_transport && e.code == code && e.session == bob.getId();
        },
        10000);
  };

  // Denied comes first on purpose: it leaves an audio call behind, so the second round can ask
  // again from the same starting point. After an accept the call already has video.
  for (bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "accepted" : "denied");
    ASSERT_TRUE(bob.callAudioVideo("sip:alice@127.0.0.1"));
    ASSERT_TRUE(run([&] { return page->labelStatus->text() == "Would like Video Call..."; }, 10))
        << page->labelStatus->text();
    EXPECT_EQ(page->buttonHangup->currentTitle(), "Deny");
    EXPECT_EQ(page->buttonAccept->currentTitle(), "Accept");
    EXPECT_TRUE(ui_.isOnScreen(page->buttonAccept.get()));
    // Asked, not yet taken: still an audio call, no camera, the audio page.
    run([] { return false; }, 0.5);
    EXPECT_EQ(call->getMediaType(), MediaType_Audio);
    EXPECT_FALSE(call->videoProducer());
    EXPECT_EQ(conference->contentVCs().front().get(), static_cast<platform::ui::ViewController*>(page.get()));

    // The page reuses its two call buttons for the question, so Deny is the hang-up button under
    // another title. Tapping it must refuse the video only, which the state check below confirms.
    ASSERT_TRUE(ui_.tap(accept ? page->buttonAccept.get() : page->buttonHangup.get()));
    if (!accept) {
      EXPECT_TRUE(bobHeard(603)) << "bob hears the refusal";
      ASSERT_TRUE(run([&] { return page->labelStatus->text() == "In Call"; }, 5)) << page->labelStatus->text();
      EXPECT_TRUE(page->buttonAccept->isHidden());
      EXPECT_EQ(page->buttonHangup->currentTitle(), "End");
      EXPECT_EQ(call->getState(), INVITE_STATE_INCALL) << "Deny ends the video, not the call";
      EXPECT_EQ(call->getMediaType(), MediaType_Audio);
      EXPECT_FALSE(call->videoProducer());
    } else {
      EXPECT_TRUE(bobHeard(954)) << "bob's video is taken";
      // Bob's event tells only what his side saw; alice's own update event is awaited before her
      // media type and camera are checked.
      ASSERT_TRUE(waitInvite(INVITE_EVENT_MEDIA_UPDATED));
      EXPECT_EQ(call->getMediaType(), MediaType_AudioVideo);
      EXPECT_TRUE(call->videoProducer());
      EXPECT_EQ(call->getState(), INVITE_STATE_INCALL);
    }
  }
  ASSERT_TRUE(call->hangUpCall());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED));
}

}  // namespace
