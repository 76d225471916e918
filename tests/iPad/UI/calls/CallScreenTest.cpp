// The call screens without servers: placement refusals, the page registry,
// the closing timer, failure texts, what the pages ask of the platform and
// how they lay out (the media checks are in CallMonitorTest.cpp). Calls are
// made on a stack that is never started, so nothing is sent.
#include "tests/iPad/UI/calls/CallScreenFixture.h"

#include <functional>

#include "engine/services/impl/NgnUriUtils.h"
#include "iPad/UI/chat/ChatDraft.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"

namespace {

using callscreentest::CallScreenTest;
using platform::ui::ProgressOverlay;

// ---- Placement ------------------------------------------------------------------

TEST_F(CallScreenTest, CallsAreRefusedDuringPushToTalkAndWithoutParty) {
  auto& shell = launch();
  showMainScreen();
  auto ptt = shell.pushToTalkViewController();
  auto pttCall = outgoing("sip:room@ptt.example.com#ptt_!!!");
  ptt->setAvSession(pttCall);

  auto pttAlerts = [&] {
    int n = 0;
    for (auto* alert : ui_.alerts()) n += alert->tag() == CallViewController::kPttAlertTag;
    return n;
  };
  EXPECT_FALSE(CallViewController::makeAudioCallWithRemoteParty("bob"));
  EXPECT_EQ(pttAlerts(), 1);
  EXPECT_EQ(ui_.topAlert()->title(), "You are in push to talk in other group");
  EXPECT_EQ(ui_.topAlert()->message(), "Please exit this session");
  EXPECT_EQ(ui_.topAlert()->numberOfButtons(), 1);
  EXPECT_FALSE(CallViewController::makeAudioVideoCallWithRemoteParty("bob"));
  EXPECT_EQ(pttAlerts(), 2) << "one alert per attempt";
  while (pttAlerts() > 0) ASSERT_TRUE(ui_.tapAlertButton("OK"));
  EXPECT_EQ(ptt->avSession(), pttCall) << "the push-to-talk call goes on";
  EXPECT_TRUE(ConferencePageViewManager::shareInstance().sessionConferenceViews().empty());

  ptt->setAvSession(nullptr);
  EXPECT_FALSE(CallViewController::makeAudioCallWithRemoteParty(""));
  EXPECT_FALSE(CallViewController::makeAudioVideoCallWithRemoteParty(""));
  EXPECT_TRUE(ui_.alerts().empty());
  EXPECT_FALSE(CallViewController::displayCall(nullptr));
  EXPECT_FALSE(CallViewController::receiveIncomingCall(nullptr));
}

TEST_F(CallScreenTest, APushToTalkRoomIsDialledWithoutHistoryAndShownOnItsScreen) {
  auto& shell = launch();
  showMainScreen();
  // The engine's own stack, registering at a loopback port that swallows
  // what it is sent.
  uint16_t port = 0;
  int sink = testsupport::bindLoopback(SOCK_DGRAM, &port);
  ASSERT_GE(sink, 0);
  stacktest::setLoopbackAccount(*engine_->getConfigurationService(), "alice", "secret", port);
  ASSERT_EQ(sip_->NgnSipService::registerIdentity(), 1);
  auto ptt = shell.pushToTalkViewController();
  for (const char* room : {"room7", "room7@conference.sip"}) {
    SCOPED_TRACE(room);
    ASSERT_TRUE(CallViewController::makeAudioCallWithRemotePartyPTT(room, "127.0.0.1", nullptr))
        << "allowed while another push-to-talk call is up";
    auto call = ptt->avSession();
    ASSERT_TRUE(call);
    calls_.push_back(call);
    EXPECT_EQ(ptt->sessionId(), call->getId());
    EXPECT_EQ(ptt->strRoomPTT(), "room7");
    EXPECT_EQ(ptt->strServer(), "127.0.0.1");
    EXPECT_EQ(call->getRemotePartyUri(), "sip:room7@127.0.0.1");
    EXPECT_FALSE(call->getHistoryEvent()) << "no history entry";
    EXPECT_TRUE(ptt->window() && ptt->window()->rootViewController() == ptt.get());
  }
  EXPECT_FALSE(CallViewController::makeAudioCallWithRemotePartyPTT("", "127.0.0.1", nullptr));
  EXPECT_TRUE(CallViewController::CheckExitPtt());
  ASSERT_TRUE(ui_.tapAlertButton("OK"));
  for (auto& call : calls_) call->hangUpCall();
  ptt->setAvSession(nullptr);
  sip_->stop();
  ::close(sink);
}

TEST_F(CallScreenTest, AScreenKeepsOneReferenceToItsCall) {
  auto call = outgoing("bob");
  std::weak_ptr<NgnAVSession> weak = call;
  auto screen = std::make_shared<CallViewController>();
  screen->setAvSession(call);
  screen->setAvSession(call);
  long held = call.use_count();
  screen->setAvSession(nullptr);
  EXPECT_EQ(call.use_count(), held - 1);
}

// ---- Registry ----------------------------------------------------------------------

TEST_F(CallScreenTest, TheKeptPageIsReusedAndASecondCallGetsItsOwn) {
  auto& registry = ConferencePageViewManager::shareInstance();
  auto first = outgoing("bob");
  auto page = ConferencePageViewManager::conferencePageView(first);
  ASSERT_TRUE(page);
  EXPECT_EQ(ConferencePageViewManager::conferencePageView(first), page) << "the stored page";
  const NgnSessionId aliasOfFirst = first->getId() + (NgnSessionId{1} << 32);
  EXPECT_FALSE(ConferencePageViewManager::closeConferencePageView(aliasOfFirst)) << "keys are the full 64-bit id";
  EXPECT_EQ(registry.sessionConferenceViews().size(), 1u);
  EXPECT_EQ(page->numberOfPages(), 2);
  EXPECT_EQ(page->chatViewController()->remoteParty(), "bob");
  EXPECT_EQ(ConferencePageViewManager::getActiveConferencePageView(), page);
  EXPECT_FALSE(ConferencePageViewManager::closeConferencePageView(first->getId())) << "never shown";
  EXPECT_TRUE(registry.sessionConferenceViews().empty()) << "removed all the same";
  EXPECT_EQ(page->sessionId(), 0);
  EXPECT_FALSE(ConferencePageViewManager::getActiveConferencePageView());

  auto second = outgoing("carol");
  EXPECT_EQ(ConferencePageViewManager::conferencePageView(second), page) << "the kept page, rebound";
  EXPECT_EQ(page->avSession(), second);
  EXPECT_EQ(page->callPage()->avSession(), second);

  auto third = outgoing("dave", /*video=*/true);
  auto other = ConferencePageViewManager::conferencePageView(third);
  ASSERT_TRUE(other);
  EXPECT_NE(other, page) << "the kept page is busy";
  EXPECT_TRUE(other->videoCallController());
  EXPECT_EQ(other->contentVCs().front(), other->videoCallController());
  other->show();
  ui_.settle();
  ASSERT_TRUE(other->isShown()) << ui_.dump();
  std::weak_ptr<ConferencePageView> weakOther = other;
  other.reset();
  EXPECT_TRUE(ConferencePageViewManager::closeConferencePageView(third->getId())) << "hidden";
  ui_.advance(0.3);
  EXPECT_TRUE(weakOther.expired()) << "the table was its only owner";
  EXPECT_EQ(registry.keepConferenceView(), page);
}

// The window in front, of those shown at the normal level.
platform::ui::Window* frontWindow() {
  platform::ui::Window* front = nullptr;
  for (auto* w : platform::ui::visibleWindows())
    if (w->windowLevel() == platform::ui::WindowLevel::Normal) front = w;
  return front;
}

TEST_F(CallScreenTest, ACallBesideAnotherShowsOverItAndTheOtherComesBack) {
  // A call rings (the kept page), a second comes over it and is answered.
  auto ringing = incoming(MediaType_Audio);
  ringing->setState(INVITE_STATE_INCOMING);
  auto kept = ConferencePageViewManager::conferencePageView(ringing);
  kept->show();
  ui_.settle();
  auto second = incoming(MediaType_Audio);
  second->setState(INVITE_STATE_INCOMING);
  auto over = ConferencePageViewManager::conferencePageView(second);
  ASSERT_NE(over, kept);
  over->show();
  ui_.settle();
  EXPECT_EQ(frontWindow(), over->window()) << ui_.dump();
  second->setState(INVITE_STATE_INCALL);
  second->setConnectionState(CONN_STATE_CONNECTED);
  over->callPage()->updateViewAndState();

  // The first stops ringing: its page goes, the call in progress stays in
  // front.
  ringing->setState(INVITE_STATE_TERMINATED);
  post(ringing, INVITE_EVENT_TERMINATED, 480);
  ui_.advance(2.0);
  EXPECT_FALSE(kept->isShown());
  EXPECT_EQ(frontWindow(), over->window()) << ui_.dump();
  EXPECT_TRUE(over->window()->isKeyWindow());

  // A third call comes during it: the kept page, shown again, over it.
  auto third = incoming(MediaType_Audio);
  third->setState(INVITE_STATE_INCOMING);
  auto again = ConferencePageViewManager::conferencePageView(third);
  EXPECT_EQ(again, kept) << "the kept page, free again";
  again->show();
  ui_.settle();
  EXPECT_TRUE(again->isShown()) << ui_.dump();
  EXPECT_EQ(frontWindow(), again->window()) << ui_.dump();
  keepPicture("third-over-second.png");

  // The third ends: the second's page is in front again and key.
  third->setState(INVITE_STATE_TERMINATED);
  post(third, INVITE_EVENT_TERMINATED, 200);
  ui_.advance(2.0);
  EXPECT_FALSE(again->isShown());
  EXPECT_EQ(frontWindow(), over->window()) << ui_.dump();
  EXPECT_TRUE(over->window()->isKeyWindow());

  // A call that comes while the kept page still fades out: it comes back.
  auto fourth = incoming(MediaType_Audio);
  fourth->setState(INVITE_STATE_INCOMING);
  auto kept4 = ConferencePageViewManager::conferencePageView(fourth);
  kept4->show();
  ui_.settle();
  fourth->setState(INVITE_STATE_TERMINATED);
  post(fourth, INVITE_EVENT_TERMINATED, 200);
  ui_.advance(1.55);  // closed, its fade under way
  auto fifth = incoming(MediaType_Audio);
  fifth->setState(INVITE_STATE_INCOMING);
  auto kept5 = ConferencePageViewManager::conferencePageView(fifth);
  ASSERT_EQ(kept5, kept4);
  kept5->show();
  ui_.advance(1.0);
  EXPECT_TRUE(kept5->isShown()) << ui_.dump();
  EXPECT_EQ(frontWindow(), kept5->window()) << ui_.dump();
  EXPECT_TRUE(kept5->window()->isKeyWindow());
}

TEST_F(CallScreenTest, ForgettingEveryPageFreesShownPagesAndTheirCalls) {
  auto& registry = ConferencePageViewManager::shareInstance();
  auto call = outgoing("bob");
  auto page = ConferencePageViewManager::conferencePageView(call);
  auto busy = ConferencePageViewManager::conferencePageView(outgoing("carol"));
  ASSERT_TRUE(page);
  ASSERT_TRUE(busy);
  page->show();
  busy->show();
  ui_.settle();
  ASSERT_TRUE(page->isShown());
  ASSERT_TRUE(busy->isShown());
  std::weak_ptr<ConferencePageView> weakPage = page, weakBusy = busy;
  page.reset();
  busy.reset();
  const long held = call.use_count();
  // No fade runs: the pages must not wait for one to leave their windows.
  registry.reset();
  EXPECT_TRUE(weakPage.expired()) << "the kept page";
  EXPECT_TRUE(weakBusy.expired()) << "a page of the table";
  EXPECT_LT(call.use_count(), held) << "the page let go of its call";
}

TEST_F(CallScreenTest, AMeetingCallHasOnePageAndNoChat) {
  auto ordinary = outgoing("bob");
  auto page = ConferencePageViewManager::conferencePageView(ordinary);
  page->show();
  ui_.settle();
  EXPECT_EQ(page->numberOfPages(), 2);
  ConferencePageViewManager::closeConferencePageView(ordinary->getId());
  ui_.settle();

  auto meeting = outgoing("mcu#4711#alice");
  ASSERT_EQ(meeting->sessionMeetingId(), "4711");
  ASSERT_EQ(ConferencePageViewManager::conferencePageView(meeting), page);
  EXPECT_EQ(page->numberOfPages(), 1);
  EXPECT_EQ(page->contentVCs().size(), 1u);
  EXPECT_EQ(page->chatViewController()->remoteParty(), "4711@conference.sip");
  page->show();
  ui_.settle();
  page->enableScroll();
  page->changeIndexPage(1);
  ui_.settle();
  EXPECT_EQ(page->contentScrollView()->contentOffset().x, 0) << "no chat page to go to";
  EXPECT_EQ(ConferencePageViewManager::conferencePageViewByMeetingId("4711"), page);
  ConferencePageViewManager::closeConferencePageView(meeting->getId());
  ui_.settle();

  auto again = outgoing("carol");
  again->setConf_id(std::string("conf-7"));
  ASSERT_EQ(ConferencePageViewManager::conferencePageView(again), page);
  EXPECT_EQ(page->numberOfPages(), 2) << "the chat page is back";
  EXPECT_EQ(ConferencePageViewManager::conferencePageViewByMeetingId("conf-7"), page);
}

// The MCU's word of who is in a meeting's room can come before the
// meeting's page shows (a loaded machine draws late): the page shows it,
// not the invitees; once our call of the meeting ended it is forgotten, so
// the next call's page does not show who was there then.
TEST_F(CallScreenTest, TheRoomsMembersToldBeforeThePageShowsAreShownUntilTheCallEnds) {
  CallPage::meetingRosterCame("4711", {"0102", "0103"});
  auto meeting = outgoing("mcu#4711#alice");
  ASSERT_EQ(meeting->sessionMeetingId(), "4711");
  auto* audio = dynamic_cast<AudioCallViewController*>(inCall(meeting));
  ASSERT_TRUE(audio && audio->labelParticipants);
  ui_.settle();
  EXPECT_EQ(audio->labelParticipants->text(), "Participants: 0102, 0103");
  EXPECT_TRUE(CallPage::meetingRoster("4711"));

  post(meeting, INVITE_EVENT_TERMINATED);
  ui_.settle();
  EXPECT_FALSE(CallPage::meetingRoster("4711")) << "the ended call's room, kept for the next call";
}

TEST_F(CallScreenTest, AMediaChangeSwapsTheCallPage) {
  auto call = outgoing("bob");
  auto page = ConferencePageViewManager::conferencePageView(call);
  page->show();
  ui_.settle();
  ASSERT_EQ(page->contentVCs().front(), page->audioCallController());
  call->setMediaType(MediaType_AudioVideo);
  page->changeMediaType();
  ui_.settle();
  auto video = page->videoCallController();
  ASSERT_TRUE(video);
  EXPECT_EQ(page->contentVCs().front(), video);
  EXPECT_EQ(video->avSession(), call);
  EXPECT_TRUE(page->audioCallController()->view()->isHidden());
  EXPECT_FALSE(video->view()->isHidden());
  EXPECT_EQ(page->numberOfPages(), 2) << "the chat page stays";
}

TEST_F(CallScreenTest, PagingToTheChatTellsTheChatPage) {
  auto call = outgoing("bob");
  auto page = ConferencePageViewManager::conferencePageView(call);
  page->show();
  ui_.settle();
  page->enableScroll();
  auto chat = std::dynamic_pointer_cast<ChatViewController>(page->chatViewController()->chatScreen());
  page->changeIndexPage(1);
  ui_.settle();
  EXPECT_EQ(page->mlkPageControl()->currentPage(), 1);
  EXPECT_TRUE(chat->isShowingInConference());
  page->showMessageTipWhenNeeded("bob", "hello", nullptr);
  EXPECT_TRUE(ui_.banners().empty()) << "the chat is on screen";
  page->changeIndexPage(0);
  ui_.settle();
  EXPECT_FALSE(chat->isShowingInConference());
  page->showMessageTipWhenNeeded("bob", "hello", nullptr);
  EXPECT_EQ(ui_.banners().size(), 1u);
}

TEST_F(CallScreenTest, TheUnreadChatBadgeCountsTheCallersUnseenMessages) {
  ASSERT_TRUE(engine_->getStorageService()->start());
  NgnHistoryService* history = engine_->getHistoryService();
  ASSERT_TRUE(history->start());
  auto call = outgoing("bob");
  CallPage* page = ConferencePageViewManager::conferencePageView(call)->callPage();
  auto badge = [&] {
    ui_.settle();  // history events arrive through the main loop
    return page->number ? page->number->text() : std::string("none");
  };

  ASSERT_TRUE(history->addEvent(NgnHistoryEvent::createSMSEventWithStatus(2, "carol", "hi")));
  EXPECT_EQ(badge(), "none") << "another party";
  ASSERT_TRUE(history->addEvent(NgnHistoryEvent::createSMSEventWithStatus(1, "bob", "sent")));
  EXPECT_EQ(badge(), "none") << "not an unread status";
  auto received = NgnHistoryEvent::createSMSEventWithStatus(2, "bob", "hello");
  ASSERT_TRUE(history->addEvent(received));
  EXPECT_EQ(badge(), "1");
  ASSERT_TRUE(history->addEvent(NgnHistoryEvent::createSMSEventWithStatus(2, "bob", "again")));
  EXPECT_EQ(badge(), "2");
  ASSERT_TRUE(history->setSeen(132, std::string("bob")));
  ASSERT_TRUE(history->updateEvent(received));
  EXPECT_EQ(badge(), "0") << "read";
  EXPECT_FALSE(page->number->superview());
}

// The unread-chat badge sits on the button that opens the chat it counts,
// and a tap there opens it. A meeting's page has no chat to open: messages
// from the meeting's number (board invitations the MCU handed round) put no
// badge over the place where the button is not.
TEST_F(CallScreenTest, TheUnreadBadgeSitsOnTheChatButtonThatOpensItsChat) {
  ASSERT_TRUE(engine_->getStorageService()->start());
  NgnHistoryService* history = engine_->getHistoryService();
  ASSERT_TRUE(history->start());
  const struct {
    const char* name;
    const char* party;
    bool video, meeting;
  } cases[] = {{"audio call", "bob", false, false},
               {"video call", "bob", true, false},
               {"audio meeting", "mcu#4711#alice", false, true},
               {"video meeting", "mcu#4711#alice", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = outgoing(c.party, c.video);
    ASSERT_TRUE(call);
    auto conference = ConferencePageViewManager::conferencePageView(call);
    // Unread before the page comes up, from the number called and from
    // the page's chat party, and one more while it is up.
    const std::string user = NgnUriUtils::getUserName(call->getRemotePartyUri());
    const std::string chatParty = conference->chatViewController()->remoteParty();
    ASSERT_TRUE(history->addEvent(NgnHistoryEvent::createSMSEventWithStatus(2, user, "one")));
    if (chatParty != user) {
      ASSERT_TRUE(history->addEvent(NgnHistoryEvent::createSMSEventWithStatus(2, chatParty, "one")));
    }
    CallPage* page = inCall(call);
    ui_.advance(1.0);
    ASSERT_TRUE(history->addEvent(NgnHistoryEvent::createSMSEventWithStatus(2, chatParty, "two")));
    ui_.settle();
    platform::ui::Button* chatButton = nullptr;
    if (auto* audio = dynamic_cast<AudioCallViewController*>(page)) chatButton = audio->buttonMessage.get();
    if (auto* video = dynamic_cast<VideoCallViewController*>(page)) chatButton = video->buttonToolBarChat.get();
    ASSERT_TRUE(chatButton);
    platform::ui::View* badgeAt = page->number ? page->number->superview() : nullptr;
    if (c.meeting) {
      EXPECT_FALSE(badgeAt) << "badge " << page->number->text() << " with no chat to open";
    } else {
      ASSERT_TRUE(badgeAt);
      EXPECT_EQ(page->number->text(), "2");
      // On the button: inside it, or on the panel over its corner.
      EXPECT_TRUE(badgeAt == chatButton || (badgeAt == chatButton->superview() &&
                                            page->number->frame().intersects(chatButton->frame())))
          << ui_.dump();
      EXPECT_TRUE(ui_.tap(chatButton));
      ui_.advance(1.0);
      EXPECT_EQ(conference->mlkPageControl()->currentPage(), 1) << "the chat it counts";
      EXPECT_FALSE(page->number->superview());
    }
    ASSERT_TRUE(history->setSeen(132, std::nullopt));
    ConferencePageViewManager::closeConferencePageView(call->getId());
    ui_.advance(1.0);
  }
}

// ---- Closing ----------------------------------------------------------------------------

TEST_F(CallScreenTest, TheClosingTimerClosesOnlyTheCallItWasStartedFor) {
  auto first = outgoing("bob");
  CallPage* callPage = inCall(first);
  auto page = ConferencePageViewManager::getActiveConferencePageView();
  first->setState(INVITE_STATE_TERMINATING);
  post(first, INVITE_EVENT_TERMINATING);
  ui_.settle();
  EXPECT_FALSE(callPage->m_timerConf) << "statistics end with the call";
  ui_.advance(1.4);
  EXPECT_EQ(page->avSession(), first) << "not yet";
  ui_.advance(0.2);
  EXPECT_EQ(page->sessionId(), 0) << "closed 1.5 s after the event";
  ui_.advance(0.3);
  EXPECT_FALSE(page->isShown()) << "faded out";

  // Ended again, but rebound to the next call before the timer fires.
  auto second = outgoing("carol");
  ASSERT_EQ(ConferencePageViewManager::conferencePageView(second), page);
  callPage = page->callPage();
  second->setState(INVITE_STATE_TERMINATING);
  post(second, INVITE_EVENT_TERMINATING);
  ui_.settle();
  ConferencePageViewManager::closeConferencePageView(second->getId());
  auto third = outgoing("dave");
  ASSERT_EQ(ConferencePageViewManager::conferencePageView(third), page);
  ui_.advance(2.0);
  EXPECT_EQ(page->avSession(), third) << "the new call stays";
  EXPECT_EQ(callPage->avSession(), third);
}

TEST_F(CallScreenTest, FailureTextsFollowCodeDirectionAndPage) {
  const struct {
    short code;
    const char* phrase;
    bool outgoing, meeting, video;
    const char* text;  // nullptr: none
    double seconds;
    bool connected = false;  // the call had been in call
  } cases[] = {
      {486, "Busy Here", true, false, false, "The peer is busy now! [486]", 2.0},
      {406, "", true, false, true, "The peer is busy now! [406]", 2.0},
      {486, "Busy Here", false, false, false, nullptr, 0},
      {408, "", true, false, false, "The peer does not answer call!", 2.0},
      {408, "", true, false, true, "Call Failed![408]", 2.0},
      {488, "", true, false, false, "The peer can not accept call, please check the codec setting!", 3.0},
      {488, "", true, true, false, "The meeting does not exist or has been finished!", 3.0},
      {480, "", true, false, false, "Call Failed![480]", 2.0},
      {200, "", true, false, false, nullptr, 0},
      {903, "\"transport error\"", false, false, false, "Now the network is poor, please try later!", 3.0},
      {702, "The Peer Transport Error", true, false, false, "Now the network of the peer is poor, please try later!",
       3.0},
      {902, "Something else", true, false, false, nullptr, 0},
      // A call in progress whose other side is gone, either way it went.
      {408, "The other side stopped answering", true, false, false,
       "The other side can no longer be reached: the call has ended.", 4.0, true},
      {481, "The other side no longer knows the call", false, false, true,
       "The other side can no longer be reached: the call has ended.", 4.0, true},
      {200, "", false, false, false, nullptr, 0, true},
  };
  for (const auto& c : cases) {
    auto text = CallPage::failureTextFor(c.code, c.phrase, c.outgoing, c.meeting, c.video, c.connected);
    SCOPED_TRACE(std::to_string(c.code) + " " + c.phrase);
    if (!c.text) {
      EXPECT_FALSE(text) << text->text;
      continue;
    }
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, c.text);
    EXPECT_EQ(text->seconds, c.seconds);
  }
}

}  // namespace

// ---- What the pages ask of the platform -------------------------------------------

TEST_F(CallScreenTest, PagesAskForMicrophoneAndCameraWatchProximityAndHostBanners) {
  auto& shell = launch();
  showMainScreen();
  using Kind = platform::MediaPermission::Kind;
  struct Case {
    const char* name;
    bool video;
    bool grantMicrophone, grantCamera;
    std::vector<std::string> warnings;
    bool proximity;  // monitored while the page is up
  } cases[] = {
      {"audio, allowed", false, true, true, {}, true},
      {"audio, microphone refused", false, false, true, {"Microphone Access Denied"}, true},
      {"video, camera refused", true, true, false, {"Camera Access Denied"}, false},
      {"video, both refused", true, false, false, {"Microphone Access Denied", "Camera Access Denied"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MediaPermission::shared().reset();
    platform::MediaPermission::shared().setPromptAnswer(Kind::Microphone, c.grantMicrophone);
    platform::MediaPermission::shared().setPromptAnswer(Kind::Camera, c.grantCamera);
    auto call = outgoing("bob", c.video);
    auto page = ConferencePageViewManager::conferencePageView(call);
    page->show();
    ui_.settle();
    platform::dispatch::drainGlobal();
    ui_.settle();
    std::vector<std::string> shown;
    for (auto* alert : ui_.alerts()) shown.push_back(alert->title());
    std::sort(shown.begin(), shown.end());
    auto expected = c.warnings;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(platform::MediaPermission::shared().promptsShown(Kind::Microphone), 1);
    EXPECT_EQ(platform::MediaPermission::shared().promptsShown(Kind::Camera), c.video ? 1 : 0);
    EXPECT_EQ(platform::ProximitySensor::current().isMonitoringEnabled(), c.proximity);
    // Banners shown without a place go to the tab bar's screen.
    EXPECT_EQ(platform::ui::BannerHost::defaultController(), shell.tabBarController());

    // Appearing again asks nobody again.
    page->callPage()->handleViewAppearEvent();
    platform::dispatch::drainGlobal();
    ui_.settle();
    EXPECT_EQ(platform::MediaPermission::shared().promptsShown(Kind::Microphone), 1);

    while (!ui_.alerts().empty()) ui_.tapAlertButton("OK");
    ConferencePageViewManager::closeConferencePageView(call->getId());
    ui_.advance(1.0);
    EXPECT_FALSE(platform::ProximitySensor::current().isMonitoringEnabled()) << "off once the page is gone";
  }
  auto banner = std::make_shared<platform::ui::Banner>("1001 :", "hello", nullptr, platform::ui::Banner::Type::Message);
  banner->show();
  EXPECT_EQ(banner->superview(), shell.tabBarController()->view());
  banner->dismiss();
}

// ---- Artwork ----------------------------------------------------------------------

namespace {

// Every button of `root` that names an image must find it in the bundle: a
// missing one comes back as a 1x1 stand-in and the button shows text only.
void expectButtonImagesExist(const platform::ui::View& root, const std::string& screen) {
  using namespace platform::ui;
  for (auto& child : root.subviews()) {
    if (auto* b = dynamic_cast<const Button*>(child.get())) {
      for (unsigned state : {ControlState::Normal, ControlState::Highlighted, ControlState::Selected}) {
        auto img = b->imageForState(state);
        if (!img) continue;
        EXPECT_GT(img->size().width, 1) << screen << ": \"" << img->name() << "\" of \"" << b->currentTitle()
                                        << "\" is not in the resources";
      }
    }
    expectButtonImagesExist(*child, screen);
  }
}

}  // namespace

TEST_F(CallScreenTest, EveryPictureTheCallScreensNameIsInTheResources) {
  env_.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
  platform::ui::Image::clearCache();
  auto call = outgoing("bob");
  auto page = ConferencePageViewManager::conferencePageView(call);
  page->show();
  ui_.settle();
  // The option panel as drawn, in both orientations.
  for (auto [orientation, name] : {std::pair{platform::ui::Orientation::LandscapeLeft, "call-audio-landscape.png"},
                                   std::pair{platform::ui::Orientation::Portrait, "call-audio-portrait.png"}}) {
    ui_.rotate(orientation);
    ui_.settle();
    EXPECT_TRUE(ui_.screenshot(env_.root() / name)) << name;
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(env_.root() / name, std::filesystem::path(keep) / name,
                                 std::filesystem::copy_options::overwrite_existing);
  }
  call->setMediaType(MediaType_AudioVideo);
  page->changeMediaType();
  ui_.settle();
  ASSERT_TRUE(page->audioCallController() && page->videoCallController());
  expectButtonImagesExist(*page->audioCallController()->view(), "audio call");
  expectButtonImagesExist(*page->videoCallController()->view(), "video call");
  // The pictures swapped in when a button changes state or a key is pressed.
  for (const char* name :
       {"mic_p.png", "CamSend_p.png", "camT_p.png", "videorecord_on.png", "volume_p.png", "Keypad_audio_Selected.png",
        "Whiteboard_audio_Selected.png", "holdtotalk.png", "holdtotald1.png", "sms_o.png"}) {
    auto img = platform::ui::Image::named(name);
    ASSERT_NE(img, nullptr) << name;
    EXPECT_GT(img->size().width, 1) << name;
  }
}

// A caller with a long name on both call pages, in both orientations, while
// it rings and in call: the name and the state read in the top band, which
// keeps clear of the band of buttons under it.
TEST_F(CallScreenTest, ALongCallerNameFitsTheTopBandOfBothPages) {
  env_.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
  const std::string name = "maximilian_alexander_von_hohenzollern_sigmaringen_the_third";
  for (bool video : {false, true}) {
    auto call = outgoing(name, video);
    ASSERT_TRUE(call);
    auto page = ConferencePageViewManager::conferencePageView(call);
    page->show();
    ui_.settle();
    call->setState(INVITE_STATE_REMOTE_RINGING);
    page->callPage()->updateViewAndState();
    for (bool connected : {false, true}) {
      if (connected) inCall(call);
      for (auto orientation : {platform::ui::Orientation::Portrait, platform::ui::Orientation::LandscapeLeft}) {
        ui_.rotate(orientation);
        ui_.settle();
        bool portrait = orientation == platform::ui::Orientation::Portrait;
        std::string shot = std::string(video ? "call-video" : "call-audio") + "-long-name-" +
                           (connected ? "in-call-" : "ringing-") + (portrait ? "portrait" : "landscape") + ".png";
        SCOPED_TRACE(shot);
        platform::ui::Label* party = video ? page->videoCallController()->labelRemoteParty.get()
                                           : page->audioCallController()->labelRemoteParty.get();
        platform::ui::Label* state = video ? page->videoCallController()->labelStatus.get()
                                           : page->audioCallController()->labelStatus.get();
        platform::ui::View* top = party->superview();
        if (!top->isHidden()) {
          EXPECT_NE(party->text().find(name.substr(0, 20)), std::string::npos) << party->text();
          // Whole at a readable size, or the name's middle left out.
          for (platform::ui::Label* l : {party, state}) {
            platform::ui::Font font = l->effectiveFont();
            EXPECT_GE(font.size, l == party ? 16 : 15) << l->text();
            bool whole = platform::ui::measureText(l->text(), font).width <= l->frame().width();
            EXPECT_TRUE(whole || (l == party && l->lineBreakMode() == platform::ui::LineBreakMode::TruncateMiddle))
                << l->text();
            EXPECT_LE(l->frame().maxX(), top->bounds().maxX() - 10) << l->dump();
          }
          // The wider screen shows the whole name.
          if (!portrait) {
            EXPECT_LE(platform::ui::measureText(party->text(), party->effectiveFont()).width, party->frame().width());
          }
        }
        EXPECT_TRUE(ui_.screenshot(env_.root() / shot)) << shot;
        if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
          std::filesystem::copy_file(env_.root() / shot, std::filesystem::path(keep) / shot,
                                     std::filesystem::copy_options::overwrite_existing);
      }
    }
    page->hide();
    ui_.advance(1.0);
    ui_.rotate(platform::ui::Orientation::Portrait);
  }
}

// A call the registrar answers 404 "Not Found", on both pages, upright and
// turned, a call in call before and a meeting's call with its participants:
// the page reads the whole reason, wrapped, at a readable size, under the
// caller's number and over nothing else, then closes by itself.
TEST_F(CallScreenTest, AnEndedCallsWholeReasonReadsOnBothPagesUntilTheyClose) {
  env_.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
  const std::string reason = "The peer is offline!\r\n\r\nNot Found";
  const struct {
    const char* what;
    bool video, wasInCall, meeting;
  } cases[] = {
      {"audio", false, false, false},        {"video", true, false, false},
      {"audio-after-call", false, true, false}, {"audio-meeting", false, true, true},
      {"video-meeting", true, false, true},
  };
  platform::ui::recordDrawnText(true);
  for (const auto& c : cases) {
    for (auto orientation : {platform::ui::Orientation::Portrait, platform::ui::Orientation::LandscapeLeft}) {
      bool portrait = orientation == platform::ui::Orientation::Portrait;
      std::string shot = std::string("call-ended-404-") + c.what + (portrait ? "-portrait" : "-landscape") + ".png";
      SCOPED_TRACE(shot);
      ui_.rotate(orientation);
      auto call = outgoing("0105", c.video);
      ASSERT_TRUE(call);
      auto page = ConferencePageViewManager::conferencePageView(call);
      CallPage* callPage = page->callPage();
      if (c.meeting) call->setSessionMeetingId("4711");
      if (c.wasInCall) {
        inCall(call);
        tick(3);
      } else {
        page->show();
        ui_.settle();
      }
      if (c.meeting) callPage->meetingDetailsCame("", {"Carol Cooper", "Dave Dunn"});
      call->setLastSipCode(404, "Not Found");
      call->setState(INVITE_STATE_TERMINATED);
      post(call, INVITE_EVENT_TERMINATED, 404);
      ui_.settle();
      auto* audio = c.video ? nullptr : page->audioCallController().get();
      auto* video = c.video ? page->videoCallController().get() : nullptr;
      platform::ui::Label* state = c.video ? video->labelStatus.get() : audio->labelStatus.get();
      platform::ui::Label* party = c.video ? video->labelRemoteParty.get() : audio->labelRemoteParty.get();
      platform::ui::View* band = state->superview();
      EXPECT_EQ(state->text(), reason);
      EXPECT_EQ(party->text(), c.meeting ? "Meeting Room" : "0105") << "the party called";
      keepPicture(shot);
      const platform::ui::TextDrawn* drawn = platform::ui::drawnText(*state);
      ASSERT_TRUE(drawn);
      EXPECT_FALSE(drawn->cut) << state->dump();
      EXPECT_GE(drawn->smallestSize, 15);
      // Nothing else of the band drawn over the state's lines, and the band
      // over nothing of the page under it.
      for (const auto& v : band->subviews()) {
        auto* other = dynamic_cast<platform::ui::Label*>(v.get());
        if (!other || other == state || other->isHidden() || other->text().empty()) continue;
        EXPECT_FALSE(other->frame().intersects(state->frame())) << other->dump() << state->dump();
        EXPECT_LE(other->frame().maxY(), band->bounds().maxY()) << other->dump();
      }
      double below = c.video ? video->buttonToolBarRecord->frame().y() : audio->viewCenter->frame().y();
      EXPECT_LE(band->frame().maxY(), below) << band->dump();
      // The page goes by itself: the tab bar's screens are back.
      ui_.advance(CallPage::kClosingDelaySeconds + 1.0);
      EXPECT_FALSE(page->isShown());
    }
  }
  platform::ui::recordDrawnText(false);
  ui_.rotate(platform::ui::Orientation::Portrait);
}

// Hold and video wait for the answer on the audio page, for a call either
// way; mute, keypad and speaker are there from the start; all are off once
// the call has ended.
TEST_F(CallScreenTest, AnAudioCallsHoldAndVideoWaitForTheAnswer) {
  const struct {
    const char* what;
    bool incomingCall;
    NgnInviteState ringing;
  } calls[] = {{"outgoing", false, INVITE_STATE_REMOTE_RINGING}, {"incoming", true, INVITE_STATE_INCOMING}};
  for (const auto& c : calls) {
    SCOPED_TRACE(c.what);
    auto call = c.incomingCall ? incoming(MediaType_Audio) : outgoing("bob");
    ASSERT_TRUE(call);
    auto page = ConferencePageViewManager::conferencePageView(call);
    page->show();
    ui_.settle();
    call->setState(c.ringing);
    page->callPage()->updateViewAndState();
    auto* audio = page->audioCallController().get();
    ASSERT_TRUE(audio);
    auto enabled = [&] {
      std::vector<bool> out;
      for (auto* b : {audio->buttonMute.get(), audio->buttonNumpad.get(), audio->buttonSpeaker.get(),
                      audio->buttonHold.get(), audio->buttonVideo.get()})
        out.push_back(b->isEnabled());
      return out;
    };
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, false, false})) << "ringing";
    inCall(call);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true, true})) << "in call";
    call->setState(INVITE_STATE_TERMINATED);
    page->callPage()->updateViewAndState();
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false, false})) << "ended";
    page->hide();
    ui_.advance(2.0);
  }
}

// An incoming call answered: the End button that rang beside Accept spans
// the band alone, centred, upright and turned.
TEST_F(CallScreenTest, AnAnsweredCallsEndButtonIsCentred) {
  for (auto orientation : {platform::ui::Orientation::Portrait, platform::ui::Orientation::LandscapeRight}) {
    SCOPED_TRACE(orientation == platform::ui::Orientation::Portrait ? "portrait" : "landscape");
    ui_.rotate(orientation);
    auto call = incoming(MediaType_Audio);
    ASSERT_TRUE(call);
    auto page = ConferencePageViewManager::conferencePageView(call);
    page->show();
    ui_.settle();
    call->setState(INVITE_STATE_INCOMING);
    page->callPage()->updateViewAndState();
    ui_.settle();
    auto* audio = page->audioCallController().get();
    ASSERT_TRUE(audio);
    ASSERT_FALSE(audio->buttonAccept->isHidden());
    inCall(call);
    ui_.settle();
    double band = audio->viewBottom->frame().width();
    platform::ui::Rect end = audio->buttonHangup->frame();
    EXPECT_DOUBLE_EQ(end.x(), band - end.maxX()) << end.x() << " " << end.width() << " in " << band;
    EXPECT_DOUBLE_EQ(end.width(), band - 2 * audio->bottomButtonsPadding);
    keepPicture(std::string("answered-call-") +
                (orientation == platform::ui::Orientation::Portrait ? "portrait" : "landscape") + ".png");
    page->hide();
    ui_.advance(2.0);
  }
  ui_.rotate(platform::ui::Orientation::Portrait);
}

// What is typed in a call's chat belongs to that caller: the call ends with
// its chat in sight, the page is kept for the next call, with someone else,
// whose chat opens with nothing of it; a later call with the first caller
// finds the text again.
TEST_F(CallScreenTest, ADraftInACallsChatStaysWithItsCaller) {
  env_.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
  auto chatOf = [](const std::shared_ptr<ConferencePageView>& page) {
    return std::dynamic_pointer_cast<ChatViewController>(page->chatViewController()->chatScreen());
  };
  auto openChat = [&](const std::shared_ptr<NgnAVSession>& call) {
    inCall(call);
    auto page = ConferencePageViewManager::conferencePageView(call);
    page->enableScroll();
    page->changeIndexPage(1);
    ui_.settle();
    return page;
  };
  auto endCall = [&](const std::shared_ptr<NgnAVSession>& call) {
    ConferencePageViewManager::closeConferencePageView(call->getId());
    ui_.advance(0.5);
    ui_.settle();
  };

  auto first = outgoing("bob");
  auto page = openChat(first);
  auto chat = chatOf(page);
  ASSERT_TRUE(chat);
  ASSERT_TRUE(chat->isShowingInConference());
  ASSERT_TRUE(ui_.tap(chat->textView));
  ASSERT_TRUE(ui_.typeKeys("see you at noon"));
  ui_.settle();
  ASSERT_EQ(chat->textView->text(), "see you at noon");
  endCall(first);

  auto second = outgoing("carol");
  ASSERT_EQ(openChat(second), page) << "the kept page, for carol";
  EXPECT_EQ(chat->remoteParty(), "carol");
  EXPECT_EQ(chat->textView->text(), "") << "bob's draft in carol's chat";
  endCall(second);

  auto third = outgoing("bob");
  ASSERT_EQ(openChat(third), page);
  EXPECT_EQ(chat->textView->text(), "see you at noon") << "bob's draft kept for him";
  endCall(third);
}

// Text typed in a call's chat and not sent outlives the call, however it
// ends: the other side hangs up with the chat in sight, or while the call
// page is in front; the party's chat finds it as its draft, as leaving a
// chat keeps what was typed.
TEST_F(CallScreenTest, ADraftInACallsChatIsThePartysDraftWhenTheOtherSideHangsUp) {
  env_.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
  const struct {
    const char* party;
    const char* text;
    bool backToCall;  // the call page in front when the call ends
  } cases[] = {{"bob", "call me back", false}, {"carol", "one more thing", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.party);
    auto call = outgoing(c.party);
    inCall(call);
    auto page = ConferencePageViewManager::conferencePageView(call);
    auto* audio = dynamic_cast<AudioCallViewController*>(page->callPage());
    ASSERT_TRUE(audio);
    ASSERT_TRUE(ui_.tap(audio->buttonMessage.get()));
    ui_.settle();
    auto chat = std::dynamic_pointer_cast<ChatViewController>(page->chatViewController()->chatScreen());
    ASSERT_TRUE(chat);
    ASSERT_TRUE(chat->isShowingInConference());
    ASSERT_TRUE(ui_.tap(chat->textView));
    ASSERT_TRUE(ui_.typeKeys(c.text));
    ui_.settle();
    ASSERT_EQ(chat->textView->text(), c.text);
    if (c.backToCall) {
      // A swipe to the right over the chat's messages turns back to the call.
      platform::ui::ScrollView* pages = page->contentScrollView();
      const platform::ui::Rect shown = pages->bounds();
      ASSERT_TRUE(ui_.pan(pages, {shown.x() + 100, shown.y() + 200}, {shown.x() + 600, shown.y() + 200}, 10));
      ui_.advance(1.0);
      ui_.settle();
      ASSERT_TRUE(ui_.isOnScreen(audio->buttonMessage.get())) << "back on the call";
    }
    // The other side hangs up: the page closes by itself.
    call->setState(INVITE_STATE_TERMINATED);
    post(call, INVITE_EVENT_TERMINATED, 200);
    ui_.advance(2.0);
    ui_.settle();
    EXPECT_FALSE(page->isShown());
    EXPECT_EQ(chatdraft::read(c.party, nullptr), c.text) << "the party's chat opens without it";
  }
}

// The video page's toolbar: a click on a drawn button, on its title as on
// its picture, is the button's, upright and turned.
TEST_F(CallScreenTest, TheVideoToolbarsButtonsTakeClicksOnTheirTitlesToo) {
  auto call = outgoing("bob", true);
  auto* video = dynamic_cast<VideoCallViewController*>(inCall(call));
  ASSERT_TRUE(video);
  for (auto orientation : {platform::ui::Orientation::Portrait, platform::ui::Orientation::LandscapeLeft}) {
    ui_.rotate(orientation);
    ui_.settle();
    if (video->viewToolbar->isHidden()) {
      ASSERT_TRUE(ui_.tap(video->imageViewRemoteVideo.get()));
    }
    ui_.settle();
    ASSERT_TRUE(ui_.isOnScreen(video->viewToolbar.get())) << ui_.dump();
    const struct {
      platform::ui::Button* button;
      std::function<bool()> state;
    } cases[] = {{video->buttonToolBarVideo.get(), [&] { return video->sendingVideo; }},
                 {video->buttonToolBarToggle.get(), [&] { return video->isCameraBack; }}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.button->currentTitle());
      for (platform::ui::View* part : {static_cast<platform::ui::View*>(c.button->titleLabel()),
                                       static_cast<platform::ui::View*>(c.button->imageView())}) {
        ui_.settle();
        if (video->viewToolbar->isHidden()) {
          ASSERT_TRUE(ui_.tap(video->imageViewRemoteVideo.get()));
        }
        ui_.settle();
        platform::ui::Rect b = part->bounds();
        platform::ui::Point p = part->convertPoint({b.midX(), b.midY()}, nullptr);
        platform::ui::Rect w = part->window()->frame();
        bool before = c.state();
        ASSERT_TRUE(ui_.tapAt({w.x() + p.x, w.y() + p.y}));
        ui_.settle();
        EXPECT_NE(c.state(), before) << (part == c.button->titleLabel() ? "the title" : "the picture")
                                     << " did not take the click";
      }
    }
  }
  ui_.rotate(platform::ui::Orientation::Portrait);
}

// The call's chat page beside the call, turned either way while it shows:
// it stays the page on screen, filling it, and turned back the call page
// fills it again.
TEST_F(CallScreenTest, TheCallsChatPageFillsTheScreenAsItTurns) {
  env_.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
  auto call = outgoing("bob");
  auto* callPage = inCall(call);
  auto page = ConferencePageViewManager::conferencePageView(call);
  auto chat = std::dynamic_pointer_cast<ChatViewController>(page->chatViewController()->chatScreen());
  ASSERT_TRUE(chat);
  page->changeIndexPage(1);
  ui_.settle();
  for (auto [orientation, name] : {std::pair{platform::ui::Orientation::LandscapeLeft, "call-chat-landscape.png"},
                                   std::pair{platform::ui::Orientation::Portrait, "call-chat-portrait.png"}}) {
    SCOPED_TRACE(name);
    ui_.rotate(orientation);
    ui_.settle();
    platform::ui::Rect screen = ui_.keyWindow()->bounds();
    platform::ui::View* shown = chat->view();
    EXPECT_TRUE(ui_.isOnScreen(shown));
    platform::ui::Rect at = shown->convertRect(shown->bounds(), nullptr);
    EXPECT_EQ(at.size, screen.size) << at.x() << "," << at.y() << " " << at.width() << "x" << at.height();
    EXPECT_EQ(at.origin, screen.origin);
    keepPicture(name);
    // The option panel open: during the call only the message kinds are
    // offered, so it is one row, at the bottom, with no empty band; every
    // slot shown lies inside it and on no other, and the footer stays above.
    chat->onBtnExpandClick();
    ui_.settle();
    ASSERT_TRUE(chat->isExpand());
    keepPicture(std::string("call-chat-options-") + (screen.width() > screen.height() ? "landscape" : "portrait") +
                ".png");
    const platform::ui::Rect panel = chat->viewOption->convertRect(chat->viewOption->bounds(), nullptr);
    EXPECT_DOUBLE_EQ(panel.maxY(), screen.maxY()) << "the panel at the bottom";
    EXPECT_DOUBLE_EQ(panel.width(), screen.width());
    const platform::ui::Rect footer = chat->viewFooter->convertRect(chat->viewFooter->bounds(), nullptr);
    EXPECT_DOUBLE_EQ(footer.maxY(), panel.y()) << "the footer right above the panel";
    std::vector<platform::ui::Rect> slots;
    double lowest = panel.y();
    for (platform::ui::View* slot : {chat->photosView, chat->videoView, chat->voiceView, chat->emotionView,
                                     chat->locationBtnView, chat->vCardView, chat->audiocallView, chat->videoCallView,
                                     chat->inforView, chat->scheduleView, chat->pushtotalkView}) {
      if (!slot || slot->isHidden()) continue;
      const platform::ui::Rect r = slot->convertRect(slot->bounds(), nullptr);
      EXPECT_TRUE(panel.contains(r)) << r.x() << "," << r.y();
      for (const auto& other : slots) EXPECT_FALSE(other.intersects(r)) << r.x() << "," << r.y();
      slots.push_back(r);
      lowest = std::max(lowest, r.maxY());
    }
    EXPECT_EQ(slots.size(), 6u) << "photos, video, voice, emoticons, location, contact card";
    EXPECT_LE(panel.maxY() - lowest, 20) << "an empty band under the slots";
    // The row spans the panel: no empty band at either side of it.
    double leftmost = panel.maxX(), rightmost = panel.x();
    for (const auto& r : slots) {
      leftmost = std::min(leftmost, r.x());
      rightmost = std::max(rightmost, r.maxX());
    }
    EXPECT_LE(leftmost - panel.x(), 80) << "an empty band left of the slots";
    EXPECT_LE(panel.maxX() - rightmost, 80) << "an empty band right of the slots";
    chat->onBtnExpandClick();
    ui_.settle();
  }
  page->changeIndexPage(0);
  ui_.settle();
  platform::ui::Rect back = callPage->view()->convertRect(callPage->view()->bounds(), nullptr);
  EXPECT_EQ(back, ui_.keyWindow()->bounds());
}

// The video page's volume: the slider sets how loud calls play, its button
// silences them and brings the volume back; the next call's page shows it.
TEST_F(CallScreenTest, TheVideoPagesVolumeSetsHowLoudCallsPlay) {
  auto* sound = NgnEngine::getInstance()->getSoundService();
  auto call = outgoing("bob", true);
  auto page = ConferencePageViewManager::conferencePageView(call);
  inCall(call);
  ui_.settle();
  auto* video = page->videoCallController().get();
  ASSERT_TRUE(video);
  video->showToolbar(true);
  ui_.settle();
  auto image = [&] { return video->volumeBtn->imageForState(0)->name(); };
  ASSERT_TRUE(ui_.setSliderValue(video->sliderVolume.get(), 0.3));
  EXPECT_DOUBLE_EQ(sound->callVolume(), 0.3);
  EXPECT_EQ(image(), "volume_n.png");
  ASSERT_TRUE(ui_.tap(video->volumeBtn.get()));
  EXPECT_EQ(sound->callVolume(), 0.0) << "silent";
  EXPECT_EQ(video->sliderVolume->value(), 0.0);
  EXPECT_EQ(image(), "volume_p.png");
  ASSERT_TRUE(ui_.tap(video->volumeBtn.get()));
  EXPECT_DOUBLE_EQ(sound->callVolume(), 0.3) << "back to the volume before";
  EXPECT_EQ(image(), "volume_n.png");
  page->hide();
  ui_.advance(1.0);
  // The next call's page starts at the volume calls play at.
  auto next = outgoing("carol", true);
  auto nextPage = ConferencePageViewManager::conferencePageView(next);
  inCall(next);
  ui_.settle();
  EXPECT_DOUBLE_EQ(nextPage->videoCallController()->sliderVolume->value(), 0.3);
  sound->setCallVolume(1.0);
}

// The participants under their pictures in a meeting's pop-up: each name
// whole, on two lines when it needs them, at a readable size; a name longer
// than two lines loses its end, nothing else.
TEST_F(CallScreenTest, AMeetingPopUpShowsItsParticipantsNamesWhole) {
  env_.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
  const std::vector<std::string> names = {"Bob", "Carol Cooper", "Dave Hohenzollern", "Evelyn Whitestone"};
  std::vector<platform::Dictionary> people;
  for (size_t i = 0; i < names.size(); ++i)
    people.push_back({{"id", std::to_string(2000 + i)}, {"name", names[i]}, {"role_id", 2}});
  people.push_back({{"id", "2100"},
                    {"name", "Bartholomew Maximilian Alexander von Hohenzollern-Sigmaringen"},
                    {"role_id", 2}});
  auto popUp = std::make_shared<PopUpMCUViewController>();
  popUp->setMcuparticipans(people);
  auto window = std::make_shared<platform::ui::Window>();
  window->setRootViewController(popUp);
  window->makeKeyAndVisible();
  popUp->viewWillAppear(false);
  ui_.settle();
  platform::ui::recordDrawnText(true);
  keepPicture("meeting-popup-names.png");
  auto* row = popUp->Participans.get();
  ASSERT_EQ(row->numberOfItems(0), int(people.size()));
  for (int i = 0; i < row->numberOfItems(0); ++i) {
    auto* cell = dynamic_cast<McuPopUpCollecCellCollectionViewCell*>(row->cellForItem({0, i}));
    ASSERT_TRUE(cell) << i;
    platform::ui::Label* name = cell->name.get();
    SCOPED_TRACE(name->text());
    const platform::ui::TextDrawn* drawn = platform::ui::drawnText(*name);
    ASSERT_TRUE(drawn);
    EXPECT_GE(drawn->smallestSize, 9);
    EXPECT_EQ(drawn->cut, i == int(names.size())) << "only the name of more than two lines loses its end";
    EXPECT_LE(cell->convertRect(name->frame(), row).maxY(), row->bounds().maxY()) << "inside the row";
  }
  platform::ui::recordDrawnText(false);
  popUp->viewWillDisappear(false);
  window->setRootViewController(nullptr);
}

// A meeting invitation whose topic is a sentence: the card shows it whole,
// smaller, instead of cutting it; a short one keeps the full size.
TEST_F(CallScreenTest, AMeetingInvitationShowsASentenceLongTopicWhole) {
  const struct {
    std::string topic;
    double size;  // at least
  } topics[] = {{"Weekly review", 22}, {"Quarterly planning of the support teams in the north", 14.3}};
  for (const auto& t : topics) {
    SCOPED_TRACE(t.topic);
    auto popUp = std::make_shared<PopUpMCUViewController>();
    popUp->setTopicmcu(t.topic);
    auto window = std::make_shared<platform::ui::Window>();
    window->setRootViewController(popUp);
    window->makeKeyAndVisible();
    ui_.settle();
    ASSERT_EQ(popUp->Topic->text(), t.topic);
    platform::ui::Font font = popUp->Topic->effectiveFont();
    EXPECT_GE(font.size, t.size);
    EXPECT_LE(platform::ui::measureText(t.topic, font).width, popUp->Topic->frame().width());
    window->setRootViewController(nullptr);
  }
}
