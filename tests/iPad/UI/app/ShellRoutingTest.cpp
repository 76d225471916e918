// What the user notices of incoming messages, pushes, URLs and version
// checks, and the meeting pop-up: local notifications, badges, banners,
// tones and vibrations as the platform records them, with the engine's SIP
// service, web and audio replaced by recording ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "engine/services/impl/NgnProfileService.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "iPad/UI/app/AppUrl.h"
#include "engine/sip/NgnSipStack.h"
#include "stack/binding/SipCallback.h"
#include "iPad/UI/app/login/LoginViewController.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "iPad/UI/calls/PopUpMCUViewController.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"
#include "whiteboard/DocumentFileManagerViewController.h"
#include "whiteboard/WhiteBoardViewController.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "iPad/UI/chat/MessagesViewController.h"
#include "messaging/NgnSMS.h"
#include "messaging/xmpp/XMPPNotificationObjects.h"
#include "messaging/xmpp/XMPPRoom.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Log.h"
#include "platform/ui/Navigation.h"
#include "tests/iPad/UI/app/ShellFixture.h"

namespace {

using platform::ui::Application;
using shelltest::ShellTest;

constexpr char kVibration[] = "system 4095";
constexpr char kMessageTone[] = "system 1007";
constexpr char kRingTone[] = "play ringtone.mp3";

class ShellRoutingTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    platform::log::setSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(logMutex_);
      log_.emplace_back(line);
    });
  }
  void TearDown() override {
    ShellTest::TearDown();
    platform::log::setSink({});
  }

  // The version check an activation started: its request, then its answer.
  void finishVersionCheck() {
    ui_.settle();
    platform::dispatch::drainGlobal();
    ui_.settle();
  }

  // Launched, signed in and on the main screen, with a clean journal.
  app::iTulvexAppDelegate& ready() {
    auto& shell = launch();
    showMainScreen();
    finishVersionCheck();
    audio_->clearEvents();
    return shell;
  }

  // An incoming message as the SIP bridge or the message manager posts it.
  void deliver(const std::string& body, const std::string& party, const std::string& from = {},
               const std::string& time = {}, const std::string& msgId = {}) {
    auto args = std::make_shared<NgnMessagingEventArgs>(1, MESSAGING_EVENT_INCOMING, "Incoming Request.", body);
    if (!msgId.empty()) args->putExtraWithKey("msgId", msgId);
    args->putExtraWithKey("contentType", "text/plain");
    args->putExtraWithKey("username", party);
    args->putExtraWithKey("from", from.empty() ? party : from);
    if (!time.empty()) args->putExtraWithKey("time", time);
    NgnNotificationCenter::postNotificationOnMainThreadWithName(kNgnMessagingEventArgs_Name, args);
    ui_.settle();
  }

  // An incoming-call event for `call`, as the SIP bridge posts it.
  void ring(const std::shared_ptr<NgnAVSession>& call, NgnInviteEventType type = INVITE_EVENT_INCOMING) {
    NgnNotificationCenter::postNotificationOnMainThreadWithName(
        kNgnInviteEventArgs_Name,
        std::make_shared<NgnInviteEventArgs>(call->getId(), type, call->getMediaType(), "Incoming Call"));
    ui_.settle();
  }

  bool played(const std::string& prefix) const {
    auto events = audio_->events();
    return std::any_of(events.begin(), events.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  }

  int count(const std::string& event) const {
    auto events = audio_->events();
    return static_cast<int>(std::count(events.begin(), events.end(), event));
  }

  // Where a picture goes: ITULVEX_UI_PICTURES when set (to look at them),
  // else the test's own home.
  std::filesystem::path picture(const std::string& name) {
    const char* folder = std::getenv("ITULVEX_UI_PICTURES");
    return (folder && *folder ? std::filesystem::path(folder) : env_.home()) / name;
  }

  bool logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(logMutex_);
    return std::any_of(log_.begin(), log_.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  NgnHistoryService::Events history() { return engine_->getHistoryService()->events(); }

  std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_F(ShellRoutingTest, PictureInTheBackgroundWithoutPushTokenIsAnnouncedTwiceWithBadgeAndTone) {
  pushAllowed_ = false;
  ready();
  ASSERT_TRUE(engine_->deviceToken().value_or("").empty());
  ui_.enterBackground();
  audio_->clearEvents();
  auto picture = NgnSMS::imageSMS("http://127.0.0.1:1/p.jpg");
  deliver(picture->fullString(), "1001");

  const auto& notes = ui_.presentedNotifications();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].alertBody, "1001: " + picture->getDescription());
  EXPECT_EQ(notes[0].alertTitle, "1001") << "a party without a name in the directory is titled by its number";
  EXPECT_EQ(platform::Value(notes[0].userInfo)["key"].asString(), "imsg");
  EXPECT_EQ(platform::Value(notes[0].userInfo)["sid"].asString(), "1001");
  EXPECT_EQ(notes[0].applicationIconBadgeNumber, 1);
  EXPECT_EQ(ui_.app().applicationIconBadgeNumber(), 1);
  EXPECT_EQ(notes[1].alertBody, "1001: [Photo]");
  EXPECT_TRUE(notes[1].userInfo.empty());
  EXPECT_TRUE(notes[1].soundName.empty());
  EXPECT_EQ(count(kMessageTone), 1);
  EXPECT_EQ(history().size(), 1u);
  EXPECT_EQ(ui_.badge(shell_->tabBarController().get(), 0), std::optional<std::string>("1"))
      << "the unseen message counts on the Messages tab";

  // Opening it twice: the badge never goes below zero.
  ui_.receiveLocalNotification(notes[0]);
  ui_.receiveLocalNotification(notes[0]);
  EXPECT_EQ(ui_.app().applicationIconBadgeNumber(), 0);
}

TEST_F(ShellRoutingTest, MessageOfTheOpenChatOnlyVibratesAndIsStored) {
  auto& shell = ready();
  shell.showChatWindow("1001", nullptr, false, false);
  ui_.settle();
  deliver("hello", "1001");
  EXPECT_EQ(count(kVibration), 1);
  EXPECT_EQ(count(kMessageTone), 0);
  EXPECT_TRUE(ui_.presentedNotifications().empty());
  EXPECT_EQ(history().size(), 1u);
}

// A message keeps the id it was sent with, and the time that id names (the
// sender's send time), however late it arrives: the read receipt names the
// sender's entry and both ends show the same time. An id naming no time,
// or a time still to come, leaves the arrival time; the offline store's own
// time comes first.
TEST_F(ShellRoutingTest, AMessageKeepsItsIdAndTheTimeItWasSent) {
  ready();
  const double now =
      std::chrono::duration<double>(platform::RunLoop::main().clock().wallNow().time_since_epoch()).count();
  char early[32], late[32];
  std::snprintf(early, sizeof early, "%.2f", now - 300);
  std::snprintf(late, sizeof late, "%.2f", now + 3600);
  struct Case {
    std::string body, msgId, time;
    double start;  // 0: about now
  } cases[] = {
      {"sent five minutes ago", early, "", std::floor((now - 300) * 100) / 100},
      {"from a clock ahead", late, "", 0},
      {"another client's id", "a81f-77", "", 0},
      {"kept by the store", early, std::to_string(int64_t(now) - 900), double(int64_t(now) - 900)},
  };
  for (const auto& c : cases) deliver(c.body, "1001", {}, c.time, c.msgId);
  auto events = history();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::shared_ptr<NgnHistoryEvent> found;
    for (const auto& [id, e] : events)
      if (auto sms = std::dynamic_pointer_cast<NgnHistorySMSEvent>(e); sms && sms->getContentAsString() == c.body)
        found = e;
    ASSERT_TRUE(found);
    EXPECT_EQ(found->msgId(), c.msgId);
    if (c.start == 0)
      EXPECT_NEAR(found->start(), now, 30);
    else
      EXPECT_NEAR(found->start(), c.start, 0.01);
  }
}

// A message over SIP is answered once it is stored, and its sender gets a
// "delivered" receipt naming the id it was sent with: one the registrar kept
// while the user was away was answered "stored" at the sender, and only this
// receipt tells it arrived. A chat message's confirmation (the message
// manager sends its own receipt), or a SIP message without the sender's id,
// gets none from here.
TEST_F(ShellRoutingTest, AStoredSipMessageTellsItsSenderItWasDelivered) {
  auto& shell = ready();
  auto stream = shell.xmppService()->xmppStream();
  ASSERT_TRUE(stream);
  std::mutex sentMutex;
  std::vector<XMPPElementPtr> sent;
  stream->setSendObserver([&](const XMPPElementPtr& e) {
    std::lock_guard<std::mutex> lock(sentMutex);
    sent.push_back(e);
  });
  struct Case {
    const char* body;
    std::string msgId;
    bool senderWaits;        // a SIP MESSAGE's transaction
    const char* receiptTo;  // null: no receipt
  } cases[] = {
      {"kept by the registrar", "1765000000.25", true, "1002@sip"},
      {"no id of the sender", "", true, nullptr},
      {"over the chat server", "1765000001.50", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    {
      std::lock_guard<std::mutex> lock(sentMutex);
      sent.clear();
    }
    bool answered = false;
    auto args = std::make_shared<NgnMessagingEventArgs>(1, MESSAGING_EVENT_INCOMING, "Incoming Request.", c.body);
    if (!c.msgId.empty()) args->putExtraWithKey("msgId", c.msgId);
    args->putExtraWithKey("contentType", "text/plain");
    args->putExtraWithKey("username", "1002");
    args->putExtraWithKey("from", "1002");
    args->setConfirmation(NgnDeliveryConfirmation::make([&answered] { answered = true; }, nullptr, c.senderWaits));
    NgnNotificationCenter::postNotificationOnMainThreadWithName(kNgnMessagingEventArgs_Name, args);
    ui_.settle();
    platform::dispatch::drainGlobal();
    ui_.settle();
    EXPECT_TRUE(answered) << "stored and answered";
    std::vector<XMPPElementPtr> receipts;
    {
      std::lock_guard<std::mutex> lock(sentMutex);
      for (const auto& e : sent)
        if (auto x = e->elementForName("x", "jabber:x:event"); x && x->elementForName("delivered")) receipts.push_back(e);
    }
    if (!c.receiptTo) {
      EXPECT_TRUE(receipts.empty());
      continue;
    }
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0]->attributeString("to"), c.receiptTo);
    EXPECT_EQ(receipts[0]->elementForName("x", "jabber:x:event")->childText("id").value_or(""), c.msgId);
  }
  stream->setSendObserver(nullptr);
}

TEST_F(ShellRoutingTest, RoomMessageOnAnotherTabGivesBannerAndToneButNoBadgeNotification) {
  auto& shell = ready();
  shell.tabBarController()->setSelectedIndex(1);
  ui_.settle();
  deliver("hi all", "group_1_2@conference.sip", "1002");
  auto banners = ui_.banners();
  ASSERT_EQ(banners.size(), 1u);
  EXPECT_EQ(banners[0]->title(), "1002 :");
  EXPECT_EQ(banners[0]->subtitle(), "hi all");
  EXPECT_TRUE(ui_.presentedNotifications().empty());
  EXPECT_EQ(count(kMessageTone), 1);
}

// A line the room itself sends (no member's nickname) is announced under
// the room's name, never its address; a member's line keeps the member.
TEST_F(ShellRoutingTest, ARoomsOwnLineIsAnnouncedUnderTheRoomsName) {
  auto& shell = ready();
  shell.tabBarController()->setSelectedIndex(1);
  ui_.settle();
  const std::string room = "group_0101_1700000000@conference.sip";
  shell.xmppService()->setParticipantsName(room, "1001,Desk;1002,Lab");
  struct Case {
    const char* subject;  // null: the room has none
    const char* from;
    const char* title;
  };
  for (const Case& c : {Case{"Planning", nullptr, "Planning :"}, Case{nullptr, nullptr, "Desk,Lab :"},
                        Case{"Planning", "1002", "1002 :"}}) {
    SCOPED_TRACE(c.title);
    shell.xmppService()->saveRoomSubject(room, c.subject ? std::optional<std::string>(c.subject) : std::nullopt);
    for (auto* b : ui_.banners()) b->dismiss();
    ui_.settle();
    deliver("the topic changed", room, c.from ? c.from : room);
    auto banners = ui_.banners();
    ASSERT_FALSE(banners.empty());
    EXPECT_EQ(banners.back()->title(), c.title);
  }
}

TEST_F(ShellRoutingTest, WhiteboardInvitationOpensSilentlyAndADocumentInvitationIsAnnounced) {
  auto& shell = ready();
  shell.tabBarController()->setSelectedIndex(1);
  const std::string prolog = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  deliver(prolog + "<conference_wb_open value=\"127.0.0.1,5555,g1,pw\" />", "1001");
  ASSERT_TRUE(shell.whiteBoadController);
  EXPECT_EQ(shell.whiteBoadController->server(), "127.0.0.1");
  EXPECT_TRUE(ui_.presentedNotifications().empty());
  EXPECT_EQ(count(kMessageTone), 0);

  deliver(prolog + "<conference_mo_open value=\"127.0.0.1,6666,g2,pw\" />", "1001");
  ASSERT_TRUE(shell.DocumentFileManagerView);
  EXPECT_EQ(shell.DocumentFileManagerView->server(), "127.0.0.1");
  EXPECT_EQ(ui_.presentedNotifications().size(), 2u);
  EXPECT_EQ(count(kMessageTone), 1);
}

TEST_F(ShellRoutingTest, OfflineBurstRaisesTheBannerAndSoundsOnce) {
  auto& shell = ready();
  shell.tabBarController()->setSelectedIndex(1);
  for (int i = 0; i < 10; ++i)
    deliver("offline " + std::to_string(i), "group_1_2@conference.sip", "1002", std::to_string(1700000000 + i) + "000");
  EXPECT_EQ(count(kMessageTone), 1);
  EXPECT_FALSE(shell.hasOfflineMessage);
  EXPECT_EQ(platform::ui::Banner::visibleBanners().size(), 1u);
  // A stamp too short to read is refused and the message counts as live.
  deliver("late", "group_1_2@conference.sip", "1002", "17000");
  EXPECT_TRUE(logged("too short"));
  EXPECT_EQ(count(kMessageTone), 2);
}

TEST_F(ShellRoutingTest, CallPushesAreRememberedUpToElevenAndNudgeOncePerMinute) {
  auto& shell = ready();
  sip_->state = CONN_STATE_CONNECTED;
  shell.registerDate.reset();
  sip_->configInts.clear();
  auto callPush = [](const std::string& id) {
    return platform::Dictionary{
        {"aps", platform::Dictionary{{"alert", platform::Dictionary{{"loc-key", "tulvex_call"}}}}}, {"callid", id}};
  };
  for (int i = 1; i <= 12; ++i) ui_.receiveRemoteNotification(callPush("call-" + std::to_string(i)));
  EXPECT_EQ(sip_->configInts.size(), 1u);
  EXPECT_FALSE(engine_->shouldAutoAcceptCallForCallId("call-1"));
  for (int i = 2; i <= 12; ++i) EXPECT_TRUE(engine_->shouldAutoAcceptCallForCallId("call-" + std::to_string(i))) << i;

  // The pushes held within the minute get one nudge when it is over (what
  // they announce, a colleague's new name say, still comes); a push within
  // the next minute waits for its end, and without one there is none.
  ui_.advance(58);
  EXPECT_EQ(sip_->configInts.size(), 1u);
  ui_.advance(3);
  EXPECT_EQ(sip_->configInts.size(), 2u);
  ui_.receiveRemoteNotification(callPush("call-13"));
  EXPECT_EQ(sip_->configInts.size(), 2u);
  ui_.advance(61);
  EXPECT_EQ(sip_->configInts.size(), 3u);
  ui_.advance(61);
  EXPECT_EQ(sip_->configInts.size(), 3u) << "a nudge without a push";

  // Without "loc-key" the payload is not a call push: nothing remembered.
  ui_.receiveRemoteNotification(
      platform::Dictionary{{"aps", platform::Dictionary{}}, {"type", "call"}, {"callid", "x"}});
  EXPECT_FALSE(engine_->shouldAutoAcceptCallForCallId("x"));
}

// A link's call (any page or program may hand one over) asks first: the
// call, its camera live, goes out only when the person says "Call".
TEST_F(ShellRoutingTest, CallEventAsksThenDialsTheIdentityWithItsSuffix) {
  ready();
  sip_->state = CONN_STATE_CONNECTED;
  auto asked = [&]() -> platform::ui::AlertView* {
    for (auto* a : ui_.alerts())
      if (a->tag() == app::iTulvexAppDelegate::kLinkCallAlertTag) return a;
    return nullptr;
  };
  const struct {
    const char* peer;
    const char* dialled;
  } cases[] = {{"id=1001&m=777", "1001#777"}, {"ID=2002", "2002"}, {"m=777", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer);
    log_.clear();
    NgnNotificationCenter::postNotificationOnMainThreadWithName(
        kNgnAppEventArgs_Name, nullptr, platform::Value(platform::Dictionary{{"key", "call"}, {"Peer", c.peer}}));
    ui_.settle();
    EXPECT_FALSE(logged("Real Call dials")) << "dialled before the person said so";
    if (!c.dialled) {
      EXPECT_EQ(asked(), nullptr);
      continue;
    }
    ASSERT_NE(asked(), nullptr);
    EXPECT_EQ(asked()->title(), "Call");
    EXPECT_NE(asked()->message().find(std::string(c.dialled).substr(0, 4)), std::string::npos) << asked()->message();
    EXPECT_TRUE(ui_.tapAlertButton("Call"));
    ui_.settle();
    EXPECT_TRUE(logged(std::string("Real Call dials ") + c.dialled));
  }
  // Cancel places nothing.
  log_.clear();
  NgnNotificationCenter::postNotificationOnMainThreadWithName(
      kNgnAppEventArgs_Name, nullptr, platform::Value(platform::Dictionary{{"key", "call"}, {"Peer", "id=3003"}}));
  ui_.settle();
  EXPECT_TRUE(ui_.tapAlertButton("Cancel"));
  ui_.settle();
  EXPECT_FALSE(logged("Real Call dials"));
}

// A link's question comes while the person may be typing something else:
// Return answers none of them (no call with the camera on, no sign-out),
// Escape cancels, only a click says yes.
TEST_F(ShellRoutingTest, ALinksQuestionIsNotAnsweredByAReturnMeantForSomethingElse) {
  ready();
  std::vector<NgnAccountCheck::Account> checked;
  shell_->accountChecker = [&](NgnAccountCheck::Account account,
                               std::function<void(const NgnAccountCheck::Result&)> done) {
    checked.push_back(std::move(account));
    done({NgnAccountCheck::Outcome::Accepted, 200, "OK"});
  };
  const struct {
    const char* link;
    bool signedIn;
    int tag;
    const char* title;
  } cases[] = {
      {"tulvex:/call?id=2002", true, app::iTulvexAppDelegate::kLinkCallAlertTag, "Call"},
      {"tulvex://2002:secret-two@default/", false, app::iTulvexAppDelegate::kSwitchAccountAlertTag, "Sign In"},
      {"tulvex://2002:secret-two@default/call?id=3003", true, app::iTulvexAppDelegate::kSwitchAccountAlertTag,
       "Switch Account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    sip_->state = c.signedIn ? CONN_STATE_CONNECTED : CONN_STATE_NONE;
    const int registers = sip_->registerCalls;
    log_.clear();
    auto asked = [&]() -> platform::ui::AlertView* {
      for (auto* a : ui_.alerts())
        if (a->tag() == c.tag && a->isVisible()) return a;
      return nullptr;
    };
    EXPECT_TRUE(ui_.openURLFromOutside(c.link));
    ui_.settle();
    ASSERT_NE(asked(), nullptr);
    EXPECT_EQ(asked()->title(), c.title);
    EXPECT_EQ(asked()->defaultButtonIndex(), -1) << "a button drawn as Return's";
    ui_.pressKey(platform::ui::Key::Return);
    ui_.settle();
    EXPECT_NE(asked(), nullptr) << "Return answered the link's question";
    EXPECT_FALSE(logged("Real Call dials"));
    EXPECT_TRUE(checked.empty());
    EXPECT_EQ(sip_->registerCalls, registers);
    ui_.pressKey(platform::ui::Key::Escape);
    ui_.settle();
    EXPECT_EQ(asked(), nullptr) << "Escape did not cancel";
    EXPECT_FALSE(logged("Real Call dials"));
    EXPECT_TRUE(checked.empty());
    EXPECT_EQ(sip_->registerCalls, registers);
  }
}

TEST_F(ShellRoutingTest, UrlSignsInAtTheDefaultRealmOrCallsAtOnceWhenRegistered) {
  ready();
  auto* config = engine_->getConfigurationService();
  std::string realm = config->getDefaultStringWithKey(NETWORK_REALM);
  int registers = sip_->registerCalls;
  EXPECT_TRUE(ui_.openURLFromOutside("TULVEX://1001:pw@DEFAULT/call?id=2002", app::kStartLinkSource));
  EXPECT_EQ(sip_->registerCalls, registers + 1);
  EXPECT_EQ(engine_->profile().value_or(""), "1001@" + realm);
  EXPECT_EQ(config->getStringWithKey(IDENTITY_IMPI), "1001");
  EXPECT_EQ(config->getStringWithKey(CALL_AFTER_LOGIN), "id=2002");

  sip_->state = CONN_STATE_CONNECTED;
  log_.clear();
  EXPECT_TRUE(ui_.openURLFromOutside("tulvex://1001:pw@default/CALL?id=2002"));
  ui_.settle();
  EXPECT_EQ(sip_->registerCalls, registers + 1);
  EXPECT_TRUE(ui_.tapAlertButton("Call"));
  EXPECT_TRUE(logged("Real Call dials 2002"));
  EXPECT_FALSE(ui_.openURLFromOutside("other://1001:pw@default/call?id=2002"));
}

// A link from any page may carry another account's credentials: while the
// user is signed in it asks before signing out, and keeps nothing of the
// link unless the user says yes.
TEST_F(ShellRoutingTest, UrlOfAnotherAccountAsksBeforeSwitching) {
  ready();
  auto* config = engine_->getConfigurationService();
  const std::string realm = config->getDefaultStringWithKey(NETWORK_REALM);
  ASSERT_TRUE(ui_.openURLFromOutside("tulvex://1001:secret-one@default/", app::kStartLinkSource));
  sip_->state = CONN_STATE_CONNECTED;
  const int registers = sip_->registerCalls;
  auto unchanged = [&] {
    EXPECT_EQ(engine_->profile().value_or(""), "1001@" + realm);
    EXPECT_EQ(config->getStringWithKey(IDENTITY_IMPI), "1001");
    EXPECT_EQ(config->getStringWithKey(IDENTITY_PASSWORD), "secret-one");
    EXPECT_EQ(config->getStringWithKey(CALL_AFTER_LOGIN), "");
    EXPECT_EQ(sip_->registerCalls, registers);
  };
  auto switchAlert = [&]() -> platform::ui::AlertView* {
    for (auto* a : ui_.alerts())
      if (a->tag() == app::iTulvexAppDelegate::kSwitchAccountAlertTag) return a;
    return nullptr;
  };

  // The server's answer about the link's account, given by the test.
  std::vector<NgnAccountCheck::Account> checked;
  NgnAccountCheck::Result answer{NgnAccountCheck::Outcome::Accepted, 200, "OK"};
  shell_->accountChecker = [&](NgnAccountCheck::Account account,
                               std::function<void(const NgnAccountCheck::Result&)> done) {
    checked.push_back(std::move(account));
    done(answer);
  };

  EXPECT_TRUE(ui_.openURLFromOutside("tulvex://2002:secret-two@default/call?id=3003"));
  ui_.settle();
  ASSERT_NE(switchAlert(), nullptr);
  EXPECT_EQ(switchAlert()->title(), "Switch Account");
  const std::string server = config->getStringWithKey(NETWORK_PCSCF_HOST_2).empty()
                                 ? realm
                                 : config->getStringWithKey(NETWORK_PCSCF_HOST_2);
  EXPECT_EQ(switchAlert()->message(), "You are signed in as 1001 at " + server + ":" +
                                          std::to_string(config->getIntWithKey(NETWORK_PCSCF_PORT)) +
                                          ". Sign out and sign in as 2002 at " + realm + "?");
  unchanged();
  EXPECT_FALSE(logged("Real Call dials"));
  EXPECT_TRUE(ui_.tapAlertButton("Cancel"));
  unchanged();

  // Yes to an account its server refuses: nothing of the link is kept, and
  // the person is told why, still signed in.
  answer = {NgnAccountCheck::Outcome::Refused, 401, "Unauthorized"};
  EXPECT_TRUE(ui_.openURLFromOutside("tulvex://2002:wrong@default/"));
  ui_.settle();
  EXPECT_TRUE(ui_.tapAlertButton("Sign In"));
  ui_.settle();
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].user, "2002");
  EXPECT_EQ(checked[0].password, "wrong");
  EXPECT_EQ(checked[0].realm, realm);
  unchanged();
  ASSERT_FALSE(ui_.alerts().empty());
  EXPECT_NE(ui_.alerts().back()->message().find("refused 2002 with this password (401 Unauthorized)"),
            std::string::npos)
      << ui_.alerts().back()->message();
  for (auto profile : engine_->getProfileService()->getProfiles()) EXPECT_NE(profile, "2002@" + realm);
  EXPECT_TRUE(ui_.tapAlertButton("OK"));
  answer = {NgnAccountCheck::Outcome::Accepted, 200, "OK"};

  // A second link while the first is asking replaces it: yes signs in as
  // the second only.
  EXPECT_TRUE(ui_.openURLFromOutside("tulvex://2002:secret-two@default/"));
  EXPECT_TRUE(ui_.openURLFromOutside("tulvex://3003:secret-three@default/call?id=4004"));
  ui_.settle();
  ASSERT_NE(switchAlert(), nullptr);
  EXPECT_NE(switchAlert()->message().find("3003"), std::string::npos);
  EXPECT_TRUE(ui_.tapAlertButton("Sign In"));
  EXPECT_EQ(switchAlert(), nullptr);
  EXPECT_EQ(engine_->profile().value_or(""), "3003@" + realm);
  EXPECT_EQ(config->getStringWithKey(IDENTITY_IMPI), "3003");
  EXPECT_EQ(config->getStringWithKey(IDENTITY_PASSWORD), "secret-three");
  EXPECT_EQ(config->getStringWithKey(CALL_AFTER_LOGIN), "id=4004");
  EXPECT_EQ(sip_->registerCalls, registers + 1);
  // Registered, the switched-to account is no reason for the next start to
  // sign in by itself: a page could plant an account that way.
  EXPECT_TRUE(config->getBoolWithKey(REMEMBER_IDENTITY_PASSWORD));
  sip_->state = CONN_STATE_CONNECTED;
  platform::NotificationCenter::defaultCenter().post(
      kNgnRegistrationEventArgs_Name, nullptr, std::make_shared<NgnRegistrationEventArgs>(1, REGISTRATION_OK, 200, "OK"));
  ui_.settle();
  EXPECT_EQ(engine_->profile().value_or(""), "3003@" + realm);
  EXPECT_FALSE(config->getBoolWithKey(AUTO_LOGIN));

  // The log names links without their passwords.
  EXPECT_TRUE(logged("handleOpenURL1: tulvex://3003:***@default/call?id=4004"));
  EXPECT_FALSE(logged("secret-"));
}

// A link naming the server's port signs in there (the account's proxy is
// the link's server and port), and the login screen, which comes back when
// that sign-in fails, shows the link's account rather than the one before.
TEST_F(ShellRoutingTest, UrlWithAPortSignsInAtThatPortAndTheLoginScreenShowsItsAccount) {
  ready();
  auto* config = engine_->getConfigurationService();
  auto login = shell_->loginViewController();
  login->view();
  ASSERT_TRUE(ui_.openURLFromOutside("tulvex://1001:secret-one@default/", app::kStartLinkSource));
  login->fillFieldsFromSettings();
  ASSERT_EQ(login->userName->text(), "1001");
  sip_->state = CONN_STATE_CONNECTED;

  std::vector<NgnAccountCheck::Account> checked;
  shell_->accountChecker = [&](NgnAccountCheck::Account account,
                               std::function<void(const NgnAccountCheck::Result&)> done) {
    checked.push_back(std::move(account));
    done({NgnAccountCheck::Outcome::Accepted, 200, "OK"});
  };
  ASSERT_TRUE(ui_.openURLFromOutside("tulvex://0103:secret@127.0.0.1:19601/"));
  ui_.settle();
  ASSERT_FALSE(ui_.alerts().empty());
  EXPECT_NE(ui_.alerts().back()->message().find("sign in as 0103 at 127.0.0.1:19601?"), std::string::npos)
      << ui_.alerts().back()->message();
  ASSERT_TRUE(ui_.tapAlertButton("Sign In"));
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].proxyHost, "127.0.0.1");
  EXPECT_EQ(checked[0].proxyPort, 19601);
  EXPECT_EQ(engine_->profile().value_or(""), "0103@127.0.0.1");
  EXPECT_EQ(config->getStringWithKey(NETWORK_REALM), "127.0.0.1");
  EXPECT_EQ(config->getStringWithKey(NETWORK_PCSCF_HOST_2), "127.0.0.1");
  EXPECT_EQ(config->getIntWithKey(NETWORK_PCSCF_PORT), 19601);
  EXPECT_EQ(login->userName->text(), "0103");
  EXPECT_EQ(login->domain->text(), "127.0.0.1");
  EXPECT_EQ(login->currentServer(), "127.0.0.1");
  EXPECT_TRUE(logged("handleOpenURL1: tulvex://0103:***@127.0.0.1:19601/"));
}

// Only the person's own sign-in makes the next start automatic: a link's
// sign-in as another account does not, whenever the login screen hears of
// it; a link naming the account in use leaves the person's choice alone.
TEST_F(ShellRoutingTest, OnlyThePersonsOwnSignInMakesTheNextStartAutomatic) {
  ready();
  auto* config = engine_->getConfigurationService();
  auto login = shell_->loginViewController();
  auto registeredOk = [&] {
    sip_->state = CONN_STATE_CONNECTED;
    platform::NotificationCenter::defaultCenter().post(
        kNgnRegistrationEventArgs_Name, nullptr, std::make_shared<NgnRegistrationEventArgs>(1, REGISTRATION_OK, 200, "OK"));
    ui_.settle();
  };
  config->setBoolWithKey(AUTO_LOGIN, true);
  ASSERT_TRUE(ui_.openURLFromOutside("tulvex://1001:secret-one@default/", app::kStartLinkSource));
  EXPECT_FALSE(config->getBoolWithKey(AUTO_LOGIN));
  // The login screen comes up after the link's sign-in began.
  login->view();
  login->viewWillAppear(false);
  registeredOk();
  EXPECT_FALSE(config->getBoolWithKey(AUTO_LOGIN));

  // The person's own sign-in (the screen's, of the saved account) makes it
  // automatic again.
  login->loginToSipServer();
  registeredOk();
  EXPECT_TRUE(config->getBoolWithKey(AUTO_LOGIN));

  // A link naming the account in use turns nothing off.
  ASSERT_TRUE(ui_.openURLFromOutside("tulvex://1001:secret-one@default/", app::kStartLinkSource));
  ui_.settle();
  registeredOk();
  EXPECT_TRUE(config->getBoolWithKey(AUTO_LOGIN));
}

// The account in use at another port is another server: while its
// registration is lost and being tried again (not registered), a link
// naming it there asks all the same.
TEST_F(ShellRoutingTest, UrlOfTheSameAccountAtAnotherPortAsksWhileNotRegistered) {
  ready();
  auto* config = engine_->getConfigurationService();
  ASSERT_TRUE(ui_.openURLFromOutside("tulvex://1001:secret-one@127.0.0.1:5070/", app::kStartLinkSource));
  sip_->state = CONN_STATE_TERMINATED;
  sip_->setAllowAutoLoginAfterOffline(true);
  const int registers = sip_->registerCalls;
  EXPECT_TRUE(ui_.openURLFromOutside("tulvex://1001:secret-one@127.0.0.1:5999/"));
  ui_.settle();
  ASSERT_FALSE(ui_.alerts().empty());
  EXPECT_EQ(ui_.alerts().back()->title(), "Switch Account");
  EXPECT_NE(ui_.alerts().back()->message().find("at 127.0.0.1:5999?"), std::string::npos);
  EXPECT_EQ(config->getIntWithKey(NETWORK_PCSCF_PORT), 5070);
  EXPECT_EQ(sip_->registerCalls, registers);
  EXPECT_TRUE(ui_.tapAlertButton("Cancel"));
  EXPECT_EQ(config->getIntWithKey(NETWORK_PCSCF_PORT), 5070);
}

// Parts a link carries reach the settings and the SIP messages as they are:
// one with a control character is refused whole.
TEST_F(ShellRoutingTest, UrlWithControlCharactersIsRefused) {
  ready();
  auto* config = engine_->getConfigurationService();
  const std::string before = config->getStringWithKey(IDENTITY_IMPI);
  const int registers = sip_->registerCalls;
  sip_->state = CONN_STATE_CONNECTED;  // a call link would ask at once
  for (const char* url : {"tulvex://10%0D%0AVia:%20x:pw@default/", "tulvex://1001:p%00w@default/",
                          "tulvex://1001:pw@def\tault/call?id=2002", "tulvex://1001:pw@default/call?id=20\n02",
                          "tulvex:/call?id=0102%1b%5b31mRED%0aFAKE", "tulvex:/call?id=0102%7F"}) {
    SCOPED_TRACE(url);
    log_.clear();
    EXPECT_FALSE(ui_.openURLFromOutside(url));
    ui_.settle();
    EXPECT_EQ(config->getStringWithKey(IDENTITY_IMPI), before);
    EXPECT_EQ(sip_->registerCalls, registers);
    EXPECT_FALSE(logged("Real Call dials"));
    EXPECT_TRUE(ui_.alerts().empty()) << "no question names a party with an escape sequence";
  }
}

TEST_F(ShellRoutingTest, VersionCheckOffersANewerPackedVersionOnce) {
  const long v232 = 2L * 16777216 + 3 * 65536 + 2;
  const long v231 = 2L * 16777216 + 3 * 65536 + 1;
  auto reply = [this](const std::string& body) {
    std::lock_guard<std::mutex> lock(http_->mutex);
    http_->replies.clear();
    http_->replies[""] = body;
  };
  reply("Version=" + std::to_string(v232) + "\r\n");
  // The answer's fields are written on the main thread only: a request
  // done on the global queue changes nothing until the main loop turns.
  // The web answers only once the loop is idle, or a quick answer could
  // land while it still turns.
  std::unique_lock<std::mutex> answerLater(http_->mutex);
  auto& shell = launch();
  ui_.settle();
  answerLater.unlock();
  platform::dispatch::drainGlobal();
  EXPECT_TRUE(shell.mUpdateUrl.empty());
  finishVersionCheck();
  EXPECT_EQ(shell.mUpdateUrl, "http://www.vantrelmore.com/download");
  {
    std::lock_guard<std::mutex> lock(http_->mutex);
    ASSERT_FALSE(http_->asked.empty());
    EXPECT_NE(http_->asked[0].find("/service/checkversion.php?Client="), std::string::npos);
  }
  platform::ui::AlertView* alert = nullptr;
  for (auto* a : ui_.alerts())
    if (a->tag() == 100) alert = a;
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->title(), "System Update");
  EXPECT_NE(alert->message().find("2.3.2"), std::string::npos);
  EXPECT_EQ(alert->tag(), 100);
  EXPECT_TRUE(ui_.tapAlertButton("Update Now"));
  ASSERT_EQ(ui_.openedURLs().size(), 1u);
  EXPECT_EQ(ui_.openedURLs()[0], "http://www.vantrelmore.com/download");

  // The same version installed: no alert; and no second check within 12 h.
  std::string page;
  reply("Version=" + std::to_string(v231) + "\r\nDownloadUrl = http://127.0.0.1/get\r\n");
  EXPECT_EQ(app::iTulvexAppDelegate::CheckVersion(page), std::string());
  EXPECT_EQ(page, "http://127.0.0.1/get");
  reply("");
  std::string failure;
  EXPECT_EQ(app::iTulvexAppDelegate::CheckVersion(page, &failure), std::nullopt);
  EXPECT_NE(failure.find("names no version"), std::string::npos) << failure;
  {
    // No answer at all: the check says so (the settings show it).
    std::lock_guard<std::mutex> lock(http_->mutex);
    http_->replies.clear();
  }
  EXPECT_EQ(app::iTulvexAppDelegate::CheckVersion(page, &failure), std::nullopt);
  EXPECT_EQ(failure.rfind("no answer from ", 0), 0u) << failure;
  EXPECT_NE(failure.find("/service/checkversion.php"), std::string::npos) << failure;
  reply("");
  size_t asked = http_->asked.size();
  ui_.enterBackground();
  ui_.enterForeground();
  finishVersionCheck();
  EXPECT_EQ(http_->asked.size(), asked);
  ui_.advance(43201);
  // The window given the focus back is no return to the foreground.
  ui_.resignActive();
  ui_.becomeActive();
  finishVersionCheck();
  EXPECT_EQ(http_->asked.size(), asked);
  ui_.enterBackground();
  ui_.enterForeground();
  finishVersionCheck();
  EXPECT_EQ(http_->asked.size(), asked + 1);
}

TEST_F(ShellRoutingTest, RoomTitlesFollowSubjectParticipantsAndAdmin) {
  auto& shell = ready();
  engine_->setMyContact(NgnContact::initWithZEVRIUser("1003", "lab", "Lab", std::nullopt, std::nullopt));
  auto xmpp = shell.xmppService();
  xmpp->setParticipantsName("r1@conference.sip", "1001,Desk;1002,;1003,Lab");
  EXPECT_EQ(shell.getRoomSubject("r1@conference.sip"), "Desk,1002");
  xmpp->setParticipantsName("r2@conference.sip", "1003,Lab");
  EXPECT_EQ(shell.getRoomSubject("r2@conference.sip"), "Group chat");
  xmpp->saveRoomSubject("r2@conference.sip", "Planning");
  EXPECT_EQ(shell.getRoomSubject("r2@conference.sip"), "Planning");
  xmpp->saveRoomAdmin("r3@conference.sip", "1005");
  EXPECT_EQ(shell.getRoomSubject("r3@conference.sip"), "1005's group");
}

TEST_F(ShellRoutingTest, RoomEventsBecomeSystemLinesOfTheRoom) {
  auto& shell = ready();
  engine_->setMyContact(NgnContact::initWithZEVRIUser("0913", "lab", "Lab", std::nullopt, std::nullopt));
  auto xmpp = shell.xmppService();
  auto& center = platform::NotificationCenter::defaultCenter();
  auto linesOf = [&](const std::string& room) {
    std::vector<std::string> lines;
    for (const auto& [id, e] : history()) {
      auto sms = std::dynamic_pointer_cast<NgnHistorySMSEvent>(e);
      if (sms && sms->remoteParty() == room && sms->sender() == "System") lines.push_back(sms->content());
    }
    return lines;
  };
  auto join = [&](const char* name, const std::string& room) {
    center.post(name, xmpp.get(), std::make_shared<XMPPRoom>(*XMPPJID::parse(room)));
    ui_.settle();
  };

  // The first join of a room made here adds the creation line; a room
  // joined again, or made by someone else, adds none.
  const std::string mine = "group_0913_1@conference.sip";
  xmpp->setParticipantsName(mine, "0913,Lab;0911,Desk");
  join(xmppnotif::kRoomDidNewJoin, mine);
  join(xmppnotif::kRoomDidOldJoin, mine);
  EXPECT_EQ(linesOf(mine), std::vector<std::string>{"You created this group"});
  const std::string theirs = "group_0911_2@conference.sip";
  xmpp->setParticipantsName(theirs, "0911,Desk;0913,Lab");
  join(xmppnotif::kRoomDidNewJoin, theirs);
  EXPECT_TRUE(linesOf(theirs).empty());

  // A waiting forward replaces the creation line and is let go.
  const std::string forwarded = "group_0913_3@conference.sip";
  xmpp->setParticipantsName(forwarded, "0913,Lab");
  shell.setFWSmsEvent(NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Incoming, "1001", "fw me"));
  join(xmppnotif::kRoomDidNewJoin, forwarded);
  EXPECT_FALSE(shell.getFWEvent());
  EXPECT_TRUE(linesOf(forwarded).empty());

  // Kicks and bans (from the chat service's threads) and the end of a
  // push-to-talk session become lines; a session still on adds none.
  auto presence = [&](const char* name, const std::string& room) {
    center.post(name, xmpp.get(), std::make_shared<XMPPTextObject>(room));
    ui_.settle();
  };
  presence(xmppnotif::kReceiveKickedPresence, mine);
  presence(app::kReceiveBanedPresence, mine);
  // The service posts the push-to-talk presence when the room's flag turns.
  xmpp->setRoomPTTFlag(mine, true);
  ui_.settle();
  xmpp->setRoomPTTFlag(mine, false);
  ui_.settle();
  EXPECT_EQ(linesOf(mine),
            (std::vector<std::string>{"You created this group", "You have been kicked from this room.",
                                      "You have been banned from this room.", "Push to talk session ended."}));
  EXPECT_TRUE(ui_.banners().empty()) << "system lines raise no banner";
}

TEST_F(ShellRoutingTest, MeetingPopUpTextsRowAndAutoClose) {
  const struct {
    long seconds;
    const char* text;
  } durations[] = {
      {3599, "59 minutes"}, {3600, "60 minutes"}, {3660, "1 hours 1 minutes"}, {7200, "2 hours 0 minutes"}};
  for (const auto& d : durations) EXPECT_EQ(PopUpMCUViewController::durationText(d.seconds), d.text);

  auto& shell = ready();
  auto popUp = shell.popUpMCUViewController();
  std::vector<platform::Dictionary> people;
  for (int i = 0; i < 7; ++i)
    people.push_back(
        {{"id", std::to_string(1000 + i)}, {"name", "P" + std::to_string(i)}, {"role_id", i == 0 ? 1 : 2}});
  people.push_back({{"name", "nobody"}});
  popUp->setMcuparticipans(people);
  EXPECT_TRUE(logged("without id"));
  popUp->setTopicmcu("Weekly review");
  popUp->setMcu_id("9000");
  popUp->setMeeting_id("777");
  popUp->setStarttimemcu("1700000000");
  popUp->setDurationmcu("3660");
  shell.showpopUp();
  ui_.settle();
  ASSERT_EQ(ui_.popups().size(), 1u);
  EXPECT_EQ(popUp->Participans->frame(), platform::ui::Rect(8, 141, 484, 89));
  // Seven pictures fill the wide row whole, side by side.
  auto wholeInRow = [&](int count) {
    auto* row = popUp->Participans.get();
    ASSERT_EQ(row->numberOfItems(0), count);
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      const platform::ui::Rect item = row->frameForItem({0, i});
      EXPECT_TRUE(platform::ui::Rect(0, 0, row->bounds().width(), row->bounds().height()).contains(item))
          << item.x() << "," << item.y() << " " << item.width() << "x" << item.height();
      if (i > 0) {
        EXPECT_LE(row->frameForItem({0, i - 1}).maxX(), item.x());
      }
    }
  };
  wholeInRow(7);
  EXPECT_EQ(popUp->Duration->text(), "1 hours 1 minutes");
  EXPECT_TRUE(popUp->Joinbnt->isEnabled());
  ui_.screenshot(picture("meeting-popup.png"));
  // Turned either way, the card stays whole and centred on the screen.
  for (auto [orientation, name] : {std::pair{platform::ui::Orientation::LandscapeLeft, "meeting-popup-landscape.png"},
                                   std::pair{platform::ui::Orientation::Portrait, "meeting-popup-portrait.png"}}) {
    SCOPED_TRACE(name);
    ui_.rotate(orientation);
    ui_.settle();
    ui_.screenshot(picture(name));
    ASSERT_EQ(ui_.popups().size(), 1u);
    auto* card = ui_.popups().front()->content();
    platform::ui::Rect at = card->convertRect(card->bounds(), nullptr), screen = ui_.keyWindow()->bounds();
    EXPECT_TRUE(screen.insetBy(8, 8).contains(at)) << at.x() << "," << at.y();
    EXPECT_NEAR(at.midX(), screen.midX(), 1);
    EXPECT_NEAR(at.midY(), screen.midY(), 1);
  }
  ui_.advance(59);
  EXPECT_EQ(ui_.popups().size(), 1u);
  ui_.advance(2);
  EXPECT_TRUE(ui_.popups().empty());
  EXPECT_FALSE(shell.popup);

  // Six participants make a centred row 70 wide each.
  people.resize(6);
  popUp->setMcuparticipans(people);
  shell.showpopUp();
  ui_.settle();
  EXPECT_EQ(popUp->Participans->frame().width(), 420);
  EXPECT_EQ(popUp->Participans->frame().x(), PopUpMCUViewController::kWidth / 2 - 210);
  wholeInRow(6);
  shell.DismissPopUpMCU();

  // Join closes the pop-up and dials mcu#meeting#own id.
  popUp->setMcuparticipans(people);
  shell.showpopUp();
  ui_.settle();
  ASSERT_TRUE(ui_.tapButton("Join"));
  EXPECT_TRUE(ui_.popups().empty());
  EXPECT_TRUE(logged("remotePaty = 9000#777#"));
}

// A summer start time in a zone with daylight saving reads as its local
// wall-clock time, shifted once.
TEST_F(ShellRoutingTest, MeetingStartReadsInTheLocalZone) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  const struct {
    const char* zone;
    const char* shown;
  } cases[] = {
      {"Europe/Berlin", "2023-07-22  06:26"}, {"Europe/Berlin", "2023-11-14  23:13"}, {"UTC", "2023-07-22  04:26"}};
  PopUpMCUViewController popUp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    setenv("TZ", c.zone, 1);
    tzset();
    std::string seconds = std::string(c.shown).rfind("2023-07", 0) == 0 ? "1690000000" : "1700000000";
    EXPECT_EQ(popUp.convertNSTime2Date(seconds), c.shown);
  }
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(ShellRoutingTest, CallsInTheBackgroundAreNotifiedWithBadgeAndRingTone) {
  auto& shell = ready();
  engine_->getConfigurationService()->setStringWithKey(NETWORK_REALM, std::string("127.0.0.1"));
  auto stack = unstartedStack();
  auto audio = NgnAVSession::makeAudioCallWithRemoteParty("bob", stack);
  auto video = NgnAVSession::makeAudioVideoCallWithRemoteParty("carol", stack);
  ASSERT_TRUE(audio && video);
  ui_.enterBackground();
  audio_->clearEvents();

  ring(audio);
  ASSERT_EQ(ui_.presentedNotifications().size(), 1u);
  const auto& first = ui_.presentedNotifications()[0];
  EXPECT_TRUE(first.alertBody.empty());
  EXPECT_EQ(first.applicationIconBadgeNumber, 1);
  EXPECT_EQ(platform::Value(first.userInfo)["key"].asString(), "icall");
  EXPECT_EQ(platform::Value(first.userInfo)["sid"].asInteger(), static_cast<int64_t>(audio->getId()));
  EXPECT_TRUE(played(kRingTone));
  EXPECT_EQ(shell.incomingSessioncheck, audio);

  ring(video);
  ASSERT_EQ(ui_.presentedNotifications().size(), 2u);
  EXPECT_EQ(ui_.presentedNotifications()[1].alertBody.rfind("Video call from \n ", 0), 0u);
  EXPECT_EQ(shell.incomingSessioncheck, video);

  // The held call connects: forgotten, the ring tone stops.
  audio_->clearEvents();
  ring(video, INVITE_EVENT_CONNECTED);
  EXPECT_FALSE(shell.incomingSessioncheck);
  EXPECT_TRUE(played("stop ringtone.mp3"));
  for (auto* call : {&audio, &video}) (*call)->keepAlive(false);
}

TEST_F(ShellRoutingTest, CallWhileInactiveRingsOnTheWindowAndItsNotificationNamesTheCaller) {
  auto& shell = ready();
  engine_->getConfigurationService()->setStringWithKey(NETWORK_REALM, std::string("127.0.0.1"));
  auto stack = unstartedStack();
  auto call = NgnAVSession::makeAudioCallWithRemoteParty("bob", stack);
  ASSERT_TRUE(call);
  auto& pages = ConferencePageViewManager::shareInstance();
  pages.reset();
  // A desktop window without the keyboard's focus: on screen, not active.
  ui_.resignActive();
  ring(call);
  ASSERT_EQ(ui_.presentedNotifications().size(), 1u);
  const auto& note = ui_.presentedNotifications()[0];
  EXPECT_TRUE(note.alertBody.empty()) << "an audio call's notification has no text";
  EXPECT_NE(note.alertTitle.find("bob"), std::string::npos) << "the title names the caller: " << note.alertTitle;
  EXPECT_EQ(shell.incomingSessioncheck, call) << "kept to stop the ring tone";
  ui_.advance(0.6);
  ASSERT_EQ(pages.sessionConferenceViews().size(), 1u) << "the call is not on the window";
  EXPECT_EQ(pages.sessionConferenceViews().begin()->second->avSession(), call);
  // Taking the focus shows the same page, no second one.
  ui_.becomeActive();
  ui_.settle();
  EXPECT_EQ(pages.sessionConferenceViews().size(), 1u);
  EXPECT_FALSE(shell.incomingSessioncheck);
  auto page = pages.sessionConferenceViews().begin()->second;
  page->hide();
  ui_.settle();
  page->changeAVSession(nullptr);
  page.reset();
  pages.reset();
  call->keepAlive(false);
}

TEST_F(ShellRoutingTest, OpenedMessageNotificationOpensTheChatOnlyFromOutside) {
  auto& shell = ready();
  platform::ui::LocalNotification note;
  note.userInfo = platform::Dictionary{{"key", "imsg"}, {"sid", "1001"}};
  ui_.receiveLocalNotification(note);
  EXPECT_TRUE(shell.chatViewController()->remoteParty().empty()) << "delivered while active: nothing opens";
  ui_.resignActive();
  ui_.receiveLocalNotification(note);
  EXPECT_EQ(shell.chatViewController()->remoteParty(), "1001");
}

TEST_F(ShellRoutingTest, WrongServerVersionForcesTheUserOffline) {
  ready();
  const struct {
    const char* version;
    bool offline;
  } cases[] = {{"0", true}, {"", true}, {"3", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    for (auto* alert : ui_.alerts()) alert->dismissWithClickedButtonIndex(0, false);
    NgnNotificationCenter::postNotificationOnMainThreadWithName(
        kNgnAppEventArgs_Name, nullptr,
        platform::Value(platform::Dictionary{{"key", "server"}, {"Version", c.version}}));
    ui_.settle();
    auto* alert = ui_.topAlert();
    EXPECT_EQ(alert && alert->message() == "The server version is not correct, you are offline forcely!", c.offline);
  }
}

TEST_F(ShellRoutingTest, MeetingEventsMarkTheMeetingRoomsTab) {
  auto& shell = ready();
  auto rooms = shell.meetingRoomsViewController();
  ASSERT_TRUE(rooms);
  auto tabs = shell.tabBarController();
  auto post = [&](const char* have) {
    NgnNotificationCenter::postNotificationOnMainThreadWithName(
        kNgnAppEventArgs_Name, nullptr,
        platform::Value(platform::Dictionary{{"key", "meeting"}, {"have_meeting", have}}));
    ui_.settle();
  };
  post("1");
  EXPECT_EQ(ui_.badge(tabs.get(), 3), std::optional<std::string>("M"));
  EXPECT_TRUE(rooms->needRefresh());
  EXPECT_EQ(count(kMessageTone), 1);
  rooms->setNeedRefresh(false);
  post("0");
  EXPECT_EQ(ui_.badge(tabs.get(), 3), std::nullopt);
  EXPECT_TRUE(rooms->needRefresh());
  rooms->setNeedRefresh(false);
  post("0");
  EXPECT_FALSE(rooms->needRefresh()) << "no badge: nothing to refresh";
}

TEST_F(ShellRoutingTest, ConferenceBannerInBothOrientations) {
  auto& shell = ready();
  for (auto orientation : {platform::ui::Orientation::LandscapeLeft, platform::ui::Orientation::Portrait}) {
    ui_.rotate(orientation);
    ui_.settle();
    auto banner = std::make_shared<platform::ui::Banner>(
        "You have a conference now.", "Click here to view the details.", nullptr, platform::ui::Banner::Type::Message);
    banner->setDelegate(&shell);
    banner->show(nullptr, 4.8);
    ui_.settle();
    ui_.screenshot(
        picture(orientation == platform::ui::Orientation::Portrait ? "banner-portrait.png" : "banner-landscape.png"));
    ASSERT_EQ(ui_.banners().size(), 1u);
    ui_.advance(4.9);
    EXPECT_TRUE(ui_.banners().empty());
  }
  // Tapping the conference banner opens the meeting-rooms tab.
  auto banner = std::make_shared<platform::ui::Banner>("You have a conference now.", "", nullptr,
                                                       platform::ui::Banner::Type::Message);
  banner->setDelegate(&shell);
  banner->show(nullptr, 4.8);
  ASSERT_TRUE(ui_.tapBanner());
  EXPECT_EQ(shell.tabBarController()->selectedIndex(), 3);
}

TEST_F(ShellRoutingTest, CallWhileActiveIsShownHalfASecondLater) {
  auto& shell = ready();
  engine_->getConfigurationService()->setStringWithKey(NETWORK_REALM, std::string("127.0.0.1"));
  auto stack = unstartedStack();
  auto call = NgnAVSession::makeAudioCallWithRemoteParty("bob", stack);
  ASSERT_TRUE(call);
  auto& pages = ConferencePageViewManager::shareInstance();
  pages.reset();
  ring(call);
  EXPECT_FALSE(shell.incomingSessioncheck);
  EXPECT_TRUE(ui_.presentedNotifications().empty());
  EXPECT_TRUE(pages.sessionConferenceViews().empty()) << "the chat screen closes its pickers first";
  ui_.advance(0.6);
  ASSERT_EQ(pages.sessionConferenceViews().size(), 1u);
  EXPECT_EQ(pages.sessionConferenceViews().begin()->second->avSession(), call);
  auto page = pages.sessionConferenceViews().begin()->second;
  page->hide();
  ui_.settle();
  page->changeAVSession(nullptr);
  page.reset();
  pages.reset();
  call->keepAlive(false);
}

}  // namespace
