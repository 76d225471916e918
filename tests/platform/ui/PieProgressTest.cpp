// The pie overlay fills clockwise from twelve o'clock as progress grows and
// takes taps; an alert controller's action runs once the alert is gone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/ui/AlertController.h"
#include "platform/ui/PieProgressView.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TestHarness.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::ui {
namespace {

class PieProgressTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    window = make<Window>();
    root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  }
  // Declared before window and root, so it is destroyed after them: members go in reverse order,
  // and both are released while the harness still exists.
  testing::UiHarness ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<ViewController> root;
};

TEST_F(PieProgressTest, FillsClockwiseFromTheTop) {
  struct Case {
    double progress;
    Point at;
    bool filled;
  };
  // Quadrants of a 100 x 100 pie: top right fills first, top left last.
  const std::vector<Case> cases = {
      {0, {70, 30}, false},    {0.25, {70, 30}, true}, {0.25, {70, 70}, false},
      {0.5, {70, 70}, true},   {0.5, {30, 70}, false}, {0.75, {30, 70}, true},
      {0.75, {30, 30}, false}, {1, {30, 30}, true},    {1.7, {30, 30}, true},  // clamped to 1
      {NAN, {70, 30}, false},                                                  // taken as 0
  };
  PieProgressView pie(Rect(0, 0, 100, 100));
  pie.setPieColor(Color::red());
  pie.setTrackColor(Color::blue());
  // One view serves all the cases, so a value left over from the case before would show. The NaN
  // case comes right after 1.7 has filled the whole pie: if NaN were ignored, (70, 30) would still
  // be red.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.progress) + " at " + std::to_string(c.at.x) + "," + std::to_string(c.at.y));
    pie.setProgress(c.progress);
    // A comparison with NaN is false, so these two bounds fail for a stored NaN as well as for a
    // value that was not clamped.
    EXPECT_GE(pie.progress(), 0);
    EXPECT_LE(pie.progress(), 1);
    const Color px = snapshot(pie)->pixel(int(c.at.x), int(c.at.y));
    // The two checks together ask for clean red or clean blue; a blend of both colours would fail
    // in either kind of case.
    EXPECT_EQ(px.r > 0.9 && px.b < 0.1, c.filled);
    EXPECT_EQ(px.b > 0.9 && px.r < 0.1, !c.filled);
  }
}

TEST_F(PieProgressTest, ATapReachesItsHandlerAndTheStartAnimationSettles) {
  auto pie = make<PieProgressView>(Rect(50, 50, 120, 100));
  int taps = 0;
  pie->onTap = [&](PieProgressView&) { ++taps; };
  root->view()->addSubview(pie);
  pie->startAnimation();
  // One second on the harness clock takes the start animation to its end, after which the frame
  // must be what it was and the view must take taps.
  ui.advance(1);
  EXPECT_EQ(pie->frame(), Rect(50, 50, 120, 100));
  EXPECT_TRUE(ui.tap(pie.get()));
  EXPECT_EQ(taps, 1);
}

TEST_F(PieProgressTest, AnAlertActionRunsAfterTheAlertIsDismissed) {
  auto alert = AlertController::alertControllerWithTitle("Resend", "Tap", AlertController::Style::ActionSheet);
  std::vector<std::string> ran;
  // Builds an action that logs its name. The name is copied because the parameter is gone by the
  // time the action runs, while the log is reached by reference. An action that ran with the alert
  // still presented would log "destructive while shown" and fail the comparison.
  auto record = [&](const std::string& name) {
    return [&, name] { ran.push_back(name + (root->presentedViewController() ? " while shown" : "")); };
  };
  alert->addAction({"Cancel", AlertAction::Style::Cancel, record("cancel")});
  alert->addAction({"Cancel", AlertAction::Style::Destructive, record("destructive")});
  alert->addAction({"Try Again", AlertAction::Style::Default, record("again")});
  root->presentViewController(alert, false);
  ASSERT_EQ(root->presentedViewController(), alert.get());
  EXPECT_TRUE(alert->userTapAction("Cancel"));  // the last one of that title
  EXPECT_EQ(ran, std::vector<std::string>{"destructive"});
  EXPECT_FALSE(alert->userTapAction("Missing"));

  // The same alert is presented a second time, and its actions must still work. The log is not
  // cleared, so the second run is added after the first.
  root->presentViewController(alert, false);
  EXPECT_TRUE(ui.tapButton("Try Again"));
  EXPECT_EQ(ran, (std::vector<std::string>{"destructive", "again"}));
  EXPECT_FALSE(root->presentedViewController());
}

}  // namespace
}  // namespace platform::ui
