/*
 * Tries out the ready-made pieces of the interface: progress overlay, toasts, banners, pop-ups,
 * badges, dialogs and a scrolling label, along with navigation, tab bar and application callbacks.
 * The fixture puts an empty root controller in a key window, and the tests add views to it or let
 * the pieces show themselves. Time passes only as the harness advances it, so durations are
 * checked just before and just after they end. Results are read back through the harness or from
 * handlers that log into local variables.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Navigation.h"
#include "platform/ui/ReadyMade.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TestHarness.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::ui {
namespace {

class ReadyMadeTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    window = make<Window>();
    root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  }
  testing::UiHarness ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<ViewController> root;
};

TEST_F(ReadyMadeTest, ProgressOverlayStatusErrorAndSuccess) {
  ProgressOverlay::show("Login...");
  EXPECT_TRUE(ui.overlayVisible());
  EXPECT_EQ(ui.overlayStatus(), "Login...");
  ui.advance(60);
  EXPECT_TRUE(ui.overlayVisible()) << "a status stays until dismissed";
  // The 2 seconds run from this call: at 1.9 the error is still up, at 1.9 + 0.2 = 2.1 it is gone.
  ProgressOverlay::showError("Can not connect the server!", 2.0);  // replaces it
  EXPECT_EQ(ui.overlayKind(), ProgressOverlay::Kind::Error);
  ui.advance(1.9);
  EXPECT_TRUE(ui.overlayVisible());
  ui.advance(0.2);
  EXPECT_FALSE(ui.overlayVisible());
  ProgressOverlay::showSuccess("Saved");
  ProgressOverlay::dismiss();
  EXPECT_FALSE(ui.overlayVisible());
  // Counts the calls that showed something: show, showError and showSuccess. Being replaced or
  // dismissed does not lower it.
  EXPECT_EQ(ProgressOverlay::showCount(), 3);
  // The overlay lets touches through to the screen below.
  auto b = make<Button>(Rect(300, 480, 160, 60));
  // The button's centre is (380, 510), almost the middle of a 768 x 1024 screen, so the overlay's
  // box stands over it and the tap has to pass through.
  b->setTitle("Under");
  int taps = 0;
  b->addTarget(ControlEvent::TouchUpInside, [&](Control&) { ++taps; });
  root->view()->addSubview(b);
  ProgressOverlay::show("busy");
  EXPECT_TRUE(ui.tapButton("Under"));
  EXPECT_EQ(taps, 1);
}

// The overlay's box stays in the middle of the screen as it turns; a success
// or an error shows its mark above the text where the spinner would turn,
// and the text shows whole inside the box.
TEST_F(ReadyMadeTest, ProgressOverlayBoxStaysCentredWithItsMarkAboveTheText) {
  struct Case {
    // Held as a function so that the overlay appears only when its case runs, after the screen is
    // back in portrait.
    std::function<void()> show;
    const char* text;
    const char* mark;  // "" for none
  };
  const std::vector<Case> cases = {
      {[] { ProgressOverlay::showError("Occur error to get meetings", 2); }, "Occur error to get meetings", "\u2715"},
      {[] { ProgressOverlay::showSuccess("Saved", 2); }, "Saved", "\u2713"},
      {[] { ProgressOverlay::showStatus("Uploaded 3 of 5 videos", 2); }, "Uploaded 3 of 5 videos", ""},
      {[] { ProgressOverlay::show("Login..."); }, "Login...", ""},
      // Longer than the box's two lines: the whole reason shows.
      {[] { ProgressOverlay::showError("The peer can not accept call, please check the codec setting!", 3); },
       "The peer can not accept call, please check the codec setting!", "\u2715"},
      {[] {
         ProgressOverlay::showStatus("The network is not stable now, we are connecting again... "
                                     "The network is not stable now, we are connecting again...",
                                     2);
       },
       "The network is not stable now, we are connecting again... "
       "The network is not stable now, we are connecting again...",
       ""},
      {[] { ProgressOverlay::show("Uploading 12 videos to the report server, please keep the application open"); },
       "Uploading 12 videos to the report server, please keep the application open", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ui.rotate(Orientation::Portrait);
    ui.settle();
    c.show();
    // The overlay is shown once and then turned, so the landscape round checks that a standing box
    // moves to the new middle.
    for (auto o : {Orientation::Portrait, Orientation::LandscapeLeft}) {
      ui.rotate(o);
      ui.settle();
      Label* text = ui.findLabel(c.text);
      ASSERT_TRUE(text);
      View* box = text->superview();
      const Rect screen = Screen::bounds();
      // The box's own bounds are converted out of its coordinates to compare with the screen. The
      // text and mark frames below are already in the box's coordinates and are compared with its
      // bounds instead.
      const Rect frame = box->convertRect(box->bounds(), nullptr);
      EXPECT_NEAR(frame.midX(), screen.midX(), 0.5) << (isLandscape(o) ? "landscape" : "portrait");
      EXPECT_NEAR(frame.midY(), screen.midY(), 0.5) << (isLandscape(o) ? "landscape" : "portrait");
      const Rect t = text->frame();
      EXPECT_TRUE(box->bounds().contains(t));
      EXPECT_TRUE(screen.contains(frame));
      EXPECT_EQ(text->numberOfLines(), 0) << "every line of the text is drawn";
      // Measures the text again at the label's width with no limit on lines. If that is higher
      // than the label, some of the text is cut off.
      const Size all = measureText(c.text, text->font(), t.width(), LineBreakMode::WordWrap, 0);
      EXPECT_LE(all.height, t.height());
      // The mark is found as a visible label in the box other than the text. A hidden one counts
      // as absent, so a mark left showing from an error would fail in a case without one.
      Label* mark = nullptr;
      for (auto& v : box->subviews())
        if (auto* l = dynamic_cast<Label*>(v.get()); l && l != text && !l->isHidden()) mark = l;
      if (*c.mark) {
        ASSERT_TRUE(mark);
        EXPECT_EQ(mark->text(), c.mark);
        EXPECT_LE(mark->frame().maxY(), t.minY());
        EXPECT_TRUE(box->bounds().contains(mark->frame()));
      } else {
        EXPECT_FALSE(mark);
      }
    }
    // Taken down by hand, since the plain show cases have no duration to end them.
    ProgressOverlay::dismiss();
  }
}

TEST_F(ReadyMadeTest, ToastsBannersAndPopups) {
  Toast::show("Copied", 2.0);
  EXPECT_EQ(ui.toasts(), (std::vector<std::string>{"Copied"}));
  // A toast is gone once its full duration has passed, not a step later, while the history keeps
  // its text.
  ui.advance(2.0);
  EXPECT_TRUE(ui.toasts().empty());
  EXPECT_EQ(Toast::history(), (std::vector<std::string>{"Copied"}));

  struct Delegate : BannerDelegate {
    void bannerTapped(Banner& b) override { tapped.push_back(b.title()); }
    std::vector<std::string> tapped;
  } delegate;
  auto banner = make<Banner>("042", "Hello there", nullptr, Banner::Type::Message);
  banner->setDelegate(&delegate);
  banner->show(nullptr, 3.0);
  ASSERT_EQ(ui.banners().size(), 1u);
  // A tap both tells the delegate and closes the banner, well before its 3 seconds are over.
  EXPECT_TRUE(ui.tapBanner());
  EXPECT_EQ(delegate.tapped, (std::vector<std::string>{"042"}));
  EXPECT_TRUE(ui.banners().empty());
  // This one has no delegate and is not tapped; it must go by its duration alone.
  auto quiet = make<Banner>("x", "y", nullptr, Banner::Type::Info);
  quiet->show(nullptr, 1.0);
  ui.advance(1.0);
  EXPECT_TRUE(ui.banners().empty());
  // Two at once: the second below the first, each read whole.
  auto first = make<Banner>("System", "Connected", nullptr, Banner::Type::Info);
  auto second = make<Banner>("0102", "Hello", nullptr, Banner::Type::Message);
  first->show(nullptr, 3.0);
  second->show(nullptr, 3.0);
  EXPECT_FALSE(first->frame().intersects(second->frame()));
  EXPECT_GT(second->frame().y(), first->frame().y());
  // Both were shown at the same moment of the harness clock, so one advance ends both.
  ui.advance(3.0);
  EXPECT_TRUE(ui.banners().empty());

  auto content = make<View>(Rect(0, 0, 200, 100));
  auto popup = make<PopupOverlay>(content);
  int closed = 0;
  // Counts closings, so the tap inside must leave it at 0 and the tap outside must raise it to
  // exactly 1.
  popup->onDismiss = [&] { ++closed; };
  popup->show();
  EXPECT_EQ(ui.popups().size(), 1u);
  EXPECT_TRUE(ui.tap(content.get()));  // inside: stays
  EXPECT_EQ(closed, 0);
  // The content was made at (0, 0) with size 200 x 100, which would hold this point. That the tap
  // counts as outside shows the pop-up has moved the content away from the corner.
  EXPECT_TRUE(ui.tapAt({5, 5}));  // outside: closes
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(ui.popups().empty());

  auto badge = make<BadgeView>("12");
  EXPECT_FALSE(badge->isHidden());
  // An empty text hides the badge; there is no separate call for it.
  badge->setText("");
  EXPECT_TRUE(badge->isHidden());
}

TEST_F(ReadyMadeTest, CustomDialogReportsItsButtons) {
  auto box = make<View>(Rect(0, 0, 280, 120));
  auto code = make<TextField>(Rect(10, 10, 200, 30));
  // The tag lets the field be found again through the dialog's content view, as a screen without
  // its own pointer to the field would do.
  code->setTag(2);
  box->addSubview(code);
  // Starts at -1 because 0 is a real answer, the index of the first button.
  int chosen = -1;
  auto dialog = make<CustomDialog>(box, std::vector<std::string>{"OK", "Cancel"}, [&](CustomDialog& d, int i) {
    chosen = i;
    // The handler closes the dialog itself; the checks below then expect the dialog and the
    // keyboard to be gone.
    d.close();
  });
  dialog->show();
  EXPECT_TRUE(ui.typeText(dialog->contentView()->viewWithTag(2), "ab12"));
  EXPECT_TRUE(ui.tapButton("OK"));
  EXPECT_EQ(chosen, 0);
  EXPECT_FALSE(dialog->isShown());
  EXPECT_FALSE(isKeyboardVisible());
  // The test still holds the field, so what was typed can be read after the dialog has closed.
  EXPECT_EQ(code->text(), "ab12");
}

TEST_F(ReadyMadeTest, ScreenInsideAPresentedNavigationDismissesItself) {
  auto inner = std::make_shared<ViewController>();
  auto nav = std::make_shared<NavigationController>(inner);
  root->presentViewController(nav, false);
  // The root presented the navigation controller, not the inner screen, so the inner one must find
  // its presenter through its container.
  EXPECT_EQ(inner->presentingViewController(), root.get());
  // Asked of the inner screen, this must take down the whole navigation controller; its view has
  // to leave the window too.
  inner->dismissViewController(false);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(nav->view()->window(), nullptr);
}

TEST_F(ReadyMadeTest, PushedScreenCanHideTheTabBar) {
  auto tabs = std::make_shared<TabBarController>();
  auto first = std::make_shared<ViewController>();
  auto nav = std::make_shared<NavigationController>(first);
  tabs->setViewControllers({nav, std::make_shared<ViewController>()});
  window->setRootViewController(tabs);
  ui.settle();
  EXPECT_FALSE(tabs->tabBar()->isHidden());
  auto detail = std::make_shared<ViewController>();
  // Set before the push, which is when the tab bar is hidden.
  detail->setHidesBottomBarWhenPushed(true);
  nav->pushViewController(detail, false);
  EXPECT_TRUE(tabs->tabBar()->isHidden());
  // The full height of the portrait screen: the navigation view takes over the room of the hidden
  // tab bar.
  EXPECT_EQ(nav->view()->frame().height(), 1024);
  nav->popViewController(false);
  EXPECT_FALSE(tabs->tabBar()->isHidden());
}

TEST_F(ReadyMadeTest, EndEditingAndNotificationsReachTheDelegate) {
  auto field = make<TextField>(Rect(10, 10, 100, 30));
  root->view()->addSubview(field);
  ui.typeText(field.get(), "a");
  // Called on the root view, not on the field: it has to find the focused field among its subviews
  // and take the focus from it.
  EXPECT_TRUE(root->view()->endEditing(false));
  EXPECT_FALSE(field->isFirstResponder());

  // The three callbacks log into one list, so the final comparison checks their order as well as
  // their contents.
  struct Delegate : ApplicationDelegate {
    void didReceiveRemoteNotification(Application&, const platform::Dictionary& p) override {
      seen.push_back(p.at("type").asString());
    }
    void didReceiveLocalNotification(Application&, const LocalNotification& n) override { seen.push_back(n.alertBody); }
    bool openURL(Application&, const std::string& url, const std::string&) override {
      seen.push_back(url);
      // This answer is what openURLFromOutside is expected to hand back below.
      return true;
    }
    std::vector<std::string> seen;
  } delegate;
  ui.launch(&delegate);
  ui.receiveRemoteNotification({{"type", "icall"}});
  LocalNotification n;
  n.alertBody = "Missed call";
  ui.receiveLocalNotification(n);
  EXPECT_TRUE(ui.openURLFromOutside("itulvex://login"));
  EXPECT_EQ(delegate.seen, (std::vector<std::string>{"icall", "Missed call", "itulvex://login"}));
}

// Pixels that differ between two pictures of the same size.
int differingPixels(const Image& a, const Image& b) {
  int n = 0;
  // The size of the first picture sets the range, and colours are compared exactly, so a result of
  // 0 means the same picture.
  for (int y = 0; y < a.pixelHeight(); ++y)
    for (int x = 0; x < a.pixelWidth(); ++x)
      if (!(a.pixel(x, y) == b.pixel(x, y))) ++n;
  return n;
}

TEST_F(ReadyMadeTest, ScrollingLabelMovesALongTextOnlyWhileShown) {
  auto box = make<View>(Rect(0, 0, 400, 100));
  root->view()->addSubview(box);
  auto name = make<ScrollingLabel>(Rect(10, 10, 100, 24));
  name->setBackgroundColor(Color::whiteColor());
  name->setText("a member with a rather long name");
  auto fits = make<ScrollingLabel>(Rect(10, 40, 100, 24));
  fits->setText("bob");
  // Taken before either label is in the window. Later counts are compared with this, not with
  // zero, as other timers may be waiting.
  const size_t idle = RunLoop::main().pendingTimers();
  box->addSubview(fits);
  EXPECT_EQ(RunLoop::main().pendingTimers(), idle) << "a name that fits costs nothing";
  box->addSubview(name);
  ASSERT_TRUE(name->scrolls());
  // The checks below look at the text up to 2 seconds into a pass, so a shorter pass could be over
  // before they do.
  ASSERT_GT(name->passDuration(), 3.0);
  // Taken before the clock moves, as the picture to compare with while the text moves and after it
  // returns.
  auto atRest = snapshot(*name);

  // At rest for the pause, then moving with the clock at scrollSpeed.
  EXPECT_TRUE(name->isAnimating());
  ui.advance(name->pauseInterval - 0.1);
  EXPECT_EQ(name->scrollOffset(), 0);
  // The two advances add up to the pause plus 1 second, so the offset should be about one second's
  // worth of scrollSpeed.
  ui.advance(1.1);
  EXPECT_NEAR(name->scrollOffset(), name->scrollSpeed, 1.5);
  const double first = name->scrollOffset();
  ui.advance(0.5);
  EXPECT_GT(name->scrollOffset(), first);
  EXPECT_GT(differingPixels(*atRest, *snapshot(*name)), 0) << "the text is drawn where it has moved to";
  // After the pass the text stands where it began and pauses again.
  ui.advance(name->passDuration());
  // The text had moved for 1.5 seconds when a whole pass was added, so this is 1.5 seconds into
  // the next pause. The pause must be at least that long for the offset to be 0.
  EXPECT_EQ(name->scrollOffset(), 0);
  EXPECT_EQ(differingPixels(*atRest, *snapshot(*name)), 0);
  EXPECT_TRUE(name->isAnimating());
  EXPECT_EQ(fits->scrollOffset(), 0);
  EXPECT_FALSE(fits->isAnimating());

  // Each way of leaving the screen or fitting stops it at rest, with no
  // timer left behind; coming back starts it again.
  const struct {
    const char* what;
    // Undoes stop. After a superview is shown again the test calls updateScrolling itself; the
    // other three restart through the change alone.
    std::function<void()> stop, resume;
  } cases[] = {
      {"off the window", [&] { box->removeFromSuperview(); }, [&] { root->view()->addSubview(box); }},
      {"a hidden superview", [&] { box->setHidden(true); }, [&] { box->setHidden(false); name->updateScrolling(); }},
      {"a name that fits", [&] { name->setText("carol"); }, [&] { name->setText("a member with a rather long name"); }},
      {"a wider label", [&] { name->setFrame(Rect(10, 10, 390, 24)); }, [&] { name->setFrame(Rect(10, 10, 100, 24)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // In the first round 1.5 seconds of the pause have already gone, so the text has moved for 2
    // seconds by now, still within a pass of more than 3.
    ui.advance(name->pauseInterval + 0.5);
    ASSERT_GT(name->scrollOffset(), 0);
    c.stop();
    // A short step gives the label time to notice the change before it is checked.
    ui.advance(0.1);
    EXPECT_EQ(name->scrollOffset(), 0);
    EXPECT_FALSE(name->isAnimating());
    EXPECT_EQ(RunLoop::main().pendingTimers(), idle);
    // Long enough to show that a stopped label does not start again by itself.
    ui.advance(5);
    EXPECT_EQ(name->scrollOffset(), 0);
    c.resume();
    EXPECT_TRUE(name->isAnimating());
  }
  // The last resume left the label moving, so taking the box away must drop a running timer.
  box->removeFromSuperview();
  EXPECT_EQ(RunLoop::main().pendingTimers(), idle);
}

}  // namespace
}  // namespace platform::ui
