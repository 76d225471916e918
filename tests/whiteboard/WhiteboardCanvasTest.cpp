// The drawing layers on their own: the canvas's element list and undo
// cursor, what it paints (read back as pixels), picking, received moves and
// marks, and the buffer layer's strokes as a finger draws them.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/Renderer.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "tests/support/PlatformTestEnv.h"
#include "whiteboard/DrawingPad.h"
#include "whiteboard/UIFGView.h"

namespace {

using platform::ui::Color;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Touch;

// A report adds one short text to the log, so a test can compare what was reported and in which
// order. lastPoints keeps the points of the latest report that carried some; undo, redo, undoUI
// and moving leave the older ones standing.
struct Reports : DrawingDelegate {
  std::vector<std::string> log;
  WBValues lastPoints;
  void synDrawLine(const WBValues& p, const WBColor&, float w, int s) override {
    lastPoints = p;
    // The width is cut to a whole number: 3.25 would be logged as 3.
    log.push_back("line " + std::to_string(int(w)) + " " + std::to_string(s));
  }
  void synDrawCircle(const WBValues& p, const WBColor&, float, int, int) override {
    lastPoints = p;
    log.push_back("circle");
  }
  void synBrush(const WBValues& p, const WBColor&, float, int) override {
    lastPoints = p;
    log.push_back("brush");
  }
  void synERASE(const WBValues& p) override {
    lastPoints = p;
    log.push_back("erase");
  }
  void synUndoControl() override { log.push_back("undo"); }
  void synRedoControl() override { log.push_back("redo"); }
  void updateUndoUI(int n, int c) override { log.push_back("undoUI " + std::to_string(n) + " " + std::to_string(c)); }
  void synMoving(int i, float x, float y) override {
    char text[64];
    std::snprintf(text, sizeof text, "moving %d %.1f %.1f", i, x, y);
    log.push_back(text);
  }
  void synMarker(const WBValues& p) override {
    lastPoints = p;
    log.push_back("marker");
  }
};

class CanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pad = DrawingPad::create({0, 0, 400, 300});
    pad->setDrawwingDelegate(&reports);
  }

  // A received line from (x, 10) to (x, 100).
  void receivedLine(double x) { pad->drawLineFromPoint({x, 10}, {x, 100}); }

  // One finger on the buffer layer: down at the first point, moved through
  // the others, up at the last.
  void stroke(platform::ui::View* v, const std::vector<Point>& points) {
    // The list must not be empty, as front() and back() are read without a check. The last point
    // reaches the view through touchesEnded and is not sent as a move, so two points make a tap
    // with no move at all.
    Touch t;
    t.phase = Touch::Phase::Began;
    t.location = t.previousLocation = points.front();
    v->touchesBegan(t);
    for (size_t i = 1; i + 1 < points.size(); ++i) {
      t.previousLocation = t.location;
      t.location = points[i];
      t.phase = Touch::Phase::Moved;
      v->touchesMoved(t);
    }
    t.previousLocation = t.location;
    t.location = points.back();
    t.phase = Touch::Phase::Ended;
    v->touchesEnded(t);
  }

  platform::ui::ImagePtr paint() { return platform::ui::snapshot(*pad); }

  // Members are destroyed in reverse order: the pad, which was handed the address of reports, goes
  // before reports, and the platform environment outlasts both.
  platform::test::PlatformTestEnv env;
  Reports reports;
  std::shared_ptr<DrawingPad> pad;
};

TEST_F(CanvasTest, ReceivedUndoMovesTheCursorAndANewElementDropsTheRedoTail) {
  // The lines stand at x = 20, 60, 100, 140 and 180, far enough apart for a pixel probe to tell
  // one from its neighbour.
  for (int i = 0; i < 5; ++i) receivedLine(20 + 40 * i);
  ASSERT_EQ(pad->getDrawIndex(), -1) << "adding while nothing is undone keeps -1";

  pad->undo();  // the user's wish: reported, nothing changes
  // The log holds exactly these two entries, so the five received lines before them reported
  // nothing: received drawing is not sent out again.
  EXPECT_EQ(reports.log, (std::vector<std::string>{"undo", "undoUI 5 -2"}));
  EXPECT_EQ(pad->getDrawIndex(), -1);

  pad->receiveUndo();
  // The cursor is the number of elements on show. From -1 with five elements the first undo goes
  // to 4: elements 0 to 3 are painted, and element 4 stays in the list for a redo.
  EXPECT_EQ(pad->getDrawIndex(), 4);
  pad->hideBuffer();
  auto image = paint();
  EXPECT_GT(image->pixel(20 + 40 * 3, 50).a, 0.9) << "the fourth is painted";
  EXPECT_LT(image->pixel(20 + 40 * 4, 50).a, 0.01) << "the fifth is not";

  receivedLine(300);
  // With the cursor at 4 the new line takes index 4 in place of the undone one, so the count stays
  // 5. The cursor moves on to 5, the end of the list, and does not return to -1.
  EXPECT_EQ(pad->getTrackCount(), 5);
  EXPECT_EQ(pad->getDrawIndex(), 5);
  EXPECT_EQ(pad->getTrackPath()->back()->mPointArray[0], "300.0");

  // Undo at 0 and redo at the end change nothing.
  pad->setDrawIndex(0);
  pad->receiveUndo();
  EXPECT_EQ(pad->getDrawIndex(), 0);
  pad->setDrawIndex(5);
  pad->receiveRedo();
  EXPECT_EQ(pad->getDrawIndex(), 5);
  pad->setDrawIndex(3);
  pad->receiveRedo();
  EXPECT_EQ(pad->getDrawIndex(), 4);
}

TEST_F(CanvasTest, ReceivedShapesKeepTheUsersModeAndACircleBecomesAnEllipse) {
  pad->setPaintMode(wb::kRectangle);
  pad->setFillMode(1);
  // The fill for received shapes is kept apart from the user's own: the circle below takes the 2,
  // while fillMode() still answers 1.
  pad->setRemoteFill(2);
  pad->drawLineFromPoint({0, 0}, {50, 50});
  const auto& line = *pad->getTrackPath()->back();
  EXPECT_EQ(line.mode, wb::kLine);
  EXPECT_EQ(line.mPathType, wb::kLinePath);
  EXPECT_EQ(pad->mPaintMode(), wb::kRectangle);
  EXPECT_EQ(pad->fillMode(), 1);

  pad->drawCircleFromPoint({100, 100}, {130, 140});  // radius 50
  const auto& circle = *pad->getTrackPath()->back();
  EXPECT_EQ(circle.mPathType, wb::kEllipsePath);
  EXPECT_EQ(circle.mode, wb::kEllipse);
  EXPECT_EQ(circle.fillMode, 2);
  // The offset (30, 40) from the centre gives the radius 50. The element keeps two opposite
  // corners of its box: 100 + 50 = 150 and 100 - 50 = 50.
  EXPECT_EQ(circle.mPointArray, (WBValues{"150.0", "150.0", "50.0", "50.0"}));
  EXPECT_EQ(wbpath::bounds(*circle.mPath), (Rect{50, 50, 100, 100}));
}

TEST_F(CanvasTest, PaintingOfErasersTranslucentLinesFillsAndText) {
  pad->hideBuffer();
  pad->setRemoteColor(WBColor::rgb(0, 0, 1));
  // The band covers y 120 to 180. The eraser does not take over this 60: it is 50 wide and clears
  // x 175 to 225, so the probes at 224 and 228 lie on either side of its edge.
  pad->setLineWidthParty(60);
  pad->drawLineFromPoint({0, 150}, {400, 150});               // a wide blue band
  pad->brushArrayX({"200.0", "200.0"}, {"0.0", "300.0"}, 2);  // eraser across it
  const auto& eraser = *pad->getTrackPath()->back();
  EXPECT_EQ(eraser.mLineWidth, 50);
  EXPECT_TRUE(eraser.isClearPath);
  auto image = paint();
  EXPECT_LT(image->pixel(200, 150).a, 0.01) << "cleared in the middle of the band";
  EXPECT_LT(image->pixel(224, 150).a, 0.01) << "24 from the middle still cleared";
  EXPECT_GT(image->pixel(228, 150).a, 0.9) << "28 from the middle: blue again";

  pad->clear();
  pad->setMLineMode(wb::kTranslucent);
  pad->setLineWidthParty(4);
  pad->setRemoteColor(WBColor::rgb(1, 0, 0));
  pad->drawLineFromPoint({0, 50}, {400, 50});
  image = paint();
  // The line set to 4 is painted 6 wide, from y 47 to 53. Red reads near 1.0 at alpha 0.2, so
  // pixel() gives the colour without the alpha multiplied in.
  Color inside = image->pixel(100, 52);  // 2 from the centre: inside 6, outside 4
  EXPECT_NEAR(inside.a, 0.2, 0.03);
  EXPECT_NEAR(inside.r, 1.0, 0.05);
  EXPECT_LT(image->pixel(100, 54).a, 0.05) << "6 wide, not more";

  // Clearing drops the elements but leaves the received colour, so the rectangle below is still
  // red. The line mode is set back by hand, or the translucent style would carry over.
  pad->clear();
  pad->setMLineMode(0);
  pad->setLineWidthParty(1);
  pad->setRemoteFill(2);
  // The probe at (150, 150) is 50 away from the box's edges, so an outline of width 1 cannot
  // colour it.
  pad->drawRectFromPoint({100, 100}, {200, 200});
  image = paint();
  EXPECT_GT(image->pixel(150, 150).a, 0.95) << "mode 3 with a fill fills its box";
  EXPECT_NEAR(image->pixel(150, 150).r, 1.0, 0.05);

  pad->clear();
  // The colour comes in at half alpha, yet pixels above 0.95 are wanted: the alpha given must not
  // thin the glyphs. Which pixels a glyph covers depends on the font, hence the search through a
  // box from the text's corner.
  pad->addText("hello", WBColor::rgb(0, 0.5, 0, 0.5), 10, 20, 30, 0);
  image = paint();
  bool opaqueGreen = false;
  for (int x = 10; x < 100 && !opaqueGreen; ++x)
    for (int y = 20; y < 60; ++y)
      if (image->pixel(x, y).a > 0.95 && image->pixel(x, y).g > 0.4) opaqueGreen = true;
  EXPECT_TRUE(opaqueGreen) << "text is filled opaque in its colour";
}

// The mark blinks with the clock (shown in its even seconds), not with the
// number of times the canvas is painted: two boards, one painted far more
// often (its members draw), show it in the same seconds.
TEST_F(CanvasTest, AMarkBlinksWithTheClockOnEveryBoardAsADotWhileTheBufferLayerIsHidden) {
  auto other = DrawingPad::create({0, 0, 300, 300});
  for (auto* p : {pad.get(), other.get()}) {
    p->fingerMark({100, 100});
    p->hideBuffer();
  }
  // The mark is stored as a 2 by 2 box at the finger, but the dot painted from it spans (100, 100)
  // to (110, 110), which puts its middle at (105, 105).
  EXPECT_EQ(pad->markRect(), (Rect{100, 100, 2, 2}));
  auto dotIn = [](const platform::ui::ImagePtr& image) {
    Color c = image->pixel(105, 105);
    return c.a > 0.9 && c.r > 0.9 && c.g < 0.1;
  };
  // Into the middle of a second first: no pass falls on its turn.
  env.advance(std::chrono::milliseconds(
      1000 -
      (std::chrono::duration_cast<std::chrono::milliseconds>(env.clock()->wallNow().time_since_epoch()).count() %
       1000) +
      500));
  // The clock now stands at half a second. From 12.300 s, for example, the step was 1000 - 300 +
  // 500 = 1200 ms, to 13.500 s. The one-second steps below keep that half, so the passes of one
  // round cannot straddle a turn.
  std::vector<bool> seen;
  for (int second = 0; second < 4; ++second) {
    bool shown = dotIn(paint());
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(dotIn(paint()), shown) << "every pass of one second alike";
    EXPECT_EQ(dotIn(platform::ui::snapshot(*other)), shown) << "the other board, painted once, agrees";
    if (shown) {
      auto image = paint();
      EXPECT_LT(image->pixel(112, 105).a, 0.01) << "10 wide";
      EXPECT_LT(image->pixel(98, 105).a, 0.01) << "from the origin";
    }
    seen.push_back(shown);
    env.advance(std::chrono::seconds(1));
  }
  // Whether the first round shows the dot depends on the second the clock started in, so the
  // alternation is checked and not a fixed pattern.
  EXPECT_NE(seen[0], seen[1]) << "one second on, the next off";
  EXPECT_EQ(seen[0], seen[2]);
  EXPECT_NE(seen[2], seen[3]);

  pad->setPaintMode(wb::kRectangle);  // buffer layer shown: the canvas leaves the mark to it
  // The empty region takes away the buffer layer's own mark, so a red pixel further down would
  // have to come from the canvas.
  pad->buffer()->regionMark({});
  for (int pass = 0; pass < 2; ++pass) {
    pad->buffer()->setHidden(true);
    auto image = platform::ui::snapshot(*pad);  // the canvas's own passes, buffer hidden
    pad->buffer()->setHidden(false);
  }
  pad->buffer()->setHidden(false);
  for (int pass = 0; pass < 2; ++pass)
    EXPECT_LT(platform::ui::snapshot(*pad)->pixel(105, 105).a, 0.01) << "no mark from the canvas";
  pad->setPaintMode(wb::kMark);
  EXPECT_EQ(pad->markRect(), Rect{}) << "choosing the mark tool clears the mark";
}

TEST_F(CanvasTest, PickingMovesAndEdits) {
  pad->drawRectFromPoint({10, 10}, {110, 110});                  // 0
  pad->drawRectFromPoint({50, 50}, {150, 150});                  // 1, overlapping
  pad->addText("word", WBColor::rgb(1, 0, 0), 300, 200, 14, 0);  // 2
  // getObjectBounds has a side effect: besides returning the box it sets movingObjectIndex(), to
  // -1 on a miss. The point (60, 60) lies in both rectangles.
  Rect r = pad->getObjectBounds({60, 60});
  EXPECT_EQ(pad->movingObjectIndex(), 0) << "the canvas picks the older";
  EXPECT_EQ(r, (Rect{10, 10, 100, 100}));
  Rect outline;
  EXPECT_EQ(DrawBuffer::hitTest(pad->getTrackPath(), {60, 60}, &outline), 1) << "the buffer picks the newer";
  pad->getObjectBounds({500, 500});
  EXPECT_EQ(pad->movingObjectIndex(), -1);

  // A received move applies from the built points, however often it comes.
  for (int i = 0; i < 3; ++i) pad->movingObject(1, -30, -20);
  const auto& moved = *pad->getTrackPath()->at(1);
  // The offset is subtracted from the built position: 50 - (-30) = 80 and 50 - (-20) = 70. Adding
  // up three moves would have given 140 and 110.
  EXPECT_EQ(wbpath::bounds(*moved.mPath), (Rect{80, 70, 100, 100}));
  EXPECT_EQ(moved.mPointArray[0], "50.0") << "the element's points stay";
  EXPECT_EQ(moved.movingX, 0);
  // For a text the two numbers are the new position itself and not an offset.
  pad->movingObject(2, 200, 150);
  EXPECT_EQ(pad->getTrackPath()->at(2)->textX, 200);
  EXPECT_EQ(pad->getTrackPath()->at(2)->textY, 150);
  pad->movingObject(7, 1, 1);  // outside the list: ignored

  // The width is cut, not rounded: 7.9 becomes 7.
  pad->changeObjectProperties(0, WBColor::rgb(0, 1, 0), 7.9f, 1, 2);
  EXPECT_EQ(pad->getTrackPath()->at(0)->mLineWidth, 7);
  EXPECT_EQ(pad->getTrackPath()->at(0)->mLineMode, 2);
}

TEST_F(CanvasTest, BufferStrokesReachTheCanvasAndAreReported) {
  DrawBuffer* buffer = pad->buffer();
  ASSERT_NE(buffer, nullptr);

  pad->setPaintMode(wb::kLine);
  stroke(buffer, {{10, 10}, {12, 11}, {13, 12}});  // ends within 5 of its start
  ASSERT_EQ(reports.log.back(), "line 3 0");
  // The middle point is left out, as a line is its start and end. Even this one, about 3.6 long,
  // is reported and not taken for a slip of the finger.
  EXPECT_EQ(reports.lastPoints, (WBValues{"10.0", "10.0", "13.0", "12.0"}));
  EXPECT_EQ(pad->getTrackCount(), 1);

  pad->setPaintMode(wb::kCircle);
  stroke(buffer, {{100, 100}, {110, 100}, {130, 100}});
  ASSERT_EQ(reports.log.back(), "circle");
  // These are the centre and the point where the finger ended. The values are compared as text, so
  // the decimals count: six for a circle, one for a line.
  EXPECT_EQ(reports.lastPoints, (WBValues{"100.000000", "100.000000", "130.000000", "100.000000"}));

  // Select: a drag of (+30, +20) on a path element reports (-30, -20).
  pad->setPaintMode(wb::kSelect);
  pad->drawRectFromPoint({200, 200}, {260, 260});
  int index = pad->getTrackCount() - 1;
  // The report is start minus end, 230 - 260 = -30 and 230 - 250 = -20. That is the sign
  // movingObject expects: it subtracts the offset, which moves the shape by (+30, +20).
  stroke(buffer, {{230, 230}, {245, 240}, {260, 250}});
  EXPECT_EQ(reports.log.back(), "moving " + std::to_string(index) + " -30.0 -20.0");
  // A text reports where the finger ended.
  pad->addText("t", WBColor::rgb(1, 0, 0), 300, 20, 20, 0);
  stroke(buffer, {{303, 25}, {320, 40}, {340, 60}});
  EXPECT_EQ(reports.log.back(), "moving " + std::to_string(index + 1) + " 340.0 60.0");

  // A tap in mark mode is a dot.
  pad->setPaintMode(wb::kMark);
  // The dot stays where the finger came down, (50, 60), although it lifts at (52, 61).
  stroke(buffer, {{50, 60}, {52, 61}});
  EXPECT_EQ(reports.log.back(), "marker");
  EXPECT_EQ(buffer->markRect(), (Rect{50, 60, 2, 2}));
  EXPECT_EQ(reports.lastPoints, (WBValues{"50.0", "60.0"}));

  // A second finger ends the brush stroke where it lands.
  pad->setPaintMode(wb::kBrush);
  Touch t;
  t.location = t.previousLocation = {10, 200};
  buffer->touchesBegan(t);
  t.previousLocation = t.location;
  t.location = {40, 200};
  buffer->touchesMoved(t);
  Touch second;
  second.location = second.previousLocation = {80, 210};
  // The first finger has not been lifted, so its stroke is still open. This touch adds its own
  // place as the last x, y pair, 80.0 and 210.0, and the stroke is reported at once.
  buffer->touchesBegan(second);
  ASSERT_EQ(reports.log.back(), "brush");
  EXPECT_EQ(reports.lastPoints.back(), "210.0");
  EXPECT_EQ(reports.lastPoints[reports.lastPoints.size() - 2], "80.0");
  size_t reported = reports.log.size();
  buffer->touchesEnded(second);
  EXPECT_EQ(reports.log.size(), reported) << "the second finger starts nothing";
}

TEST_F(CanvasTest, BufferPreviewOfTheEraserAndOfTheTranslucentStyle) {
  DrawBuffer* buffer = pad->buffer();
  pad->setPaintMode(wb::kEraser);
  pad->setMLineColor(WBColor::rgb(0, 0, 1));
  Touch t;
  t.location = t.previousLocation = {0, 100};
  buffer->touchesBegan(t);
  for (double x : {100.0, 200.0, 300.0}) {
    t.previousLocation = t.location;
    t.location = {x, 100};
    buffer->touchesMoved(t);
  }
  // The snapshot comes before touchesEnded, while the stroke is still a preview on the buffer
  // layer. It covers y 75 to 125, hence the probes at 123 and 127.
  auto image = platform::ui::snapshot(*buffer);
  Color mid = image->pixel(150, 100);
  EXPECT_GT(mid.a, 0.95);
  EXPECT_GT(mid.b, 0.95);
  EXPECT_GT(mid.r, 0.95) << "white, whatever the colour";
  EXPECT_GT(image->pixel(150, 123).a, 0.9) << "50 wide";
  EXPECT_LT(image->pixel(150, 127).a, 0.05);
  buffer->touchesEnded(t);
  pad->releaseBGImage();

  auto fresh = DrawingPad::create({0, 0, 400, 300});
  DrawBuffer* b = fresh->buffer();
  fresh->setPaintMode(wb::kLine);
  fresh->setPaintStyle(2);
  fresh->setLineWidth(4);
  Touch l;
  l.location = l.previousLocation = {0, 50};
  b->touchesBegan(l);
  l.location = {300, 50};
  b->touchesMoved(l);
  image = platform::ui::snapshot(*b);
  // The preview widens 4 to 6 just as the canvas does, but at alpha 0.5, where the canvas paints
  // its translucent line at 0.2.
  EXPECT_NEAR(image->pixel(100, 52).a, 0.5, 0.05) << "half opacity, 6 wide";
  EXPECT_LT(image->pixel(100, 54).a, 0.05);
}

TEST_F(CanvasTest, TheSavedPictureHasTheScreensSize) {
  // The picture takes its size from the screen and not from the view, so the board is given
  // measures of its own.
  auto big = DrawingPad::create({0, 0, 1000, 1024});
  auto picture = big->captureView();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->size(), platform::ui::Screen::bounds().size);
}

}  // namespace
