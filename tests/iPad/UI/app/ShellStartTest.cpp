// The shell's start-up and lifecycle as a user and the platform drive it:
// the tab bar it keeps, the intro pages once per version, observers that
// are not doubled by repeated activations, background and foreground with
// and without a registration, and the low-disk warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnProfileService.h"
#include "iPad/UI/app/IntroducViewController.h"
#include "tests/iPad/UI/app/PlaceholderScreen.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipStack.h"
#include "iPad/UI/app/login/LoginViewController.h"
#include "iPad/UI/calls/CallViewController.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "stack/binding/SipCallback.h"
#include "iPad/UI/chat/MessagesViewController.h"
#include "iPad/UI/contacts/ContactsViewController.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Font.h"
#include "platform/ui/Registry.h"
#include "tests/iPad/UI/app/ShellFixture.h"

namespace {

using platform::ui::Application;
using shelltest::ShellTest;

// The tab screens' titles, in order.
std::vector<std::string> tabTitles(platform::ui::TabBarController& tabs) {
  std::vector<std::string> titles;
  for (const auto& vc : tabs.viewControllers()) titles.push_back(vc->title());
  return titles;
}

// A main interface of `count` plain screens titled "0", "1", ...
void registerMainInterfaceOf(int count) {
  // The builder runs when the shell asks for its main interface, after this function has returned,
  // so `count` is captured by value. It gets the shell as `owner` and hands it the window and the
  // tab bar through the setters; the screens are made afresh at each build.
  platform::ui::InterfaceRegistry::shared().add(app::kMainInterfaceName, [count](platform::Object* owner) {
    auto tabs = std::make_shared<platform::ui::TabBarController>();
    std::vector<platform::ui::ViewControllerPtr> screens;
    for (int i = 0; i < count; ++i) screens.push_back(std::make_shared<app::PlaceholderScreen>(std::to_string(i)));
    tabs->setViewControllers(screens);
    auto window = std::make_shared<platform::ui::Window>();
    auto* shell = dynamic_cast<app::iTulvexAppDelegate*>(owner);
    shell->setWindow(window);
    shell->setTabBarController(tabs);
    return std::vector<platform::ui::ViewPtr>{window};
  });
}

// Tests that put a main interface of their own under the main interface's name. Each test
// registers what it needs before launch(), because the shell builds its tabs from whatever the
// registry holds at that moment.
class ShellTabFilterTest : public ShellTest {
 protected:
  void TearDown() override {
    ShellTest::TearDown();
    // The registry is shared by the whole process, so an entry left here would give the tests
    // after this one the numbered screens instead of the nine real tabs.
    platform::ui::InterfaceRegistry::shared().remove(app::kMainInterfaceName);
  }
};

// Counted from zero, positions 4, 5 and 7 are dropped. Of ten screens 8 and 9 therefore stay, of
// eight the last one goes, and an interface of four has none of these positions and keeps
// everything.
TEST_F(ShellTabFilterTest, KeepsAllButTheFifthSixthAndEighthScreen) {
  const struct {
    int screens;
    std::vector<std::string> kept;
  } cases[] = {
      {8, {"0", "1", "2", "3", "6"}},
      {10, {"0", "1", "2", "3", "6", "8", "9"}},
      {4, {"0", "1", "2", "3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screens);
    // Each round registers under the same name again, and the launch that follows has to build
    // from the latest entry.
    registerMainInterfaceOf(c.screens);
    auto& shell = launch();
    showMainScreen();  // a first start holds the main window for the intro pages
    auto tabs = shell.tabBarController();
    EXPECT_EQ(tabTitles(*tabs), c.kept);
    // Position 1 is in front of every dropped position, so the tab selected at the start is the
    // same screen "1" in all three cases.
    EXPECT_EQ(tabs->selectedIndex(), 1);
    EXPECT_TRUE(tabs->customizableViewControllers.empty());
    EXPECT_EQ(shell.window()->rootViewController(), tabs.get());
    // The shell of this round goes before the next one is launched. `shell` refers to the object
    // destroyed here and must not be used below this line.
    shell_.reset();
  }
}

TEST_F(ShellTabFilterTest, SelectingThePositionTwoTabClearsTheBadge) {
  // Eight screens leave "0", "1", "2", "3" and "6", so tabs 2 and 3 both exist and still stand at
  // their original positions.
  registerMainInterfaceOf(8);
  auto& shell = launch();
  showMainScreen();
  auto tabs = shell.tabBarController();
  ui_.app().setApplicationIconBadgeNumber(5);
  ASSERT_TRUE(ui_.selectTab(tabs.get(), 3));
  // Tab 3 is the counter-check: selecting it leaves the 5 alone, so the clearing below belongs to
  // position 2 and not to any change of tab.
  EXPECT_EQ(ui_.app().applicationIconBadgeNumber(), 5);
  for (int round = 0; round < 2; ++round) {  // every time it is selected
    ASSERT_TRUE(ui_.selectTab(tabs.get(), 2));
    EXPECT_EQ(ui_.app().applicationIconBadgeNumber(), 0);
    // Leaving for tab 0 makes the next selection of tab 2 a real change, and the new badge of 7
    // gives the second round something to clear.
    ASSERT_TRUE(ui_.selectTab(tabs.get(), 0));
    ui_.app().setApplicationIconBadgeNumber(7);
  }
}

// The shipped main interface: the tab screens the shell names by position.
TEST_F(ShellTest, TheMainInterfaceHasMessagesContactsRecentsMeetingsDialPadFavoritesSettingsReportsAndSharingTabs) {
  auto& shell = launch();
  auto tabs = shell.tabBarController();
  ASSERT_EQ(tabs->viewControllers().size(), 9u);
  std::vector<std::string> titles;
  // The words under the tabs come from each tab's bar item; the titles of the screens, which
  // tabTitles() reads, are a separate value.
  for (const auto& vc : tabs->viewControllers()) titles.push_back(vc->tabBarItem().title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Chats", "Contacts", "Recents", "Meetings", "Dial Pad", "Favorites",
                                              "Settings", "Video Reports", "Share"}));
  // The shell's screens are not the tabs themselves: each sits inside the controller that is the
  // tab, so the comparison is made with its parent.
  EXPECT_EQ(shell.messagesViewController()->parentViewController(), tabs->viewControllers()[0].get());
  EXPECT_EQ(shell.contactsViewController()->parentViewController(), tabs->viewControllers()[1].get());
  EXPECT_EQ(shell.meetingRoomsViewController()->parentViewController(), tabs->viewControllers()[3].get());
  EXPECT_EQ(tabs->selectedViewController(), shell.contactsViewController()->parentViewController());
}

TEST_F(ShellTest, IntroPagesShowOncePerVersionThenTheLoginScreen) {
  // Starts the shell as the given version and tells whether the intro pages came up. The version
  // has to be set before launch(), since the decision is made during the launch.
  auto launchAndLook = [&](const std::string& version) {
    setVersion(version);
    platform::UserDefaults::resetAll();  // a new process reads the stored marker
    auto& shell = launch();
    bool intro = shell.introView() && shell.introView()->isShown();
    return intro;
  };
  // The pages close only from the last one's "Got it".
  auto finishIntro = [&] {
    // Reads shell_ at each call, so it acts on the shell of the latest launch. Without a pager it
    // returns false, and the caller's ASSERT ends the test there.
    auto pager = shell_->introView()->introDucView;
    if (!pager) return false;
    // The offset is the left edge of the last page: with four pages of width w that is 3 * w. The
    // button is tapped only after this scroll.
    pager->scrollView()->setContentOffset({pager->mainFrame.size.width * (pager->pages - 1), 0});
    return ui_.tapButton("Got it");
  };
  EXPECT_TRUE(launchAndLook("2.3.0"));
  ASSERT_TRUE(finishIntro());
  EXPECT_EQ(ui_.topScreen(), shell_->loginViewController().get());

  EXPECT_TRUE(launchAndLook("2.3.1")) << "an upgrade shows the pages again";
  EXPECT_EQ(ui_.topScreen(), shell_->introView().get());
  ASSERT_TRUE(finishIntro());
  EXPECT_EQ(ui_.topScreen(), shell_->loginViewController().get());

  EXPECT_FALSE(launchAndLook("2.3.1")) << "a restart of the same version goes to login";
  EXPECT_EQ(ui_.topScreen(), shell_->loginViewController().get());
  // The marker's key ends in the version, which is why having seen the pages of 2.3.0 did not
  // count for 2.3.1 above.
  EXPECT_TRUE(platform::UserDefaults::standard().boolForKey("HasLaunchedOnce_2.3.1"));
}

// A front end that signs in at once holds the main window back until the
// REGISTER is out: the launch starts the engine and reads the settings but
// makes no screen, lays out no text (the first one loads the fonts) and
// raises no notice, however often the application is activated meanwhile;
// letting go brings what a plain launch shows, once.
TEST_F(ShellTest, AHeldMainWindowLaysNothingOutUntilItIsLetGo) {
  // Push is refused so that the launch has a notice to raise; otherwise an empty alert list during
  // the hold would prove nothing.
  pushAllowed_ = false;
  auto pushWarnings = [&] {
    int n = 0;
    // rfind with position 0 matches only at the start of the message, and each match adds one to
    // the count.
    for (auto* alert : ui_.alerts()) n += alert->message().rfind("Please enable the alert", 0) == 0;
    return n;
  };
  shell_ = std::make_unique<app::iTulvexAppDelegate>();
  // The hold has to be set before the launch begins, so the shell is made here by hand and not
  // through launch().
  shell_->holdMainWindow = true;
  // The number of layouts so far is the baseline, since the counter is not set back to zero for
  // this test. Equal later means no text was laid out in between.
  const unsigned long texts = platform::ui::textLayoutCount();
  ui_.launch(shell_.get());
  ui_.resignActive();
  ui_.becomeActive();
  ui_.settle();
  EXPECT_TRUE(engine_->isStarted());
  EXPECT_EQ(platform::ui::textLayoutCount(), texts);
  EXPECT_EQ(shell_->window(), nullptr);
  EXPECT_EQ(shell_->tabBarController(), nullptr);
  EXPECT_EQ(shell_->introView(), nullptr);
  EXPECT_TRUE(ui_.alerts().empty());

  // The second release must find the work done: the same nine tabs, the intro still on top, and
  // one warning where a repeat would make it two.
  for (int round = 0; round < 2; ++round) {  // the second time changes nothing
    SCOPED_TRACE(round);
    shell_->releaseMainWindow();
    ui_.settle();
    EXPECT_GT(platform::ui::textLayoutCount(), texts);
    auto tabs = shell_->tabBarController();
    ASSERT_TRUE(tabs);
    ASSERT_TRUE(shell_->window());
    EXPECT_EQ(tabs->viewControllers().size(), 9u);
    EXPECT_EQ(tabs->selectedIndex(), 1);
    EXPECT_EQ(ui_.topScreen(), shell_->introView().get()) << "a first start shows the intro pages";
    EXPECT_EQ(pushWarnings(), 1);
  }
  // The tab bar becomes the window's root only once the intro pages are gone, so this check cannot
  // move up into the loop.
  showMainScreen();  // the intro pages closed
  EXPECT_EQ(shell_->window()->rootViewController(), shell_->tabBarController().get());
}

TEST_F(ShellTest, RepeatedActivationsSubscribeEachHandlerOnce) {
  auto& center = platform::NotificationCenter::defaultCenter();
  launch();
  // The launch already contains an activation, so the count taken here includes whatever
  // activating subscribes. A handler subscribed again on a later activation would raise it.
  size_t afterLaunch = center.observerCount();
  for (int i = 0; i < 2; ++i) {
    ui_.resignActive();
    ui_.becomeActive();
    ui_.enterBackground();
    ui_.enterForeground();
  }
  ui_.openURLFromOutside("itulvex://nothing");
  EXPECT_EQ(center.observerCount(), afterLaunch);
  EXPECT_TRUE(shell_->mStarted);
  // Exactly the shell's 21 subscriptions and its one to the history's
  // storage event, the contacts tab's 6 (registration, contacts, presence,
  // favourites segment, favourites, history), the conversation list's 7
  // (history, leaving a room, a room's new name, push-to-talk flags, the
  // chat server's loss and why it does not connect, a colleague's new name
  // or picture) and the meetings tab's one (a meeting made) go with it.
  shell_.reset();
  // The sum is 21 + 1 + 6 + 7 + 1 = 36. A subscription added to or taken from the shell or one of
  // these screens changes it, and the list above has to change with it.
  EXPECT_EQ(afterLaunch - center.observerCount(), 36u);
}

TEST_F(ShellTest, EveryReturnToTheForegroundResetsTheStartRoutineStateAndAFocusChangeNothing) {
  auto& shell = launch();
  // The counter, the busy flag and the pending call get values the start routine would not leave,
  // so it shows at once whether the routine ran.
  shell.m_nBackRetryCount = 5;
  shell.setIsBusyToNavigate(true);
  NgnConfigurationService* config = engine_->getConfigurationService();
  config->setStringWithKey(CALL_AFTER_LOGIN, std::string("bob"));
  // What the command line or the person chose for the server.
  config->setDefaultStringWithKey(NETWORK_REALM, std::string("127.0.0.1"));
  config->setDefaultIntWithKey(NETWORK_PCSCF_PORT, 19601);
  config->setDefaultStringWithKey(NETWORK_TRANSPORT, std::string("udp"));
  // Asked after the focus change and again after the return to the foreground: the start routine
  // writes defaults, but it must not write over a server already chosen.
  auto chosenServerKept = [&] {
    EXPECT_EQ(config->getDefaultStringWithKey(NETWORK_REALM), "127.0.0.1");
    EXPECT_EQ(config->getDefaultIntWithKey(NETWORK_PCSCF_PORT), 19601);
    EXPECT_EQ(config->getDefaultStringWithKey(NETWORK_TRANSPORT), "udp");
  };

  // The window losing and taking the keyboard focus: inactive, active.
  ui_.resignActive();
  ui_.becomeActive();
  EXPECT_EQ(shell.m_nBackRetryCount, 5) << "a focus change is no start";
  EXPECT_TRUE(shell.isBusyToNavigate());
  EXPECT_EQ(config->getStringWithKey(CALL_AFTER_LOGIN), "bob") << "a pending call survives a click elsewhere";
  chosenServerKept();

  // Only this pair, unlike the one above, runs the start routine again: 5 goes back to 0, the busy
  // flag falls and the pending call is emptied.
  ui_.enterBackground();
  ui_.enterForeground();
  EXPECT_EQ(shell.m_nBackRetryCount, 0);
  EXPECT_FALSE(shell.isBusyToNavigate());
  EXPECT_EQ(config->getStringWithKey(CALL_AFTER_LOGIN), "");
  chosenServerKept();
  auto xmpp = shell.xmppService();
  ASSERT_TRUE(xmpp);
  // Two classes carry this name, one at global scope and one in app. Both must lead to the same
  // service object.
  EXPECT_EQ(::iTulvexAppDelegate::sharedInstance()->xmppService(), xmpp) << "the messaging layer sees the one service";
  EXPECT_EQ(app::iTulvexAppDelegate::sharedInstance(), &shell);
  auto profiles = engine_->getProfileService()->getProfiles();
  std::string realmProfile = "@" + engine_->getConfigurationService()->getDefaultStringWithKey(NETWORK_REALM);
  EXPECT_NE(std::find(profiles.begin(), profiles.end(), realmProfile), profiles.end());
}

TEST_F(ShellTest, APushPayloadInTheLaunchOptionsIsHandedOn) {
  shell_ = std::make_unique<app::iTulvexAppDelegate>();
  platform::Dictionary aps{{"alert", platform::Value(std::string("call"))}};
  platform::Dictionary payload{{"aps", platform::Value(aps)}};
  // The payload has to be in the options of the launch itself, which is why the shell is made by
  // hand here.
  ui_.launch(shell_.get(), {{"UIApplicationLaunchOptionsRemoteNotificationKey", platform::Value(payload)}});
  EXPECT_TRUE(env_.logContains("PushNotification from launch received."));
  // Without clearing, the line of the first launch would still be found after the second, which
  // has no payload and must not log it.
  env_.clearLog();
  launch();
  EXPECT_FALSE(env_.logContains("PushNotification from launch received."));
}

TEST_F(ShellTest, TerminationStopsTheEngineAndEveryObserver) {
  auto& center = platform::NotificationCenter::defaultCenter();
  launch();
  ASSERT_TRUE(engine_->isStarted());
  size_t before = center.observerCount();
  engine_->getConfigurationService()->setStringWithKey(CALL_AFTER_LOGIN, std::string("bob"));
  ui_.terminate();
  EXPECT_FALSE(engine_->isStarted());
  EXPECT_EQ(engine_->getConfigurationService()->getStringWithKey(CALL_AFTER_LOGIN), "");
  // The 21 is added on the left because the counts are unsigned: `before - 21` would wrap round to
  // a huge number if fewer had been there. More than 21 may go, since the screens have observers
  // too.
  EXPECT_LE(center.observerCount() + 21, before);
}

TEST_F(ShellTest, LaunchAsksForPushAndWarnsOnceWhenNothingCanDeliver) {
  auto pushWarnings = [&] {
    int n = 0;
    for (auto* alert : ui_.alerts()) n += alert->message().rfind("Please enable the alert", 0) == 0;
    return n;
  };
  // Has to come before launch(), which is when the shell asks for push and finds out that it is
  // refused.
  pushAllowed_ = false;
  launch();
  EXPECT_EQ(ui_.app().remoteRegistrationRequests(), 1);
  EXPECT_EQ(ui_.app().currentUserNotificationTypes(), 7u);
  EXPECT_EQ(pushWarnings(), 1);
  // Active again while the warning still waits for its answer (a window
  // given the focus again), or after it: never a second copy.
  ui_.resignActive();
  ui_.becomeActive();
  EXPECT_EQ(pushWarnings(), 1);
  ui_.topAlert()->dismissWithClickedButtonIndex(0, false);
  // An answered warning leaves the list, so from here on a count of 1 could only be a new copy.
  EXPECT_EQ(pushWarnings(), 0);
  for (int round = 0; round < 2; ++round) {
    ui_.resignActive();
    ui_.becomeActive();
    ui_.enterBackground();
    ui_.enterForeground();
  }
  EXPECT_EQ(pushWarnings(), 0) << "the person has read it once";
}

TEST_F(ShellTest, ACallThatArrivedInTheBackgroundIsShownOnActivation) {
  auto& shell = launch();
  engine_->getConfigurationService()->setStringWithKey(NETWORK_REALM, std::string("127.0.0.1"));
  auto stack = unstartedStack();
  auto call = NgnAVSession::makeAudioCallWithRemoteParty("bob", stack);
  ASSERT_TRUE(call);
  auto& pages = ConferencePageViewManager::shareInstance();
  // The manager of the call pages is shared by the process; emptied first, it can only hold the
  // page of this call when the size is checked.
  pages.reset();
  ui_.enterBackground();
  // incomingSessioncheck is how a call waits for the next activation. It is set after entering the
  // background, as it would be by a call that arrived there.
  shell.incomingSessioncheck = call;
  ui_.enterForeground();
  ASSERT_EQ(pages.sessionConferenceViews().size(), 1u);
  auto page = pages.sessionConferenceViews().begin()->second;
  EXPECT_EQ(page->avSession(), call);
  EXPECT_TRUE(page->isShown());
  EXPECT_FALSE(shell.incomingSessioncheck);
  // The waiting call was cleared when its page came up, so a further activation finds nothing to
  // show and the single page remains.
  ui_.resignActive();
  ui_.becomeActive();
  EXPECT_EQ(pages.sessionConferenceViews().size(), 1u) << "shown once";
  page->hide();
  // The test's own reference goes before the manager is emptied, so that it does not keep the page
  // beyond the reset.
  page.reset();
  pages.reset();
  call->keepAlive(false);
}

TEST_F(ShellTest, BackgroundBeginsATaskAndKeepAwakeOnlyWhileRegistering) {
  const struct {
    NgnConnectionState state;
    size_t tasks;
    bool keepAwake;
  } cases[] = {
      {CONN_STATE_NONE, 0, false},
      {CONN_STATE_CONNECTING, 1, false},
      {CONN_STATE_CONNECTED, 1, true},
      {CONN_STATE_TERMINATED, 0, false},
  };
  // One launch serves all the rows, so each row has to end in the foreground with no task running,
  // as the last lines of the loop check.
  launch();
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    sip_->state = c.state;
    ui_.app().setApplicationIconBadgeNumber(4);
    // The connected row logs the callback and the terminated row comes after it; with the old log
    // kept, the latter would seem to have called it too.
    env_.clearLog();
    ui_.enterBackground();
    // Work still queued is let run first, so that a missing callback means none was made and not
    // that it is yet to come.
    env_.runUntilIdle();
    EXPECT_EQ(ui_.app().runningBackgroundTasks().size(), c.tasks);
    EXPECT_EQ(app::iTulvexAppDelegate::backgroundTaskIdentifier() != Application::kInvalidBackgroundTask, c.tasks == 1);
    EXPECT_EQ(env_.logContains("keepAwakeCallback"), c.keepAwake);
    EXPECT_EQ(ui_.app().keepAliveTimeout(), 600);
    EXPECT_EQ(ui_.app().applicationIconBadgeNumber(), 0);
    ui_.enterForeground();
    EXPECT_TRUE(ui_.app().runningBackgroundTasks().empty());
    EXPECT_EQ(app::iTulvexAppDelegate::backgroundTaskIdentifier(), Application::kInvalidBackgroundTask);
  }
}

TEST_F(ShellTest, TheBackgroundTaskEndsWhenItsTimeIsUp) {
  launch();
  // Still connecting, so entering the background begins the task without the keep-awake callback,
  // as in the table of the test above.
  sip_->state = CONN_STATE_CONNECTING;
  ui_.enterBackground();
  ASSERT_EQ(ui_.app().runningBackgroundTasks().size(), 1u);
  // Cleared between the start of the task and its expiry, so both lines looked for below come from
  // the expiry.
  env_.clearLog();
  sip_->state = CONN_STATE_CONNECTED;  // registered meanwhile
  // The state is looked at when the time runs out and not when the task began: connected by now,
  // the callback is made although it was not due at the start.
  ui_.app().expireBackgroundTasks();
  env_.runUntilIdle();
  EXPECT_TRUE(ui_.app().runningBackgroundTasks().empty());
  EXPECT_EQ(app::iTulvexAppDelegate::backgroundTaskIdentifier(), Application::kInvalidBackgroundTask);
  EXPECT_TRUE(env_.logContains("Background task completed"));
  EXPECT_TRUE(env_.logContains("keepAwakeCallback"));
}

TEST_F(ShellTest, ForegroundRefreshesALiveRegistrationAndRestartsOneTheUserStarted) {
  auto& shell = launch();
  sip_->state = CONN_STATE_CONNECTED;
  ui_.enterBackground();
  ASSERT_FALSE(shell.registerDate);
  ui_.enterForeground();
  // The whole list is compared, so the refresh must set this one value, exactly once, and nothing
  // else.
  EXPECT_EQ(sip_->configInts, (std::vector<std::pair<std::string, int>>{{"registerimmediately", 30}}));
  EXPECT_TRUE(shell.registerDate);
  EXPECT_EQ(sip_->registerCalls, 0) << "a refresh, not a new registration";

  // Lost while in the background: a new registration when the user had made one.
  sip_->configInts.clear();
  sip_->state = CONN_STATE_TERMINATED;
  sip_->setRegisteredByUser(true);
  // With the registration gone there is nothing to refresh: no value is set, and registering anew
  // depends on the user having registered before.
  ui_.enterBackground();
  ui_.enterForeground();
  EXPECT_TRUE(sip_->configInts.empty());
  EXPECT_EQ(sip_->registerCalls, 1);

  sip_->setRegisteredByUser(false);
  ui_.enterBackground();
  ui_.enterForeground();
  // The count runs on from the step above, so still 1 means that this return made no registration.
  EXPECT_EQ(sip_->registerCalls, 1);
}

// The limit itself is enough space: 249999999 bytes free warn, 250000000 do not. Zero is taken as
// a full disk and not as an unknown figure.
TEST_F(ShellTest, LowDiskSpaceWarnsBelowTwoHundredFiftyMillionBytes) {
  const struct {
    double freeBytes;
    bool warned;
  } cases[] = {{249999999, true}, {250000000, false}, {1e9, false}, {0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.freeBytes);
    // The space is set before the launch, because the launch is what checks it and raises the
    // warning.
    setFreeBytes(c.freeBytes);
    launch();
    bool warned = false;
    // The warning is looked for by its text, so an alert about something else does not count as
    // one.
    for (auto* alert : ui_.alerts()) {
      if (alert->message() == app::kLowDiskSpaceMessage) {
        warned = true;
        EXPECT_EQ(alert->title(), "iTulvex");
      }
    }
    EXPECT_EQ(warned, c.warned);
    // Open alerts belong to the harness, which outlives each round's shell; a warning left open
    // would be found again in the next round and fail the 250000000 case.
    for (auto* alert : ui_.alerts()) alert->dismissWithClickedButtonIndex(0, false);
    shell_.reset();
  }
}

}  // namespace
