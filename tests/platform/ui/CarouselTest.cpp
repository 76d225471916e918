// The carousel turns under drags and flings, always comes to rest on an
// item, reports what happened in order, selects tapped side items while
// buttons inside items keep their taps, and lays its items out by type.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "platform/ui/Carousel.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TestHarness.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::ui {
namespace {

// Square coloured tiles, one per item; records every call it gets.
class Tiles : public CarouselDataSource, public CarouselDelegate {
 public:
  int count = 5;
  double side = 100;
  bool buttons = false;
  int buttonTaps = 0;
  std::vector<std::string> log;
  int viewsMade = 0;

  int numberOfItemsInCarousel(Carousel&) override { return count; }
  ViewPtr carouselViewForItem(Carousel&, int index, ViewPtr reusing) override {
    if (!reusing || buttons != (dynamic_cast<Button*>(reusing.get()) != nullptr)) {
      ++viewsMade;
      if (buttons) {
        auto b = make<Button>(Rect(0, 0, side, side));
        b->addTarget(ControlEvent::TouchUpInside, [this](Control&) { ++buttonTaps; });
        reusing = b;
      } else {
        reusing = make<View>(Rect(0, 0, side, side));
      }
    }
    reusing->setTag(index);
    reusing->setBackgroundColor(Color::rgb(0.2 + 0.15 * (index % 5), 0.5, 0.9 - 0.15 * (index % 5)));
    return reusing;
  }
  void carouselCurrentItemIndexDidChange(Carousel& c) override {
    log.push_back("current " + std::to_string(c.currentItemIndex()));
  }
  void carouselWillBeginDragging(Carousel&) override { log.push_back("drag"); }
  void carouselDidEndDragging(Carousel&, bool decelerate) override {
    log.push_back(decelerate ? "dragEnd decelerate" : "dragEnd");
  }
  void carouselWillBeginScrollingAnimation(Carousel&) override { log.push_back("scroll"); }
  void carouselDidEndScrollingAnimation(Carousel&) override { log.push_back("scrollEnd"); }
  void carouselDidSelectItemAtIndex(Carousel&, int index) override {
    log.push_back("select " + std::to_string(index));
  }
};

class CarouselTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    window = make<Window>();
    root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    carousel = make<Carousel>(Rect(12, 100, 1000, 300));
    root->view()->addSubview(carousel);
  }
  void show(CarouselType type = CarouselType::Linear, double spacing = 1) {
    carousel->setType(type);
    carousel->setItemSpacing(spacing);
    carousel->setDelegate(&tiles);
    carousel->setDataSource(&tiles);
    ui.settle();
  }
  // Centre x of item `i` in the carousel's space (null when not loaded).
  double centreOf(int i) const {
    View* v = carousel->itemViewAtIndex(i);
    return v ? v->convertPoint({v->bounds().midX(), v->bounds().midY()}, carousel.get()).x : NAN;
  }
  testing::UiHarness ui;
  Tiles tiles;
  std::shared_ptr<Window> window;
  std::shared_ptr<ViewController> root;
  std::shared_ptr<Carousel> carousel;
};

TEST_F(CarouselTest, ADragComesToRestOnTheNearestItemWithinTheEnds) {
  struct Case {
    double dx;  // finger movement, points (a linear step is 100)
    int expected;
  };
  const std::vector<Case> cases = {
      {-30, 0},    // too short: back to the start
      {-160, 2},   // past half-way to the second item
      {-1500, 4},  // beyond the last item: the last
      {400, 0},    // beyond the first: the first
  };
  show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dx);
    carousel->setCurrentItemIndex(0);
    ASSERT_TRUE(ui.pan(carousel.get(), {500, 150}, {500 + c.dx, 150}, 10));
    ui.advance(1);
    EXPECT_EQ(carousel->currentItemIndex(), c.expected);
    EXPECT_DOUBLE_EQ(carousel->scrollOffset(), c.expected);
    EXPECT_NEAR(centreOf(c.expected), 500, 0.01);
    EXPECT_FALSE(carousel->isDragging());
    EXPECT_FALSE(carousel->isScrolling());
  }
}

TEST_F(CarouselTest, CallsComeInOrderAndTheAnimationEndsAfterItsDuration) {
  show();
  ASSERT_TRUE(ui.pan(carousel.get(), {500, 150}, {340, 150}, 8));
  EXPECT_TRUE(carousel->isScrolling());
  EXPECT_EQ(tiles.log, (std::vector<std::string>{"drag", "current 1", "current 2", "dragEnd", "scroll"}));
  ui.advance(carousel->scrollDuration() / 2);
  EXPECT_EQ(tiles.log.back(), "scroll");
  ui.advance(carousel->scrollDuration());
  EXPECT_EQ(tiles.log.back(), "scrollEnd");
  EXPECT_FALSE(carousel->isScrolling());

  tiles.log.clear();
  carousel->scrollToItemAtIndex(99, true);  // clamped to the last
  ui.advance(1);
  EXPECT_EQ(tiles.log, (std::vector<std::string>{"scroll", "current 4", "scrollEnd"}));
  tiles.log.clear();
  carousel->scrollToItemAtIndex(0, false);
  EXPECT_EQ(tiles.log, (std::vector<std::string>{"current 0"}));
}

TEST_F(CarouselTest, AQuickFlingCarriesFurtherThanASlowDragOfTheSameLength) {
  tiles.count = 20;
  show();
  ASSERT_TRUE(ui.fling(carousel.get(), {600, 150}, {440, 150}, 2.0, 8));
  ui.advance(1);
  EXPECT_EQ(carousel->currentItemIndex(), 2);
  EXPECT_NE(std::find(tiles.log.begin(), tiles.log.end(), "dragEnd"), tiles.log.end());

  carousel->setCurrentItemIndex(0);
  tiles.log.clear();
  ASSERT_TRUE(ui.fling(carousel.get(), {600, 150}, {440, 150}, 0.1, 8));
  ui.advance(1);
  EXPECT_GT(carousel->currentItemIndex(), 2);
  EXPECT_NE(std::find(tiles.log.begin(), tiles.log.end(), "dragEnd decelerate"), tiles.log.end());

  // A fling towards the end stops on the last item.
  ASSERT_TRUE(ui.fling(carousel.get(), {700, 150}, {100, 150}, 0.05, 4));
  ui.advance(1);
  EXPECT_EQ(carousel->currentItemIndex(), 19);
}

TEST_F(CarouselTest, ATapOnASideItemSelectsItButAButtonKeepsItsTap) {
  show();
  ASSERT_TRUE(ui.tapAt(carousel->convertPoint({700, 150}, nullptr)));  // item 2
  ui.advance(1);
  EXPECT_EQ(carousel->currentItemIndex(), 2);
  EXPECT_EQ(tiles.log, (std::vector<std::string>{"scroll", "current 2", "select 2", "scrollEnd"}));

  tiles.log.clear();
  ASSERT_TRUE(ui.tap(carousel->itemViewAtIndex(2)));  // the centred one: selected, no scroll
  EXPECT_EQ(tiles.log, (std::vector<std::string>{"select 2"}));

  tiles.buttons = true;
  carousel->reloadData();
  ui.settle();
  tiles.log.clear();
  ASSERT_TRUE(ui.tap(carousel->itemViewAtIndex(3)));
  EXPECT_EQ(tiles.buttonTaps, 1);
  EXPECT_TRUE(tiles.log.empty());
  // A drag that starts on a button still turns the carousel.
  ASSERT_TRUE(ui.pan(carousel.get(), {500, 150}, {300, 150}, 8));
  ui.advance(1);
  EXPECT_EQ(carousel->currentItemIndex(), 4);
  EXPECT_EQ(tiles.buttonTaps, 1);
}

TEST_F(CarouselTest, ReloadKeepsTheCurrentItemWhileItExistsAndReusesViews) {
  struct Case {
    int count;
    int expected;
  };
  const std::vector<Case> cases = {{8, 3}, {3, 2}, {0, -1}, {6, 0}};
  show();
  carousel->setCurrentItemIndex(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    tiles.count = c.count;
    carousel->reloadData();
    EXPECT_EQ(carousel->numberOfItems(), c.count);
    EXPECT_EQ(carousel->currentItemIndex(), c.expected);
    for (int i : carousel->indexesForVisibleItems()) {
      ASSERT_NE(carousel->itemViewAtIndex(i), nullptr);
      EXPECT_EQ(carousel->itemViewAtIndex(i)->tag(), i);
      EXPECT_EQ(carousel->indexOfItemView(carousel->itemViewAtIndex(i)), i);
    }
  }
  // Turning through many items makes only about a screenful of views.
  tiles.count = 200;
  tiles.viewsMade = 0;
  carousel->reloadData();
  for (int i = 0; i < 200; i += 7) carousel->setCurrentItemIndex(i);
  EXPECT_LE(tiles.viewsMade, carousel->numberOfVisibleItems() + 2);
}

TEST_F(CarouselTest, LayoutsSpaceTheirNeighboursByType) {
  struct Case {
    CarouselType type;
    double spacing;
    double firstNeighbour;  // distance of item 1 from the centre
    bool sideItemsSmaller;
  };
  const std::vector<Case> cases = {
      {CarouselType::Linear, 1, 100, false},
      {CarouselType::Linear, 1.1, 110, false},
      {CarouselType::CoverFlow, 1, 60, true},
      {CarouselType::CoverFlow, 1.1, 66, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.type)) + " spacing " + std::to_string(c.spacing));
    show(c.type, c.spacing);
    carousel->setCurrentItemIndex(0);
    EXPECT_NEAR(centreOf(0), 500, 0.01);
    EXPECT_NEAR(centreOf(1) - 500, c.firstNeighbour, 0.01);
    EXPECT_GT(centreOf(2), centreOf(1));
    const double side = carousel->itemViewAtIndex(1)->convertRect(Rect(0, 0, 100, 100), carousel.get()).size.width;
    EXPECT_EQ(side < 99, c.sideItemsSmaller);
    // The centred item is drawn over its neighbours.
    EXPECT_EQ(carousel->subviews().back().get(), carousel->itemViewAtIndex(0)->superview());
  }
  // Cover flow with side items whole: each side item clears the centred one
  // and its neighbour instead of stacking under it, at any spacing; off
  // again, the stack comes back.
  for (double spacing : {1.0, 1.1}) {
    SCOPED_TRACE("whole, spacing " + std::to_string(spacing));
    show(CarouselType::CoverFlow, spacing);
    carousel->setCoverFlowSideItemsWhole(true);
    carousel->setCurrentItemIndex(2);
    ui.settle();
    auto shown = [&](int i) { return carousel->itemViewAtIndex(i)->convertRect(Rect(0, 0, 100, 100), carousel.get()); };
    for (int i : {0, 1, 3, 4}) {
      SCOPED_TRACE(i);
      EXPECT_LT(shown(i).size.width, 99) << "still turned away";
      EXPECT_GT(shown(i).size.width, 40);
      EXPECT_FALSE(shown(i).intersects(shown(i < 2 ? i + 1 : i - 1))) << "covers its neighbour";
    }
    EXPECT_NEAR(500 - centreOf(1), centreOf(3) - 500, 0.01);
    carousel->setCoverFlowSideItemsWhole(false);
    ui.settle();
    EXPECT_NEAR(centreOf(3) - 500, 60 * spacing, 0.01);
    EXPECT_TRUE(shown(3).intersects(shown(4)));
  }
  // Rotary: neighbours on both sides, symmetric, smaller, nine loaded.
  tiles.count = 12;
  show(CarouselType::Rotary);
  carousel->setCurrentItemIndex(6);
  EXPECT_EQ(carousel->indexesForVisibleItems(), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_NEAR(500 - centreOf(5), centreOf(7) - 500, 0.01);
  EXPECT_GT(centreOf(7), 500);
  const Rect side = carousel->itemViewAtIndex(7)->convertRect(Rect(0, 0, 100, 100), carousel.get());
  EXPECT_LT(side.size.width, 100);
}

TEST_F(CarouselTest, PageStripPicture) {
  carousel->setFrame(Rect(-128, 300, 1024, 300));  // its middle in the middle of the portrait screen
  carousel->setBackgroundColor(Color::rgb(0.15, 0.15, 0.18));
  tiles.side = 200;
  tiles.count = 9;
  show(CarouselType::CoverFlow, 1.1);
  carousel->setCurrentItemIndex(4);
  ui.settle();
  auto shot = ui.screenshot("/tmp/grid_carousel_coverflow.png");
  ASSERT_TRUE(shot);
  // The centred tile is drawn whole in the middle of the strip.
  const Color mid = shot->pixel(384, 450), strip = shot->pixel(5, 310);
  EXPECT_NEAR(mid.r, 0.2 + 0.15 * 4, 0.02);
  EXPECT_NEAR(strip.r, 0.15, 0.02);
}

}  // namespace
}  // namespace platform::ui
