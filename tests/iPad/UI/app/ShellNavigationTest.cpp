// The shell's navigation services as the screens use them: tab selection
// by screen, the chat window from a list and from a call, the partner
// whiteboard and document editor from an invitation text, and the alerts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "iPad/UI/app/IntroducViewController.h"
#include "tests/iPad/UI/app/PlaceholderScreen.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "iPad/UI/chat/MessagesViewController.h"
#include "iPad/UI/contacts/ContactsViewController.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"
#include "iPad/UI/reports/PageController.h"
#include "iPad/UI/reports/fillterPicture.h"
#include "whiteboard/DocumentFileManagerViewController.h"
#include "whiteboard/WhiteBoardViewController.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "platform/ui/Navigation.h"
#include "tests/iPad/UI/app/ShellFixture.h"

namespace {

using shelltest::ShellTest;

class ShellNavigationTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    launch();
    showMainScreen();
    tabs_ = shell_->tabBarController().get();
  }

  platform::ui::ViewController* selectedScreen() { return tabs_->selectedViewController(); }

  platform::ui::TabBarController* tabs_ = nullptr;
};

TEST_F(ShellNavigationTest, TabSelectionFindsTheScreensOwnTab) {
  auto& shell = *shell_;
  auto* meetingsTab = shell.meetingRoomsViewController()->parentViewController();
  tabs_->setSelectedIndex(0);
  shell.selectMeetingRoomsView();
  EXPECT_EQ(selectedScreen(), meetingsTab);
  EXPECT_EQ(shell.meetingRoomsViewController()->backgroundJobs(), 1);
  // A reload asked for while one runs does nothing: wait for the first.
  ASSERT_TRUE(env_.runUntil([&] { return !shell.meetingRoomsViewController()->stillOnThread(); }));
  shell.meetingRoomsViewController()->setNeedRefresh(true);
  shell.selectMeetingRoomsView();  // already there: only the reload
  EXPECT_EQ(selectedScreen(), meetingsTab);
  EXPECT_EQ(shell.meetingRoomsViewController()->backgroundJobs(), 2);
  EXPECT_FALSE(shell.meetingRoomsViewController()->needRefresh());

  shell.selectTabContacts();
  EXPECT_EQ(selectedScreen(), shell.contactsViewController()->parentViewController());
  shell.selectTabMessages();
  EXPECT_EQ(selectedScreen(), shell.messagesViewController()->parentViewController());
}

// The key pads' Messages key: the Chats tab, not its list again over the
// tab bar with no way back.
TEST_F(ShellNavigationTest, MessagesFromTheKeyPadShowTheChatsTab) {
  tabs_->setSelectedIndex(4);
  navigation::ScreenNavigation::current().showMessages();
  EXPECT_EQ(selectedScreen(), shell_->messagesViewController()->parentViewController());
  EXPECT_EQ(tabs_->presentedViewController(), nullptr);
}

TEST_F(ShellNavigationTest, TabSelectionFallsBackToTheFixedPositionsWithoutTheScreens) {
  auto& shell = *shell_;
  shell.setMeetingRoomsViewController(nullptr);
  shell.setContactsViewController(nullptr);
  shell.setMessagesViewController(nullptr);
  const struct {
    void (app::iTulvexAppDelegate::*select)();
    int position;
  } cases[] = {
      {&app::iTulvexAppDelegate::selectMeetingRoomsView, 3},
      {&app::iTulvexAppDelegate::selectTabContacts, 1},
      {&app::iTulvexAppDelegate::selectTabMessages, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    tabs_->setSelectedIndex(4);
    (shell.*c.select)();
    EXPECT_EQ(tabs_->selectedIndex(), c.position);
  }
}

TEST_F(ShellNavigationTest, ChatFromAListIsPushedIntoMessages) {
  auto& shell = *shell_;
  tabs_->setSelectedIndex(1);
  shell.showChatWindow("bob", nullptr, false, true);
  ui_.settle();
  auto chat = shell.chatViewController();
  EXPECT_EQ(chat, shell.chatViewController()) << "one chat screen";
  EXPECT_EQ(selectedScreen(), shell.messagesViewController()->parentViewController());
  EXPECT_EQ(ui_.navigationStack(shell.messagesViewController()->navigationController()),
            (std::vector<std::string>{"Chats", "bob"}));
  EXPECT_EQ(chat->remoteParty(), "bob");
  EXPECT_TRUE(chat->isNeedScrollToBottom());
  EXPECT_TRUE(chat->hidesBottomBarWhenPushed());
  EXPECT_FALSE(chat->hideACT());
  EXPECT_TRUE(chat->checkddQueue());

  // While the chat is on screen, Messages is not selected again and the chat not pushed twice.
  env_.clearLog();
  shell.selectTabMessages();
  EXPECT_TRUE(env_.logContains("Current Message"));
  shell.showChatWindow("carol", nullptr, false, false);
  ui_.settle();
  EXPECT_EQ(ui_.navigationStack(shell.messagesViewController()->navigationController()).size(), 2u);
  EXPECT_EQ(chat->remoteParty(), "carol");
  EXPECT_FALSE(chat->checkddQueue());
}

TEST_F(ShellNavigationTest, ChatFromACallIsPresentedOverWhatTheTabBarPresents) {
  auto& shell = *shell_;
  auto callPage = std::make_shared<app::PlaceholderScreen>("Call");
  tabs_->presentViewController(callPage, false);
  ui_.settle();
  shell.showChatWindow("bob", nullptr, true, false);
  ui_.settle();
  auto chat = shell.chatViewController();
  EXPECT_EQ(callPage->presentedViewController(), chat.get());
  EXPECT_TRUE(chat->hideACT());
  EXPECT_EQ(ui_.topScreen(), chat.get());
  shell.dismisChatWindow();
  ui_.advance(1);
  EXPECT_EQ(callPage->presentedViewController(), nullptr);
  EXPECT_EQ(ui_.topScreen(), callPage.get());
}

TEST_F(ShellNavigationTest, PartnerWhiteboardTakesItsConnectionFromTheInvitation) {
  const struct {
    std::string text;
    bool opened;
    std::string server, group, password, exHost;
    int port;
  } cases[] = {
      {"wb.example,5555.9,grp,pw,ext.example", true, "wb.example", "grp", "pw", "ext.example", 5555},
      {"wb.example,80,grp,pw", true, "wb.example", "grp", "pw", "", 80},
      {"wb.example,80,grp", false, "", "", "", "", 0},
      // A port is a number from 1 to 65535: anything else opens nothing.
      {"wb.example,1e10,grp,pw", false, "", "", "", "", 0},
      {"wb.example,nan,grp,pw", false, "", "", "", "", 0},
      {"wb.example,70000,grp,pw", false, "", "", "", "", 0},
      {"wb.example,-5,grp,pw", false, "", "", "", "", 0},
      {"wb.example,,grp,pw", false, "", "", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto& shell = *shell_;
    shell.showPTPWhiteboardView(c.text);
    ui_.settle();
    auto board = shell.whiteBoadController;
    ASSERT_TRUE(board);
    EXPECT_EQ(tabs_->presentedViewController() == board.get(), c.opened);
    if (!c.opened) continue;
    EXPECT_EQ(board->server(), c.server);
    EXPECT_EQ(board->port(), c.port);
    EXPECT_EQ(board->group(), c.group);
    EXPECT_EQ(board->groupPass(), c.password);
    EXPECT_EQ(board->exHost(), c.exHost);
    EXPECT_TRUE(board->isFromMessage() && board->isFromCall() && board->isPartner());
    // A second invitation while the board is open changes nothing.
    shell.showPTPWhiteboardView("other,1,g,p");
    EXPECT_EQ(board->server(), c.server);
    EXPECT_EQ(shell.whiteBoadController, board) << "the board is made once";
    board->dismissViewController(false);
    ui_.settle();
  }
}

TEST_F(ShellNavigationTest, PartnerDocumentEditorOpensOverAPresentedScreen) {
  auto& shell = *shell_;
  auto callPage = std::make_shared<app::PlaceholderScreen>("Call");
  tabs_->presentViewController(callPage, false);
  shell.showPTPDocumentEditor("doc.example,8080.5,team,secret,ignored");
  ui_.settle();
  auto editor = shell.DocumentFileManagerView;
  ASSERT_TRUE(editor);
  EXPECT_EQ(callPage->presentedViewController(), editor.get());
  EXPECT_EQ(editor->server(), "doc.example");
  EXPECT_EQ(editor->port(), 8080);
  EXPECT_EQ(editor->groupname(), "team");
  EXPECT_EQ(editor->groupPass(), "secret");
  shell.showPTPDocumentEditor("other,1,g,p");
  EXPECT_EQ(editor->server(), "doc.example");
  editor->dismissViewController(false);
  ui_.settle();
  for (const char* text : {"evil.example,1e10,g,p", "evil.example,inf,g,p", "evil.example,65536,g,p"}) {
    SCOPED_TRACE(text);
    shell.showPTPDocumentEditor(text);
    ui_.settle();
    EXPECT_NE(callPage->presentedViewController(), editor.get());
    EXPECT_EQ(editor->server(), "doc.example");
  }
}

TEST_F(ShellNavigationTest, AlertsNameTheApplicationOrThePermission) {
  const struct {
    std::function<void(app::iTulvexAppDelegate&)> show;
    std::string title, message;
  } cases[] = {
      {[](auto&) { app::iTulvexAppDelegate::iTulvexAlert("Can not connect the server!"); }, "iTulvex",
       "Can not connect the server!"},
      {[](auto& s) { s.networkAlert("No network connection"); }, "iTulvex", "No network connection"},
      {[](auto& s) { s.warningNoMicrophoneAccess(); }, "Microphone Access Denied",
       "You must allow microphone access in Settings > Privacy > Microphone"},
      {[](auto& s) { s.warningNoCameraAccess(); }, "Camera Access Denied",
       "You must allow camera access in Settings > Privacy > Camera"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    c.show(*shell_);
    auto* alert = ui_.topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), c.title);
    EXPECT_EQ(alert->message(), c.message);
    EXPECT_EQ(alert->numberOfButtons(), 1);
    EXPECT_TRUE(ui_.tapAlertButton("OK"));
    EXPECT_TRUE(ui_.alerts().empty());
  }
}

}  // namespace

namespace {

// The shell with the application's resources (tab icons, screen images),
// so its pictures look as the user sees them.
class ShellTabsTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    env_.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
    launch();
    showMainScreen();
    tabs_ = shell_->tabBarController().get();
  }
  // ITULVEX_UI_PICTURES when set (to look at them), else the test's home.
  void picture(const std::string& name) {
    const char* folder = std::getenv("ITULVEX_UI_PICTURES");
    auto path = (folder && *folder ? std::filesystem::path(folder) : env_.home()) / name;
    ASSERT_TRUE(ui_.screenshot(path));
  }
  // The tab's screen, found through the tab bar as the user taps it.
  template <class Screen>
  Screen* openTab(const std::string& title) {
    int index = -1;
    for (size_t i = 0; i < tabs_->viewControllers().size(); ++i)
      if (tabs_->viewControllers()[i]->tabBarItem().title == title) index = int(i);
    EXPECT_GE(index, 0) << title;
    if (index < 0 || !ui_.selectTab(tabs_, index)) return nullptr;
    ui_.settle();
    EXPECT_EQ(tabs_->selectedIndex(), index);
    auto* nav = dynamic_cast<platform::ui::NavigationController*>(tabs_->selectedViewController());
    return nav ? dynamic_cast<Screen*>(nav->topViewController()) : nullptr;
  }

  platform::ui::TabBarController* tabs_ = nullptr;
};

TEST_F(ShellTabsTest, TheVideoReportsTabOpensTheReportScreenOnItsVideoList) {
  for (auto orientation : {platform::ui::Orientation::LandscapeLeft, platform::ui::Orientation::Portrait}) {
    bool portrait = orientation == platform::ui::Orientation::Portrait;
    SCOPED_TRACE(portrait ? "portrait" : "landscape");
    ui_.rotate(orientation);
    ui_.settle();
    auto* reports = openTab<PageController>("Video Reports");
    ASSERT_NE(reports, nullptr);
    EXPECT_EQ(ui_.topScreen(), reports);
    EXPECT_EQ(reports->pageControl()->currentPage(), 1);
    auto* record = reports->view()->viewWithTag(PageController::kRecordButtonTag);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(ui_.isOnScreen(record));
    // The page dots sit above the tab bar, where a tap reaches them.
    platform::ui::PageControl* dots = reports->pageControl();
    platform::ui::Window* window = ui_.keyWindow();
    platform::ui::Rect bar = tabs_->tabBar()->convertRect(tabs_->tabBar()->bounds(), window);
    platform::ui::Rect shown = dots->convertRect(dots->bounds(), window);
    EXPECT_LE(shown.maxY(), bar.y()) << dots->dump();
    EXPECT_EQ(window->hitTest(shown.center()), dots) << "a tap on the dots";
    // The list/grid switch works from here as on a screen shown by itself.
    ASSERT_TRUE(ui_.selectSegment(reports->dataSegmentedControl(), 1));
    EXPECT_TRUE(reports->tableView()->isHidden());
    EXPECT_TRUE(ui_.isOnScreen(reports->gridView()));
    picture(portrait ? "tab-reports-portrait.png" : "tab-reports-landscape.png");
    ASSERT_TRUE(ui_.selectSegment(reports->dataSegmentedControl(), 0));
    EXPECT_FALSE(reports->tableView()->isHidden());
    // Leaving and coming back keeps the one screen.
    ASSERT_TRUE(ui_.selectTab(tabs_, 0));
    EXPECT_EQ(openTab<PageController>("Video Reports"), reports);
  }
}

TEST_F(ShellTabsTest, TheShareTabOpensTheSharingScreenWithItsPanes) {
  for (auto orientation : {platform::ui::Orientation::LandscapeLeft, platform::ui::Orientation::Portrait}) {
    bool portrait = orientation == platform::ui::Orientation::Portrait;
    SCOPED_TRACE(portrait ? "portrait" : "landscape");
    ui_.rotate(orientation);
    ui_.settle();
    auto* sharing = openTab<fillterPicture>("Share");
    ASSERT_NE(sharing, nullptr);
    EXPECT_EQ(ui_.topScreen(), sharing);
    EXPECT_TRUE(ui_.isOnScreen(sharing->loginView()));
    EXPECT_TRUE(ui_.isOnScreen(sharing->buttonPickPlace()));
    picture(portrait ? "tab-share-portrait.png" : "tab-share-landscape.png");
    ASSERT_TRUE(ui_.selectSegment(sharing->segments(), 1));
    EXPECT_TRUE(ui_.isOnScreen(sharing->twiterView()));
    EXPECT_FALSE(ui_.isOnScreen(sharing->fbView()));
    ASSERT_TRUE(ui_.selectSegment(sharing->segments(), 0));
    EXPECT_TRUE(ui_.isOnScreen(sharing->fbView()));
  }
}

}  // namespace
