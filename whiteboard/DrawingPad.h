// The drawing canvas: holds and paints the elements of the page on show
// (above the page picture of its page view), adds the user's finished shapes
// (from its buffer layer) and other members' received shapes, applies undo,
// redo, moves, property changes and marks, and picks elements.
//
// The user's undo and redo only report the wish; the cursor moves when the
// command comes back (receiveUndo, receiveRedo).
//
// Pictures are decoded once each, at the size they are drawn, off the main
// thread (DecodedPictures); a page takes at most wb::kMaxPicturesPerPage.
//
// Threads: touches, painting, picking and the screen's settings on the main
// thread; received shapes and controls on the screen's command queue. The
// element list is guarded by one lock (every painting pass holds it) and the
// scratch path and point list of a shape by a second, re-entrant one (taken
// first). Redraws asked from any thread are posted to the main queue.
// Ownership: created and owned by its page view; shares the element list
// with the page object of the page on show.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ui/Image.h"
#include "platform/ui/View.h"
#include "whiteboard/DrawBuffer.h"
#include "whiteboard/NSPageObj.h"
#include "whiteboard/WhiteboardDrawing.h"
#include "whiteboard/WhiteboardPictures.h"

class DrawingPad : public platform::ui::View, public BufferDelegate {
 public:
  using Point = platform::ui::Point;
  using Rect = platform::ui::Rect;
  using ElementList = NSPageObj::ElementList;

  explicit DrawingPad(Rect frame);
  // Builds the buffer layer; call once the canvas is in a shared_ptr.
  static std::shared_ptr<DrawingPad> create(Rect frame);
  const char* className() const override { return "DrawingPad"; }
  // The mark as last painted (wb::markFacts), for the view list.
  std::string describe() const override;

  // --- Settings (main thread) ---
  void setPaintMode(int mode);
  int mPaintMode() const { return paintMode_; }
  void setLineWidth(float w);
  float myLineWidth() const { return myLineWidth_; }
  void setMLineColor(const WBColor& c);
  const WBColor& lineColor() const { return lineColor_; }
  void setPaintStyle(int s);
  int getPaintStyle() const { return paintStyle_; }
  void setFillMode(int f);
  int fillMode() const { return fillMode_; }
  void setEditImageMode(bool on);
  void setIsEditImageMode(bool on) { isEditImageMode_ = on; }
  bool isEditImageMode() const { return isEditImageMode_; }
  void endImageEdit() override;
  void hideBuffer();
  void showBuffer();
  DrawBuffer* buffer() const { return buffer_.get(); }
  void setDrawwingDelegate(DrawingDelegate* d) { delegate_ = d; }

  // --- The received element's settings (command queue) ---
  void setRemoteColor(const WBColor& c);
  void setLineWidthParty(float w);
  void setMLineMode(int m);
  void setRemoteFill(int f);

  // --- Element list and cursors ---
  // The live list, shared with the page that keeps it: read it on the
  // thread that draws (the session's queue adds received elements).
  ElementList getTrackPath() const;
  // The elements as they stand, copied whole under the list's lock: for
  // readers on any thread (received commands change elements in place).
  std::vector<PathCell> elementsNow() const;
  void setTrackPath(ElementList list);
  int getTrackCount() const;
  int getDrawIndex() const;
  void setDrawIndex(int i);
  int getStartIndex() const;
  void setStartIndex(int i);
  Point getCurrPoint() const { return currentPoint_; }
  // Appends an element unchanged (the cursor untouched).
  void addPath(std::shared_ptr<PathCell> cell);
  void addPath(const WBPath& path, const WBColor& color, float width);
  // A picture past the page's wb::kMaxPicturesPerPage is refused (logged).
  void addImagePath(std::shared_ptr<WBPicture> picture, Rect frame, bool background, int index);
  // Picture decodes queued or running (main thread; for tests).
  int decodingPictures() const { return pictures_->decoding(); }
  void addText(const std::string& text, const WBColor& color, float x, float y, float size, int font);
  void releaseBGImage();
  void clear();

  // --- Shapes ---
  void drawLineFromPoint(Point a, Point b);
  void drawRectFromPoint(Point a, Point b);
  void drawEllipseFromPoint(Point a, Point b);
  void drawCircleFromPoint(Point c, Point p);
  void brushArrayX(const WBValues& xs, const WBValues& ys, int mode);

  // --- BufferDelegate: the user's finished shapes ---
  void lineFromPoint(const WBValues& p) override;
  void rectangleFromPoint(const WBValues& p) override;
  void ellipseFromPoint(const WBValues& p) override;
  void circleFromPoint(Point centre, Point on) override;
  void brushWithArrayX(const WBValues& p, int mode) override;
  void markStart(Rect r) override;
  void synMoving(int index, float x, float y) override;

  // --- Undo and redo ---
  void undo();
  void redo();
  void receiveUndo();
  void receiveRedo();

  // --- Picking, edits, received moves and paints ---
  Rect getObjectBounds(Point p);
  int movingObjectIndex() const { return movingObjectIndex_; }
  Rect objectBounds() const { return objectBounds_; }
  void editWithColor(const WBColor& c);
  void editLineWidth(float w);
  void cancelEdit();
  void changeObjectProperties(int index, const WBColor& c, float width, int fill, int style);
  void movingObject(int index, float x, float y);

  // --- Marks ---
  void regionMark(Rect r);
  void fingerMark(Point p);
  void markBlind();
  Rect markRect() const;

  // --- Saving ---
  // Renders the canvas at the main screen's size into a picture; the mark,
  // which points at the page and is no part of it, is left out.
  platform::ui::ImagePtr captureView();
  // While on, drawing passes (of the canvas and its buffer layer) leave the
  // mark out and keep its blink phase: a picture of the page is being taken.
  void setCapturing(bool on);

  void setNeedsDisplayDispatch();
  void setNeedsDisplayInRectDispatch(Rect r);

  void draw(platform::ui::GraphicsContext& g, const Rect& bounds) const override;
  void touchesBegan(const platform::ui::Touch& t) override;
  void touchesEnded(const platform::ui::Touch& t) override;

 private:
  void addCell(const WBPath& path, const WBColor& color, float width);
  void dropRedoTail();  // list lock held
  void shapeFinished(const WBPath& path, double grow);
  void updateStartIndexAfterUndo();  // list lock held
  void postRedraw(std::optional<Rect> r);
  void drawPicture(platform::ui::GraphicsContext& g, const std::shared_ptr<PathCell>& cell) const;

  std::shared_ptr<DrawBuffer> buffer_;
  DrawingDelegate* delegate_ = nullptr;
  // Painting (const) decodes pictures and keeps them.
  const std::unique_ptr<DecodedPictures> pictures_;

  mutable std::recursive_mutex listMutex_;
  mutable std::recursive_mutex pointMutex_;
  ElementList trackPath_;
  int drawIndex_ = -1;
  int startIndex_ = 0;

  Point currentPoint_;
  float myLineWidth_ = 3.0f;
  WBColor lineColor_ = WBColor::rgb(1, 0, 0);
  WBColor remoteColor_ = WBColor::rgb(1, 0, 0);
  float lineWidthParty_ = 3.0f;
  int paintMode_ = 1;
  int paintStyle_ = 0;
  int fillMode_ = 0;
  int remoteFillMode_ = 0;
  int lineMode_ = 0;
  int pathType_ = 0;
  bool isBufferDraw_ = false;
  bool isLocalERASE_ = false;
  bool isEditImageMode_ = false;
  WBValues pointArray_;

  Rect objectBounds_;
  int movingObjectIndex_ = -1;
  Rect markRect_;
  mutable int markCount_ = 0;
  struct MarkPainted {
    bool set = false, on = false;
    long long second = 0;
  };
  mutable MarkPainted markPainted_;
  bool capturing_ = false;
};
