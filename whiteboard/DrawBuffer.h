// The buffer layer: the transparent view over the canvas in which a stroke
// or shape is drawn live under the finger; when the finger lifts it hands
// the finished shape to the canvas (BufferDelegate). In select mode it
// outlines and drags an element and reports the move; in mark mode it draws
// the blinking mark.
//
// Threads: touches and drawing on the main thread; the canvas may call the
// setters, regionMark and releaseBuffer from its command queue, so the
// preview and the mark are guarded by a lock and redraws are posted.
// Ownership: a subview of its canvas; the delegate and the element list are
// the canvas's.
#pragma once

#include <mutex>
#include <optional>

#include "platform/Clock.h"
#include "platform/ui/View.h"
#include "whiteboard/NSPageObj.h"
#include "whiteboard/WhiteboardDrawing.h"

class DrawBuffer : public platform::ui::View {
 public:
  using Point = platform::ui::Point;
  using Rect = platform::ui::Rect;

  explicit DrawBuffer(Rect frame);
  const char* className() const override { return "DrawBuffer"; }
  // The mark as last painted (wb::markFacts), for the view list.
  std::string describe() const override;

  void setBufferDelegate(BufferDelegate* d) { delegate_ = d; }
  void setMPaintMode(int m) { paintMode_ = m; }
  int mPaintMode() const { return paintMode_; }
  void setLineColor(const WBColor& c);
  void setMyLineWidth(float w) { myLineWidth_ = w; }
  void setPaintStyle(int s) { paintStyle_ = s; }
  void setFillMode(int f) { fillMode_ = f; }
  void setIsEditImageMode(bool on) { isEditImageMode_ = on; }
  bool isEditImageMode() const { return isEditImageMode_; }
  void setTrackPath(NSPageObj::ElementList list);
  void regionMark(Rect r);
  Rect markRect() const;
  // While on, a drawing pass leaves out what is not the page (the stroke
  // under the finger, the mark) and the mark's blink phase stays.
  void setCapturing(bool on) { capturing_ = on; }
  // Drops the preview; the cleared layer is shown 500 ms later.
  void releaseBuffer();
  bool hasPreview() const;

  // The element under the point, tried from the last to the first: its
  // index (-1 when none) and outline.
  static int hitTest(const NSPageObj::ElementList& list, Point p, Rect* outline);

  void draw(platform::ui::GraphicsContext& g, const Rect& bounds) const override;
  void touchesBegan(const platform::ui::Touch& t) override;
  void touchesMoved(const platform::ui::Touch& t) override;
  void touchesEnded(const platform::ui::Touch& t) override;
  void touchesCancelled(const platform::ui::Touch&) override {}

 private:
  void moved(Point p, Point previous);
  void ended(Point p, Point previous);
  void appendPoint(Point p);
  void linePreview(Point p);
  bool rectPreview(Point p, bool ellipse);
  void circlePreview(Point p);
  void curveStep(Point p, Point previous);
  void redrawLater(platform::Duration after);

  BufferDelegate* delegate_ = nullptr;
  int paintMode_ = 0;
  WBColor lineColor_ = WBColor::rgb(1, 0, 0);
  float myLineWidth_ = 3.0f;
  int paintStyle_ = 0;
  int fillMode_ = 0;
  bool isEditImageMode_ = false;
  NSPageObj::ElementList trackPath_;
  WBValues pointArray_;
  Point currentPoint_, previousPoint1_, previousPoint2_, selectPoint_;
  bool touchesBegan_ = false, beginBrush_ = false, isTouchMove_ = false;
  Rect objectBounds_;
  int movingObjectIndex_ = -1;

  mutable std::mutex mutex_;  // the preview and the mark
  std::optional<WBPath> preview_;
  Rect markRect_;
  mutable int markCount_ = 0;
  struct MarkPainted {
    bool set = false, on = false;
    long long second = 0;
  };
  mutable MarkPainted markPainted_;
  bool capturing_ = false;
};
