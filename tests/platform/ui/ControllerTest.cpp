#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Navigation.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TestHarness.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::ui {
namespace {

using Log = std::vector<std::string>;

// Records its appearance and rotation callbacks as "name:event".
class Recorder : public ViewController {
 public:
  Recorder(std::string name, Log* log) : name_(std::move(name)), log_(log) { setTitle(name_); }
  void viewDidLoad() override { log_->push_back(name_ + ":load"); }
  void viewWillAppear(bool) override { log_->push_back(name_ + ":willAppear"); }
  void viewDidAppear(bool) override { log_->push_back(name_ + ":didAppear"); }
  void viewWillDisappear(bool) override { log_->push_back(name_ + ":willDisappear"); }
  void viewDidDisappear(bool) override { log_->push_back(name_ + ":didDisappear"); }
  void willRotateToInterfaceOrientation(Orientation, double) override { log_->push_back(name_ + ":willRotate"); }
  void didRotateFromInterfaceOrientation(Orientation) override { log_->push_back(name_ + ":didRotate"); }
  bool shouldAutorotateToInterfaceOrientation(Orientation o) override { return allowLandscape || !isLandscape(o); }
  bool allowLandscape = true;

 private:
  std::string name_;
  Log* log_;
};

class ControllerTest : public platform::test::PlatformTest {
 protected:
  std::shared_ptr<Recorder> rec(const std::string& name) { return std::make_shared<Recorder>(name, &log); }
  Log take() {
    Log l;
    l.swap(log);
    return l;
  }
  testing::UiHarness ui;
  Log log;
};

TEST_F(ControllerTest, RootChangeAppearsAndDisappearsOnce) {
  auto window = make<Window>();
  auto a = rec("A"), b = rec("B");
  window->setRootViewController(a);
  EXPECT_EQ(take(), (Log{"A:load"}));  // hidden window: loaded, not shown
  window->makeKeyAndVisible();
  EXPECT_EQ(take(), (Log{"A:willAppear", "A:didAppear"}));
  window->makeKeyAndVisible();  // again: nothing
  window->setRootViewController(b);
  EXPECT_EQ(take(), (Log{"B:load", "A:willDisappear", "B:willAppear", "A:didDisappear", "B:didAppear"}));
  EXPECT_EQ(ui.keyWindow(), window.get());
  window->hide();
  EXPECT_EQ(take(), (Log{"B:willDisappear", "B:didDisappear"}));
}

// An overlay window made key over the main one (a menu, a pop-up) hands the
// key back when it hides or goes, to the latest key window still shown.
TEST_F(ControllerTest, TheKeyReturnsWhenAnOverlayWindowCloses) {
  auto main = make<Window>();
  main->makeKeyAndVisible();
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "hidden");
    auto menu = make<Window>();
    menu->makeKeyAndVisible();
    auto popup = make<Window>();
    popup->makeKeyAndVisible();
    ASSERT_EQ(ui.keyWindow(), popup.get());
    menu->hide();  // not key: the key stays
    EXPECT_EQ(ui.keyWindow(), popup.get());
    if (destroy)
      popup.reset();
    else
      popup->hide();
    EXPECT_EQ(ui.keyWindow(), main.get()) << "the hidden menu is passed over";
  }
  main->hide();
  EXPECT_EQ(ui.keyWindow(), nullptr) << "no window shown";
}

TEST_F(ControllerTest, PushAndPopFireEachCallbackOnceAfterTheAnimation) {
  auto window = make<Window>();
  auto a = rec("A"), b = rec("B"), c = rec("C");
  auto nav = std::make_shared<NavigationController>(a);
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  EXPECT_EQ(take(), (Log{"A:load", "A:willAppear", "A:didAppear"}));

  nav->pushViewController(b, true);
  EXPECT_EQ(take(), (Log{"B:load", "A:willDisappear", "B:willAppear"}));
  ui.advance(0.1);
  EXPECT_TRUE(take().empty()) << "the did-callbacks wait for the transition";
  ui.advance(0.3);
  EXPECT_EQ(take(), (Log{"A:didDisappear", "B:didAppear"}));
  EXPECT_EQ(ui.navigationStack(nav.get()), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(b->navigationController(), nav.get());

  nav->pushViewController(c, false);
  EXPECT_EQ(take(), (Log{"C:load", "B:willDisappear", "C:willAppear", "B:didDisappear", "C:didAppear"}));

  // The back button pops (animated) and shows the previous title.
  ASSERT_NE(nav->navigationBar()->backButton(), nullptr);
  EXPECT_EQ(nav->navigationBar()->backButton()->currentTitle(), "< B");
  // The screen below retitles itself (a count in it goes): the back button follows.
  b->setTitle("B (1)");
  EXPECT_EQ(nav->navigationBar()->backButton()->currentTitle(), "< B (1)");
  b->setTitle("B");
  EXPECT_EQ(nav->navigationBar()->backButton()->currentTitle(), "< B");
  EXPECT_TRUE(ui.tap(nav->navigationBar()->backButton()));
  ui.advance(0.5);
  EXPECT_EQ(take(), (Log{"C:willDisappear", "B:willAppear", "C:didDisappear", "B:didAppear"}));

  nav->popToRootViewController(false);
  EXPECT_EQ(take(), (Log{"B:willDisappear", "A:willAppear", "B:didDisappear", "A:didAppear"}));
  EXPECT_EQ(nav->popViewController(false), nullptr);  // the root stays
  EXPECT_TRUE(take().empty());
}

// A change to a shown bar button item is on the navigation bar at once, also
// after another screen was pushed over it and popped.
TEST_F(ControllerTest, NavigationBarShowsItsItemsChangesAtOnce) {
  auto window = make<Window>();
  auto a = rec("A"), b = rec("B");
  auto size = BarButtonItem::withTitle("Small");
  a->navigationItem().setRightBarButtonItems({BarButtonItem::withTitle("Action"), size});
  auto nav = std::make_shared<NavigationController>(a);
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  ui.settle();
  auto shown = [&] {
    auto* button = dynamic_cast<Button*>(size->view());
    return button ? button->currentTitle() + (button->isEnabled() ? "" : " (off)") : std::string("none");
  };
  ASSERT_EQ(shown(), "Small");
  struct Step {
    std::function<void()> change;
    const char* expected;
  };
  const std::vector<Step> steps = {{[&] { size->setTitle("Large"); }, "Large"},
                                   {[&] { size->setEnabled(false); }, "Large (off)"},
                                   {[&] {
                                      nav->pushViewController(b, false);
                                      nav->popViewController(false);
                                      size->setEnabled(true);
                                    },
                                    "Large"},
                                   {[&] { size->setTitle("Small"); }, "Small"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.expected);
    step.change();
    EXPECT_EQ(shown(), step.expected);
    EXPECT_TRUE(nav->navigationBar()->bounds().contains(size->view()->frame()));
  }
}

// A bar rebuilt between a finger's press and release (another item's title
// changed as a reply came in) keeps the pressed button: the tap still counts.
TEST_F(ControllerTest, AButtonPressedWhileItsBarChangesStillTaps) {
  auto window = make<Window>();
  auto a = rec("A");
  int adds = 0, plays = 0;
  auto add = BarButtonItem::system(BarButtonItem::SystemItem::Add, [&](BarButtonItem&) { ++adds; });
  auto edit = BarButtonItem::withTitle("Edit");
  a->navigationItem().setLeftBarButtonItem(add);
  a->navigationItem().setRightBarButtonItem(edit);
  auto nav = std::make_shared<NavigationController>(a);
  window->setRootViewController(nav);
  auto toolbar = make<Toolbar>(Rect(0, 300, 400, 44));
  auto play = BarButtonItem::system(BarButtonItem::SystemItem::Play, [&](BarButtonItem&) { ++plays; });
  auto status = BarButtonItem::withTitle("Idle");
  toolbar->setItems({play, BarButtonItem::flexibleSpace(), status});
  a->view()->addSubview(toolbar);
  window->makeKeyAndVisible();
  ui.settle();
  struct Case {
    const char* name;
    BarButtonItemPtr pressed;
    std::function<void()> changeElsewhere;
    const int* count;
  };
  const Case cases[] = {{"navigation bar", add, [&] { edit->setTitle("Done"); }, &adds},
                        {"toolbar", play, [&] { status->setTitle("Playing"); }, &plays}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    View* button = c.pressed->view();
    ASSERT_NE(button, nullptr);
    Touch t;
    t.location = t.previousLocation = button->convertPoint(button->bounds().center(), nullptr);
    window->sendTouch(t);
    c.changeElsewhere();
    t.phase = Touch::Phase::Ended;
    window->sendTouch(t);
    EXPECT_EQ(*c.count, 1);
    EXPECT_EQ(c.pressed->view(), button) << "the item kept its button";
  }
}

// A toolbar whose items are wider than it with their usual margins and gaps
// closes those up: every item lies whole on the bar and takes its tap, the
// last one too; items that fit keep their places.
TEST_F(ControllerTest, ToolbarItemsTooWideForTheBarCloseUpAndStayOnIt) {
  auto window = make<Window>();
  auto a = std::make_shared<ViewController>("A");
  window->setRootViewController(a);
  const struct {
    double width;
    const char* middle;
  } cases[] = {{320, "At time of creation"}, {320, "Later"}, {400, "At time of creation"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.width)) + " " + c.middle);
    int taps[3] = {0, 0, 0};
    auto bar = make<Toolbar>(Rect(0, 300, c.width, 44));
    std::vector<BarButtonItemPtr> items = {
        BarButtonItem::withTitle("Today", BarButtonItem::Style::Bordered, [&](BarButtonItem&) { ++taps[0]; }),
        BarButtonItem::flexibleSpace(),
        BarButtonItem::withTitle(c.middle, BarButtonItem::Style::Bordered, [&](BarButtonItem&) { ++taps[1]; }),
        BarButtonItem::flexibleSpace(),
        BarButtonItem::system(BarButtonItem::SystemItem::Done, [&](BarButtonItem&) { ++taps[2]; })};
    bar->setItems(items);
    a->view()->addSubview(bar);
    window->makeKeyAndVisible();
    ui.settle();
    double last = 0;
    for (size_t k : {size_t(0), size_t(2), size_t(4)}) {
      View* button = items[k]->view();
      ASSERT_NE(button, nullptr);
      EXPECT_GE(button->frame().minX(), 0);
      EXPECT_LE(button->frame().maxX(), c.width) << "past the bar's end";
      EXPECT_GE(button->frame().minX(), last) << "over the item before";
      last = button->frame().maxX();
      EXPECT_TRUE(ui.tapBarButton(items[k]));
    }
    EXPECT_EQ(taps[0] + taps[1] + taps[2], 3);
    EXPECT_EQ(taps[2], 1) << "Done";
    if (std::string(c.middle) == "Later") EXPECT_EQ(items[4]->view()->frame().maxX(), c.width - 12 - 10);
    bar->removeFromSuperview();
  }
}

// The title sits centred on the bar when it fits there between the items,
// else beside them; whole and clear of every item either way.
TEST_F(ControllerTest, NavigationTitleIsCentredOnTheBarWhenItFits) {
  struct Case {
    const char* title;
    std::vector<std::string> left, right;
    bool centred;
  };
  const std::vector<Case> cases = {
      {"About", {}, {"Done"}, true},
      {"Start", {"Refresh"}, {"Small", "Action"}, true},
      {"Three contacts selected", {}, {"Invite everybody to a meeting", "Start an audio call now"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto window = make<Window>();
    auto a = rec("A");
    a->navigationItem().setTitle(c.title);
    std::vector<BarButtonItemPtr> left, right;
    for (const auto& t : c.left) left.push_back(BarButtonItem::withTitle(t));
    for (const auto& t : c.right) right.push_back(BarButtonItem::withTitle(t));
    a->navigationItem().setLeftBarButtonItems(left);
    a->navigationItem().setRightBarButtonItems(right);
    auto nav = std::make_shared<NavigationController>(a);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    ui.settle();
    NavigationBar* bar = nav->navigationBar();
    Label* title = nullptr;
    for (auto& v : bar->subviews())
      if (auto* l = dynamic_cast<Label*>(v.get()); l && l->text() == c.title) title = l;
    ASSERT_TRUE(title);
    const Rect f = title->frame();
    EXPECT_LE(measureText(c.title, title->font()).width, f.width());
    if (c.centred) {
      EXPECT_NEAR(f.midX(), bar->bounds().midX(), 1);
    } else {
      EXPECT_GT(std::abs(f.midX() - bar->bounds().midX()), 1);
    }
    for (const auto* items : {&left, &right})
      for (const auto& i : *items) EXPECT_FALSE(f.intersects(i->view()->frame())) << i->title();
    window->hide();
  }
}

TEST_F(ControllerTest, ItemsOutliveTheirBars) {
  auto a = rec("A");
  auto done = BarButtonItem::system(BarButtonItem::SystemItem::Done);
  a->navigationItem().setRightBarButtonItem(done);
  a->setToolbarItems({BarButtonItem::withTitle("Delete"), BarButtonItem::flexibleSpace(), done});
  {
    auto nav = std::make_shared<NavigationController>(a);
    nav->setToolbarHidden(false);
    nav->view();
    EXPECT_EQ(done->title(), "Done");
    EXPECT_NE(done->view(), nullptr);
  }
  // The navigation controller and its bars are gone; the screen and its
  // items live on and may still change.
  a->navigationItem().setTitle("Renamed");
  done->setEnabled(false);
  EXPECT_EQ(done->view(), nullptr);
}

TEST_F(ControllerTest, PresentAndDismissWithCompletions) {
  auto window = make<Window>();
  auto a = rec("A"), m = rec("M");
  window->setRootViewController(a);
  window->makeKeyAndVisible();
  take();
  int presented = 0, dismissed = 0;
  a->presentViewController(m, true, [&] { ++presented; });
  EXPECT_EQ(take(), (Log{"M:load", "A:willDisappear", "M:willAppear"}));
  EXPECT_EQ(presented, 0);
  ui.advance(0.3);
  EXPECT_EQ(take(), (Log{"A:didDisappear", "M:didAppear"}));
  EXPECT_EQ(presented, 1);
  EXPECT_EQ(a->presentedViewController(), m.get());
  EXPECT_EQ(m->presentingViewController(), a.get());
  EXPECT_EQ(ui.topScreen(), m.get());

  // A second presentation while one is up is refused.
  a->presentViewController(rec("X"), false);
  EXPECT_TRUE(take().empty());

  m->dismissViewController(true, [&] { ++dismissed; });  // the presented one dismisses itself
  EXPECT_EQ(take(), (Log{"M:willDisappear", "A:willAppear"}));
  ui.advance(0.3);
  EXPECT_EQ(take(), (Log{"M:didDisappear", "A:didAppear"}));
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(a->presentedViewController(), nullptr);
  EXPECT_EQ(a->view()->window(), window.get());

  // A form sheet leaves the presenter on screen: no callbacks for it.
  auto f = rec("F");
  f->modalPresentationStyle = ModalPresentationStyle::FormSheet;
  a->presentViewController(f, false);
  EXPECT_EQ(take(), (Log{"F:load", "F:willAppear", "F:didAppear"}));
  EXPECT_EQ(f->view()->frame().size, (Size{540, 620}));
  // Modal all the same: the presenter around it is dimmed and does not
  // answer a touch.
  View* beside = window->hitTest({5, 5});
  ASSERT_NE(beside, nullptr);
  EXPECT_FALSE(beside->isDescendantOf(a->view()));
  EXPECT_EQ(beside->frame(), window->bounds());
  a->dismissViewController(false);
  EXPECT_EQ(take(), (Log{"F:willDisappear", "F:didDisappear"}));
  EXPECT_TRUE(window->hitTest({5, 5})->isDescendantOf(a->view()));

  // A screen that turns itself into a page sheet as it loads was shown
  // covering the presenter: its dismissal tells the presenter it is back.
  struct Sheet : Recorder {
    using Recorder::Recorder;
    void viewDidLoad() override {
      Recorder::viewDidLoad();
      modalPresentationStyle = ModalPresentationStyle::PageSheet;
    }
  };
  auto sheet = std::make_shared<Sheet>("S", &log);
  a->presentViewController(sheet, false);
  EXPECT_EQ(take(), (Log{"S:load", "A:willDisappear", "S:willAppear", "A:didDisappear", "S:didAppear"}));
  sheet->dismissViewController(false);
  EXPECT_EQ(take(), (Log{"S:willDisappear", "A:willAppear", "S:didDisappear", "A:didAppear"}));
  EXPECT_EQ(a->view()->window(), window.get());
}

// A screen that goes again before its presentation has finished (a scanner
// that reads a code at once) leaves the presenter on screen.
TEST_F(ControllerTest, DismissedWhilePresentingLeavesThePresenterShown) {
  auto window = make<Window>();
  auto a = rec("A"), m = rec("M");
  window->setRootViewController(a);
  window->makeKeyAndVisible();
  int presented = 0, dismissed = 0;
  a->presentViewController(m, true, [&] { ++presented; });
  ui.advance(0.1);
  m->dismissViewController(true, [&] { ++dismissed; });
  ui.advance(0.5);
  EXPECT_EQ(presented, 1);
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(a->presentedViewController(), nullptr);
  EXPECT_EQ(a->view()->window(), window.get()) << "the presenter was taken off for good";
  EXPECT_EQ(m->view()->window(), nullptr);
  EXPECT_EQ(ui.topScreen(), a.get());

  // Also when the dismissal is not animated.
  a->presentViewController(m, true);
  ui.advance(0.1);
  m->dismissViewController(false);
  ui.advance(0.5);
  EXPECT_EQ(a->view()->window(), window.get());

  // Presented again, it covers the presenter as before.
  a->presentViewController(m, true);
  ui.advance(0.5);
  EXPECT_EQ(a->view()->window(), nullptr);
  EXPECT_EQ(m->view()->window(), window.get());
}

TEST_F(ControllerTest, TabsSwitchAppearanceAndDidSelectOnlyOnUserTaps) {
  struct Delegate : TabBarControllerDelegate {
    void didSelectViewController(TabBarController&, ViewController& vc) override { selected.push_back(vc.title()); }
    bool shouldSelectViewController(TabBarController&, ViewController& vc) override { return vc.title() != "C"; }
    std::vector<std::string> selected;
  } delegate;
  auto window = make<Window>();
  auto tabs = std::make_shared<TabBarController>();
  tabs->setDelegate(&delegate);
  auto a = rec("A"), b = rec("B"), c = rec("C");
  tabs->setViewControllers({a, b, c});
  window->setRootViewController(tabs);
  window->makeKeyAndVisible();
  EXPECT_EQ(take(), (Log{"A:load", "A:willAppear", "A:didAppear"}));

  tabs->setSelectedIndex(1);  // by code: callbacks, no did-select
  EXPECT_EQ(take(), (Log{"B:load", "A:willDisappear", "B:willAppear", "A:didDisappear", "B:didAppear"}));
  EXPECT_TRUE(delegate.selected.empty());

  EXPECT_TRUE(ui.selectTab(tabs.get(), 0));  // a user tap on the bar
  EXPECT_EQ(delegate.selected, (std::vector<std::string>{"A"}));
  EXPECT_EQ(tabs->selectedIndex(), 0);
  take();
  EXPECT_TRUE(ui.selectTab(tabs.get(), 2));  // refused by should-select
  EXPECT_EQ(tabs->selectedIndex(), 0);
  EXPECT_EQ(delegate.selected.size(), 1u);
  EXPECT_TRUE(take().empty());

  tabs->setBadgeValue(1, "3");
  EXPECT_EQ(ui.badge(tabs.get(), 1), "3");
  EXPECT_EQ(ui.badge(tabs.get(), 0), std::nullopt);
  EXPECT_NE(tabs->tabBar()->describe().find("B (3)"), std::string::npos);
}

TEST_F(ControllerTest, RotationAsksTheRootAndTurnsTheScreen) {
  auto window = make<Window>();
  auto a = rec("A");
  window->setRootViewController(a);
  window->makeKeyAndVisible();
  take();
  a->allowLandscape = false;
  ui.rotate(Orientation::LandscapeLeft);
  EXPECT_EQ(ui.app().statusBarOrientation(), Orientation::Portrait);
  EXPECT_TRUE(take().empty());
  a->allowLandscape = true;
  ui.rotate(Orientation::LandscapeLeft);
  EXPECT_EQ(ui.app().statusBarOrientation(), Orientation::LandscapeLeft);
  EXPECT_EQ(take(), (Log{"A:willRotate", "A:didRotate"}));
  EXPECT_EQ(Screen::bounds().size, (Size{1024, 768}));
  EXPECT_EQ(window->bounds().size, (Size{1024, 768}));
  EXPECT_EQ(a->view()->frame().size, (Size{1024, 768}));
  EXPECT_EQ(a->interfaceOrientation(), Orientation::LandscapeLeft);
}

// A presented screen turns with the window, whoever presented it: full
// screen ones fill it, sheets stay centred at their size.
TEST_F(ControllerTest, PresentedScreensTurnWithTheWindow) {
  struct Case {
    ModalPresentationStyle style;
    const char* name;
    Rect landscape, portrait;
  };
  const Case cases[] = {
      {ModalPresentationStyle::FullScreen, "full screen", {0, 0, 1024, 768}, {0, 0, 768, 1024}},
      {ModalPresentationStyle::FormSheet, "form sheet", {242, 74, 540, 620}, {114, 202, 540, 620}},
      {ModalPresentationStyle::PageSheet, "page sheet", {128, 0, 768, 768}, {0, 0, 768, 1024}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui.rotate(Orientation::Portrait);
    auto window = make<Window>();
    auto nav = std::make_shared<NavigationController>(rec("Root"));
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    auto child = rec("Child");
    nav->pushViewController(child, false);
    ui.settle();
    auto shown = rec("Shown");
    shown->modalPresentationStyle = c.style;
    child->presentViewController(shown, false);  // presented by a screen inside the navigation
    ui.settle();
    EXPECT_EQ(shown->view()->frame(), c.portrait);
    for (auto [o, expected] : {std::pair{Orientation::LandscapeLeft, c.landscape}, std::pair{Orientation::Portrait, c.portrait},
                               std::pair{Orientation::LandscapeRight, c.landscape}}) {
      ui.rotate(o);
      ui.settle();
      EXPECT_EQ(shown->view()->frame(), expected) << int(o);
    }
    child->dismissViewController(false);
    ui.settle();
    window->hide();
  }
}

// A screen covered by another full-screen one while the window turns (a
// document over the documents list over a call) fills the turned window
// when it is uncovered, and a click anywhere on it reaches it, never the
// screen underneath.
TEST_F(ControllerTest, AScreenCoveredWhileTheWindowTurnsFillsItWhenUncovered) {
  for (auto [from, to] : {std::pair{Orientation::LandscapeLeft, Orientation::Portrait},
                          std::pair{Orientation::Portrait, Orientation::LandscapeLeft}}) {
    SCOPED_TRACE(int(to));
    ui.rotate(from);
    auto window = make<Window>();
    auto root = rec("Call");
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    ui.settle();
    auto list = rec("List");
    root->presentViewController(list, false);
    ui.settle();
    auto document = rec("Document");
    list->presentViewController(document, false);
    ui.settle();
    ui.rotate(to);
    ui.settle();
    list->dismissViewController(false);  // the document closes
    ui.settle();
    EXPECT_EQ(list->view()->frame(), window->bounds());
    int underneath = 0, onList = 0;
    root->view()->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++underneath; }));
    list->view()->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++onList; }));
    const Rect b = window->bounds();
    for (Point at : {Point{b.width() - 5, b.height() - 5}, Point{5, b.height() - 5}, Point{b.width() - 5, 5}}) {
      ASSERT_TRUE(ui.tapAt(at));
      ui.settle();
    }
    EXPECT_EQ(underneath, 0) << "clicks went to the screen under the list";
    EXPECT_EQ(onList, 3);
    root->dismissViewController(false);
    ui.settle();
    window->hide();
  }
}

// A pop-over shown beside a button low on the screen stays beside it, and
// inside the window, when the window turns.
TEST_F(ControllerTest, PopoverFollowsItsAnchorWhenTheWindowTurns) {
  ui.rotate(Orientation::Portrait);
  auto window = make<Window>();
  auto a = rec("A"), content = rec("P");
  window->setRootViewController(a);
  window->makeKeyAndVisible();
  ui.settle();
  auto anchor = make<Button>(Rect(300, 800, 100, 40));
  anchor->setAutoresizingMask(autoresizing::FlexibleTopMargin);  // keeps to the bottom
  a->view()->addSubview(anchor);
  auto pop = std::make_shared<PopoverController>(content);
  pop->setPopoverContentSize({320, 320});
  pop->presentFromRect(anchor->bounds(), anchor.get(), PopoverArrow::Down, false);
  EXPECT_LE(pop->contentFrame().maxY(), 800) << "above the button";
  for (Orientation o : {Orientation::LandscapeLeft, Orientation::Portrait}) {
    ui.rotate(o);
    ui.settle();
    Rect button = anchor->convertRect(anchor->bounds(), nullptr);
    SCOPED_TRACE(int(o));
    EXPECT_TRUE(window->bounds().contains(pop->contentFrame()));
    EXPECT_EQ(pop->anchorRect(), button);
    EXPECT_LE(pop->contentFrame().maxY(), button.y());
  }
  pop->dismiss(false);
  window->hide();
}

TEST_F(ControllerTest, PopoverOutsideTapAsksThenTellsTheDelegate) {
  struct Delegate : PopoverControllerDelegate {
    bool popoverControllerShouldDismiss(PopoverController&) override {
      ++asked;
      return allow;
    }
    void popoverControllerDidDismiss(PopoverController&) override { ++dismissed; }
    int asked = 0, dismissed = 0;
    bool allow = false;
  } delegate;
  auto window = make<Window>();
  auto a = rec("A"), content = rec("P");
  window->setRootViewController(a);
  window->makeKeyAndVisible();
  auto anchor = make<Button>(Rect(100, 100, 60, 30));
  a->view()->addSubview(anchor);
  take();

  auto pop = std::make_shared<PopoverController>(content);
  pop->setDelegate(&delegate);
  pop->setPopoverContentSize({320, 260});
  pop->presentFromRect(anchor->frame(), a->view(), PopoverArrow::Up, true);
  EXPECT_TRUE(pop->isPopoverVisible());
  EXPECT_EQ(pop->popoverArrowDirection(), unsigned(PopoverArrow::Up));
  EXPECT_EQ(pop->contentFrame().y(), 135);
  EXPECT_EQ(take(), (Log{"P:load", "P:willAppear", "P:didAppear"}));

  EXPECT_TRUE(ui.tapOutsidePopover());  // refused
  EXPECT_EQ(delegate.asked, 1);
  EXPECT_TRUE(pop->isPopoverVisible());
  delegate.allow = true;
  EXPECT_TRUE(ui.tapOutsidePopover());
  EXPECT_FALSE(pop->isPopoverVisible());
  EXPECT_EQ(delegate.dismissed, 1);
  EXPECT_EQ(take(), (Log{"P:willDisappear", "P:didDisappear"}));

  // Escape is a tap outside, as on every desktop: asked, then closed.
  delegate.allow = false;
  pop->presentFromRect(anchor->frame(), a->view(), PopoverArrow::Any, false);
  EXPECT_TRUE(ui.pressKey(Key::Escape));
  EXPECT_EQ(delegate.asked, 3);
  EXPECT_TRUE(pop->isPopoverVisible());
  delegate.allow = true;
  EXPECT_TRUE(ui.pressKey(Key::Escape));
  EXPECT_FALSE(pop->isPopoverVisible());
  EXPECT_EQ(delegate.dismissed, 2);

  // Closing from code tells the delegate nothing.
  pop->presentFromRect(anchor->frame(), a->view(), PopoverArrow::Any, false);
  pop->dismiss(true);
  EXPECT_EQ(delegate.dismissed, 2);
  EXPECT_TRUE(ui.popovers().empty());
}

TEST_F(ControllerTest, AlertReportsTagAndButtonIndex) {
  struct Delegate : AlertViewDelegate {
    void alertViewClickedButtonAtIndex(AlertView& a, int i) override {
      events.push_back("clicked tag=" + std::to_string(a.tag()) + " index=" + std::to_string(i));
    }
    void alertViewDidDismiss(AlertView&, int i) override { events.push_back("dismissed " + std::to_string(i)); }
    std::vector<std::string> events;
  } delegate;
  auto alert = make<AlertView>("Login fail title", "Can not connect the server!", &delegate, "Cancel",
                               std::vector<std::string>{"Retry", "Settings"});
  alert->setTag(7);
  alert->show();
  ASSERT_EQ(ui.alerts().size(), 1u);
  EXPECT_EQ(ui.topAlert()->message(), "Can not connect the server!");
  EXPECT_EQ(alert->cancelButtonIndex(), 0);
  EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
  EXPECT_TRUE(ui.tapButton("Settings"));  // a real tap on the alert's button
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"clicked tag=7 index=2", "dismissed 2"}));
  EXPECT_TRUE(ui.alerts().empty());

  // Text-input styles, and a dismissal from code skips "clicked".
  auto login = make<AlertView>("Verify", "", &delegate, "OK");
  login->setAlertViewStyle(AlertView::Style::LoginAndPasswordInput);
  login->show();
  // As shown, its first field has the keyboard: typing lands there.
  EXPECT_TRUE(login->textFieldAtIndex(0)->isFirstResponder());
  EXPECT_TRUE(ui.typeText(login->textFieldAtIndex(0), "042"));
  EXPECT_TRUE(login->textFieldAtIndex(1)->secureTextEntry);
  EXPECT_EQ(login->textFieldAtIndex(0)->text(), "042");
  delegate.events.clear();
  login->dismissWithClickedButtonIndex(0, true);
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"dismissed 0"}));

  // An action sheet orders destructive, others, cancel.
  int chosen = -1;
  auto sheet = make<ActionSheet>("", nullptr, "Cancel", "Clear All Recents", std::vector<std::string>{"Edit"});
  sheet->setCallback([&](ActionSheet&, int i) { chosen = i; });
  sheet->showInView(nullptr);
  EXPECT_EQ(sheet->buttonTitles(), (std::vector<std::string>{"Clear All Recents", "Edit", "Cancel"}));
  EXPECT_TRUE(ui.tapSheetButton("Edit"));
  EXPECT_EQ(chosen, 1);
  EXPECT_TRUE(ui.sheets().empty());
}

// An alert up while the device turns stays in the middle of the turned
// screen, its dimmed backdrop covering all of it.
TEST_F(ControllerTest, AnAlertStaysInTheMiddleAsTheScreenTurns) {
  ui.rotate(Orientation::LandscapeLeft);
  auto alert = make<AlertView>("Warning", "Error while uploading, please check the server", nullptr, "Close");
  alert->show();
  const Size size = alert->bounds().size;
  for (Orientation o : {Orientation::Portrait, Orientation::LandscapeRight, Orientation::PortraitUpsideDown}) {
    SCOPED_TRACE(int(o));
    ui.rotate(o);
    ui.settle();
    const Rect screen = Screen::bounds();
    const Rect box = alert->convertRect(alert->bounds(), nullptr);
    EXPECT_NEAR(box.midX(), screen.midX(), 0.5);
    EXPECT_NEAR(box.midY(), screen.midY(), 0.5);
    EXPECT_EQ(box.size.width, size.width);
    EXPECT_EQ(box.size.height, size.height);
    View* backdrop = alert->superview()->subviews().front().get();
    EXPECT_EQ(backdrop->convertRect(backdrop->bounds(), nullptr), screen);
  }
  EXPECT_TRUE(ui.tapButton("Close"));
  EXPECT_TRUE(ui.alerts().empty());
}

// A sheet shown from a control follows the control as the screen turns and
// stays on the screen, below it.
TEST_F(ControllerTest, ASheetFollowsItsAnchorAsTheScreenTurns) {
  ui.rotate(Orientation::LandscapeLeft);
  auto window = make<Window>();
  auto root = rec("Root");
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  ui.settle();
  // Pinned to the right edge, as a bar's trailing button is.
  auto anchor = make<View>(Rect(900, 300, 80, 40));
  anchor->setAutoresizingMask(autoresizing::FlexibleLeftMargin);
  root->view()->addSubview(anchor);
  auto sheet = make<ActionSheet>("Photos", nullptr, "Cancel", "", std::vector<std::string>{"Take Photo"});
  sheet->showFromRect(anchor->bounds(), anchor.get(), false);
  for (Orientation o : {Orientation::LandscapeLeft, Orientation::Portrait, Orientation::LandscapeRight}) {
    SCOPED_TRACE(int(o));
    ui.rotate(o);
    ui.settle();
    const Rect screen = Screen::bounds();
    const Rect at = anchor->convertRect(anchor->bounds(), nullptr);
    const Rect box = sheet->frame();
    EXPECT_GE(box.x(), 10);
    EXPECT_LE(box.maxX(), screen.width() - 10) << "off the screen's edge";
    EXPECT_EQ(box.y(), at.maxY() + 10) << "right under its anchor";
    EXPECT_NEAR(box.x(), std::min(at.midX() - box.width() / 2, screen.width() - box.width() - 10), 0.5);
  }
  EXPECT_TRUE(ui.tapSheetButton("Take Photo"));
  EXPECT_TRUE(ui.sheets().empty());
  ui.rotate(Orientation::Portrait);  // a gone sheet ignores the turn
  ui.settle();
  window->hide();
}

// A sheet shown in a screen's view (a settings list inside a tab's
// navigation) stays in the middle of that view as the screen turns.
TEST_F(ControllerTest, ASheetShownInAViewStaysInItsMiddleAsTheScreenTurns) {
  auto window = make<Window>();
  auto screen = rec("Settings");
  auto nav = std::make_shared<NavigationController>(screen);
  auto tabs = std::make_shared<TabBarController>();
  tabs->setViewControllers({nav});
  window->setRootViewController(tabs);
  window->makeKeyAndVisible();
  ui.settle();
  auto sheet = make<ActionSheet>("Tell a Friend", nullptr, "Cancel", "", std::vector<std::string>{"By mail"});
  sheet->showInView(screen->view());
  for (Orientation o : {Orientation::LandscapeLeft, Orientation::Portrait, Orientation::LandscapeRight}) {
    SCOPED_TRACE(int(o));
    ui.rotate(o);
    ui.settle();
    const Rect in = screen->view()->convertRect(screen->view()->bounds(), nullptr);
    const Rect box = sheet->frame();
    EXPECT_NEAR(box.midX(), in.midX(), 0.5);
    EXPECT_LE(box.maxY(), in.maxY()) << "over the tab bar";
  }
  EXPECT_TRUE(ui.tapSheetButton("Cancel"));
  ui.rotate(Orientation::Portrait);
  ui.settle();
  window->hide();
}

}  // namespace
}  // namespace platform::ui
