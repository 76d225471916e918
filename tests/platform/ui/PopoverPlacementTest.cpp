// Where pop-overs and sheet menus stand: never under the status bar, inside
// the screen with a margin, in both orientations, and exactly where they
// were when they already fitted.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Alert.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TestHarness.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::ui {
namespace {

// Together they set the highest place for a pop-over: 20 + 5 = 25 with the status bar shown, 5
// with it hidden.
constexpr double kStatusBar = 20, kMargin = 5;

struct Turn {
  Orientation orientation;
  const char* name;
};
constexpr Turn kTurns[] = {{Orientation::LandscapeLeft, "landscape"}, {Orientation::Portrait, "portrait"}};

class PopoverPlacementTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    window = make<Window>();
    root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    ui.settle();
  }
  // The last placement case hides the status bar, and a failed ASSERT can leave a test early, so
  // the bar is put back here and not in the test body.
  void TearDown() override { ui.app().setStatusBarHidden(false); }
  // Settles after rotating, so that bounds read afterwards belong to the new orientation.
  void turn(Orientation o) {
    ui.rotate(o);
    ui.settle();
  }
  testing::UiHarness ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<ViewController> root;
};

TEST_F(PopoverPlacementTest, APopoverStaysBelowTheStatusBarAndInsideTheScreen) {
  // Anchors and sizes may depend on the screen (w x h): the whiteboard's
  // colour picker is cut to the screen less 10 and anchored off its left.
  struct Case {
    const char* name;
    // Plain function pointers: a lambda converts to one only when it captures nothing, so the
    // screen size has to come in as arguments. That lets one table serve both orientations.
    Rect (*anchor)(double w, double h);
    Size (*size)(double w, double h);
    // A bit mask of allowed arrow directions; the last case joins two with |. The arrow points at
    // the anchor, so Up puts the pop-over below it and Left puts it to its right.
    unsigned arrows;
    bool statusBarHidden;
    // The frame it must have (none: only kept in bounds).
    std::optional<Rect> (*expected)(double w, double h);
  } cases[] = {
      {"colour picker left of a wide anchor", [](double, double) { return Rect(-650, 0, 700, 500); },
       [](double w, double h) { return Size{std::min(700.0, w - 10), std::min(800.0, h - 10)}; }, PopoverArrow::Any,
       false, [](double, double) { return std::optional<Rect>(); }},
      {"bar item at the top left", [](double, double) { return Rect(10, 0, 40, 20); },
       [](double, double) { return Size{320, 400}; }, PopoverArrow::Any, false,
       [](double, double) { return std::optional<Rect>(); }},
      {"anchor inside the status bar, arrow up", [](double w, double) { return Rect(w / 2, 2, 10, 10); },
       [](double, double) { return Size{320, 260}; }, PopoverArrow::Up, false,
       [](double w, double) { return std::optional<Rect>(Rect(w / 2 + 5 - 160, kStatusBar + kMargin, 320, 260)); }},
      {"top right corner, only down allowed", [](double w, double) { return Rect(w - 30, 30, 20, 20); },
       [](double, double) { return Size{320, 260}; }, PopoverArrow::Down, false,
       [](double, double) { return std::optional<Rect>(); }},
      {"bottom right corner", [](double w, double h) { return Rect(w - 20, h - 20, 10, 10); },
       [](double, double) { return Size{320, 260}; }, PopoverArrow::Any, false,
       [](double w, double h) { return std::optional<Rect>(Rect(w - kMargin - 320, h - 20 - 5 - 260, 320, 260)); }},
      {"larger than the screen", [](double w, double h) { return Rect(w / 2, h / 2, 1, 1); },
       [](double, double) { return Size{3000, 3000}; }, PopoverArrow::Any, false,
       [](double w, double h) {
         // The size asked for is cut down to what the screen leaves. At 768 x 1024 that is x 5, y
         // 25, 758 wide and 994 high, so the bottom edge is at 1019, the margin of 5 above the
         // end.
         return std::optional<Rect>(
             Rect(kMargin, kStatusBar + kMargin, w - 2 * kMargin, h - kStatusBar - 2 * kMargin));
       }},
      {"already fine under a button", [](double, double) { return Rect(100, 100, 60, 30); },
       [](double, double) { return Size{320, 260}; }, PopoverArrow::Up, false,
       [](double, double) { return std::optional<Rect>(Rect(kMargin, 135, 320, 260)); }},
      {"already fine above a bottom bar", [](double w, double h) { return Rect(w / 2 - 20, h - 44, 40, 44); },
       [](double, double) { return Size{300, 400}; }, PopoverArrow::Down, false,
       [](double w, double h) { return std::optional<Rect>(Rect(w / 2 - 150, h - 44 - 5 - 400, 300, 400)); }},
      {"no status bar: the margin only", [](double, double) { return Rect(10, 0, 40, 20); },
       [](double, double) { return Size{320, 400}; }, PopoverArrow::Down | PopoverArrow::Left, true,
       [](double, double) { return std::optional<Rect>(Rect(55, kMargin, 320, 400)); }},
  };
  for (const auto& t : kTurns) {
    turn(t.orientation);
    // Read anew after each turn, because the anchors, sizes and expected frames below are worked
    // out from them.
    double w = window->bounds().width(), h = window->bounds().height();
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(t.name) + ": " + c.name);
      // Set before presenting, since the bar decides how high the pop-over may stand.
      ui.app().setStatusBarHidden(c.statusBarHidden);
      auto pop = std::make_shared<PopoverController>(std::make_shared<ViewController>());
      pop->setPopoverContentSize(c.size(w, h));
      pop->presentFromRect(c.anchor(w, h), root->view(), c.arrows, false);
      ASSERT_TRUE(pop->isPopoverVisible());
      Rect f = pop->contentFrame();
      double top = (c.statusBarHidden ? 0 : kStatusBar) + kMargin;
      // The four bounds hold for all the cases, also those that name no exact frame.
      EXPECT_GE(f.minY(), top) << f.y();
      EXPECT_LE(f.maxY(), h - kMargin) << f.maxY();
      EXPECT_GE(f.minX(), kMargin) << f.x();
      EXPECT_LE(f.maxX(), w - kMargin) << f.maxX();
      // An empty frame could pass the bounds above, so the size must be positive too.
      EXPECT_GT(f.width(), 0);
      EXPECT_GT(f.height(), 0);
      // The content is laid out to the frame it got.
      EXPECT_EQ(pop->contentViewController()->view()->bounds().size, f.size);
      // Expected frames keep a gap of 5 to the anchor and then move inside the bounds. The anchor
      // in the status bar ends at 2 + 10 = 12, so the pop-over would start at 17 and is lowered to
      // 25. The button at (100, 100) ends at 130, giving y 135; centred on x 130 the left edge
      // would be -30, so it becomes 5. With the bar hidden the pop-over stands right of its anchor
      // at 10 + 40 + 5 = 55.
      if (auto expected = c.expected(w, h)) {
        EXPECT_EQ(f, *expected) << f.x() << "," << f.y() << " " << f.width() << "x" << f.height();
      }
      // Closed without animation, so the next case starts with no pop-over on screen.
      pop->dismiss(false);
    }
  }
}

TEST_F(PopoverPlacementTest, ASheetMenuStaysBelowTheStatusBar) {
  struct Case {
    const char* name;
    Rect anchor;
    int buttons;
    std::optional<double> y;  // where it must stand
  } cases[] = {
      // The whiteboard's line widths: too tall for below or above the anchor.
      {"tall list from a large anchor", Rect(20, 60, 400, 500), 10, kStatusBar + 10},
      {"short menu under a top button", Rect(300, 100, 100, 40), 2, 150},
      {"short menu from a button in the status bar", Rect(300, 0, 100, 15), 2, kStatusBar + 10},
  };
  for (const auto& t : kTurns) {
    turn(t.orientation);
    double w = window->bounds().width(), h = window->bounds().height();
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(t.name) + ": " + c.name);
      std::vector<std::string> titles;
      for (int i = 0; i < c.buttons; ++i) titles.push_back("Item " + std::to_string(i));
      auto sheet = make<ActionSheet>("Menu", nullptr, "Cancel", "", titles);
      sheet->showFromRect(c.anchor, root->view(), true);
      ASSERT_EQ(ui.topSheet(), sheet.get());
      // Read straight after an animated show, with no time advanced, so the frame must already be
      // the final one.
      Rect f = sheet->frame();
      EXPECT_GE(f.minY(), kStatusBar + 10) << f.y();
      // The bottom edge may touch the end of the screen; the margin of 10 is asked for only at the
      // top and the sides.
      EXPECT_LE(f.maxY(), h) << f.maxY();
      EXPECT_GE(f.minX(), 10);
      EXPECT_LE(f.maxX(), w - 10);
      // Tests whether a y is given, not whether it is zero. The button at y 100 ends at 140, and a
      // gap of 10 gives 150. The one in the status bar ends at 15, which would give 25, so the
      // menu is lowered to 20 + 10 = 30. The tall list fits on neither side of its anchor and
      // starts at 30 as well.
      if (c.y) {
        EXPECT_EQ(f.y(), *c.y);
      }
      // Cancel ends the round, so that the next sheet is shown with this one gone.
      ASSERT_TRUE(ui.tapSheetButton("Cancel"));
    }
  }
}

}  // namespace
}  // namespace platform::ui
