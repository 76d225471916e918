// Pinch and rotation driven step by step, as a desktop drag delivers them:
// every step reaches the targets while the fingers move, with its value and
// velocity on the main loop's clock.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/Gestures.h"
#include "platform/ui/TestHarness.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::ui {
namespace {

using State = GestureRecognizer::State;

// One call of a recogniser's handler, as the test saw it. The value is a scale for a pinch and an
// angle in radians for a rotation, and the velocity is that value's change per second.
struct Step {
  State state;
  double value;
  double velocity;
};

class TwoFingerGestureTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    window = make<Window>();
    window->makeKeyAndVisible();
    view = make<View>(Rect(100, 100, 200, 200));
    window->addSubview(view);
  }
  // Only one branch of the if constexpr is compiled for a given T, since the two recogniser types
  // keep their value in different members. The handler holds a reference to seen, so the vector
  // has to live as long as the handler can still be called.
  template <typename T>
  std::shared_ptr<T> attach(std::vector<Step>& seen) {
    auto g = std::make_shared<T>([&seen](GestureRecognizer& r) {
      auto& t = static_cast<T&>(r);
      if constexpr (std::is_same_v<T, PinchGestureRecognizer>)
        seen.push_back({r.state(), t.scale, t.velocity});
      else
        seen.push_back({r.state(), t.rotation, t.velocity});
    });
    view->addGestureRecognizer(g);
    return g;
  }
  // Begins at the view's middle, then one step every 0.1 s.
  void drive(TwoFingerGestureRecognizer& g, const std::vector<double>& values) {
    // A failed ASSERT leaves only this helper, not the test that called it; the caller then
    // notices through its own check on the number of steps.
    ASSERT_TRUE(g.beginAt({200, 200}));
    for (double v : values) {
      // The clock moves before the change, so each step has 0.1 s behind it for its velocity to be
      // worked out from.
      ui.advance(0.1);
      g.changeTo(v);
    }
    g.finish();
  }

  testing::UiHarness ui;
  std::shared_ptr<Window> window;
  ViewPtr view;
};

TEST_F(TwoFingerGestureTest, EachStepArrivesWithItsValueAndVelocity) {
  struct Case {
    const char* name;
    bool rotation;
    std::vector<double> values;
    std::vector<Step> expected;
  };
  // Velocities follow from the 0.1 s steps. A pinch starts at scale 1, so 1.5 gives (1.5 - 1) /
  // 0.1 = 5 and going from 2.0 to 1.8 gives -2. A rotation starts at 0, so an eighth of a turn
  // gives (pi / 4) / 0.1 = 2.5 pi. The Ended step repeats the last value and velocity.
  const Case cases[] = {
      {"pinch out and back",
       false,
       {1.5, 2.0, 1.8},
       {{State::Began, 1, 0},
        {State::Changed, 1.5, 5},
        {State::Changed, 2.0, 5},
        {State::Changed, 1.8, -2},
        {State::Ended, 1.8, -2}}},
      {"quarter turn clockwise",
       true,
       {M_PI / 4, M_PI / 2},
       {{State::Began, 0, 0},
        {State::Changed, M_PI / 4, M_PI * 2.5},
        {State::Changed, M_PI / 2, M_PI * 2.5},
        {State::Ended, M_PI / 2, M_PI * 2.5}}},
      {"turn back past the start",
       true,
       {-0.3},
       {{State::Began, 0, 0}, {State::Changed, -0.3, -3}, {State::Ended, -0.3, -3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Step> seen;
    std::shared_ptr<TwoFingerGestureRecognizer> g;
    if (c.rotation)
      g = attach<RotationGestureRecognizer>(seen);
    else
      g = attach<PinchGestureRecognizer>(seen);
    drive(*g, c.values);
    ASSERT_EQ(seen.size(), c.expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].state, c.expected[i].state) << "step " << i;
      EXPECT_NEAR(seen[i].value, c.expected[i].value, 1e-9) << "step " << i;
      EXPECT_NEAR(seen[i].velocity, c.expected[i].velocity, 1e-6) << "step " << i;
    }
    EXPECT_EQ(g->state(), State::Possible) << "ready for the next gesture";
    // The view would otherwise keep this recogniser into the next case, with a handler that refers
    // to a vector already destroyed.
    view->removeGestureRecognizer(g.get());
  }
}

TEST_F(TwoFingerGestureTest, RefusedOrDisabledGesturesDeliverNothing) {
  struct Refuse : GestureRecognizerDelegate {
    bool gestureRecognizerShouldBegin(GestureRecognizer&) override { return false; }
  } refuse;
  std::vector<Step> seen;
  auto rotation = attach<RotationGestureRecognizer>(seen);

  rotation->setDelegate(&refuse);
  EXPECT_FALSE(rotation->beginAt({200, 200}));
  rotation->changeTo(1);
  rotation->finish();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(rotation->state(), State::Possible) << "a refused gesture does not block the next one";

  // The refusing delegate goes first, so that the next refusal can only come from the recogniser
  // being disabled.
  rotation->setDelegate(nullptr);
  rotation->setEnabled(false);
  EXPECT_FALSE(rotation->beginAt({200, 200}));
  EXPECT_TRUE(seen.empty());

  // Disabled while turning: the gesture is cancelled, later steps go nowhere.
  rotation->setEnabled(true);
  ASSERT_TRUE(rotation->beginAt({200, 200}));
  rotation->changeTo(0.5);
  rotation->setEnabled(false);
  rotation->changeTo(0.7);
  rotation->finish();
  // The three are Began, Changed at 0.5 and Cancelled. Neither the step to 0.7 nor finish() adds
  // one.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.back().state, State::Cancelled);
  EXPECT_EQ(seen.back().value, 0.5);
}

TEST_F(TwoFingerGestureTest, ANewGestureCancelsOneLeftOpen) {
  std::vector<Step> seen;
  auto pinch = attach<PinchGestureRecognizer>(seen);
  ASSERT_TRUE(pinch->beginAt({200, 200}));
  pinch->changeTo(3);
  // The fingers were lifted where the window could not see it.
  ASSERT_TRUE(pinch->beginAt({150, 150}));
  // Began, Changed at 3, then Cancelled for the old pinch and Began for the new one, both out of
  // the second beginAt.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2].state, State::Cancelled);
  EXPECT_EQ(seen[3].state, State::Began);
  EXPECT_EQ(seen[3].value, 1) << "the new pinch starts from rest";
  // The window's point {150, 150} less the view's origin {100, 100}.
  EXPECT_EQ(pinch->locationInView(view.get()), (Point{50, 50}));
}

// The harness turns and pinches as the desktop does, through the window's
// input path: a Shift-drag and a Ctrl-drag from the view's middle, each
// beginning at rest and following the pointer step by step.
TEST_F(TwoFingerGestureTest, TheHarnessRotatesAndPinchesThroughTheWindowsInput) {
  std::vector<Step> pinches, turns;
  attach<PinchGestureRecognizer>(pinches);
  attach<RotationGestureRecognizer>(turns);
  ASSERT_TRUE(ui.rotate(view.get(), {0.1, 0.4}));
  ASSERT_TRUE(ui.pinch(view.get(), {1.5, 0.5}));
  // Began, one Changed for each of the two angles, and Ended. The pinch that follows on the same
  // view must not add to this count.
  ASSERT_EQ(turns.size(), 4u);
  EXPECT_EQ(turns.front().state, State::Began);
  EXPECT_EQ(turns.front().value, 0);
  EXPECT_NEAR(turns[1].value, 0.1, 1e-9);
  EXPECT_EQ(turns.back().state, State::Ended);
  EXPECT_NEAR(turns.back().value, 0.4, 1e-9);
  ASSERT_EQ(pinches.size(), 4u);
  EXPECT_NEAR(pinches[1].value, 1.5, 1e-9);
  EXPECT_NEAR(pinches.back().value, 0.5, 1e-9);
  EXPECT_FALSE(ui.rotate(window.get(), {1})) << "no rotation recogniser there";
}

}  // namespace
}  // namespace platform::ui
