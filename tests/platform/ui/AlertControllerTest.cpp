// Alerts and sheets presented as controllers stand over the screen, which
// stays in view: an anchored sheet is a pop-over beside its anchor without
// its cancel action (a tap outside stands for it), an alert a panel in the
// middle of the dimmed screen.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/AlertController.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TestHarness.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::ui {
namespace {

class AlertControllerTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    window = make<Window>();
    root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    root->view()->setBackgroundColor(Color::rgb255(0, 160, 0));
    // A chat bubble's row in the lower half of the screen.
    row = make<View>(Rect(0, 600, 768, 120));
    root->view()->addSubview(row);
    ui.settle();
  }

  std::shared_ptr<AlertController> resendSheet(std::vector<std::string>* ran) {
    auto sheet = AlertController::alertControllerWithTitle("Resend", "Your message was not sent.",
                                                           AlertController::Style::ActionSheet);
    sheet->addAction({"Cancel", AlertAction::Style::Cancel, [ran] { ran->push_back("cancel"); }});
    sheet->addAction({"Cancel", AlertAction::Style::Destructive, [ran] { ran->push_back("destructive"); }});
    sheet->addAction({"Try Again", AlertAction::Style::Default, [ran] { ran->push_back("again"); }});
    return sheet;
  }

  // The buttons the presented panel shows, top to bottom.
  std::vector<std::string> shownButtons() {
    std::vector<std::string> titles;
    std::function<void(View*)> walk = [&](View* v) {
      if (v->isHidden()) return;
      if (auto* b = dynamic_cast<Button*>(v)) titles.push_back(b->currentTitle());
      for (const auto& s : v->subviews()) walk(s.get());
    };
    if (auto* shown = root->presentedViewController()) walk(shown->view());
    return titles;
  }

  testing::UiHarness ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<ViewController> root;
  std::shared_ptr<View> row;
};

TEST_F(AlertControllerTest, AnAnchoredSheetIsAPopoverBesideItsAnchorOverTheScreen) {
  std::vector<std::string> ran;
  auto sheet = resendSheet(&ran);
  sheet->popoverPresentationController() = {row.get(), row->bounds(), true};
  root->presentViewController(sheet, false);
  ui.settle();

  Rect panel = sheet->panelFrame();
  EXPECT_EQ(panel.width(), 300);
  EXPECT_EQ(panel.y(), 725) << "below the row, a margin away";
  EXPECT_EQ(panel.midX(), 384) << "pointing at the row's middle";
  EXPECT_TRUE(Screen::bounds().contains(panel));
  // The tablet leaves the cancel action out of a pop-over: one "Cancel".
  EXPECT_EQ(shownButtons(), (std::vector<std::string>{"Cancel", "Try Again"}));
  // The screen around the pop-over is the screen, not a white page.
  ImagePtr shot = ui.screenshot();
  EXPECT_EQ(shot->pixel(20, 300), Color::rgb255(0, 160, 0));
  EXPECT_EQ(shot->pixel(int(panel.midX()), int(panel.y()) + 8), Color::whiteColor());

  // A tap outside is the cancel action.
  ASSERT_TRUE(ui.tapAt({20, 300}));
  EXPECT_EQ(ran, std::vector<std::string>{"cancel"});
  EXPECT_FALSE(root->presentedViewController());
}

TEST_F(AlertControllerTest, NearTheBottomTheSheetStandsAboveItsAnchorAndFollowsATurn) {
  std::vector<std::string> ran;
  row->setFrame(Rect(0, 900, 768, 120));
  row->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleTopMargin);
  auto sheet = resendSheet(&ran);
  sheet->popoverPresentationController() = {row.get(), row->bounds(), true};
  root->presentViewController(sheet, false);
  ui.settle();
  EXPECT_EQ(sheet->panelFrame().maxY(), 895);

  ui.rotate(Orientation::LandscapeLeft);
  Rect turned = sheet->panelFrame();
  EXPECT_EQ(turned.maxY(), row->convertRect(row->bounds(), nullptr).minY() - 5) << toString(turned);
  EXPECT_TRUE(Screen::bounds().contains(turned)) << toString(turned);
  EXPECT_EQ(sheet->view()->frame(), Screen::bounds()) << "the backdrop covers the turned screen";
  ASSERT_TRUE(ui.tapButton("Try Again"));
  EXPECT_EQ(ran, std::vector<std::string>{"again"});
}

TEST_F(AlertControllerTest, AnAlertIsAPanelInTheMiddleOfTheDimmedScreen) {
  std::vector<std::string> ran;
  auto alert = AlertController::alertControllerWithTitle("Schedule", "The time has passed.",
                                                         AlertController::Style::Alert);
  alert->addAction({"Cancel", AlertAction::Style::Cancel, [&] { ran.push_back("cancel"); }});
  alert->addAction({"Schedule", AlertAction::Style::Default, [&] { ran.push_back("schedule"); }});
  alert->popoverPresentationController() = {row.get(), row->bounds(), true};
  root->presentViewController(alert, false);
  ui.settle();

  Rect panel = alert->panelFrame();
  EXPECT_EQ(panel.center(), Screen::bounds().center());
  EXPECT_EQ(shownButtons(), (std::vector<std::string>{"Cancel", "Schedule"}));
  Color dimmed = ui.screenshot()->pixel(20, 300);
  EXPECT_LT(dimmed.g, 160 / 255.0) << "the screen is dimmed";
  EXPECT_GT(dimmed.g, 0.2) << "and still there";

  ASSERT_TRUE(ui.tapAt({20, 300}));
  EXPECT_TRUE(ran.empty()) << "an alert waits for its answer";
  EXPECT_TRUE(root->presentedViewController());
  ASSERT_TRUE(ui.tapButton("Cancel"));
  EXPECT_EQ(ran, std::vector<std::string>{"cancel"});
}

}  // namespace
}  // namespace platform::ui
