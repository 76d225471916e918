// The view tree: rectangles that draw, hold subviews and take touches.
// Views live in shared_ptrs; a superview owns its subviews, a subview knows
// its superview by a plain pointer. Main thread only (checked in debug).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Object.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

class View;
class Window;
class ViewController;
class GestureRecognizer;
class GraphicsContext;
struct KeyPress;
using ViewPtr = std::shared_ptr<View>;

// One finger on the screen. Locations are in window coordinates.
struct Touch {
  enum class Phase { Began, Moved, Stationary, Ended, Cancelled };
  Phase phase = Phase::Began;
  Point location;          // in the window
  Point previousLocation;  // in the window
  int tapCount = 1;
  int fingers = 1;  // how many fingers the gesture uses (all at `location`)
  Window* window = nullptr;
  View* view = nullptr;  // the view hit when the touch began
  Point locationInView(const View* v) const;
};

// Something in the responder chain (views, controllers, the application).
class Responder : public platform::Object {
 public:
  virtual Responder* nextResponder() const { return nullptr; }
  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool becomeFirstResponder();
  virtual bool resignFirstResponder();
  bool isFirstResponder() const;
  // The responder being edited (null when none).
  static Responder* currentFirstResponder();
  // Touches not handled go to the next responder.
  virtual void touchesBegan(const Touch& t);
  virtual void touchesMoved(const Touch& t);
  virtual void touchesEnded(const Touch& t);
  virtual void touchesCancelled(const Touch& t);
};

// Properties of the view's backing layer that change how it is drawn.
struct Layer {
  double cornerRadius = 0;
  double borderWidth = 0;
  Color borderColor = Color::black();
  Color shadowColor = Color::black();
  Size shadowOffset{0, -3};
  double shadowOpacity = 0;
  double shadowRadius = 3;
  double opacity = 1;
  Point anchorPoint{0.5, 0.5};
  bool masksToBounds = false;
};

enum class ContentMode {
  ScaleToFill,
  ScaleAspectFit,
  ScaleAspectFill,
  Redraw,
  Center,
  Top,
  Bottom,
  Left,
  Right,
  TopLeft,
  TopRight,
  BottomLeft,
  BottomRight
};

namespace autoresizing {
enum : unsigned {
  None = 0,
  FlexibleLeftMargin = 1,
  FlexibleWidth = 2,
  FlexibleRightMargin = 4,
  FlexibleTopMargin = 8,
  FlexibleHeight = 16,
  FlexibleBottomMargin = 32
};
}

// One animation block as it was committed (for tests).
struct AnimationRecord {
  std::string name;  // beginAnimations name, or the name given to animate
  double duration = 0;
  double delay = 0;
};

class View : public Responder, public std::enable_shared_from_this<View> {
 public:
  explicit View(Rect frame = {});
  ~View() override;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Class name for dumps and tests ("View", "Label", ...).
  virtual const char* className() const { return "View"; }

  // Geometry. frame is derived from center, bounds and transform.
  Rect frame() const;
  void setFrame(const Rect& f);
  const Rect& bounds() const { return bounds_; }
  void setBounds(const Rect& b);
  Point center() const { return center_; }
  void setCenter(Point c) {
    markDamaged();
    center_ = c;
    markDamaged();
  }
  const AffineTransform& transform() const { return transform_; }
  void setTransform(const AffineTransform& t) {
    markDamaged();
    transform_ = t;
    markDamaged();
  }

  // Conversion between coordinate spaces, through every transform. A null
  // view means the window's space (the platform's convention).
  Point convertPoint(Point p, const View* to) const;
  Point convertPointFrom(Point p, const View* from) const;
  Rect convertRect(const Rect& r, const View* to) const;
  Rect convertRectFrom(const Rect& r, const View* from) const;

  // Hierarchy.
  View* superview() const { return superview_; }
  const std::vector<ViewPtr>& subviews() const { return subviews_; }
  void addSubview(ViewPtr v);
  void insertSubview(ViewPtr v, size_t index);
  void insertSubviewBelow(ViewPtr v, const View* sibling);
  void insertSubviewAbove(ViewPtr v, const View* sibling);
  void removeFromSuperview();
  void bringSubviewToFront(const View* v);
  void sendSubviewToBack(const View* v);
  bool isDescendantOf(const View* v) const;
  // The view itself or the first descendant (depth first) with the tag.
  View* viewWithTag(int tag);
  virtual Window* window() const;
  // The controller whose view this is, when any.
  ViewController* viewController() const { return controller_; }

  // Appearance.
  int tag() const { return tag_; }
  void setTag(int t) { tag_ = t; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool h) {
    if (h != hidden_) markDamaged(true);
    hidden_ = h;
  }
  double alpha() const { return alpha_; }
  void setAlpha(double a);
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool o) { opaque_ = o; }
  const Color& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(Color c) {
    backgroundColor_ = c;
    markDamaged();
  }
  const Color& tintColor() const;
  void setTintColor(Color c) {
    tintColor_ = c;
    hasTint_ = true;
  }
  bool clipsToBounds() const { return clipsToBounds_ || layer_.masksToBounds; }
  void setClipsToBounds(bool c) { clipsToBounds_ = c; }
  ContentMode contentMode() const { return contentMode_; }
  void setContentMode(ContentMode m) { contentMode_ = m; }
  Layer& layer() { return layer_; }
  const Layer& layer() const { return layer_; }
  const std::string& accessibilityLabel() const { return accessibilityLabel_; }
  void setAccessibilityLabel(std::string s) { accessibilityLabel_ = std::move(s); }

  // Interaction.
  bool isUserInteractionEnabled() const { return userInteraction_; }
  void setUserInteractionEnabled(bool e) { userInteraction_ = e; }
  bool isExclusiveTouch() const { return exclusiveTouch_; }
  void setExclusiveTouch(bool e) { exclusiveTouch_ = e; }
  bool isMultipleTouchEnabled() const { return multipleTouch_; }
  void setMultipleTouchEnabled(bool e) { multipleTouch_ = e; }
  // The deepest visible, interactive view under `p` (own coordinates).
  virtual View* hitTest(Point p);
  virtual bool pointInside(Point p) const;
  void addGestureRecognizer(std::shared_ptr<GestureRecognizer> g);
  void removeGestureRecognizer(const GestureRecognizer* g);
  const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return gestures_; }
  Responder* nextResponder() const override;

  // Desktop input beside touches (Input.h routes it). The wheel over the
  // view at `p` (its own space), in notches: true when it moved, so the
  // views around it are not asked.
  virtual bool wheel(Point /*p*/, double /*notchesRight*/, double /*notchesDown*/) { return false; }
  // Whether a press on the view gives it the keyboard focus (a picker, a
  // slider); then keys come to keyDown, true when taken.
  virtual bool acceptsKeyFocus() const { return false; }
  virtual bool keyDown(const KeyPress&) { return false; }
  bool hasKeyFocus() const;
  // The focus came or went (a focused control draws its ring).
  virtual void keyFocusChanged() { setNeedsDisplay(); }
  // A view that follows a finger's drag itself (a picker's wheels, a
  // slider's knob): the recognisers of the views around it (a scroll view's
  // pan, a tap) do not take its touches, as on the platform.
  virtual bool tracksDragsItself() const { return false; }

  // Ends editing in this view's subtree (the first responder resigns);
  // `force` resigns even when a delegate refuses. Returns whether editing ended.
  bool endEditing(bool force);

  // Layout.
  unsigned autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(unsigned m) { autoresizingMask_ = m; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool a) { autoresizesSubviews_ = a; }
  // Marks the view for layout; views in a window are laid out on the next
  // turn of the main run loop (one pass for all marks), as on the platform.
  void setNeedsLayout();
  bool needsLayout() const { return needsLayout_; }
  // Runs layoutSubviews here (when needed) and then in the subviews.
  void layoutIfNeeded();
  // A view that follows its superview's layout is laid out again, in the
  // same pass, each time its superview runs layoutSubviews (after it), as
  // watchers of another view's placement need.
  bool layoutFollowsSuperview() const { return layoutFollowsSuperview_; }
  void setLayoutFollowsSuperview(bool follows) { layoutFollowsSuperview_ = follows; }
  virtual void layoutSubviews();
  virtual Size sizeThatFits(Size s) const { return bounds_.size.width ? bounds_.size : s; }
  void sizeToFit();
  // Asks for the view to be drawn again (a display redraws its rectangle).
  void setNeedsDisplay() {
    ++displayRequests_;
    markDamaged();
  }
  int displayRequests() const { return displayRequests_; }

  // Drawing: subclasses draw their content in their own bounds; the
  // renderer has already filled the background and will draw the subviews
  // and the border after this.
  virtual void draw(GraphicsContext& g, const Rect& bounds) const;

  // Hooks.
  virtual void willMoveToSuperview(View*) {}
  virtual void didMoveToSuperview() {}
  virtual void willMoveToWindow(Window*) {}
  virtual void didMoveToWindow() {}
  virtual void didAddSubview(View*) {}
  virtual void willRemoveSubview(View*) {}

  // A line per view, indented by depth: class, frame, tag and describe().
  std::string dump() const;
  // Extra facts for the dump ("text=..."); empty by default.
  virtual std::string describe() const { return {}; }
  // Parts a view makes for itself (a button's label) stay out of dumps;
  // their own subviews are listed in their place.
  void setInternal(bool i) { internal_ = i; }
  bool isInternal() const { return internal_; }

  // Animations apply their changes at once; the completion runs on the main
  // run loop after delay + duration (finished = true). With animations
  // disabled the completion is posted at once.
  static void animate(double duration, const std::function<void()>& changes,
                      std::function<void(bool finished)> completion = {}, double delay = 0,
                      const std::string& name = {});
  static void beginAnimations(const std::string& name);
  static void setAnimationDuration(double d);
  static void setAnimationDelay(double d);
  static void setAnimationDidStop(std::function<void(bool)> handler);
  static void commitAnimations();
  static void setAnimationsEnabled(bool e);
  static bool areAnimationsEnabled();
  static std::vector<AnimationRecord> animationLog();
  static void clearAnimationLog();

 protected:
  // Called after the bounds size changed (autoresizing of subviews).
  virtual void boundsSizeChanged(Size old);
  // Tells the display (when one is attached) that the view's rectangle on
  // screen must be drawn again; `evenHidden` also for a hidden view.
  void markDamaged(bool evenHidden = false) const;

 private:
  friend class ViewController;
  friend class Window;
  void moveToWindow(Window* from, Window* to);
  void dumpInto(std::string& out, int depth) const;
  Point toSuperview(Point p) const;
  Point fromSuperview(Point p) const;
  Point toWindow(Point p) const;
  Point fromWindow(Point p) const;

  Point center_;
  Rect bounds_;
  AffineTransform transform_;
  View* superview_ = nullptr;
  std::vector<ViewPtr> subviews_;
  std::vector<std::shared_ptr<GestureRecognizer>> gestures_;
  ViewController* controller_ = nullptr;
  Layer layer_;
  Color backgroundColor_ = Color::clear();
  Color tintColor_ = Color::systemBlue();
  std::string accessibilityLabel_;
  ContentMode contentMode_ = ContentMode::ScaleToFill;
  double alpha_ = 1;
  unsigned autoresizingMask_ = 0;
  int tag_ = 0;
  int displayRequests_ = 0;
  bool hidden_ = false;
  bool opaque_ = false;
  bool clipsToBounds_ = false;
  bool hasTint_ = false;
  bool userInteraction_ = true;
  bool exclusiveTouch_ = false;
  bool multipleTouch_ = false;
  bool autoresizesSubviews_ = true;
  bool needsLayout_ = true;
  bool layoutFollowsSuperview_ = false;
  bool internal_ = false;
};

// Shorthand: make<Label>(Rect(0, 0, 100, 20)).
template <class T, class... A>
std::shared_ptr<T> make(A&&... args) {
  return std::make_shared<T>(std::forward<A>(args)...);
}

// The first ancestor (or the view itself) of type T, else null.
template <class T>
T* ancestorOfType(View* v) {
  for (; v; v = v->superview())
    if (auto* t = dynamic_cast<T*>(v)) return t;
  return nullptr;
}

}  // namespace platform::ui
