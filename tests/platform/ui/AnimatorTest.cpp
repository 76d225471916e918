// Animation blocks seen by a display: views drawn on their way between the
// old and the new look while the block runs, frames asked for only then, and
// nothing of it without a display.
#include "platform/ui/Animator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/Damage.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TestHarness.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::ui {
namespace {

// Puts one red box, 100 by 100, on a white window and plays the display's part by hand: a test
// advances the harness clock, then reads the look on the way or calls animator::step() as a
// display would for its next frame. Damage tracking and the animator are process-wide, so TearDown
// has to leave both idle.
class AnimatorTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    window = make<Window>(Screen::bounds());
    window->setBackgroundColor(Color::whiteColor());
    box = make<View>(Rect(100, 100, 100, 100));
    box->setBackgroundColor(Color::red());
    window->addSubview(box);
    window->makeKeyAndVisible();
    ui.settle();
    // A tracking callback is what counts as a display here. With none, a block applies its end
    // state at once, as the headless part of the last test shows.
    damage::track([] {});
  }
  void TearDown() override {
    damage::track(nullptr);
    // Five seconds outlast the longest animation here, 1 second, so this step lets go of whatever
    // a test left running.
    ui.advance(5);
    animator::step();
  }
  animator::Look drawn() {
    animator::Look l;
    // presented() returns false for a view that is not on its way, and the view's own values are
    // then what is drawn.
    if (!animator::presented(*box, &l)) l = {box->center(), box->bounds(), box->transform(), box->alpha()};
    return l;
  }
  // The result lies between -pi and pi, so a half turn may come out with either sign. The row that
  // passes through it compares the absolute value.
  static double angleOf(const AffineTransform& t) { return std::atan2(t.b, t.a); }

  testing::UiHarness ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<View> box;
};

// Each row changes the box inside a block and compares what is drawn at three moments. The easing
// is not assumed to be linear: the quarter is checked through ease(), while the half relies on the
// curve passing through 0.5 there.
TEST_F(AnimatorTest, ViewsAreDrawnOnTheirWayWhileTheBlockRuns) {
  struct Case {
    const char* name;
    std::function<void(View&)> change;
    double delay;
    // What is drawn at 0.25, 0.5 and 1.0 of the way (after the delay).
    std::function<void(const animator::Look& quarter, const animator::Look& half, const animator::Look& end)> check;
    // Last and defaulted to no transform, so rows that start upright can leave it out.
    AffineTransform startTransform = {};
  };
  const Case cases[] = {
      {"slide right",
       [](View& v) {
         v.setCenter({350, 150});
       },
       0,
       [](auto& q, auto& h, auto& e) {
         EXPECT_NEAR(q.center.x, 150 + 200 * animator::ease(0.25), 1e-6);
         // Half of the 200 points from 150 to 350.
         EXPECT_NEAR(h.center.x, 250, 1e-6);
         EXPECT_EQ(e.center, (Point{350, 150}));
       }},
      {"fade out after a delay", [](View& v) { v.setAlpha(0); }, 0.2,
       [](auto& q, auto& h, auto& e) {
         EXPECT_NEAR(q.alpha, 1 - animator::ease(0.25), 1e-6);
         EXPECT_NEAR(h.alpha, 0.5, 1e-6);
         EXPECT_EQ(e.alpha, 0);
       }},
      {"turn a quarter anticlockwise, the short way",
       [](View& v) { v.setTransform(AffineTransform::rotation(-M_PI / 2)); }, 0,
       [](auto& q, auto& h, auto& e) {
         EXPECT_NEAR(angleOf(q.transform), -M_PI / 2 * animator::ease(0.25), 1e-6);
         EXPECT_NEAR(angleOf(h.transform), -M_PI / 4, 1e-6);
         // A turn, not a squeeze: the size stays on the way.
         EXPECT_NEAR(std::hypot(h.transform.a, h.transform.b), 1, 1e-9);
         EXPECT_NEAR(angleOf(e.transform), -M_PI / 2, 1e-9);
       }},
      {"from nine tenths round either way: through the half turn",
       [](View& v) { v.setTransform(AffineTransform::rotation(-0.9 * M_PI)); }, 0,
       [](auto&, auto& h, auto&) { EXPECT_NEAR(std::abs(angleOf(h.transform)), M_PI, 1e-6); },
       AffineTransform::rotation(0.9 * M_PI)},
      {"grow", [](View& v) { v.setFrame(Rect(100, 100, 300, 200)); }, 0,
       [](auto& q, auto& h, auto& e) {
         EXPECT_GT(q.bounds.width(), 100);
         // Width goes from 100 to 300 and height from 100 to 200, so half way they are 200 and
         // 150.
         EXPECT_NEAR(h.bounds.width(), 200, 1e-6);
         EXPECT_NEAR(h.bounds.height(), 150, 1e-6);
         EXPECT_EQ(e.bounds.size, (Size{300, 200}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The frame is set with no transform and the row's start transform goes on after it, so each
    // row begins with the bounds and centre that the first check expects.
    box->setTransform({});
    box->setFrame(Rect(100, 100, 100, 100));
    // For the row starting at 0.9 pi this is 162 degrees, and its end is -162. The short way is 36
    // degrees through 180, not 324 back through 0.
    box->setTransform(c.startTransform);
    box->setAlpha(1);
    const double duration = 0.4;
    View::animate(
        duration, [&] { c.change(*box); }, {}, c.delay);
    ASSERT_TRUE(animator::isRunning());
    EXPECT_EQ(drawn(), (animator::Look{Point{150, 150}, Rect(0, 0, 100, 100), c.startTransform, 1}))
        << "nothing has moved yet";
    // The delay is waited out once, in this first step. For the fade the clock goes 0.3, 0.4, 0.6
    // seconds, and 0.6 is exactly the delay of 0.2 plus the duration of 0.4.
    ui.advance(c.delay + duration * 0.25);
    auto quarter = drawn();
    ui.advance(duration * 0.25);
    auto half = drawn();
    ui.advance(duration * 0.5);
    auto end = drawn();
    c.check(quarter, half, end);
    EXPECT_FALSE(animator::step()) << "no more frames once it has arrived";
    EXPECT_FALSE(animator::isRunning());
  }
}

TEST_F(AnimatorTest, TheMovingPartIsRedrawnEachFrameAndTheScreenShowsTheWay) {
  // Drops the damage left from setting up, so that what is pending after the commit comes from the
  // animation.
  damage::take();
  View::beginAnimations("slide");
  View::setAnimationDuration(1.0);
  box->setCenter({550, 150});
  View::commitAnimations();
  ASSERT_TRUE(damage::isPending());
  // Cleared again so that the rectangles taken below come from the frame at half way.
  damage::take();

  ui.advance(0.5);
  ASSERT_TRUE(animator::step()) << "half way: another frame wanted";
  auto rects = damage::take();
  ASSERT_FALSE(rects.empty());
  Rect all = rects.front();
  // The damage may come in several pieces, so their union is compared. From x 100..200 to x
  // 500..600 the way spans 500 points.
  for (auto& r : rects) all = all.unionWith(r);
  EXPECT_TRUE(all.contains(Rect(100, 100, 500, 100))) << "the whole way is redrawn";
  // Half way (eased) the box covers x 300..400.
  auto shot = snapshotScreen();
  EXPECT_EQ(shot->pixel(350, 150), Color::red());
  EXPECT_EQ(shot->pixel(150, 150), Color::whiteColor()) << "it has left its old place";
  EXPECT_EQ(shot->pixel(550, 150), Color::whiteColor()) << "and not arrived";

  // 1.1 seconds in all, past the duration of 1.0.
  ui.advance(0.6);
  EXPECT_FALSE(animator::step());
  EXPECT_TRUE(damage::isPending()) << "the end is drawn once more";
  damage::take();
  EXPECT_FALSE(animator::step());
  EXPECT_FALSE(damage::isPending()) << "then the display is idle";
  EXPECT_EQ(snapshotScreen()->pixel(550, 150), Color::red());
}

TEST_F(AnimatorTest, ChangesOutsideABlockOrWithoutADisplayApplyAsTheyAre) {
  // Moved again without animation while on its way: drawn where it is now.
  View::animate(1.0, [&] { box->setCenter({550, 150}); });
  ui.advance(0.5);
  // A plain change ends the animation of the view's centre, so nothing pulls the box back towards
  // 550.
  box->setCenter({150, 400});
  EXPECT_EQ(drawn().center, (Point{150, 400}));
  EXPECT_FALSE(animator::step());

  // A view that leaves the screen needs no frames.
  View::animate(1.0, [&] { box->setCenter({550, 150}); });
  // The clock has not moved, so it is the removal and not the end of the duration that stops the
  // frames.
  box->removeFromSuperview();
  EXPECT_FALSE(animator::step());

  // The display closes mid-way: pictures show the end state at once.
  window->addSubview(box);
  box->setCenter({150, 150});
  View::animate(1.0, [&] { box->setCenter({550, 150}); });
  ui.advance(0.5);
  ASSERT_TRUE(animator::isRunning());
  damage::track(nullptr);
  EXPECT_EQ(snapshotScreen()->pixel(550, 150), Color::red());
  // Lets the animator drop the interrupted block, so that the isRunning() check below speaks for
  // the headless one alone.
  animator::step();

  // Headless: the end state only, no frames.
  View::animate(1.0, [&] { box->setCenter({150, 150}); });
  EXPECT_FALSE(animator::isRunning());
  EXPECT_EQ(snapshotScreen()->pixel(150, 150), Color::red());

  // Animations switched off, or no time to run: no frames either.
  damage::track([] {});
  View::setAnimationsEnabled(false);
  View::animate(1.0, [&] { box->setCenter({550, 150}); });
  // The switch is global. It goes back on before the next block, so that one is stopped by its
  // zero duration alone and later tests still animate.
  View::setAnimationsEnabled(true);
  View::animate(0, [&] { box->setCenter({150, 150}); });
  EXPECT_FALSE(animator::isRunning());
}

}  // namespace
}  // namespace platform::ui
