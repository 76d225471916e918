// The About screen as the settings screens open it: its texts, the Done
// button, the view sets and background following the device, and pictures
// of it in both orientations.
#include <gtest/gtest.h>

#include <string>

#include "iPad/UI/app/about/AboutViewController.h"
#include "iPad/UI/app/about/SmallPages.h"
#include "platform/Bundle.h"
#include "platform/Device.h"
#include "platform/ui/Navigation.h"
#include "tests/iPad/UI/app/shared/UiTestSupport.h"

namespace {

using namespace platform::ui;

// Exercises the About screen presented modally and pushed on a navigation, reading its views
// directly and sampling pixels of its pictures. The version string lives in the main bundle, which
// the whole process shares, so the constructor sets a known value and the destructor puts the
// earlier one back. Turning the harness makes the screen swap background and frames, which the
// tests compare with the entries recorded in its orientation sets.
class AboutTest : public ui_shared_test::ScreenTest {
 protected:
  AboutTest() { platform::Bundle::main().setInfoValue("CFBundleShortVersionString", "2.1"); }
  ~AboutTest() override { platform::Bundle::main().setInfoValue("CFBundleShortVersionString", saved); }

  // The network settings screen's way: presented modally, bar shown.
  std::shared_ptr<AboutViewController> present() {
    root = std::make_shared<ViewController>();
    window = make<Window>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto about = AboutViewController::initWithNibName("AboutViewController");
    root->presentViewController(about, false);
    ui.settle();
    return about;
  }

  // A missing view and a view without an image both read as "none", so a failed comparison prints
  // a name instead of crashing.
  std::string background(const AboutViewController& about) {
    return about._background && about._background->image() ? about._background->image()->name() : "none";
  }

  // A member initializer runs before the constructor's body, so this reads the bundle's value
  // before "2.1" replaces it.
  platform::Value saved = platform::Bundle::main().infoValue("CFBundleShortVersionString");
  std::shared_ptr<ViewController> root;
  std::shared_ptr<Window> window;
};

TEST_F(AboutTest, ShowsVersionAndBuildAndClosesWithDone) {
  auto about = present();
  ASSERT_NE(about->_inforView, nullptr);
  EXPECT_TRUE(ui.isOnScreen(about->_inforView.get())) << "the texts are on the copy shown";
  std::string text = about->_inforView->text();
  // "Version: 2.1 ", "Build: <date as the compiler writes it>", the notice.
  std::string first = "Version: 2.1 \nBuild: ";
  // This has to be an ASSERT: if the text were shorter than the prefix, the substr below would
  // start past its end and throw.
  ASSERT_EQ(text.substr(0, first.size()), first) << text;
  std::string date = __DATE__;  // "Jan  6 2016"
  // The extra character is the line break that ends the build line.
  EXPECT_EQ(text.substr(first.size(), date.size() + 1), date + "\n") << text;
  EXPECT_GT(text.size(), first.size() + date.size() + 1) << "the third line follows";
  EXPECT_EQ(about->title(), "About");
  EXPECT_EQ(about->_navigationBar->topItem()->title(), "About");
  EXPECT_FALSE(about->_navigationBar->isHidden());
  ASSERT_NE(ui.findButton("Done"), nullptr);
  EXPECT_EQ(ui.topScreen(), about.get());

  ASSERT_TRUE(ui.tapButton("Done"));
  // Gives the dismissal time to finish before the presented screen is looked for.
  ui.advance(1);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(ui.topScreen(), root.get());
}

TEST_F(AboutTest, FollowsTheDeviceInBothOrientations) {
  auto about = present();
  EXPECT_EQ(background(*about), AboutViewController::kPortraitBackground);
  auto portrait = picture("about-portrait");
  // Kept to prove that turning back restores exactly this frame.
  Rect info = about->_inforView->frame();

  ui.rotate(Orientation::LandscapeLeft);
  EXPECT_EQ(background(*about), AboutViewController::kLandscapeBackground);
  const GPOrientation* sets = about->gpOrientation();
  ASSERT_NE(sets, nullptr);
  // The text view is the last entry of the landscape set, so back() is the frame it has to take.
  Rect landscapeInfo = sets->landscapeViewArray().back().frame;
  EXPECT_EQ(about->_inforView->frame(), landscapeInfo);
  EXPECT_EQ(about->_navigationBar->frame().width(), 1024);
  EXPECT_NE(landscapeInfo, info);
  // The bar's items follow its new width: Done at the right end.
  Button* done = ui.findButton("Done");
  ASSERT_NE(done, nullptr);
  // The bar is 1024 wide, so a right edge beyond 1000 leaves the button less than 24 points from
  // the end.
  EXPECT_GT(done->convertRect(done->bounds(), nullptr).maxX(), 1000);
  auto landscape = picture("about-landscape");
  EXPECT_EQ(landscape->pixelWidth(), 1024);
  // Texts centred on the screen: white text pixels on both sides of the middle.
  auto whiteIn = [&](const ImagePtr& shot, const Rect& r) {
    // Every second pixel is sampled in both directions, so a 250 by 80 area gives 125 * 40 = 5000
    // samples, of which more than 20 must be bright. Only the red channel is read.
    int white = 0;
    for (int x = int(r.x()); x < int(r.maxX()); x += 2)
      for (int y = int(r.y()); y < int(r.maxY()); y += 2) white += shot->pixel(x, y).r > 0.9;
    return white;
  };
  // The two areas meet at x = 512, the middle of the 1024 wide picture; the portrait one ends at
  // 134 + 250 = 384, the middle of 768.
  EXPECT_GT(whiteIn(landscape, Rect(262, 310, 250, 80)), 20);
  EXPECT_GT(whiteIn(landscape, Rect(512, 310, 250, 80)), 20);
  EXPECT_GT(whiteIn(portrait, Rect(134, 410, 250, 80)), 20);
  // The background, not a blank screen, fills the corners.
  EXPECT_LT(landscape->pixel(1000, 740).r, 0.3);
  EXPECT_LT(portrait->pixel(740, 1000).r, 0.3);

  ui.rotate(Orientation::Portrait);
  EXPECT_EQ(about->_inforView->frame(), info);
  EXPECT_EQ(background(*about), AboutViewController::kPortraitBackground);

  // Lying flat: the portrait picture, whatever the interface shows.
  ui.rotate(Orientation::LandscapeRight);
  // Only the device's orientation changes here while the interface stays in landscape;
  // viewWillAppear is then called by hand so that the screen chooses its background again.
  ui.app().setDeviceOrientation(5);
  about->viewWillAppear(false);
  EXPECT_EQ(background(*about), AboutViewController::kPortraitBackground);
}

TEST_F(AboutTest, OpenedInLandscapeStartsWithTheLandscapeSet) {
  root = std::make_shared<ViewController>();
  window = make<Window>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  // The turn comes before the screen exists, so the landscape set has to be applied on opening and
  // not in answer to a turn.
  ui.rotate(Orientation::LandscapeLeft);
  auto about = AboutViewController::initWithNibName("AboutViewController");
  root->presentViewController(about, false);
  ui.settle();
  ASSERT_NE(about->gpOrientation(), nullptr);
  EXPECT_EQ(about->_inforView->frame(), about->gpOrientation()->landscapeViewArray().back().frame);
  EXPECT_EQ(background(*about), AboutViewController::kLandscapeBackground);
  EXPECT_EQ(about->_background->frame().size, (Size{1024, 768}));
  EXPECT_TRUE(ui.isOnScreen(about->_inforView.get()));
}

TEST_F(AboutTest, PushedUnderTheSettingsBarWithItsOwnBarHidden) {
  auto settings = std::make_shared<ViewController>();
  settings->setTitle("Settings");
  auto nav = std::make_shared<NavigationController>(settings);
  window = make<Window>();
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  auto about = AboutViewController::initWithNibName("AboutViewController");
  // Asking for the view loads the interface; the bar has to exist before the next line can hide
  // it.
  about->view();
  about->_navigationBar->setHidden(true);
  nav->pushViewController(about, false);
  ui.settle();
  EXPECT_EQ(ui.navigationStack(nav.get()), (std::vector<std::string>{"Settings", "About"}));
  // The button sits in the hidden bar, so the harness must not find it.
  EXPECT_EQ(ui.findButton("Done"), nullptr);
  EXPECT_TRUE(ui.isOnScreen(about->_inforView.get()));
}

TEST_F(AboutTest, SmallPages) {
  root = std::make_shared<ViewController>();
  window = make<Window>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  auto page = std::make_shared<animationImages>();
  root->presentViewController(page, false);
  ui.settle();
  ASSERT_NE(page->picture, nullptr);
  EXPECT_TRUE(page->picture->isAnimating());
  EXPECT_EQ(page->backButton->frame(), Rect(0, 0, 60, 40));
  // The page carries its own way out, so the tap alone has to dismiss it from root.
  ASSERT_TRUE(ui.tapButton("Back"));
  ui.advance(1);
  EXPECT_EQ(root->presentedViewController(), nullptr);

  TransparentToolbar bar(Rect(0, 0, 300, 44));
  EXPECT_TRUE(bar.isTranslucent());
  EXPECT_FALSE(bar.isOpaque());
  EXPECT_EQ(bar.backgroundColor(), Color::clear());
}

}  // namespace
