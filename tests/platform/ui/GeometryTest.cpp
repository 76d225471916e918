#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "platform/ui/Font.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/ThreadCpuTime.h"

namespace platform::ui {
namespace {

constexpr double kEps = 1e-9;

void expectNear(Point a, Point b) {
  EXPECT_NEAR(a.x, b.x, 1e-6) << toString(a) << " vs " << toString(b);
  EXPECT_NEAR(a.y, b.y, 1e-6) << toString(a) << " vs " << toString(b);
}

TEST(GeometryTest, RectOperations) {
  Rect a(0, 0, 100, 50), b(50, 25, 100, 50);
  EXPECT_EQ(a.intersection(b), Rect(50, 25, 50, 25));
  EXPECT_EQ(a.unionWith(b), Rect(0, 0, 150, 75));
  EXPECT_TRUE(a.contains(Point{0, 0}));
  EXPECT_FALSE(a.contains(Point{100, 10}));  // maximum edges are outside
  EXPECT_TRUE(Rect(10, 10, 0, 5).isEmpty());
  EXPECT_EQ(Rect(10, 10, -4, -6).standardized(), Rect(6, 4, 4, 6));
  EXPECT_EQ(Rect(0, 0, 10, 10).intersection(Rect(20, 20, 5, 5)), Rect());
  EXPECT_EQ(toString(Rect(1, 2.5, 3, 4)), "{{1, 2.5}, {3, 4}}");
}

TEST(GeometryTest, TransformsComposeAndInvert) {
  auto t = AffineTransform::rotation(M_PI / 2).concat(AffineTransform::translation(10, 0));
  Point p = t.apply(Point{1, 0});  // rotate to (0,1), then move right
  EXPECT_NEAR(p.x, 10, kEps);
  EXPECT_NEAR(p.y, 1, kEps);
  expectNear(t.inverted().apply(p), Point{1, 0});
  auto s = AffineTransform::scale(2, 3);
  EXPECT_EQ(s.apply(Rect(1, 1, 2, 2)), Rect(2, 3, 4, 6));
  EXPECT_TRUE(AffineTransform::scale(0, 1).inverted().isIdentity());  // singular
}

class ViewGeometryTest : public platform::test::PlatformTest {};

TEST_F(ViewGeometryTest, ConversionsHoldUnderScaleAndRotation) {
  auto root = make<View>(Rect(0, 0, 1000, 1000));
  auto outer = make<View>(Rect(100, 100, 200, 100));
  auto inner = make<View>(Rect(10, 20, 50, 40));
  root->addSubview(outer);
  outer->addSubview(inner);

  // Plain offsets first.
  expectNear(inner->convertPoint({0, 0}, root.get()), Point{110, 120});

  // Scale the outer view by 2 around its centre (200, 150).
  outer->setTransform(AffineTransform::scale(2, 2));
  EXPECT_EQ(outer->frame(), Rect(0, 50, 400, 200));
  expectNear(inner->convertPoint({0, 0}, root.get()), Point{20, 90});
  expectNear(root->convertPoint({20, 90}, inner.get()), Point{0, 0});

  // Rotate by 90 degrees: the outer frame turns on its centre.
  outer->setTransform(AffineTransform::rotation(M_PI / 2));
  Rect f = outer->frame();
  EXPECT_NEAR(f.x(), 150, 1e-6);
  EXPECT_NEAR(f.y(), 50, 1e-6);
  EXPECT_NEAR(f.width(), 100, 1e-6);
  EXPECT_NEAR(f.height(), 200, 1e-6);
  Point corner = inner->convertPoint({0, 0}, root.get());
  // Inner origin (10, 20) in outer is (-90, -30) from outer's centre;
  // rotated 90 degrees that is (30, -90) from (200, 150).
  expectNear(corner, Point{230, 60});
  // Round trips in both directions, and between siblings.
  for (Point p : {Point{0, 0}, Point{13, 7}, Point{50, 40}}) {
    expectNear(root->convertPoint(inner->convertPoint(p, root.get()), inner.get()), p);
    expectNear(inner->convertPointFrom(inner->convertPoint(p, outer.get()), outer.get()), p);
  }
  auto sibling = make<View>(Rect(500, 500, 10, 10));
  sibling->setTransform(AffineTransform::scale(0.5, 0.5));
  root->addSubview(sibling);
  Point q = inner->convertPoint({5, 5}, sibling.get());
  expectNear(sibling->convertPoint(q, inner.get()), Point{5, 5});

  // A converted rect is the bounding box of its turned corners.
  Rect r = inner->convertRect(inner->bounds(), root.get());
  EXPECT_NEAR(r.width(), 40, 1e-6);
  EXPECT_NEAR(r.height(), 50, 1e-6);

  // Bounds origin (scrolling) shifts the children.
  outer->setTransform({});
  outer->setBounds(Rect(0, 30, 200, 100));
  expectNear(inner->convertPoint({0, 0}, root.get()), Point{110, 90});
}

TEST_F(ViewGeometryTest, ConversionAcrossWindowsGoesThroughTheScreen) {
  auto w1 = make<Window>(Rect(0, 0, 768, 1024));
  auto w2 = make<Window>(Rect(100, 0, 500, 500));
  auto a = make<View>(Rect(10, 10, 10, 10));
  auto b = make<View>(Rect(20, 20, 10, 10));
  w1->addSubview(a);
  w2->addSubview(b);
  // a's origin is (10,10) on screen; b's is (120, 20).
  expectNear(a->convertPoint({0, 0}, b.get()), Point{-110, -10});
  expectNear(a->convertPoint({5, 5}, nullptr), Point{15, 15});  // null: the window
}

TEST(FontTest, MeasuringIsDeterministicAndWraps) {
  Font f = Font::system(17);
  Size one = measureText("Hello", f);
  EXPECT_GT(one.width, 30);
  EXPECT_LT(one.width, 60);
  EXPECT_EQ(one, measureText("Hello", f));
  EXPECT_EQ(one.width, std::ceil(one.width));  // whole points
  Size two = measureText("Hello Hello Hello Hello", f, one.width * 2.5);
  EXPECT_LE(two.width, one.width * 2.5);
  EXPECT_GE(two.height, one.height * 2 - 1);
  EXPECT_EQ(measureText("Hello Hello Hello Hello", f, one.width * 2.5, LineBreakMode::WordWrap, 1).height, one.height);
  EXPECT_GT(measureText("Hello", Font::boldSystem(17)).width, one.width - 1);
  EXPECT_GT(measureText("Hello", Font::system(34)).width, one.width * 1.8);
  EXPECT_EQ(measureText("", f), Size{});
  EXPECT_EQ(measureText("a\nb", f).height, 2 * one.height);
}

// A tab moves on to the next multiple of 28 points, as the tablet's default
// stops do: a short gap after a short word, a second tab a further stop.
// Texts come from other users: a word far wider than the line costs its
// length to measure, not its square (200,000 letters took a minute), and
// still wraps; a long paragraph without blanks in a script that breaks
// anywhere wraps as it always did.
TEST(FontTest, AHugeWordIsMeasuredInTimeAndWraps) {
  const Font f = Font::system(15);
  const double line = measureText("a", f).height;
  const auto start = testsupport::threadCpuTime();
  const Size huge = measureText(std::string(60000, 'a'), f, 600);
  EXPECT_LT(testsupport::threadCpuTime() - start, std::chrono::seconds(2));
  EXPECT_LE(huge.width, 600);
  EXPECT_GT(huge.height, 100 * line);

  std::string han;
  for (int i = 0; i < 1000; ++i) han += "\u4e2d";
  const Size paragraph = measureText(han, f, 600);
  EXPECT_LE(paragraph.width, 600);
  EXPECT_GT(paragraph.height, 10 * line);
}

TEST(FontTest, TabsStopEveryTwentyEightPoints) {
  Font f = Font::system(17);
  const double after = measureText("(1)", f).width;
  struct Case {
    const char* text;
    double stop;  // where the text after the last tab starts
  };
  for (const Case& c : {Case{"\t(1)", 28}, Case{"A\t(1)", 28}, Case{"About\t(1)", 56}, Case{"A\t\t(1)", 56}}) {
    EXPECT_NEAR(measureText(c.text, f).width, c.stop + after, 1.0) << c.text;
  }
}

TEST(FontTest, KnownNumbersForLayoutTests) {
  // DejaVu Sans at 1 point = 1 pixel: these numbers are what layout tests
  // on every machine see; a change here means the font set-up changed.
  EXPECT_EQ(measureText("Login...", Font::system(17)), (Size{63, 20}));
  EXPECT_EQ(Font::system(17).lineHeight(), 20);
}

}  // namespace
}  // namespace platform::ui
