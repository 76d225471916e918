// The zoomable view around the remote video: its zoom limits, reset,
// centring of a small content, and keeping zoom and centre over a rotation.
#include <gtest/gtest.h>

#include "iPad/UI/calls/ImageScrollView.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

using platform::ui::make;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Size;
using platform::ui::View;

class ImageScrollViewTest : public ::testing::Test {
 protected:
  // A scroll view of `bounds` around a content of `content` at the origin.
  std::shared_ptr<ImageScrollView> makeScroll(Size bounds, Size content) {
    auto scroll = make<ImageScrollView>(Rect(0, 0, bounds.width, bounds.height));
    auto image = make<View>(Rect(0, 0, content.width, content.height));
    scroll->addSubview(image);
    scroll->initWithView(image);
    scroll->setContentSize(content);
    return scroll;
  }
  platform::test::PlatformTestEnv env_;
};

TEST_F(ImageScrollViewTest, MinimumZoomFitsTheContentAndStopsAtOnePixelPerPoint) {
  struct Case {
    Size bounds, content;
    double screenScale, minimum;
  } cases[] = {
      {{320, 480}, {640, 480}, 2, 0.5},     // fits by width
      {{1024, 768}, {100, 100}, 1, 1.0},    // 7.68 to fit, capped on a one-pixel screen
      {{1024, 768}, {100, 100}, 2, 0.5},    // capped on a two-pixel screen
      {{768, 1024}, {1536, 1024}, 1, 0.5},  // width decides
      {{768, 1024}, {384, 4096}, 1, 0.25},  // height decides
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(ImageScrollView::minimumZoomFor(c.bounds, c.content, c.screenScale), c.minimum)
        << c.bounds.width << "x" << c.bounds.height << " around " << c.content.width << "x" << c.content.height;
  }
  auto scroll = makeScroll({1024, 768}, {2048, 768});
  scroll->setMaxMinZoomScalesForCurrentBounds();
  EXPECT_DOUBLE_EQ(scroll->maximumZoomScale(), 5.0);
  EXPECT_DOUBLE_EQ(scroll->minimumZoomScale(), 0.5);
}

TEST_F(ImageScrollViewTest, ResetGivesZoomOneAtTheOrigin) {
  auto scroll = makeScroll({400, 300}, {400, 300});
  scroll->setMaxMinZoomScalesForCurrentBounds();
  scroll->setZoomScale(3.0);
  scroll->setContentOffset({250, 120});
  ASSERT_DOUBLE_EQ(scroll->zoomScale(), 3.0);
  scroll->Reset(Rect(7, 7, 1, 1));
  EXPECT_DOUBLE_EQ(scroll->zoomScale(), 1.0);
  EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
}

TEST_F(ImageScrollViewTest, LayoutCentresAContentSmallerThanTheBoundsOnEitherAxis) {
  auto scroll = makeScroll({400, 600}, {200, 900});
  scroll->layoutSubviews();
  EXPECT_EQ(scroll->imageView()->frame(), Rect(100, -150, 200, 900));

  // At least as large on both axes: left where scrolling put it.
  auto big = makeScroll({400, 600}, {800, 900});
  big->imageView()->setFrame(Rect(-30, -40, 800, 900));
  big->layoutSubviews();
  EXPECT_EQ(big->imageView()->frame(), Rect(-30, -40, 800, 900));
}

TEST_F(ImageScrollViewTest, RotationKeepsZoomAndCentreOrReturnsToTheNewMinimum) {
  // Zoomed to 2.0 in landscape, looking at the content point (300, 400).
  auto scroll = makeScroll({1024, 768}, {1024, 768});
  scroll->setMaxMinZoomScalesForCurrentBounds();
  scroll->setZoomScale(2.0);
  scroll->setContentOffset({300 * 2 - 512, 400 * 2 - 384});
  Point centre = scroll->pointToCenterAfterRotation();
  EXPECT_NEAR(centre.x, 300, 1e-9);
  EXPECT_NEAR(centre.y, 400, 1e-9);
  double scale = scroll->scaleToRestoreAfterRotation();
  EXPECT_DOUBLE_EQ(scale, 2.0);

  // Turned to portrait: the same point comes back to the middle.
  scroll->setFrame(Rect(0, 0, 768, 1024));
  scroll->setMaxMinZoomScalesForCurrentBounds();
  scroll->restoreCenterPoint(centre, scale);
  EXPECT_DOUBLE_EQ(scroll->zoomScale(), 2.0);
  EXPECT_EQ(scroll->contentOffset(), (Point{300 * 2 - 384, 400 * 2 - 512}));

  // Near an edge the offsets are clamped to what the content allows.
  scroll->restoreCenterPoint({10, 10}, 2.0);
  EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
  scroll->restoreCenterPoint({1020, 760}, 2.0);
  EXPECT_EQ(scroll->contentOffset(), (Point{2048 - 768, 1536 - 1024}));

  // At the minimum: 0 is kept, and gives the new minimum back.
  scroll->setZoomScale(scroll->minimumZoomScale());
  EXPECT_EQ(scroll->scaleToRestoreAfterRotation(), 0);
  scroll->setFrame(Rect(0, 0, 1024, 768));
  scroll->setMaxMinZoomScalesForCurrentBounds();
  scroll->restoreCenterPoint(scroll->pointToCenterAfterRotation(), 0);
  EXPECT_DOUBLE_EQ(scroll->zoomScale(), scroll->minimumZoomScale());
}

}  // namespace
