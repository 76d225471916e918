// Pop-overs: a controller's view shown next to a rectangle or a bar item
// over everything else. A tap outside asks the delegate whether to close
// and, when it closes, tells it afterwards; closing from code tells nothing.
// Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/ViewController.h"

namespace platform::ui {

class PopoverController;

class PopoverControllerDelegate {
 public:
  virtual ~PopoverControllerDelegate() = default;
  virtual bool popoverControllerShouldDismiss(PopoverController&) { return true; }
  virtual void popoverControllerDidDismiss(PopoverController&) {}
};

namespace PopoverArrow {
enum : unsigned { Up = 1, Down = 2, Left = 4, Right = 8, Any = 15, Unknown = 0xffffffffu };
}

class PopoverController : public platform::Object, public std::enable_shared_from_this<PopoverController> {
 public:
  explicit PopoverController(ViewControllerPtr content);
  ~PopoverController() override;

  ViewController* contentViewController() const { return content_.get(); }
  void setContentViewController(ViewControllerPtr vc, bool animated = false);
  Size popoverContentSize() const { return size_; }
  void setPopoverContentSize(Size s, bool animated = false);
  PopoverControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(PopoverControllerDelegate* d) { delegate_ = d; }
  // Views under the pop-over that still take touches while it shows.
  std::vector<View*> passthroughViews;

  void presentFromRect(const Rect& rect, View* inView, unsigned arrows, bool animated);
  void presentFromBarButtonItem(const BarButtonItemPtr& item, unsigned arrows, bool animated);
  // From code: no delegate calls.
  void dismiss(bool animated);
  bool isPopoverVisible() const { return visible_; }
  unsigned popoverArrowDirection() const { return arrow_; }
  // Where the pop-over points, in window space.
  const Rect& anchorRect() const { return anchor_; }
  // The frame of the pop-over's content in window space.
  Rect contentFrame() const;
  // A tap outside the pop-over (the harness or the backdrop's touches).
  void userTapOutside();

  static std::vector<PopoverController*> visiblePopovers();
  Window* window() const { return window_; }
  // Whether `v` is inside the pop-over (its content).
  bool holds(const View* v) const { return v && frame_ && (v == frame_.get() || v->isDescendantOf(frame_.get())); }
  // Beside the anchor again after the window turned (the backdrop's
  // layout): the anchor's view, when it was presented from one, says where.
  void follow();

 private:
  void present(const Rect& anchorInWindow, Window* window, unsigned arrows, bool animated);
  void place();
  ViewControllerPtr content_;
  PopoverControllerDelegate* delegate_ = nullptr;
  ViewPtr backdrop_, frame_;
  Window* window_ = nullptr;
  Rect anchor_;
  std::weak_ptr<View> anchorView_;  // presented from a rect in this view
  Rect anchorInView_;
  Size size_{320, 480};
  unsigned arrow_ = PopoverArrow::Unknown;
  unsigned allowed_ = PopoverArrow::Any;
  bool visible_ = false;
};

}  // namespace platform::ui
