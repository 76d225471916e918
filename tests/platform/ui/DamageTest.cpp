// What views report as changed on screen: every place a change shows (the
// old place as well as the new), nothing while no display listens.
#include "platform/ui/Damage.h"

#include <gtest/gtest.h>

#include "platform/ui/TestHarness.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::ui {
namespace {

class DamageTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override { showScreen(); }
  void TearDown() override { damage::track(nullptr); }

  // A window with a red box, drawn: nothing is marked afterwards.
  void showScreen() {
    damage::track(nullptr);
    window = make<Window>(Screen::bounds());
    box = make<View>(Rect(100, 100, 50, 40));
    box->setBackgroundColor(Color::red());
    window->addSubview(box);
    window->makeKeyAndVisible();
    ui.settle();
    damage::track([this] { ++wakes; });
  }

  // Whether the damage taken covers `r` (screen points).
  static bool covers(const std::vector<Rect>& rects, const Rect& r) {
    for (const Rect& d : rects)
      if (d.contains(r)) return true;
    return false;
  }

  testing::UiHarness ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<View> box;
  int wakes = 0;
};

TEST_F(DamageTest, EachChangeMarksWhereTheViewWasAndWhereItIs) {
  const Rect was = box->frame();
  struct Case {
    const char* what;
    std::function<void(View&)> change;
    Rect mustCover;
  } cases[] = {
      {"moved",
       [](View& v) {
         v.setCenter({400, 300});
       },
       Rect(375, 280, 50, 40)},
      {"framed", [](View& v) { v.setFrame(Rect(500, 500, 10, 10)); }, Rect(500, 500, 10, 10)},
      {"hidden", [](View& v) { v.setHidden(true); }, was},
      {"faded", [](View& v) { v.setAlpha(0.5); }, was},
      {"recoloured", [](View& v) { v.setBackgroundColor(Color::blue()); }, was},
      {"turned", [](View& v) { v.setTransform(AffineTransform::rotation(0.5)); }, was},
      {"removed", [](View& v) { v.removeFromSuperview(); }, was},
      {"redrawn", [](View& v) { v.setNeedsDisplay(); }, was},
  };
  for (const Case& c : cases) {
    showScreen();
    ASSERT_FALSE(damage::isPending()) << c.what;
    c.change(*box);
    auto rects = damage::take();
    EXPECT_TRUE(covers(rects, was)) << c.what << ": the old place";
    EXPECT_TRUE(covers(rects, c.mustCover)) << c.what << ": the new place";
    EXPECT_FALSE(damage::isPending()) << c.what;
  }
}

TEST_F(DamageTest, ScrollingMarksTheScrollViewAndAShownViewIsMarked) {
  auto scroll = make<ScrollView>(Rect(0, 300, 300, 200));
  scroll->setContentSize({300, 2000});
  window->addSubview(scroll);
  ui.settle();
  damage::take();
  scroll->setContentOffset({0, 500});
  EXPECT_TRUE(covers(damage::take(), scroll->frame()));

  box->setHidden(true);
  damage::take();
  box->setHidden(false);
  EXPECT_TRUE(covers(damage::take(), box->frame()));
}

TEST_F(DamageTest, TheDisplayIsWokenOncePerFrameAndNothingIsKeptWithoutIt) {
  box->setCenter({200, 200});
  box->setCenter({300, 200});
  box->setBackgroundColor(Color::green());
  EXPECT_EQ(wakes, 1);  // clean to damaged once
  damage::take();
  box->setCenter({310, 200});
  EXPECT_EQ(wakes, 2);

  damage::track(nullptr);
  box->setCenter({100, 100});
  EXPECT_FALSE(damage::isPending());
  EXPECT_TRUE(damage::take().empty());

  // Views off screen (no window) mark nothing either.
  damage::track([this] { ++wakes; });
  auto loose = make<View>(Rect(0, 0, 10, 10));
  loose->setCenter({50, 50});
  EXPECT_FALSE(damage::isPending());
}

}  // namespace
}  // namespace platform::ui
