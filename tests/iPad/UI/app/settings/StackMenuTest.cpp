// The stack menu: how its items fan out, what a tap on an item or beside
// them tells the owner and when, and turning with the status bar.
#include "iPad/UI/app/shared/StackMenu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/TestHarness.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

using namespace platform::ui;

// The fixture opens each menu over a fresh key window, names a recording owner as its parent and
// moves the harness clock past the opening animation, so checks start from a settled fan. Taps and
// touches then drive the menu, and time advances in steps of StackMenu::kAnimation, which lets a
// test look in between the two closing animations. What the menu reports collects in owner.chosen,
// and teardown releases the menus opened through the fixture.
constexpr double kItemHeight = 44;

class RecordingOwner : public platform::Object, public StackMenuOwner {
 public:
  void touchEvent(int index) override { chosen.push_back(index); }
  std::vector<int> chosen;
};

// For a pure rotation b is the sine and a the cosine, so atan2(b, a) keeps the sign of the turn;
// an identity transform (a = 1, b = 0) gives 0.
double degreesOf(const AffineTransform& t) { return std::atan2(t.b, t.a) * 180 / std::numbers::pi; }

class StackMenuTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    host = std::make_shared<Window>();
    host->makeKeyAndVisible();
    ui.settle();
  }
  std::shared_ptr<StackMenu> open(int direction, std::vector<std::string> titles, std::vector<ImagePtr> images = {}) {
    auto menu = StackMenu::initWithTitles(titles, images, Point{300, 600}, host.get(), kItemHeight, direction);
    menu->setParentID(&owner);
    menu->show([] {});
    ui.advance(StackMenu::kAnimation);
    // Kept for TearDown, which releases it again even if the test already did, so releaseMenu()
    // has to bear a second call.
    opened.push_back(menu);
    return menu;
  }
  // An owner closes what it opened; an open menu is held by its window.
  void TearDown() override {
    for (auto& menu : opened) menu->releaseMenu();
  }

  platform::ui::testing::UiHarness ui;
  std::shared_ptr<Window> host;
  RecordingOwner owner;
  std::vector<std::shared_ptr<StackMenu>> opened;
};

TEST_F(StackMenuTest, ItemsFanOutFromTheStartPointTurnedTwoDegreesApart) {
  // This menu is never shown, so its item centres are the places the fan starts from.
  auto before = StackMenu::initWithTitles({"a", "b", "c", "d"}, {}, Point{300, 600}, host.get(), kItemHeight, 3);
  std::vector<Point> centres;
  for (auto& item : before->items()) centres.push_back(item->center());
  before->releaseMenu();

  auto menu = open(3, {"a", "b", "c", "d"});
  const auto& items = menu->items();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(items[0]->transform().isIdentity()) << "item 0 never turns";
  EXPECT_EQ(items[0]->center().y, centres[0].y);
  // Item 3 turns 3 * 2 = 6 degrees, negative for direction 3; direction 2 below turns the other
  // way.
  EXPECT_NEAR(degreesOf(items[3]->transform()), -6, 1e-4);
  // y grows downwards, so start minus end is positive for a lift: 3 * 44 = 132 points.
  EXPECT_NEAR(centres[3].y - items[3]->center().y, 3 * kItemHeight, 1e-6) << "lifted by three item heights";
  for (auto& item : items) EXPECT_EQ(item->alpha(), 1.0);
  auto path = env.root() / "stack-menu.png";
  ASSERT_TRUE(ui.screenshot(path));
  if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
    std::filesystem::copy_file(path, std::filesystem::path(keep) / "stack-menu.png",
                               std::filesystem::copy_options::overwrite_existing);
  menu->releaseMenu();

  auto down = open(2, {"a", "b"});
  EXPECT_NEAR(degreesOf(down->items()[1]->transform()), 2, 1e-4);
}

TEST_F(StackMenuTest, MissingImagesLeaveItemsWithoutPictureAndNoItemsStillClose) {
  auto picture = Image::solid(Size{40, 40}, Color::rgb(1, 0, 0));
  // Two pictures for three titles: the list may be shorter, and the third item simply stays
  // without one.
  auto menu = open(1, {"Chat", "Call", "Delete"}, {picture, picture});
  ASSERT_EQ(menu->items().size(), 3u);
  EXPECT_NE(menu->items()[1]->stackIimageView()->image(), nullptr);
  EXPECT_EQ(menu->items()[2]->stackIimageView()->image(), nullptr);
  EXPECT_EQ(menu->items()[2]->stackTitleLabel()->text(), "Delete");
  menu->releaseMenu();

  auto empty = open(1, {});
  EXPECT_TRUE(empty->items().empty());
  ASSERT_TRUE(ui.tapAt(Point{100, 100}));
  // One step is enough here, because no chosen item is left to fold back.
  ui.advance(StackMenu::kAnimation);
  EXPECT_FALSE(empty->isOpen());
  EXPECT_TRUE(owner.chosen.empty());
}

TEST_F(StackMenuTest, ATapOnAnItemReportsItsIndexAfterBothAnimationsAndOutsideReportsNothing) {
  auto menu = open(2, {"Invite", "Chat", "Audio call"});
  ASSERT_TRUE(ui.tap(menu->items()[1].get()));
  EXPECT_TRUE(menu->items()[1]->highlight());
  // The first step folds away the other items only; the owner hears of the choice after the
  // second, once the menu has closed.
  ui.advance(StackMenu::kAnimation);
  EXPECT_TRUE(menu->isOpen()) << "the chosen item still folds back";
  EXPECT_TRUE(menu->items()[0]->isHidden());
  EXPECT_TRUE(owner.chosen.empty());
  ui.advance(StackMenu::kAnimation);
  EXPECT_FALSE(menu->isOpen());
  EXPECT_EQ(owner.chosen, std::vector<int>{1});

  auto other = open(2, {"Invite", "Chat"});
  ASSERT_TRUE(ui.tapAt(Point{20, 20}));
  ui.advance(StackMenu::kAnimation);
  EXPECT_FALSE(other->isOpen());
  EXPECT_EQ(owner.chosen, std::vector<int>{1}) << "a tap beside the items sends nothing";
}

TEST_F(StackMenuTest, ATwoFingerTouchChangesNothing) {
  auto menu = open(2, {"Invite", "Chat"});
  Touch touch;
  touch.fingers = 2;
  touch.phase = Touch::Phase::Ended;
  // Handed straight to the menu, and the two steps that follow would be long enough for a choice
  // to be reported.
  menu->touchesEnded(touch);
  ui.advance(2 * StackMenu::kAnimation);
  EXPECT_TRUE(menu->isOpen());
  EXPECT_TRUE(owner.chosen.empty());
}

TEST_F(StackMenuTest, WindowBoundsMakeRoomForTheStatusBarByOrientation) {
  const Rect window(0, 0, 768, 1024);
  // The bar's 20 points come off the height in portrait (1024 - 20 = 1004) and off the width in
  // landscape (768 - 20 = 748); the origin moves only for Portrait and LandscapeLeft.
  EXPECT_EQ(StackMenu::rectInWindowBounds(window, Orientation::Portrait, 20), Rect(0, 20, 768, 1004));
  EXPECT_EQ(StackMenu::rectInWindowBounds(window, Orientation::LandscapeLeft, 20), Rect(20, 0, 748, 1024));
  EXPECT_EQ(StackMenu::rectInWindowBounds(window, Orientation::LandscapeRight, 20), Rect(0, 0, 748, 1024));
  EXPECT_EQ(StackMenu::rectInWindowBounds(window, Orientation::PortraitUpsideDown, 20), Rect(0, 0, 768, 1004));
}

}  // namespace
