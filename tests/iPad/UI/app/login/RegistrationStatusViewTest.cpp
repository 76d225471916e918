// The main window's registration indicator: what it reads in each state the
// SIP service reports, that it follows the registration notifications, and
// that it stays in sight above the tab screens and in both orientations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "iPad/UI/app/RegistrationStatusView.h"
#include "iPad/UI/chat/ChatMapViewController.h"
#include "platform/ui/AlertController.h"
#include "tests/iPad/UI/app/login/LoginFixture.h"

namespace {

using namespace logintest;
using app::RegistrationStatusView;
using platform::ui::Color;

class RegistrationStatusViewTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    launch();
    config().setStringWithKey(IDENTITY_IMPI, std::string("1001"));
    login().hide();
    ui_.advance(0.5);
  }
  RegistrationStatusView* indicator() {
    return dynamic_cast<RegistrationStatusView*>(ui_.findByAccessibilityLabel("registration-status"));
  }
  // Registered, on the first tab: its navigation, where tests push screens.
  platform::ui::NavigationController* registeredOnTheFirstTab() {
    scripted_->state = CONN_STATE_CONNECTED;
    postRegistrationEvent(REGISTRATION_OK);
    auto tabs = shell_->tabBarController();
    tabs->setSelectedIndex(0);
    ui_.settle();
    return dynamic_cast<platform::ui::NavigationController*>(tabs->selectedViewController());
  }
};

TEST_F(RegistrationStatusViewTest, ReadsTheStateOfEachRegistrationEvent) {
  ASSERT_NE(indicator(), nullptr) << ui_.dump();
  EXPECT_EQ(indicator()->window(), shell_->window());
  EXPECT_EQ(indicator()->text(), "Not registered");
  struct Case {
    NgnConnectionState state;
    NgnRegistrationEventType event;
    const char* text;
    Color dot;
  } cases[] = {
      {CONN_STATE_CONNECTING, REGISTRATION_INPROGRESS, "Connecting...", RegistrationStatusView::connectingColor()},
      {CONN_STATE_CONNECTED, REGISTRATION_OK, "Registered as 1001", RegistrationStatusView::registeredColor()},
      {CONN_STATE_TERMINATED, REGISTRATION_NOK, "Not registered", RegistrationStatusView::notRegisteredColor()},
      {CONN_STATE_CONNECTED, REGISTRATION_OK, "Registered as 1001", RegistrationStatusView::registeredColor()},
      {CONN_STATE_TERMINATED, UNREGISTRATION_OK, "Not registered", RegistrationStatusView::notRegisteredColor()},
  };
  for (const Case& c : cases) {
    scripted_->state = c.state;
    postRegistrationEvent(c.event);
    ui_.settle();
    EXPECT_EQ(indicator()->text(), c.text) << "event " << c.event;
    EXPECT_EQ(indicator()->dotColor(), c.dot) << "event " << c.event;
    EXPECT_NE(ui_.findLabel(c.text), nullptr) << "event " << c.event;
  }
}

// Every tab, a pushed screen and both orientations: the indicator is in
// sight at the right of the bar band and covers none of the visible bar's
// items (Settings' "Refresh" among them) nor its title, which still take
// their touches.
TEST_F(RegistrationStatusViewTest, SitsBesideTheVisibleBarsItemsOnEveryTabInBothOrientations) {
  using namespace platform::ui;
  scripted_->state = CONN_STATE_CONNECTED;
  postRegistrationEvent(REGISTRATION_OK);
  auto tabs = shell_->tabBarController();
  const char* pictures = std::getenv("ITULVEX_UI_PICTURES");
  auto check = [&](const std::string& where) {
    SCOPED_TRACE(where);
    RegistrationStatusView* view = indicator();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(ui_.isOnScreen(view));
    Rect shown = view->shownFrame();
    Rect window = shell_->window()->bounds();
    EXPECT_LE(shown.maxX(), window.width() - RegistrationStatusView::kRightMargin + 0.5);
    EXPECT_GT(shown.width(), 0);
    auto* nav = dynamic_cast<NavigationController*>(tabs->selectedViewController());
    if (!nav || nav->isNavigationBarHidden()) return;
    int items = 0;
    for (const auto& item : nav->navigationBar()->subviews()) {
      Rect f = item->convertRect(item->bounds(), nullptr);
      if (item->isHidden() || f.width() == 0) continue;
      if (auto* title = dynamic_cast<Label*>(item.get())) {
        double text = std::min(f.width(), title->sizeThatFits({}).width);
        f = Rect(f.midX() - text / 2, f.y(), text, f.height());
      } else {
        ++items;
        View* hit = shell_->window()->hitTest({f.midX(), f.midY()});
        bool reaches = false;
        for (View* v = hit; v; v = v->superview()) reaches = reaches || v == item.get();
        EXPECT_TRUE(reaches) << item->describe();
      }
      EXPECT_FALSE(f.intersects(shown)) << item->className() << " " << item->describe();
    }
    if (where.rfind("Settings", 0) == 0) {
      EXPECT_GT(items, 0) << "the Refresh button";
    }
    if (pictures) {
      std::string file = where;
      std::replace(file.begin(), file.end(), ' ', '-');
      ui_.screenshot(std::filesystem::path(pictures) / ("registration-status-" + file + ".png"));
    }
  };
  for (Orientation orientation : {Orientation::Portrait, Orientation::LandscapeLeft}) {
    ui_.app().setDeviceOrientation(static_cast<int>(orientation));
    const char* turn = isLandscape(orientation) ? " landscape" : " portrait";
    for (int tab = 0; tab < static_cast<int>(tabs->viewControllers().size()); ++tab) {
      // The user opens each tab first; then the shell's code selects them.
      if (isLandscape(orientation))
        tabs->setSelectedIndex(tab);
      else
        ui_.selectTab(tabs.get(), tab);
      ui_.settle();
      check(tabs->viewControllers()[static_cast<size_t>(tab)]->tabBarItem().title + turn);
    }
    // A screen pushed on a tab brings its own bar items.
    auto* nav = dynamic_cast<NavigationController*>(tabs->selectedViewController());
    ASSERT_NE(nav, nullptr);
    auto pushed = std::make_shared<ViewController>();
    pushed->setTitle("Pushed");
    pushed->navigationItem().setRightBarButtonItem(BarButtonItem::system(BarButtonItem::SystemItem::Save, nullptr));
    nav->pushViewController(pushed, false);
    ui_.settle();
    check(std::string("pushed") + turn);
    nav->popViewController(false);
    ui_.settle();
  }
}

// A turn of the screen moves the bar's items: the indicator follows them
// on every tab, whichever orientation the tab was last laid out in, and on
// the turn back.
TEST_F(RegistrationStatusViewTest, FollowsTheBarsItemsAfterEachTurn) {
  using namespace platform::ui;
  scripted_->state = CONN_STATE_CONNECTED;
  postRegistrationEvent(REGISTRATION_OK);
  auto tabs = shell_->tabBarController();
  auto clearOfItems = [&](const std::string& where) {
    SCOPED_TRACE(where);
    RegistrationStatusView* view = indicator();
    ASSERT_NE(view, nullptr);
    Rect shown = view->shownFrame();
    Rect window = shell_->window()->bounds();
    EXPECT_GE(shown.x(), 0);
    EXPECT_LE(shown.maxX(), window.width() - RegistrationStatusView::kRightMargin + 0.5);
    auto* nav = dynamic_cast<NavigationController*>(tabs->selectedViewController());
    ASSERT_NE(nav, nullptr);
    int items = 0;
    for (const auto& item : nav->navigationBar()->subviews()) {
      Rect f = item->convertRect(item->bounds(), nullptr);
      if (item->isHidden() || f.width() == 0 || dynamic_cast<Label*>(item.get())) continue;
      ++items;
      EXPECT_LE(f.maxX(), window.width() + 0.5) << item->describe();
      EXPECT_FALSE(f.intersects(shown)) << item->describe();
    }
    EXPECT_GT(items, 0);
  };
  const Orientation turns[] = {Orientation::LandscapeLeft, Orientation::Portrait, Orientation::LandscapeRight,
                               Orientation::PortraitUpsideDown, Orientation::Portrait};
  // The Chats tab and the Settings tab (its Refresh button), wherever the tab bar puts them.
  int settings = -1;
  for (size_t i = 0; i < tabs->viewControllers().size(); ++i) {
    if (tabs->viewControllers()[i]->tabBarItem().title == "Settings") settings = static_cast<int>(i);
  }
  ASSERT_GE(settings, 0);
  for (int tab : {0, settings}) {
    tabs->setSelectedIndex(tab);
    ui_.settle();
    for (Orientation turn : turns) {
      // One pass of layout, as the screen is drawn after a turn.
      ui_.app().setDeviceOrientation(static_cast<int>(turn));
      ui_.settle();
      clearOfItems("tab " + std::to_string(tab) + " turned to " + std::to_string(static_cast<int>(turn)));
    }
  }
}

// The line stays readable on every tab, over a light bar or a screen's own
// dark band: in the drawn picture its text stands out from what is behind.
TEST_F(RegistrationStatusViewTest, LineStandsOutFromTheBandOfEveryTab) {
  using namespace platform::ui;
  scripted_->state = CONN_STATE_CONNECTED;
  postRegistrationEvent(REGISTRATION_OK);
  auto tabs = shell_->tabBarController();
  auto luminance = [](const Color& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; };
  for (Orientation orientation : {Orientation::Portrait, Orientation::LandscapeLeft}) {
    ui_.app().setDeviceOrientation(static_cast<int>(orientation));
    for (int tab = 0; tab < static_cast<int>(tabs->viewControllers().size()); ++tab) {
      tabs->setSelectedIndex(tab);
      ui_.settle();
      SCOPED_TRACE(tabs->viewControllers()[static_cast<size_t>(tab)]->tabBarItem().title +
                   (isLandscape(orientation) ? " landscape" : " portrait"));
      Label* line = ui_.findLabel("Registered as 1001");
      ASSERT_NE(line, nullptr);
      ASSERT_FALSE(line->isHidden());
      auto picture = ui_.screenshot();
      ASSERT_TRUE(picture);
      Rect f = line->convertRect(line->bounds(), nullptr);
      double lightest = 0, darkest = 1;
      for (int y = int(f.y()) + 1; y < int(f.maxY()) - 1; ++y) {
        for (int x = int(f.x()) + 1; x < int(f.maxX()) - 1; ++x) {
          double l = luminance(picture->pixel(x, y));
          lightest = std::max(lightest, l);
          darkest = std::min(darkest, l);
        }
      }
      EXPECT_GT(lightest - darkest, 0.45) << "text and band too alike";
    }
  }
}

// The tab screens come back as the main window's root after the intro pages
// (the Settings tab's Help, or the pages of a first start): the indicator is
// drawn over them again, not hidden behind them until the next registration
// event.
TEST_F(RegistrationStatusViewTest, StaysInSightWhenTheTabScreensComeBackAfterTheIntroPages) {
  using namespace platform::ui;
  scripted_->state = CONN_STATE_CONNECTED;
  postRegistrationEvent(REGISTRATION_OK);
  ui_.settle();
  for (Orientation orientation : {Orientation::Portrait, Orientation::LandscapeLeft}) {
    SCOPED_TRACE(isLandscape(orientation) ? "landscape" : "portrait");
    ui_.app().setDeviceOrientation(static_cast<int>(orientation));
    shell_->showIntroView(nullptr);
    ui_.advance(0.5);
    ASSERT_EQ(shell_->window()->rootViewController(), shell_->introView().get());
    shell_->introView()->hide();
    ui_.advance(0.5);
    ASSERT_EQ(shell_->window()->rootViewController(), shell_->tabBarController().get());
    RegistrationStatusView* view = indicator();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(shell_->window()->subviews().back().get(), view) << ui_.dump();
    auto picture = ui_.screenshot();
    ASSERT_TRUE(picture);
    Rect dot = view->shownFrame();
    Color drawn =
        picture->pixel(int(dot.maxX() - RegistrationStatusView::kDotSize / 2), int(dot.y() + dot.height() / 2));
    Color expected = RegistrationStatusView::registeredColor();
    EXPECT_NEAR(drawn.r, expected.r, 0.05);
    EXPECT_NEAR(drawn.g, expected.g, 0.05);
    EXPECT_NEAR(drawn.b, expected.b, 0.05);
    EXPECT_NE(ui_.findLabel("Registered as 1001"), nullptr);
  }
}

// A screen whose bar leaves little room (a long title between a back
// button and two items, as a chat's or a contact card's): the line is shown
// at a readable size or not at all, never squeezed to a few points.
TEST_F(RegistrationStatusViewTest, TheLineIsReadableOrLeftOutWhereTheBarLeavesLittleRoom) {
  using namespace platform::ui;
  auto* nav = registeredOnTheFirstTab();
  ASSERT_NE(nav, nullptr);
  const std::string words = "Meeting room of the quarterly review with Carol Cooper and Bob Baker";
  int whole = 0, shortened = 0;
  for (size_t length = 3; length <= words.size(); length += 3) {
    std::string title = words.substr(0, length);
    SCOPED_TRACE(title);
    auto pushed = std::make_shared<ViewController>();
    pushed->setTitle(title);
    pushed->navigationItem().setRightBarButtonItems({BarButtonItem::system(BarButtonItem::SystemItem::Save, nullptr),
                                                     BarButtonItem::system(BarButtonItem::SystemItem::Edit, nullptr)});
    nav->pushViewController(pushed, false);
    ui_.settle();
    Label* line = nullptr;
    for (const auto& part : indicator()->subviews())
      if (auto* label = dynamic_cast<Label*>(part.get())) line = label;
    ASSERT_NE(line, nullptr);
    // One line, whole or in its short form, never wrapped or cut.
    EXPECT_EQ(line->numberOfLines(), 1);
    if (!line->isHidden()) {
      EXPECT_GE(line->effectiveFont().size, 15 * RegistrationStatusView::kSmallestTextScale - 0.01);
      EXPECT_LE(measureText(line->text(), line->effectiveFont()).width, line->bounds().width() + 0.5);
      if (line->text() == indicator()->text())
        ++whole;
      else if (line->text() == "Registered")
        ++shortened;
      else
        ADD_FAILURE() << "shows " << line->text();
    }
    EXPECT_TRUE(ui_.isOnScreen(indicator()));
    nav->popViewController(false);
    ui_.settle();
  }
  EXPECT_GT(whole, 0);
  EXPECT_GT(shortened, 0) << "no title left room for the short form only";
}

// A sheet over a chat (its resend sheet), or a form sheet, leaves the chat's
// bar in view: the indicator keeps its place beside the bar's items while the
// sheet is up and after it has gone.
TEST_F(RegistrationStatusViewTest, KeepsBesideTheBarsItemsWhileASheetIsOverTheScreen) {
  using namespace platform::ui;
  auto* nav = registeredOnTheFirstTab();
  ASSERT_NE(nav, nullptr);
  auto chat = std::make_shared<ViewController>();
  chat->setTitle("Carol");
  chat->navigationItem().setRightBarButtonItems({BarButtonItem::system(BarButtonItem::SystemItem::Save, nullptr),
                                                 BarButtonItem::system(BarButtonItem::SystemItem::Edit, nullptr)});
  nav->pushViewController(chat, false);
  ui_.settle();
  auto clearOfItems = [&](const std::string& when) {
    SCOPED_TRACE(when);
    Rect shown = indicator()->shownFrame();
    for (const auto& item : nav->navigationBar()->subviews()) {
      Rect f = item->convertRect(item->bounds(), nullptr);
      if (item->isHidden() || f.width() == 0 || dynamic_cast<Label*>(item.get())) continue;
      EXPECT_FALSE(f.intersects(shown)) << item->describe();
    }
  };
  clearOfItems("before");
  auto bubble = make<View>(Rect(0, 100, 768, 60));
  chat->view()->addSubview(bubble);
  auto sheet = AlertController::alertControllerWithTitle("Resend", "Your message was not sent.",
                                                         AlertController::Style::ActionSheet);
  sheet->addAction({"Cancel", AlertAction::Style::Cancel, nullptr});
  sheet->addAction({"Try Again", AlertAction::Style::Default, nullptr});
  sheet->popoverPresentationController() = {bubble.get(), bubble->bounds(), true};
  chat->presentViewController(sheet, true);
  ui_.advance(0.5);
  clearOfItems("with the sheet up");
  ASSERT_TRUE(sheet->userTapAction("Cancel"));
  ui_.advance(0.5);
  clearOfItems("after the sheet");
  auto form = std::make_shared<ViewController>();
  form->modalPresentationStyle = ModalPresentationStyle::FormSheet;
  chat->presentViewController(form, true);
  ui_.advance(0.5);
  clearOfItems("with a form sheet up");
  form->dismissViewController(true);
  ui_.advance(0.5);
  clearOfItems("after the form sheet");
}

// A screen presented over the whole window (the chat's camera) has no bar:
// the line waits at the band's right end, and once the screen is gone it
// goes back beside the bar's items of the screen below.
TEST_F(RegistrationStatusViewTest, GoesBackBesideTheBarsItemsWhenAFullScreenIsDismissed) {
  using namespace platform::ui;
  auto* nav = registeredOnTheFirstTab();
  ASSERT_NE(nav, nullptr);
  auto chat = std::make_shared<ViewController>();
  chat->setTitle("Bob");
  chat->navigationItem().setRightBarButtonItems({BarButtonItem::system(BarButtonItem::SystemItem::Save, nullptr),
                                                 BarButtonItem::system(BarButtonItem::SystemItem::Edit, nullptr)});
  nav->pushViewController(chat, false);
  ui_.settle();
  auto camera = std::make_shared<ViewController>();
  camera->view()->setBackgroundColor(Color::black());
  chat->presentViewController(camera, true);
  ui_.advance(0.5);
  camera->dismissViewController(true);
  ui_.advance(0.5);
  Rect shown = indicator()->shownFrame();
  for (const auto& item : nav->navigationBar()->subviews()) {
    Rect f = item->convertRect(item->bounds(), nullptr);
    if (item->isHidden() || f.width() == 0 || dynamic_cast<Label*>(item.get())) continue;
    EXPECT_FALSE(f.intersects(shown)) << item->describe();
  }
}

// A screen pushed with the navigation's bar hidden draws its own header,
// with controls in the band (the location screen's Cancel, search, map
// type, Route and Done): the line and the dot cover none of them, in both
// orientations; a header with room between its controls still shows them.
TEST_F(RegistrationStatusViewTest, KeepsClearOfTheControlsOfAScreensOwnHeader) {
  using namespace platform::ui;
  auto* nav = registeredOnTheFirstTab();
  ASSERT_NE(nav, nullptr);
  auto cancelAndDone = [] {
    auto screen = std::make_shared<ViewController>();
    auto header = make<View>(Rect(0, 0, 768, 64));
    header->setAutoresizingMask(autoresizing::FlexibleWidth);
    for (const char* title : {"Cancel", "Done"}) {
      auto b = make<Button>(title == std::string("Cancel") ? Rect(5, 20, 80, 44) : Rect(683, 20, 80, 44));
      b->setTitle(title);
      if (title == std::string("Done")) b->setAutoresizingMask(autoresizing::FlexibleLeftMargin);
      header->addSubview(b);
    }
    screen->view()->addSubview(header);
    return std::static_pointer_cast<ViewController>(screen);
  };
  auto location = [] {
    auto screen = std::make_shared<ChatMapViewController>();
    screen->initWithLocation({60.17, 24.94}, /*checkView=*/true, false, nullptr);
    return std::static_pointer_cast<ViewController>(screen);
  };
  struct Case {
    const char* name;
    std::function<std::shared_ptr<ViewController>()> make;
    bool shown;  // the indicator has room beside the controls
  } cases[] = {{"Cancel and Done", cancelAndDone, true}, {"the location screen", location, false}};
  for (const Case& c : cases) {
    for (Orientation orientation : {Orientation::Portrait, Orientation::LandscapeLeft}) {
      SCOPED_TRACE(std::string(c.name) + (isLandscape(orientation) ? " landscape" : " portrait"));
      ui_.app().setDeviceOrientation(static_cast<int>(orientation));
      auto screen = c.make();
      nav->pushViewController(screen, false);
      nav->setNavigationBarHidden(true, false);
      ui_.settle();
      Rect shown = indicator()->shownFrame();
      if (c.shown) {
        EXPECT_GT(shown.width(), 0);
      }
      int controls = 0;
      std::function<void(View&)> look = [&](View& v) {
        if (v.isHidden()) return;
        Rect f = v.convertRect(v.bounds(), nullptr);
        if (dynamic_cast<Control*>(&v) && f.y() < RegistrationStatusView::kHeight) {
          ++controls;
          EXPECT_FALSE(f.intersects(shown)) << v.describe() << " " << toString(f) << " under " << toString(shown);
        }
        for (const auto& child : v.subviews()) look(*child);
      };
      look(*screen->view());
      EXPECT_GE(controls, 2);
      nav->setNavigationBarHidden(false, false);
      nav->popViewController(false);
      ui_.settle();
    }
  }
}

}  // namespace
