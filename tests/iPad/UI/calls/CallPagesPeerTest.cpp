// Both call pages in live calls from alice to baresip through kamailio:
// the audio page's numpad sends DTMF that baresip receives and plays the
// key tone, its band splits and its clock counts on the virtual clock; the
// video page counts its toolbar buttons by call kind, shows the toolbar
// for 10 s after a tap, turns the remote picture's layers with the
// interface and shows baresip's test pattern. Each page is drawn in
// portrait and landscape.
#include <cmath>

#include "engine/services/impl/NgnSoundService.h"
#include "iPad/UI/calls/AudioCallLayout.h"
#include "iPad/UI/calls/AudioCallViewController.h"
#include "iPad/UI/calls/CallViewController.h"
#include "iPad/UI/calls/VideoCallLayout.h"
#include "iPad/UI/calls/VideoCallViewController.h"
#include "platform/PhotoAlbum.h"
#include "platform/ui/Application.h"
#include "platform/video/VideoView.h"
#include "tests/iPad/UI/calls/CallPagesPeerFixture.h"

namespace {

using callpagestest::CallPagesPeerTest;
using platform::ui::Button;
using platform::ui::Orientation;
using platform::ui::Rect;

Button* numpadKey(AudioCallViewController& page, int tag) {
  for (const auto& v : page.viewNumpad->subviews())
    if (auto* b = dynamic_cast<Button*>(v.get()); b && b->tag() == tag) return b;
  return nullptr;
}

// The audio page as laid out for the screen it is on: the bands and the
// centre panel inside the screen, the centre's shown buttons inside it and
// clear of each other, the band's shown buttons inside the band.
void expectLaidOut(AudioCallViewController& page, const std::string& what) {
  SCOPED_TRACE(what);
  Rect screen = page.view()->bounds();
  for (platform::ui::View* v : {page.viewTop.get(), page.viewCenter.get(), page.viewBottom.get()})
    EXPECT_TRUE(screen.contains(v->frame())) << v->dump();
  EXPECT_LE(page.viewCenter->frame().maxY(), page.viewBottom->frame().minY());
  auto shown = [](platform::ui::View& parent) {
    std::vector<platform::ui::View*> out;
    for (const auto& panel : parent.subviews())
      for (const auto& v : panel->subviews())
        if (dynamic_cast<Button*>(v.get()) && !v->isHidden()) out.push_back(v.get());
    return out;
  };
  auto centre = shown(*page.viewCenter);
  EXPECT_FALSE(centre.empty());
  for (size_t i = 0; i < centre.size(); ++i) {
    EXPECT_TRUE(page.viewCenter->bounds().contains(centre[i]->frame())) << centre[i]->dump();
    for (size_t j = i + 1; j < centre.size(); ++j)
      EXPECT_FALSE(centre[i]->frame().intersects(centre[j]->frame())) << centre[i]->dump() << centre[j]->dump();
  }
  for (const auto& v : page.viewBottom->subviews()) {
    if (v->isHidden() || !dynamic_cast<Button*>(v.get())) continue;
    EXPECT_TRUE(page.viewBottom->bounds().insetBy(8, 8).contains(v->frame())) << v->dump();
  }
}

// The video page as a user sees it: every shown band, bar, button and the
// preview inside the screen and clear of each other; the top band's name
// and state whole inside it.
void expectVideoPageClear(VideoCallViewController& page, const std::string& what) {
  SCOPED_TRACE(what);
  platform::ui::View* root = page.view();
  Rect screen = root->bounds();
  std::vector<std::pair<std::string, platform::ui::View*>> parts = {
      {"top band", page.viewTop.get()},          {"pick/hang-up band", page.viewPickHangUp.get()},
      {"toolbar", page.viewToolbar.get()},       {"transport plate", page.viewTopbar.get()},
      {"preview", page.viewLocalVideo.get()},    {"snap", page.buttonToolBarRecord.get()},
      {"info", page.buttonToolBarInfo.get()},    {"board", page.buttonToolBarWhiteBoard.get()},
      {"docs", page.buttonDocumentEditor.get()}, {"volume", page.volumeBtn.get()},
      {"volume slider", page.sliderVolume.get()}};
  std::vector<std::pair<std::string, Rect>> shown;
  for (auto& [name, v] : parts) {
    if (!v || v->isHidden() || v->alpha() <= 0 || !v->superview()) continue;
    Rect f = v->convertRect(v->bounds(), root);
    EXPECT_TRUE(screen.contains(f)) << name << " off the screen: " << v->dump();
    shown.emplace_back(name, f);
  }
  for (size_t i = 0; i < shown.size(); ++i)
    for (size_t j = i + 1; j < shown.size(); ++j)
      EXPECT_FALSE(shown[i].second.intersects(shown[j].second)) << shown[i].first << " over " << shown[j].first;
  if (!page.viewTop->isHidden()) {
    for (platform::ui::Label* l : {page.labelRemoteParty.get(), page.labelStatus.get()}) {
      EXPECT_TRUE(page.viewTop->bounds().contains(l->frame())) << l->dump();
      EXPECT_LE(platform::ui::measureText(l->text(), l->effectiveFont()).width, l->frame().width()) << l->text();
    }
  }
  // The band's buttons whole inside it and apart.
  if (!page.viewPickHangUp->isHidden()) {
    Rect band = page.viewPickHangUp->bounds();
    Rect hangup = page.buttonHangUp->frame();
    EXPECT_TRUE(band.contains(hangup)) << page.buttonHangUp->dump();
    if (!page.buttonPick->isHidden()) {
      EXPECT_TRUE(band.contains(page.buttonPick->frame())) << page.buttonPick->dump();
      EXPECT_FALSE(hangup.intersects(page.buttonPick->frame()));
    }
  }
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(CallPagesPeerTest, AudioPageNumpadSendsPoundAndPlaysItsToneWhileTheClockRuns) {
  ASSERT_TRUE(startBaresip("carol", false));
  ASSERT_TRUE(CallViewController::makeAudioCallWithRemoteParty("carol"));
  ASSERT_TRUE(waitCallState(INVITE_STATE_INCALL)) << baresip_->log();
  auto page = appeared(activePage()->audioCallController());
  ASSERT_TRUE(page);
  ASSERT_TRUE(drawnInCall(*page));
  ui_.settle();
  EXPECT_EQ(page->labelRemoteParty->text(), "carol");
  EXPECT_EQ(page->labelStatus->text(), "In Call");
  EXPECT_FALSE(page->labelCallTimer->isHidden());
  // The clock counts from the call's connection, which may come a second
  // before the page is drawn; from there it runs with the time.
  auto seconds = [](const std::string& t) { return t.size() == 5 ? std::stoi(t.substr(0, 2)) * 60 + std::stoi(t.substr(3)) : -1; };
  const int start = seconds(page->labelCallTimer->text());
  EXPECT_GE(start, 0) << page->labelCallTimer->text();
  EXPECT_LE(start, 1) << page->labelCallTimer->text();
  ui_.advance(3.0);
  EXPECT_EQ(seconds(page->labelCallTimer->text()), start + 3) << page->labelCallTimer->text();
  // The process stopped 12 s (its loop frozen, the time going on): the
  // clock follows the time, it does not go on from where it froze.
  auto* clock = dynamic_cast<platform::VirtualClock*>(&platform::RunLoop::main().clock());
  ASSERT_TRUE(clock);
  clock->advance(std::chrono::seconds(12));
  ui_.advance(1.0);
  EXPECT_EQ(seconds(page->labelCallTimer->text()), start + 16) << page->labelCallTimer->text();

  // The numpad takes the centre and splits the band with hide-numpad.
  ASSERT_TRUE(ui_.tap(page->buttonNumpad.get()));
  ui_.settle();
  ASSERT_TRUE(page->numpadIsVisible());
  EXPECT_EQ(page->viewNumpad->superview(), page->viewCenter.get());
  EXPECT_FALSE(page->buttonHideNumpad->isHidden());
  double band = page->viewBottom->frame().width();
  double padding = page->bottomButtonsPadding;
  auto split = audiocall::numpadOpened(band, padding, {page->buttonHangup->frame(), {}, {}});
  EXPECT_EQ(page->buttonHangup->frame().x(), split.hangup.x());
  EXPECT_EQ(page->buttonHangup->frame().width(), split.hangup.width());
  EXPECT_EQ(page->buttonHideNumpad->frame().x(), split.hideNumpad.x());

  // "#" is tag 11: DTMF "#" in the call, system tone 1211 here.
  device_->clearEvents();
  Button* pound = numpadKey(*page, AudioCallViewController::kPoundTag);
  ASSERT_TRUE(pound);
  ASSERT_TRUE(ui_.tap(pound));
  EXPECT_TRUE(contains(device_->events(), "system 1211")) << testing::PrintToString(device_->events());
  EXPECT_TRUE(baresip_->waitForText("received event: '#' (end=1)", 10000)) << baresip_->log();
  picture("audio-call-portrait");
  ui_.rotate(Orientation::LandscapeRight);
  ui_.settle();
  EXPECT_EQ(page->view()->bounds().width(), 1024);
  EXPECT_EQ(page->viewBottom->frame().width(), 1024);
  expectLaidOut(*page, "keypad in landscape");
  picture("audio-call-keypad-landscape");

  // Back to the options: hang-up spans the band again.
  ASSERT_TRUE(ui_.tap(page->buttonHideNumpad.get()));
  EXPECT_FALSE(page->numpadIsVisible());
  EXPECT_EQ(page->viewOptions->superview(), page->viewCenter.get());
  EXPECT_EQ(page->buttonHangup->frame().x(), padding);
  EXPECT_EQ(page->buttonHangup->frame().width(), 1024 - 2 * padding);

  // Mute follows the call.
  ASSERT_TRUE(ui_.tap(page->buttonMute.get()));
  EXPECT_TRUE(page->avSession()->isMuted());
  EXPECT_TRUE(page->buttonMute->isSelected());
  ASSERT_TRUE(ui_.tap(page->buttonMute.get()));
  EXPECT_FALSE(page->avSession()->isMuted());
  EXPECT_FALSE(page->buttonMute->isSelected());

  // The loudspeaker: the button turns the sound service's state round; a
  // route change makes the call follow the sound service.
  NgnSoundService* sound = engine_->getSoundService();
  bool speaker = sound->isSpeakerEnabled();
  ASSERT_TRUE(ui_.tap(page->buttonSpeaker.get()));
  EXPECT_EQ(sound->isSpeakerEnabled(), !speaker);
  EXPECT_EQ(page->avSession()->isSpeakerEnabled(), !speaker);
  EXPECT_EQ(page->buttonSpeaker->isSelected(), !speaker);
  ASSERT_TRUE(sound->isSpeakerEnabled()) << "the route was the receiver's";
  device_->simulateRouteChange(std::string("HeadsetInOut"), platform::audio::RouteChangeReason::NewDeviceAvailable);
  EXPECT_FALSE(sound->isSpeakerEnabled());
  EXPECT_TRUE(env_.runUntil([&] { return !page->avSession()->isSpeakerEnabled(); }));
  EXPECT_FALSE(page->buttonSpeaker->isSelected());
  picture("audio-call-landscape");

  // Hold from the page: the button lights while held and the clock keeps
  // its count through the redraw; resuming puts the button out again.
  ASSERT_GE(page->clockSeconds(), 3);
  ASSERT_TRUE(ui_.tap(page->buttonHold.get()));
  // Until the other side answers, the button waits: lit, and not to be
  // tapped again (the answer may already be in when the tap has settled).
  EXPECT_TRUE(!page->buttonHold->isEnabled() || page->avSession()->isLocalHeld()) << "pending";
  EXPECT_TRUE(page->buttonHold->isSelected());
  ASSERT_TRUE(env_.runUntil([&] {
    return page->avSession()->isLocalHeld() && page->buttonHold->isSelected() && page->buttonHold->isEnabled();
  },
                            platform::seconds(10)))
      << baresip_->log();
  ui_.settle();
  EXPECT_EQ(page->labelCallTimer->text(), audiocall::clockText(page->clockSeconds()));
  EXPECT_NE(page->labelCallTimer->text(), "00:00");
  for (auto [orientation, name] : {std::pair{Orientation::Portrait, "audio-call-held-portrait"},
                                   std::pair{Orientation::LandscapeRight, "audio-call-held-landscape"}}) {
    ui_.rotate(orientation);
    ui_.settle();
    expectLaidOut(*page, name);
    picture(name);
  }
  ASSERT_TRUE(ui_.tap(page->buttonHold.get()));
  ASSERT_TRUE(env_.runUntil([&] { return !page->avSession()->isLocalHeld() && !page->buttonHold->isSelected(); },
                            platform::seconds(10)))
      << baresip_->log();

  // Hang up from the page: the ended call shows its result, no call buttons.
  auto session = page->avSession();
  ASSERT_TRUE(ui_.tap(page->buttonHangup.get()));
  EXPECT_TRUE(page->exitFlag);
  ASSERT_TRUE(env_.runUntil([&] { return page->buttonHangup->isHidden(); }, platform::seconds(10)));
  EXPECT_TRUE(ui_.isOnScreen(page->labelStatus.get())) << "shown until the page closes";
  for (Button* b : {page->buttonMute.get(), page->buttonNumpad.get(), page->buttonSpeaker.get(),
                    page->buttonHold.get(), page->buttonVideo.get()}) {
    EXPECT_FALSE(b->isEnabled()) << b->currentTitle() << " of an ended call";
    EXPECT_LT(b->imageView()->alpha(), 0.5) << b->currentTitle() << "'s picture fades with its title";
  }
  picture("audio-call-ended");
  EXPECT_NE(page->labelStatus->text(), "In Call");
  EXPECT_TRUE(page->buttonAccept->isHidden());
  EXPECT_FALSE(page->buttonHold->isSelected());
  EXPECT_TRUE(env_.runUntil([&] { return session->getState() == INVITE_STATE_TERMINATED; }, platform::seconds(10)));
}

TEST_F(CallPagesPeerTest, AudioPageRingsForAnIncomingCallAndAnswersIt) {
  ui_.rotate(Orientation::LandscapeRight);
  ASSERT_TRUE(startBaresip("carol", false));
  auto incoming = callFromBaresip();
  ASSERT_TRUE(incoming) << baresip_->log();
  ASSERT_TRUE(CallViewController::receiveIncomingCall(incoming));
  auto page = appeared(activePage()->audioCallController());
  ASSERT_TRUE(page);
  ASSERT_TRUE(env_.runUntil([&] { return !page->buttonAccept->isHidden(); }, platform::seconds(5)));
  ui_.settle();
  EXPECT_EQ(page->labelStatus->text(), "Incoming call...");
  EXPECT_TRUE(contains(device_->events(), "play ringtone.mp3 loops=-1")) << testing::PrintToString(device_->events());

  // Ringing in a 1024-point band: hang-up and accept, 300 wide, 40 apart.
  EXPECT_EQ(page->viewBottom->frame().width(), 1024);
  EXPECT_EQ(page->buttonHangup->frame().x(), 192);
  EXPECT_EQ(page->buttonHangup->frame().width(), 300);
  EXPECT_EQ(page->buttonAccept->frame().x(), 532);
  EXPECT_EQ(page->buttonAccept->frame().width(), 300);
  picture("audio-call-ringing");

  ASSERT_TRUE(ui_.tap(page->buttonAccept.get()));
  ASSERT_TRUE(drawnInCall(*page)) << baresip_->log();
  ui_.settle();
  EXPECT_TRUE(page->buttonAccept->isHidden());
  EXPECT_EQ(page->labelStatus->text(), "In Call");
  // In call, in landscape: the hang-up button spans the band less its
  // padding, centred.
  EXPECT_EQ(page->buttonHangup->frame().x(), page->bottomButtonsPadding);
  EXPECT_EQ(page->buttonHangup->frame().width(), 1024 - 2 * page->bottomButtonsPadding);
  ASSERT_TRUE(baresip_->waitForText("established", 10000)) << baresip_->log();
  ASSERT_TRUE(ui_.tap(page->buttonHangup.get()));
  EXPECT_TRUE(env_.runUntil([&] { return incoming->getState() == INVITE_STATE_TERMINATED; }, platform::seconds(10)));
}

TEST_F(CallPagesPeerTest, VideoPageToolbarTapRotationAndTheRemotePicture) {
  ASSERT_TRUE(startBaresip("bob", true));
  ASSERT_TRUE(CallViewController::makeAudioVideoCallWithRemoteParty("bob"));
  ASSERT_TRUE(waitCallState(INVITE_STATE_INCALL)) << baresip_->log();
  auto page = appeared(activePage()->videoCallController());
  ASSERT_TRUE(page);
  ASSERT_TRUE(drawnInCall(*page));
  ui_.settle();

  // No meeting id: five buttons, 300 wide, however often the page appears.
  for (int appearance = 0; appearance < 3; ++appearance) {
    page->handleViewAppearEvent();
    ui_.settle();
    EXPECT_EQ(page->toolbarButtonCount(), 5);
    EXPECT_EQ(page->viewToolbar->frame().width(), 300);
    EXPECT_TRUE(page->buttonToolBarInvite->isHidden());
  }

  // The toolbar shown for the call hides itself after 10 s.
  EXPECT_FALSE(page->viewToolbar->isHidden());
  ui_.advance(VideoCallViewController::kToolbarHideSeconds + 0.1);
  EXPECT_TRUE(page->viewToolbar->isHidden());
  // A tap shows it for 10 s; a second one hides it at once, for good.
  ASSERT_TRUE(ui_.tap(page->imageViewRemoteVideo.get()));
  EXPECT_FALSE(page->viewToolbar->isHidden());
  EXPECT_FALSE(page->viewTopbar->isHidden());
  ui_.advance(9.5);
  EXPECT_FALSE(page->viewToolbar->isHidden());
  ui_.advance(0.6);
  EXPECT_TRUE(page->viewToolbar->isHidden());
  ASSERT_TRUE(ui_.tap(page->imageViewRemoteVideo.get()));
  ui_.advance(2);
  ASSERT_TRUE(ui_.tap(page->imageViewRemoteVideo.get()));
  EXPECT_TRUE(page->viewToolbar->isHidden());
  ui_.advance(VideoCallViewController::kToolbarHideSeconds);
  EXPECT_TRUE(page->viewToolbar->isHidden());
  ASSERT_TRUE(ui_.tap(page->imageViewRemoteVideo.get()));
  ui_.advance(VideoCallViewController::kToolbarHideSeconds + 0.1);
  // Without video the remote picture hides (as the statistics tick does
  // when none arrives); a tap on the page still brings the toolbar, with
  // its End, back.
  page->imageViewRemoteVideo->setHidden(true);
  ASSERT_TRUE(page->viewToolbar->isHidden());
  ASSERT_TRUE(ui_.tapAt(page->view()->convertPoint(page->view()->bounds().center(), nullptr)));
  EXPECT_FALSE(page->viewToolbar->isHidden());
  page->imageViewRemoteVideo->setHidden(false);

  // baresip's pattern arrives in the remote view's picture layer.
  auto pictures = [&]() -> uint64_t {
    for (const auto& layer : page->imageViewRemoteVideo->subviews())
      if (auto video = std::dynamic_pointer_cast<platform::video::VideoView>(layer)) return video->frameCount();
    return 0;
  };
  ASSERT_TRUE(env_.runUntil([&] { return pictures() >= 15; }, platform::seconds(15))) << baresip_->log();
  ui_.settle();
  // Our camera's picture runs in the preview's own layer.
  auto previewLayer = [&]() -> std::shared_ptr<platform::video::VideoView> {
    for (const auto& layer : page->viewLocalVideo->subviews())
      if (auto video = std::dynamic_pointer_cast<platform::video::VideoView>(layer)) return video;
    return nullptr;
  };
  ASSERT_TRUE(
      env_.runUntil([&] { return previewLayer() && previewLayer()->frameCount() >= 5; }, platform::seconds(10)));
  EXPECT_EQ(previewLayer()->frame(), page->viewLocalVideo->bounds());
  if (page->viewToolbar->isHidden()) {
    ASSERT_TRUE(ui_.tap(page->imageViewRemoteVideo.get()));
  }
  picture("video-call-portrait");

  // Landscape right: the remote layers cover the turned view, unturned
  // (the window lays them out upright).
  ui_.rotate(Orientation::LandscapeRight);
  ui_.settle();
  ASSERT_EQ(platform::ui::Application::shared().statusBarOrientation(), Orientation::LandscapeRight);
  EXPECT_EQ(page->view()->bounds().width(), 1024);
  for (const auto& layer : page->imageViewRemoteVideo->subviews()) {
    EXPECT_EQ(layer->transform(), platform::ui::AffineTransform::identity());
    Rect f = layer->frame(), b = page->imageViewRemoteVideo->bounds();
    EXPECT_NEAR(f.x(), b.x(), 1e-6);
    EXPECT_NEAR(f.y(), b.y(), 1e-6);
    EXPECT_NEAR(f.width(), b.width(), 1e-6);
    EXPECT_NEAR(f.height(), b.height(), 1e-6);
  }
  EXPECT_EQ(page->viewToolbar->frame(), videocall::toolbarFrame({1024, 768}, 5));
  // The device held in landscape: the remote view fills its bounds.
  engine_->handleAccelerate(-1, 0, 0);
  ui_.settle();
  ASSERT_TRUE(engine_->orientation() == 3 || engine_->orientation() == 4) << engine_->orientation();
  EXPECT_EQ(page->imageViewRemoteVideo->contentMode(), platform::ui::ContentMode::ScaleToFill);
  ASSERT_TRUE(env_.runUntil([&, shown = pictures()] { return pictures() >= shown + 5; }, platform::seconds(10)));
  if (page->viewToolbar->isHidden()) {
    ASSERT_TRUE(ui_.tap(page->imageViewRemoteVideo.get()));
  }
  picture("video-call-landscape");
  ui_.rotate(Orientation::Portrait);
  for (const auto& layer : page->imageViewRemoteVideo->subviews())
    EXPECT_EQ(layer->transform(), platform::ui::AffineTransform::rotation(0));
  engine_->handleAccelerate(0, -1, 0);
  ui_.settle();
  ASSERT_EQ(engine_->orientation(), 1);
  EXPECT_EQ(page->imageViewRemoteVideo->contentMode(), platform::ui::ContentMode::ScaleAspectFit);

  auto session = page->avSession();
  if (page->viewToolbar->isHidden()) {
    ASSERT_TRUE(ui_.tap(page->imageViewRemoteVideo.get()));
  }
  ASSERT_TRUE(ui_.tap(page->buttonToolBarEnd.get()));
  EXPECT_TRUE(env_.runUntil([&] { return session->getState() == INVITE_STATE_TERMINATED; }, platform::seconds(10)));
}

TEST_F(CallPagesPeerTest, VideoPageOffersAnIncomingVideoCallAndAnswersIt) {
  ASSERT_TRUE(startBaresip("erin", true));
  auto incoming = callFromBaresip();
  ASSERT_TRUE(incoming) << baresip_->log();
  ASSERT_TRUE(CallViewController::receiveIncomingCall(incoming));
  auto page = appeared(activePage()->videoCallController());
  ASSERT_TRUE(page) << "an audio/video offer gets the video page";
  ASSERT_TRUE(env_.runUntil([&] { return !page->buttonPick->isHidden(); }, platform::seconds(5)));
  ui_.settle();
  EXPECT_EQ(page->labelStatus->text(), "Would like Video Call...");
  EXPECT_FALSE(page->viewTop->isHidden());
  EXPECT_FALSE(page->viewPickHangUp->isHidden());
  EXPECT_TRUE(page->viewToolbar->isHidden());
  EXPECT_TRUE(page->viewTopbar->isHidden());
  EXPECT_TRUE(page->viewLocalVideo->isHidden());
  EXPECT_EQ(page->buttonHangUp->currentTitle(), "Deny");
  EXPECT_EQ(page->buttonHangUp->frame().width(), 244);
  // Pick and hang-up share the band, 40 apart and centred together.
  Rect deny = page->buttonHangUp->frame(), pick = page->buttonPick->frame();
  EXPECT_DOUBLE_EQ(pick.x(), deny.maxX() + 40);
  EXPECT_DOUBLE_EQ(deny.x(), (768 - deny.width() - pick.width() - 40) / 2);
  picture("video-call-incoming");
  // Turned while it rings: the band and both buttons follow the screen,
  // the status band and the side buttons keep clear of each other.
  for (auto [orientation, name] : {std::pair{Orientation::LandscapeRight, "video-call-incoming-landscape"},
                                   std::pair{Orientation::Portrait, "video-call-incoming-portrait"}}) {
    SCOPED_TRACE(name);
    ui_.rotate(orientation);
    ui_.settle();
    Rect screen = page->view()->bounds();
    Rect band = page->viewPickHangUp->frame();
    EXPECT_EQ(band.width(), screen.width());
    EXPECT_EQ(band.maxY(), screen.height());
    Rect denyNow = page->buttonHangUp->frame(), pickNow = page->buttonPick->frame();
    EXPECT_DOUBLE_EQ(denyNow.x(), (screen.width() - denyNow.width() - pickNow.width() - 40) / 2);
    EXPECT_TRUE(page->viewPickHangUp->bounds().contains(pickNow));
    EXPECT_TRUE(screen.contains(page->viewTop->frame()));
    picture(name);
  }
  // Not connected yet: a tap on the picture leaves the toolbar away.
  ASSERT_TRUE(ui_.tap(page->imageViewRemoteVideo.get()));
  EXPECT_TRUE(page->viewToolbar->isHidden());
  EXPECT_EQ(page->m_timerHideToolbar, nullptr);

  ASSERT_TRUE(ui_.tap(page->buttonPick.get()));
  ASSERT_TRUE(drawnInCall(*page)) << baresip_->log();
  ui_.settle();
  EXPECT_TRUE(page->viewPickHangUp->isHidden());
  EXPECT_TRUE(page->viewTop->isHidden());
  EXPECT_FALSE(page->viewToolbar->isHidden());
  EXPECT_FALSE(page->viewLocalVideo->isHidden());
  EXPECT_FALSE(page->buttonToolBarUDP->isEnabled()) << "the switch is for own calls only";
  ASSERT_TRUE(baresip_->waitForText("established", 10000)) << baresip_->log();
  ASSERT_TRUE(ui_.tap(page->buttonToolBarEnd.get()));
  EXPECT_TRUE(env_.runUntil([&] { return incoming->getState() == INVITE_STATE_TERMINATED; }, platform::seconds(10)));
}

TEST_F(CallPagesPeerTest, VideoPageOfAMeetingCallInviteButtonOwnVideoAndSnapshot) {
  ASSERT_TRUE(startBaresip("dave", true));
  ASSERT_TRUE(CallViewController::makeAudioVideoCallWithRemoteParty("dave#4711"));
  ASSERT_TRUE(waitCallState(INVITE_STATE_INCALL)) << baresip_->log();
  auto page = appeared(activePage()->videoCallController());
  ASSERT_TRUE(page);
  ASSERT_TRUE(drawnInCall(*page));
  ASSERT_EQ(page->avSession()->sessionMeetingId().value_or(""), "4711");
  for (int appearance = 0; appearance < 3; ++appearance) {
    page->handleViewAppearEvent();
    ui_.settle();
    EXPECT_EQ(page->toolbarButtonCount(), 6);
    EXPECT_EQ(page->viewToolbar->frame().width(), 360);
    EXPECT_FALSE(page->buttonToolBarInvite->isHidden());
  }
  ui_.settle();
  // The meeting's page on either screen: the toolbar with its six buttons
  // side by side and the preview inside the screen.
  for (auto [orientation, name] : {std::pair{Orientation::LandscapeRight, "meeting-call-landscape"},
                                   std::pair{Orientation::Portrait, "meeting-call-portrait"}}) {
    SCOPED_TRACE(name);
    ui_.rotate(orientation);
    ui_.settle();
    Rect screen = page->view()->bounds();
    Rect bar = page->viewToolbar->frame();
    EXPECT_TRUE(screen.contains(bar));
    EXPECT_DOUBLE_EQ(bar.midX(), screen.midX());
    std::vector<Rect> shown;
    for (const auto& v : page->viewToolbar->subviews())
      if (dynamic_cast<Button*>(v.get()) && !v->isHidden()) shown.push_back(v->frame());
    EXPECT_EQ(shown.size(), 6u);
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_TRUE(page->viewToolbar->bounds().contains(shown[i])) << i;
      for (size_t j = i + 1; j < shown.size(); ++j) EXPECT_FALSE(shown[i].intersects(shown[j])) << i << " " << j;
    }
    EXPECT_TRUE(screen.contains(page->viewLocalVideo->frame()));
    picture(name);
  }

  // Own video off: red tint, preview gone; on again: preview back.
  ASSERT_FALSE(page->viewToolbar->isHidden());
  ASSERT_FALSE(page->viewLocalVideo->isHidden());
  ASSERT_TRUE(ui_.tap(page->buttonToolBarVideo.get()));
  EXPECT_FALSE(page->sendingVideo);
  EXPECT_EQ(page->buttonToolBarVideo->backgroundColor(), platform::ui::Color::red().withAlpha(0.2));
  EXPECT_TRUE(page->viewLocalVideo->isHidden());
  ASSERT_TRUE(ui_.tap(page->buttonToolBarVideo.get()));
  EXPECT_TRUE(page->sendingVideo);
  EXPECT_EQ(page->buttonToolBarVideo->backgroundColor(), platform::ui::Color::clear());
  EXPECT_FALSE(page->viewLocalVideo->isHidden());

  // The preview follows a drag, without jumping when the drag begins.
  Rect before = page->viewLocalVideo->frame();
  ASSERT_TRUE(ui_.pan(page->viewLocalVideo.get(), {80, 60}, {30, 160}));
  Rect after = page->viewLocalVideo->frame();
  EXPECT_NEAR(after.x() - before.x(), -50, 1e-6);
  EXPECT_NEAR(after.y() - before.y(), 100, 1e-6);
  EXPECT_EQ(after.size, before.size);

  // A snapshot: shown in a pop-over and kept in the album; the pop-over
  // closed by a tap outside puts the record image back.
  ASSERT_TRUE(ui_.tap(page->buttonToolBarRecord.get()));
  ASSERT_EQ(ui_.popovers().size(), 1u);
  EXPECT_EQ(page->buttonToolBarRecord->imageForState(0)->name(), "videorecord_on.png");
  EXPECT_EQ(platform::album::contents().size(), 1u);
  picture("video-snapshot-popover");
  ASSERT_TRUE(ui_.tapOutsidePopover());
  EXPECT_TRUE(ui_.popovers().empty());
  EXPECT_EQ(page->buttonToolBarRecord->imageForState(0)->name(), "videorecord_off.png");
  EXPECT_FALSE(page->isRecordCamera);

  // The diagnostics pop-over shows the monitor's CPU figure in red while
  // it is up.
  ASSERT_TRUE(ui_.tap(page->buttonToolBarInfo.get()));
  ASSERT_EQ(ui_.popovers().size(), 1u);
  ASSERT_TRUE(page->cpulb);
  ASSERT_TRUE(env_.runUntil([&] { return !page->cpulb->text().empty(); }, platform::seconds(5)));
  EXPECT_EQ(page->cpulb->text(), page->cpuText());
  EXPECT_EQ(page->cpulb->textColor(), platform::ui::Color::red());
  picture("video-info-popover");
  EXPECT_LE(page->memoryUse(), 100);
  EXPECT_GE(page->memoryUse(), 0);
  ASSERT_TRUE(ui_.tapOutsidePopover());
  EXPECT_EQ(page->infoPopoverController, nullptr);
}

// An own video call through its states, each drawn in both orientations:
// ringing at the far end, in call with the toolbar up, held by the far end,
// and ended by it; nothing of the page overlaps or leaves the screen, and
// the ended call shows no controls of the call it no longer has.
TEST_F(CallPagesPeerTest, VideoPageStatesOfAnOwnCallKeepClearInBothOrientations) {
  ASSERT_TRUE(startBaresip("frank", true, /*autoAnswer=*/false));
  ASSERT_TRUE(CallViewController::makeAudioVideoCallWithRemoteParty("frank"));
  ASSERT_TRUE(waitCallState(INVITE_STATE_REMOTE_RINGING)) << baresip_->log();
  auto page = appeared(activePage()->videoCallController());
  ASSERT_TRUE(page);
  auto bothTurns = [&](const std::string& state) {
    for (auto [orientation, name] : {std::pair{Orientation::Portrait, "video-" + state + "-portrait"},
                                     std::pair{Orientation::LandscapeRight, "video-" + state + "-landscape"}}) {
      ui_.rotate(orientation);
      ui_.settle();
      expectVideoPageClear(*page, name);
      picture(name);
    }
    ui_.rotate(Orientation::Portrait);
    ui_.settle();
  };
  EXPECT_EQ(page->labelStatus->text(), "Remote is ringing...");
  EXPECT_FALSE(page->viewPickHangUp->isHidden());
  EXPECT_TRUE(page->buttonPick->isHidden());
  EXPECT_TRUE(page->viewToolbar->isHidden());
  EXPECT_FALSE(page->buttonToolBarWhiteBoard->isEnabled()) << "no whiteboard before the call is answered";
  EXPECT_FALSE(page->buttonDocumentEditor->isEnabled());
  bothTurns("ringing");

  baresip_->command("/accept");
  ASSERT_TRUE(waitCallState(INVITE_STATE_INCALL)) << baresip_->log();
  ASSERT_TRUE(drawnInCall(*page));
  ui_.settle();
  ASSERT_TRUE(env_.runUntil([&] { return page->hasTransportTitle(); }, platform::seconds(5)));
  if (page->viewToolbar->isHidden()) {
    ASSERT_TRUE(ui_.tap(page->imageViewRemoteVideo.get()));
  }
  EXPECT_FALSE(page->viewTopbar->isHidden());
  EXPECT_TRUE(page->viewTop->isHidden());
  EXPECT_FALSE(page->volumeBtn->isHidden()) << "the volume comes with the toolbar";
  EXPECT_TRUE(page->buttonToolBarWhiteBoard->isEnabled());
  EXPECT_TRUE(page->buttonDocumentEditor->isEnabled());
  bothTurns("in-call");

  // Held by the far end: the page stays the call's, toolbar and all.
  baresip_->command("/hold");
  ASSERT_TRUE(env_.runUntil([&] { return page->avSession()->isRemoteHeld(); }, platform::seconds(10)))
      << baresip_->log();
  ui_.settle();
  EXPECT_EQ(page->avSession()->getState(), INVITE_STATE_INCALL);
  if (page->viewToolbar->isHidden()) {
    ASSERT_TRUE(ui_.tap(page->imageViewRemoteVideo.get()));
  }
  bothTurns("held");

  // Ended by the far end while the toolbar is up: the top band tells why,
  // no call controls remain.
  if (page->viewToolbar->isHidden()) {
    ASSERT_TRUE(ui_.tap(page->imageViewRemoteVideo.get()));
  }
  ASSERT_FALSE(page->volumeBtn->isHidden());
  auto session = page->avSession();
  baresip_->command("/hangup");
  ASSERT_TRUE(env_.runUntil([&] { return session->getState() == INVITE_STATE_TERMINATED; }, platform::seconds(10)));
  ui_.settle();
  EXPECT_FALSE(page->viewTop->isHidden());
  for (platform::ui::View* v : {page->viewToolbar.get(), page->viewTopbar.get(), page->viewPickHangUp.get(),
                                page->viewLocalVideo.get(), static_cast<platform::ui::View*>(page->volumeBtn.get()),
                                static_cast<platform::ui::View*>(page->sliderVolume.get())})
    EXPECT_TRUE(v->isHidden()) << v->dump();
  for (Button* b : {page->buttonToolBarRecord.get(), page->buttonToolBarInfo.get(),
                    page->buttonToolBarWhiteBoard.get(), page->buttonDocumentEditor.get()})
    EXPECT_FALSE(ui_.isOnScreen(b) && b->isEnabled()) << b->currentTitle() << " of an ended call";
  bothTurns("ended");
}

// A call to someone who is not signed in: the page shows the failure and
// keeps its controls to the ended call, in both orientations.
TEST_F(CallPagesPeerTest, VideoPageOfACallThatFailsToConnect) {
  ASSERT_TRUE(CallViewController::makeAudioVideoCallWithRemoteParty("bob_is_away"));
  ASSERT_TRUE(env_.runUntil(
      [&] {
        auto page = activePage();
        auto session = page ? page->avSession() : nullptr;
        return session && session->getState() == INVITE_STATE_TERMINATED;
      },
      platform::seconds(10)));
  auto page = appeared(activePage()->videoCallController());
  ASSERT_TRUE(page);
  ui_.settle();
  EXPECT_FALSE(page->labelStatus->text().empty());
  for (auto [orientation, name] : {std::pair{Orientation::Portrait, "video-failed-portrait"},
                                   std::pair{Orientation::LandscapeRight, "video-failed-landscape"}}) {
    ui_.rotate(orientation);
    ui_.settle();
    expectVideoPageClear(*page, name);
    EXPECT_TRUE(page->viewToolbar->isHidden());
    EXPECT_TRUE(page->viewPickHangUp->isHidden());
    picture(name);
  }
}

}  // namespace
