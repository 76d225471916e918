// The movable box in which a picture or a text is placed on the board
// before it becomes an element: dragged by its middle to move, by its grips
// to resize (unless move-only), kept inside its container.
//
// Threads: main thread only.
// Ownership: a subview of the whiteboard screen; the content view is the
// owner's and the delegate is not owned.
#pragma once

#include <memory>

#include "platform/ui/Controls.h"
#include "platform/ui/View.h"

class MovingEditTextView;

class XwUserResizableViewDelegate {
 public:
  virtual ~XwUserResizableViewDelegate() = default;
  virtual void userResizableViewDidBeginEditing(MovingEditTextView&) {}
  virtual void userResizableViewDidEndEditing(MovingEditTextView&) {}
};

struct XwUserResizableViewAnchorPoint {
  double adjustsX = 0, adjustsY = 0, adjustsH = 0, adjustsW = 0;
  bool operator==(const XwUserResizableViewAnchorPoint&) const = default;
};

// The blue border and the eight round grips.
class XwGripViewBorderView : public platform::ui::View {
 public:
  using View::View;
  const char* className() const override { return "XwGripViewBorderView"; }
  void draw(platform::ui::GraphicsContext& g, const platform::ui::Rect& bounds) const override;
};

class MovingEditTextView : public platform::ui::View {
 public:
  using Point = platform::ui::Point;
  using Rect = platform::ui::Rect;

  explicit MovingEditTextView(Rect frame);
  static std::shared_ptr<MovingEditTextView> create(Rect frame);
  const char* className() const override { return "MovingEditTextView"; }

  void setContentView(platform::ui::ViewPtr v);
  platform::ui::View* contentView() const { return content_.get(); }
  void setFrameAndLayout(const Rect& frame);
  void showEditingHandles() { border_->setHidden(false); }
  void hideEditingHandles() { border_->setHidden(true); }
  bool handlesShown() const { return !border_->isHidden(); }
  void setImageContent(platform::ui::ImagePtr image) { imageContent_ = std::move(image); }
  platform::ui::ImagePtr imageContent() const { return imageContent_; }

  double minWidth = 48, minHeight = 48;
  bool preventsPositionOutsideSuperview = true;
  bool movingModeOnly = false;
  double currX = 50, currY = 50;
  XwUserResizableViewDelegate* delegate = nullptr;
  const XwUserResizableViewAnchorPoint& anchorPoint() const { return anchor_; }

  void touchesBegan(const platform::ui::Touch& t) override;
  void touchesMoved(const platform::ui::Touch& t) override;
  void touchesEnded(const platform::ui::Touch& t) override;
  void touchesCancelled(const platform::ui::Touch& t) override;

 private:
  void resizeUsingTouchLocation(Point p);
  void translateUsingTouchLocation(Point p);
  bool isResizing() const { return !(anchor_ == XwUserResizableViewAnchorPoint{}); }

  platform::ui::ViewPtr content_;
  std::shared_ptr<XwGripViewBorderView> border_;
  platform::ui::ImagePtr imageContent_;
  XwUserResizableViewAnchorPoint anchor_;
  Point touchStart_;
};
