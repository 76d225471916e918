// The chat screens' ways in, as a person goes from the main window: the
// Chats tab's rows (rooms among them), a bubble's long press and its menu
// (Forward, Share, Group), the chat's Edit, the Chats bar's Scheduled, and
// the Share tab's Facebook sign-in that sharing from a chat relies on; and a
// room's push-to-talk without a SIP service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/chat/BaloonCell.h"
#include "iPad/UI/chat/ManageScheduleViewController.h"
#include "iPad/UI/reports/fillterPicture.h"
#include "messaging/NgnSMS.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "platform/social/Facebook.h"
#include "platform/ui/EditMenu.h"
#include "platform/ui/ReadyMade.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/iPad/UI/chat/ConversationTestFixture.h"

namespace {

namespace ui = platform::ui;

constexpr char kBob[] = "0922";
constexpr char kRoom[] = "4711@conference.sip";
constexpr int kChatsTab = 0;
constexpr char kShareTab[] = "Share";

class ChatReachTest : public chattest::ConversationTest {
 protected:
  void SetUp() override {
    ConversationTest::SetUp();
    platform::social::FacebookTimeline::shared().reset();
    platform::social::FacebookTimeline::shared().setReachable(true);  // the tests' own stand-in service
  }
  void TearDown() override {
    ui::MenuController::shared().setMenuVisible(false);
    platform::social::FacebookTimeline::shared().reset();
    ConversationTest::TearDown();
  }

  ui::TabBarController* tabs() { return shell_->tabBarController().get(); }

  // Where the tab bar puts the tab of this title (the shell's tab filter decides).
  int tabIndex(const std::string& title) {
    const auto& screens = tabs()->viewControllers();
    for (size_t i = 0; i < screens.size(); ++i) {
      if (screens[i]->tabBarItem().title == title) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no tab " << title;
    return -1;
  }

  // The Chats tab tapped, its list on top.
  MessagesViewController& chatsTab() {
    EXPECT_TRUE(ui_.selectTab(tabs(), kChatsTab));
    ui_.settle();
    return list();
  }

  // Taps the list's row of `party`; the chat screen comes up.
  ChatViewController& tapConversation(const std::string& party) {
    auto& screen = list();
    auto rows = screen.messages();
    int row = -1;
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i]->remoteParty == party) row = int(i);
    EXPECT_GE(row, 0) << party << " has no row";
    EXPECT_TRUE(ui_.tapRow(screen.tableView, {0, row}));
    ui_.advance(1.0);
    return *shell_->chatViewController();
  }

  // The chat's bubble of a message.
  chat::BaloonCell* bubbleOf(ChatViewController& chat, const std::shared_ptr<NgnHistorySMSEvent>& e) {
    auto page = chat.showListLoadMore();
    for (size_t i = 0; i < page.size(); ++i)
      if (page[i] == e) return dynamic_cast<chat::BaloonCell*>(chat.tableView->cellForRow({0, int(i)}));
    return nullptr;
  }

  std::vector<std::string> longPressMenu(chat::BaloonCell* bubble) {
    ui::MenuController::shared().setMenuVisible(false);
    EXPECT_TRUE(ui_.longPress(bubble, 0.8));
    ui_.settle();
    return ui::MenuController::shared().isMenuVisible() ? ui::MenuController::shared().itemTitles()
                                                        : std::vector<std::string>{};
  }

  // Back from the chat to the list by the bar's back button.
  void tapBack() {
    auto* nav = list().navigationController();
    ASSERT_NE(nav, nullptr);
    ASSERT_NE(nav->navigationBar()->backButton(), nullptr);
    ASSERT_TRUE(ui_.tap(nav->navigationBar()->backButton()));
    ui_.advance(1.0);
  }

  // The screen drawn in both orientations, kept under `name`.
  void picture(const std::string& name) {
    for (auto [orientation, suffix] :
         {std::pair{ui::Orientation::LandscapeLeft, "landscape"}, std::pair{ui::Orientation::Portrait, "portrait"}}) {
      ui_.rotate(orientation);
      ui_.advance(1.0);
      const auto png = env_.root() / (name + "-" + suffix + ".png");
      ASSERT_TRUE(ui_.screenshot(png));
      if (const char* dir = std::getenv("ITULVEX_UI_PICTURES"))
        std::filesystem::copy_file(png, std::filesystem::path(dir) / png.filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
  }

  std::optional<std::string> chatsBadge() { return ui_.badge(tabs(), kChatsTab); }
};

// A room keeps its row after its chat is left: it opens again, and its
// unseen messages count in the row and the tab's badge until they are read.
TEST_F(ChatReachTest, ARoomLeftOnTheChatScreenOpensAgainFromTheChatsTab) {
  addMessage(kBob, "lunch?", 300);
  addMessage(kRoom, "standup in five", 120);
  addMessage(kRoom, "who has the notes?", 60);
  auto& screen = chatsTab();
  EXPECT_EQ(screen.entryFor(kRoom)->unseenCount, 2u);
  EXPECT_EQ(chatsBadge(), "3");
  picture("chats-with-room");

  auto& chat = tapConversation(kRoom);
  EXPECT_EQ(chat.remoteParty(), kRoom);
  EXPECT_TRUE(chat.isGroupChat());
  tapBack();
  ASSERT_NE(screen.entryFor(kRoom), nullptr) << "the room is still listed";
  EXPECT_EQ(screen.entryFor(kRoom)->unseenCount, 0u) << "read on screen";
  EXPECT_EQ(chatsBadge(), "1") << "bob's message is still unread";

  // Read state outlives a fresh list: it is the stored one.
  screen.refreshDataAndReload();
  ui_.settle();
  EXPECT_EQ(screen.entryFor(kRoom)->unseenCount, 0u);
  addMessage(kRoom, "found them", 0);
  ui_.settle();
  EXPECT_EQ(screen.entryFor(kRoom)->unseenCount, 1u);
  EXPECT_EQ(tapConversation(kRoom).remoteParty(), kRoom) << "opened again";
}

// The bubble's Forward shows the conversations and rooms to forward to.
TEST_F(ChatReachTest, ForwardFromABubbleGoesIntoAnExistingRoom) {
  addMessage(kRoom, "earlier", 600);
  auto message = addMessage(kBob, "the figures are in", 60);
  chatsTab();
  auto& chat = tapConversation(kBob);
  auto* bubble = bubbleOf(chat, message);
  ASSERT_NE(bubble, nullptr);
  ASSERT_FALSE(longPressMenu(bubble).empty());
  ASSERT_TRUE(ui_.tapButton("Forward"));
  ui_.settle();
  auto* forward = dynamic_cast<MessagesViewController*>(chat.presentedViewController());
  ASSERT_NE(forward, nullptr);
  EXPECT_TRUE(forward->isForwardMode());
  EXPECT_EQ(ui_.tableRows(forward->tableView, 0), std::vector<std::string>{"New Chat"});
  picture("forward-list");

  int roomRow = -1;
  auto rows = forward->messages();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i]->remoteParty == kRoom) roomRow = int(i);
  ASSERT_GE(roomRow, 0) << "rooms are offered";
  const size_t before = history_->partyEvents(kRoom).size();
  ASSERT_TRUE(ui_.tapRow(forward->tableView, {1, roomRow}));
  ui_.advance(0.5);
  EXPECT_EQ(history_->partyEvents(kRoom).size(), before + 1) << "the room got the message";
  EXPECT_EQ(ui_.overlayStatus(), "Forward sucessfully to group");
  EXPECT_EQ(chat.presentedViewController(), nullptr);
  EXPECT_EQ(shell_->getFWEvent(), nullptr);
}

// Share mode starts from a bubble's Share, with that message ticked; the
// panel's Facebook key posts it once the Share tab signed in to Facebook.
TEST_F(ChatReachTest, ShareFromABubblePostsTheTickedMessageOnceFacebookIsSignedIn) {
  auto message = addMessage(kBob, "great game last night", 60);
  // Signed in on the Share tab: the name the chats' sharing looks for.
  ASSERT_TRUE(ui_.selectTab(tabs(), tabIndex(kShareTab)));
  ui_.settle();
  auto* sharing = dynamic_cast<fillterPicture*>(ui_.topScreen());
  ASSERT_NE(sharing, nullptr);
  sharing->loginView()->userLogIn({{"first_name", "Ann"}, {"last_name", "Lee"}, {"id", "1001"}});
  EXPECT_EQ(platform::UserDefaults::standard().stringForKey("fbusername"), "Ann Lee");

  chatsTab();
  auto& chat = tapConversation(kBob);
  auto* bubble = bubbleOf(chat, message);
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(longPressMenu(bubble), (std::vector<std::string>{"Copy", "Define", "Forward", "Share", "Delete"}));
  ASSERT_TRUE(ui_.tapButton("Share"));
  ui_.settle();
  EXPECT_TRUE(chat.isShareModeAnable());
  bubble = bubbleOf(chat, message);
  ASSERT_NE(bubble, nullptr);
  EXPECT_TRUE(bubble->isCheckBoxChecked()) << "the long-pressed message is ticked";
  picture("share-mode");

  ASSERT_TRUE(ui_.tap(chat.buttonPhotos));  // "Facebook" in share mode
  ui_.settle();
  const auto& posts = platform::social::FacebookTimeline::shared().posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].message.find("great game last night"), std::string::npos) << posts[0].message;
}

// "Group" is offered without any setting; the grouped view keeps one kind of
// one sender's messages; the bar's Cancel shows them all again.
TEST_F(ChatReachTest, GroupFromABubbleShowsOneKindOfOneSender) {
  addMessage(kBob, "here is where we meet", 120);
  auto e = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Incoming, kBob,
                                                     NgnSMS::locationSMS(48.85, 2.35, "http://127.0.0.1:9/m/map.png"));
  e->setStart(now() - 60);
  e->setEnd(now() - 60);
  ASSERT_TRUE(history_->addEvent(e));
  chatsTab();
  auto& chat = tapConversation(kBob);
  ASSERT_EQ(chat.showListLoadMore().size(), 2u);
  auto* bubble = bubbleOf(chat, std::dynamic_pointer_cast<NgnHistorySMSEvent>(e));
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(longPressMenu(bubble), (std::vector<std::string>{"Forward", "Group", "Delete"}));
  ASSERT_TRUE(ui_.tapButton("Group"));
  ui_.settle();
  EXPECT_TRUE(chat.isGroupMode());
  EXPECT_EQ(chat.showListLoadMore().size(), 1u) << "only bob's locations";
  EXPECT_EQ(chat.setting->title(), "Cancel");
  ASSERT_TRUE(ui_.tapBarButton(chat.setting));
  ui_.settle();
  EXPECT_FALSE(chat.isGroupMode());
  EXPECT_EQ(chat.showListLoadMore().size(), 2u);
}

// The chat's Edit shows each message's delete control; Done or Clear All hides them.
TEST_F(ChatReachTest, EditOnTheChatsBarDeletesAMessageByItsControl) {
  auto first = addMessage(kBob, "first", 120);
  auto second = addMessage(kBob, "second", 60);
  chatsTab();
  auto& chat = tapConversation(kBob);
  ASSERT_TRUE(ui_.tapButton("Edit"));
  ui_.settle();
  EXPECT_TRUE(chat.tableView->isEditing());
  ASSERT_NE(chat.navigationItem().rightBarButtonItem(), nullptr);
  EXPECT_EQ(chat.navigationItem().rightBarButtonItem()->title(), "Done");
  picture("chat-editing");
  ASSERT_TRUE(ui_.tapDeleteControl(chat.tableView, {0, 1}));
  ui_.settle();
  EXPECT_EQ(history_->eventWithId(second->id()), nullptr) << "gone from the history";
  ASSERT_TRUE(ui_.tapButton("Done"));
  ui_.settle();
  EXPECT_FALSE(chat.tableView->isEditing());
  EXPECT_NE(ui_.findButton("Edit"), nullptr);
  EXPECT_EQ(chat.navigationItem().leftBarButtonItem(), nullptr) << "the back button again";

  // "Clear All", in the back button's place while editing, ends editing too.
  ASSERT_TRUE(ui_.tapButton("Edit"));
  ui_.settle();
  ASSERT_NE(chat.navigationItem().leftBarButtonItem(), nullptr);
  EXPECT_EQ(chat.navigationItem().leftBarButtonItem()->title(), "Clear All");
  ASSERT_TRUE(ui_.tapButton("Clear All"));
  ui_.settle();
  EXPECT_FALSE(chat.tableView->isEditing());
  EXPECT_NE(ui_.findButton("Edit"), nullptr);
  EXPECT_EQ(chat.navigationItem().leftBarButtonItem(), nullptr);
  EXPECT_NE(history_->eventWithId(first->id()), nullptr) << "ending editing deletes nothing";
}

// The Chats bar's Scheduled opens the scheduled-message manager, which asks
// the chat server for its list.
TEST_F(ChatReachTest, ScheduledOnTheChatsBarOpensTheManager) {
  auto& screen = chatsTab();
  ASSERT_TRUE(ui_.tapBarButton(screen.navigationItemScheduled));
  ui_.advance(1.0);
  auto* manager = dynamic_cast<ManageScheduleViewController*>(screen.navigationController()->topViewController());
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->title(), "Schedule message manager");
  EXPECT_TRUE(manager->isGettingList());
  int asked = 0;
  for (auto& s : stanzas())
    if (auto x = s->elementForName("x", xmppns::kSchedule); x && x->childText("action") == "get") ++asked;
  EXPECT_EQ(asked, 1);
  auto value = XMPPElement::parse(
      "<message from='service.sip' type='chat'><body>"
      R"({"list":[{"id":7,"type":"message","message":"happy birthday","timestamp":1400000000000000,"to":"0922@sip"}]})"
      "</body><x xmlns='jabber:x:schedule_event'/></message>");
  auto service = shell_->xmppService();
  service->xmppStreamDidReceiveMessage(*service->xmppStream(), value);
  ui_.settle();
  ASSERT_EQ(ui_.tableRows(manager->SchTable).size(), 1u);
  picture("scheduled-messages");
}

}  // namespace

namespace {

// Without a SIP service the room's push-to-talk makes no call and tells the
// room of none (it used to reach for the missing service's stack).
class PushToTalkWithoutSipTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    NgnEngine::Options options;
    options.documents = platform::paths::documents();
    options.sipService = [] { return std::unique_ptr<NgnSipService>(); };
    NgnEngine::resetInstance(std::move(options));
  }
  void TearDown() override { NgnEngine::destroyInstance(); }
  platform::ui::testing::UiHarness ui_;
};

TEST_F(PushToTalkWithoutSipTest, TheRoomsPushToTalkMakesNoCall) {
  ASSERT_EQ(NgnEngine::getInstance()->getSipService(), nullptr);
  auto chat = std::make_shared<ChatViewController>();
  auto window = std::make_shared<platform::ui::Window>();
  window->setRootViewController(std::make_shared<platform::ui::NavigationController>(chat));
  window->makeKeyAndVisible();
  ui_.settle();
  chat->setRemoteParty(kRoom);
  ui_.settle();
  chat->onPTT();
  ui_.settle();
  EXPECT_TRUE(NgnAVSession::getAllSessions().all().empty());
}

}  // namespace
