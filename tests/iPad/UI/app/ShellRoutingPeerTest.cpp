// The shell against real peers: a group room it creates on prosody (with
// the "service.sip" component) is joined by the invited second user, and the
// version check asks the operator stand-in on loopback.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/PropertyList.h"
#include "tests/iPad/UI/app/ShellFixture.h"
#include "tests/messaging/xmpp/ProsodyPeer.h"
#include "tests/messaging/xmpp/XMPPTestSupport.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/PopUpMCUViewController.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"
#include "tests/engine/web/WebTestSupport.h"
#include "tools/operator-standin/OperatorStandin.h"

namespace {

using platform::test::PlatformTestEnv;

class ShellPeerTest : public shelltest::ShellTest {
 protected:
  ShellPeerTest() : ShellTest(PlatformTestEnv::MainClock::Real) {}

  bool waitFor(const std::function<bool()>& predicate, double seconds) {
    return env_.runUntil(predicate, platform::seconds(seconds));
  }
};

class ShellRoomPeerTest : public ShellPeerTest {
 protected:
  void TearDown() override {
    for (auto& service : services_) service->logout();
    waitFor([] { return false; }, 0.2);
    platform::dispatch::drainGlobal();
    bobRecorder_.reset();
    services_.clear();
    ShellPeerTest::TearDown();
  }

  std::shared_ptr<XMPPService> signIn(std::shared_ptr<XMPPService> service, const std::string& user,
                                      const std::string& password) {
    service->setCertificateAuthorityFile(peer_.caFile());
    EXPECT_TRUE(service->login("127.0.0.1", peer_.port(), user, password));
    EXPECT_TRUE(waitFor([&] { return service->connected(); }, 30)) << peer_.serverLog();
    services_.push_back(service);
    return service;
  }

  xmpptest::ProsodyPeer peer_{{"0911:pw-one", "0922:pw-two"}};
  std::deque<std::shared_ptr<XMPPService>> services_;
  std::unique_ptr<xmpptest::Recorder> bobRecorder_;
};

TEST_F(ShellRoomPeerTest, RoomCreatedInTheShellIsJoinedByTheInvitedUser) {
  ASSERT_TRUE(peer_.started());
  auto& shell = launch();
  showMainScreen();
  engine_->setMyContact(NgnContact::initWithZEVRIUser("0911", "alice", "Alice", std::nullopt, std::nullopt));
  signIn(shell.xmppService(), "0911", "pw-one");
  auto bob = signIn(XMPPService::create(), "0922", "pw-two");
  bobRecorder_ = std::make_unique<xmpptest::Recorder>(bob.get());

  std::string room = shell.createAndShowChatRoom({std::string("0922")});
  EXPECT_EQ(room.rfind("group_0911_", 0), 0u);
  EXPECT_NE(room.find("@conference.sip"), std::string::npos);
  EXPECT_EQ(shell.chatViewController()->remoteParty(), room);
  ASSERT_TRUE(waitFor([&] { return bobRecorder_->count("XMPP_ROOM_DID_JOIN", room) == 1; }, 30)) << peer_.serverLog();
  // What the server reports (both users' presences, the invitation) names
  // the same two members: nobody is dropped, nothing is added.
  EXPECT_EQ(shell.xmppService()->getParticipantsName(room), "0911,Alice;0922,0922");
  EXPECT_EQ(shell.getRoomSubject(room).rfind("0922", 0), 0u);

  // The first join of a room made here adds the one creation line, stored
  // like any incoming message and never announced as a banner.
  auto creationLines = [&] {
    int lines = 0;
    for (const auto& [id, e] : engine_->getHistoryService()->events()) {
      auto sms = std::dynamic_pointer_cast<NgnHistorySMSEvent>(e);
      if (sms && sms->remoteParty() == room && sms->sender() == "System" && sms->content() == "You created this group")
        ++lines;
    }
    return lines;
  };
  ASSERT_TRUE(waitFor([&] { return creationLines() == 1; }, 10));
  EXPECT_TRUE(ui_.banners().empty());
}

class ShellVersionPeerTest : public ShellPeerTest {
 protected:
  ShellVersionPeerTest() { fakeWeb_ = false; }

  void SetUp() override {
    ASSERT_TRUE(standin_.start());
    // The start routine takes the web server from the resources' defaults.
    std::filesystem::path resources = env_.home() / "Resources";
    std::filesystem::create_directories(resources);
    ASSERT_TRUE(platform::plist::writeFile(
        resources / "DefaultSetting.plist",
        platform::Value(platform::Dictionary{{"NETWORK_WEBSERVER", "http://" + standin_.hostPort()}})));
    env_.setResources(resources);
    ShellPeerTest::SetUp();
  }
  void TearDown() override {
    ShellPeerTest::TearDown();
    standin_.stop();
  }

  standin::OperatorStandin standin_;
};

TEST_F(ShellVersionPeerTest, NewerPackedVersionRaisesTheUpdateAlertAndTheInstalledOneNone) {
  const long v232 = 2L * 16777216 + 3 * 65536 + 2;
  const long v231 = 2L * 16777216 + 3 * 65536 + 1;
  standin_.setVersion(v232, "http://127.0.0.1/get-2.3.2");
  launch();
  platform::ui::AlertView* alert = nullptr;
  ASSERT_TRUE(waitFor(
      [&] {
        for (auto* a : ui_.alerts())
          if (a->tag() == 100) alert = a;
        return alert != nullptr;
      },
      10));
  EXPECT_EQ(alert->title(), "System Update");
  EXPECT_NE(alert->message().find("The new version: 2.3.2"), std::string::npos);
  ASSERT_TRUE(ui_.tapAlertButton("Update Now"));
  ASSERT_FALSE(ui_.openedURLs().empty());
  EXPECT_EQ(ui_.openedURLs().back(), "http://127.0.0.1/get-2.3.2");

  std::string page;
  standin_.setVersion(v231, "http://127.0.0.1/get-2.3.1");
  EXPECT_EQ(app::iTulvexAppDelegate::CheckVersion(page), std::string());
  EXPECT_EQ(page, "http://127.0.0.1/get-2.3.1");
}

// Conference pushes against the stand-in's meeting list (the web requests
// are synchronous, so the virtual clock serves).
class ShellConferencePeerTest : public shelltest::ShellTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standin_.start());
    standin_.addAccount(webtest::alice());
    NgnWebServiceEnvironment web;
    std::string hostPort = standin_.hostPort();
    web.ownId = [] { return webtest::alice().id; };
    web.passwordDigest = [] { return standin::md5Hex(webtest::alice().password); };
    web.webUrl = [hostPort](const std::string& path) {
      return NgnWebAddress::xWebUrl(hostPort, "127.0.0.1", "http://unused.invalid", path);
    };
    NgnWebServiceUtils::setEnvironment(web);
    ShellTest::SetUp();
  }
  void TearDown() override {
    ShellTest::TearDown();
    NgnWebServiceUtils::resetEnvironment();
    standin_.stop();
  }

  standin::Meeting meeting(const std::string& id, const std::string& topic, const std::string& status) {
    standin::Meeting m;
    m.id = id;
    m.mcuId = 9000;
    m.topic = topic;
    m.status = status;
    m.startTime = "1700000000";
    m.duration = 3660;
    m.chairman = webtest::alice().id;
    m.participants = {webtest::alice().id, webtest::bob().id};
    return m;
  }

  static platform::Dictionary conferencePush() {
    return platform::Dictionary{
        {"aps", platform::Dictionary{{"alert", platform::Dictionary{{"loc-key", "tulvex_mcc"}}}}}};
  }

  standin::OperatorStandin standin_;
};

TEST_F(ShellConferencePeerTest, PushShowsTheLastMeetingInProgressElseTheBanner) {
  // Alice chairs the meetings going on: the meetings query that the push's
  // registration refresh sends then agrees with the push, so the badge
  // stays whichever answer comes first.
  standin_.addMeeting(meeting("m1", "First", "1"));
  standin_.addMeeting(meeting("m2", "Second", "1"));
  standin_.addMeeting(meeting("m3", "Later", "0"));
  auto& shell = launch();
  showMainScreen();
  sip_->state = CONN_STATE_CONNECTED;
  shell.tabBarController()->setSelectedIndex(1);
  ui_.settle();
  audio_->clearEvents();

  ui_.receiveRemoteNotification(conferencePush());
  ui_.settle();
  ASSERT_EQ(ui_.popups().size(), 1u);
  auto popUp = shell.popUpMCUViewController();
  EXPECT_EQ(popUp->Topic->text(), "Second");
  EXPECT_EQ(popUp->mcu_id(), "9000");
  EXPECT_EQ(popUp->mcuparticipans().size(), 2u);
  EXPECT_TRUE(ui_.banners().empty());
  auto events = audio_->events();
  EXPECT_NE(std::find(events.begin(), events.end(), "system 1007"), events.end());
  auto rooms = shell.meetingRoomsViewController();
  ASSERT_TRUE(rooms);
  EXPECT_TRUE(rooms->needRefresh());
  EXPECT_EQ(ui_.badge(shell.tabBarController().get(), 3), std::optional<std::string>("M"));

  // An incoming call closes the pop-up; with no meeting going on the push
  // falls back to the banner, which opens the meeting rooms.
  shell.DismissPopUpMCU();
  EXPECT_TRUE(ui_.popups().empty());
  standin_.addMeeting(meeting("m1", "First", "0"));
  standin_.addMeeting(meeting("m2", "Second", "0"));
  ui_.receiveRemoteNotification(conferencePush());
  ui_.settle();
  EXPECT_TRUE(ui_.popups().empty());
  ASSERT_EQ(ui_.banners().size(), 1u);
  EXPECT_EQ(ui_.banners()[0]->title(), "You have a conference now.");
  EXPECT_EQ(ui_.banners()[0]->subtitle(), "Click here to view the details.");
  ASSERT_TRUE(ui_.tapBanner());
  EXPECT_EQ(shell.tabBarController()->selectedIndex(), 3);

  // Signed out: the push does nothing audible.
  sip_->state = CONN_STATE_NONE;
  audio_->clearEvents();
  ui_.receiveRemoteNotification(conferencePush());
  EXPECT_TRUE(audio_->events().empty());
}

// A conference push while the person is in a call with a screen (the
// call's board, say) in front of its page: no pop-up over the call, the
// Meetings tab marked, and the banner in front, where a tap reaches it and
// opens the meetings.
TEST_F(ShellConferencePeerTest, PushDuringACallShowsItsBannerInFrontOfTheCall) {
  standin_.addMeeting(meeting("m1", "First", "1"));
  auto& shell = launch();
  showMainScreen();
  sip_->state = CONN_STATE_CONNECTED;
  engine_->getConfigurationService()->setStringWithKey(NETWORK_REALM, std::string("127.0.0.1"));
  auto call = NgnAVSession::makeAudioCallWithRemoteParty("bob", unstartedStack());
  ASSERT_TRUE(call);
  ASSERT_TRUE(NgnAVSession::hasActiveSession());
  auto& pages = ConferencePageViewManager::shareInstance();
  pages.reset();
  auto page = ConferencePageViewManager::conferencePageView(call);
  ASSERT_TRUE(page);
  page->show();
  ui_.settle();
  page->presentViewController(std::make_shared<platform::ui::ViewController>(), false);
  ui_.settle();

  ui_.receiveRemoteNotification(conferencePush());
  ui_.settle();
  EXPECT_TRUE(ui_.popups().empty()) << "a pop-up over the call";
  EXPECT_EQ(ui_.badge(shell.tabBarController().get(), 3), std::optional<std::string>("M"));
  ASSERT_EQ(ui_.banners().size(), 1u);
  EXPECT_EQ(ui_.banners()[0]->title(), "You have a conference now.");
  EXPECT_TRUE(ui_.tap(ui_.banners()[0])) << "the banner is hidden behind the screen in front of the call";
  ui_.settle();
  EXPECT_EQ(shell.tabBarController()->selectedIndex(), 3);

  page->dismissViewController(false);
  page->hide();
  ui_.settle();
  page->changeAVSession(nullptr);
  page.reset();
  pages.reset();
  call->keepAlive(false);
}

// A colleague's change pushed less than a minute after the last nudge is
// not dropped: the nudge comes when the minute is over and asks the service
// anew (the meetings, the directory), as the first would have.
TEST_F(ShellConferencePeerTest, AChangePushedSoonAfterTheLastNudgeStillReachesTheService) {
  auto& shell = launch();
  showMainScreen();
  sip_->state = CONN_STATE_CONNECTED;
  ui_.settle();
  shell.registerDate = platform::RunLoop::main().clock().wallNow() - platform::seconds(58);
  standin_.clearRequests();
  ui_.receiveRemoteNotification(platform::Dictionary{
      {"aps", platform::Dictionary{{"alert", platform::Dictionary{{"loc-key", "tulvex_contact"}}}}}});
  auto asked = [&] {
    for (const auto& r : standin_.requestsTo("/service/syncx.php"))
      if (r.field("x") == "770") return true;
    return false;
  };
  ui_.settle();
  EXPECT_FALSE(asked()) << "nudged within the minute";
  EXPECT_TRUE(env_.runUntil(asked, platform::seconds(10))) << "the held nudge never came";
}

}  // namespace
