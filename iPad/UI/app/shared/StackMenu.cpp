/*
 * Shows a fanned-out menu of titled icons in an overlay window of its own. Items are all created
 * hidden at the start point; `show` spreads them along a slight curve, and touches highlight the
 * item under the finger. Lifting the finger on an item collapses the others, slides the chosen one
 * into the first place, removes the window and then reports the index to the owner; lifting it
 * elsewhere just collapses and removes the menu. The menu and its window refer to each other until
 * `releaseMenu` separates them, so each way of closing must end there.
 */
#include "iPad/UI/app/shared/StackMenu.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/ui/Application.h"
#include "platform/ui/Font.h"

using namespace platform::ui;

namespace {

// Each item is turned this much further than the one before it: item 3 stands at 6 degrees.
constexpr double kItemDegrees = 2;

// Directions combine two choices: 1 is up with items left of the start point, 2 down and right, 3
// up and right, 4 down and left.
bool leftSpan(int direction) { return direction == 1 || direction == 4; }
bool stacksUp(int direction) { return direction == 1 || direction == 3; }

}  // namespace

// Builds a rotation that leaves the point (px, py) where it is; the last two terms cancel the
// shift a turn about the origin would give it. For (100, 0) and a quarter turn they are 100 and
// -100, so the point maps to itself.
AffineTransform stackMenuRotationAroundPoint(double px, double py, double radians) {
  float angle = static_cast<float>(radians);
  double c = std::cos(static_cast<double>(angle)), s = std::sin(static_cast<double>(angle));
  return AffineTransform{c, s, -s, c, px - px * c + py * s, py - px * s - py * c};
}

// ---- StackMenuItem --------------------------------------------------------

StackMenuItem::StackMenuItem(Rect frame, const std::string& title, ImagePtr image, int alignment) : View(frame) {
  double w = frame.size.width, h = frame.size.height;
  // The icon is a square as high as the item, at the right end for a non-zero alignment and at the
  // left for 0.
  _stackIimageView = std::make_shared<ImageView>(alignment != 0 ? Rect(w - h, 0, h, h) : Rect(0, 0, h, h));
  _stackIimageView->setContentMode(ContentMode::ScaleAspectFit);
  _stackIimageView->setImage(image);
  addSubview(_stackIimageView);

  double x = alignment == 2 ? 0 : h + 5;
  Font font = Font::boldSystem(16);
  _stackTitleLabel = std::make_shared<Label>(Rect(x, 0, std::max(0.0, w - h - 5), h - 4));
  _stackTitleLabel->setTextAlignment(alignment == 2 ? TextAlignment::Right : TextAlignment::Left);
  _stackTitleLabel->setFont(font);
  _stackTitleLabel->setBackgroundColor(Color::clear());
  _stackTitleLabel->setTextColor(Color::rgb(1, 1, 1));
  _stackTitleLabel->setShadowColor(Color::rgb(0.33, 0.33, 0.33));
  _stackTitleLabel->setShadowOffset(Size{2, 2});
  _stackTitleLabel->setText(title);
  addSubview(_stackTitleLabel);

  // From here the item shrinks to its content. With a span 300 wide and 40 high, alignment 2 and a
  // title 100 wide, the content is 100 + 40 + 5 = 145: the item moves right by 151 and becomes 153
  // wide, with the icon at 113.
  double t = title.empty() ? 0 : measureText(title, font).width;
  _stackTitleLabel->setFrame(Rect(x, 0, t + 10, h - 4));
  double content = t + _stackIimageView->frame().size.width + 5;
  double x0 = alignment == 2 ? frame.origin.x + (w - content - 4) : frame.origin.x;
  setFrame(Rect(x0, frame.origin.y, content + 8, h));
  Rect icon = _stackIimageView->frame();
  // The icon was placed for the full span, so it has to move to the shrunken item's right end.
  icon.origin.x = alignment != 0 ? content + 8 - h : 0;
  _stackIimageView->setFrame(icon);
}

void StackMenuItem::setHighlight(bool on) {
  // The highlight view's presence is the state, so repeated calls with the same value change
  // nothing.
  if (on && !_highlightView) {
    _highlightView = std::make_shared<View>(bounds());
    _highlightView->layer().cornerRadius = 10;
    _highlightView->setClipsToBounds(true);
    _highlightView->setBackgroundColor(Color::rgb(0.33, 0.33, 0.33, 0.2));
    addSubview(_highlightView);
  } else if (!on && _highlightView) {
    _highlightView->removeFromSuperview();
    _highlightView.reset();
  }
}

// ---- StackMenu ------------------------------------------------------------

std::shared_ptr<StackMenu> StackMenu::initWithTitles(const std::vector<std::string>& titles,
                                                     const std::vector<ImagePtr>& images, Point startPoint,
                                                     View* inView, double itemHeight, int menuDirection) {
  auto menu = std::make_shared<StackMenu>(titles, images, startPoint, inView, itemHeight, menuDirection);
  // Done after construction because it calls `shared_from_this`, which needs a shared pointer that
  // already owns the menu.
  menu->createOverlayWindow();
  return menu;
}

std::shared_ptr<StackMenu> StackMenu::showStackMenuWithTitles(const std::vector<std::string>& titles,
                                                              const std::vector<ImagePtr>& images, Point startPoint,
                                                              View* inView, double itemHeight, int menuDirection,
                                                              std::function<void()> block) {
  auto menu = initWithTitles(titles, images, startPoint, inView, itemHeight, menuDirection);
  menu->show(std::move(block));
  return menu;
}

StackMenu::StackMenu(const std::vector<std::string>& titles, const std::vector<ImagePtr>& images, Point start,
                     View* inView, double itemHeight, int menuDirection)
    : View(Screen::bounds()), _menuDirection(std::clamp(menuDirection, 1, 4)) {
  setBackgroundColor(Color::clear());
  // The longer list decides the number of items; a missing title becomes empty and a missing image
  // null.
  size_t n = std::max(titles.size(), images.size());
  double width = bounds().size.width;
  for (size_t i = 0; i < n; ++i) {
    bool left = leftSpan(_menuDirection);
    // The span runs from the start point to the screen's left or right edge. It hangs below the
    // point when stacking down and sits above it when stacking up. All items get this same place;
    // `show` moves them apart.
    Rect span(left ? 0 : start.x, (_menuDirection == 2 || _menuDirection == 4) ? start.y : start.y - itemHeight,
              left ? start.x : width - start.x, itemHeight);
    // The caller's view is not in the menu's window: go through screen space.
    if (inView) span = inView->convertRect(span, nullptr);
    auto item = std::make_shared<StackMenuItem>(span, i < titles.size() ? titles[i] : std::string(),
                                                i < images.size() ? images[i] : nullptr, left ? 2 : 0);
    // The margins on the side the menu grows towards are flexible, so a resize keeps an item's
    // distance to the opposite edges.
    unsigned mask = stacksUp(_menuDirection) ? autoresizing::FlexibleTopMargin : autoresizing::FlexibleBottomMargin;
    mask |= left ? autoresizing::FlexibleLeftMargin : autoresizing::FlexibleRightMargin;
    item->setAutoresizingMask(mask);
    item->setAlpha(0.5);
    item->setHidden(true);
    addSubview(item);
    _items.push_back(item);
  }
}

StackMenu::~StackMenu() {
  if (_overlayWindow) _overlayWindow->hide();
}

void StackMenu::createOverlayWindow() {
  // The screen as the interface shows it (before version 8 always in
  // portrait): a menu opened in landscape covers the whole landscape screen.
  _overlayWindow = std::make_shared<Window>(Screen::bounds());
  _overlayWindow->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  _overlayWindow->setBackgroundColor(Color::rgb(0, 0, 0));
  _overlayWindow->setAlpha(0.8);
  setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  _overlayWindow->makeKeyAndVisible();
  _overlayWindow->addSubview(shared_from_this());
  // Called once here so that the menu fits the current orientation before it is shown.
  statusBarFrameOrOrientationChanged();
}

void StackMenu::show(std::function<void()> block) {
  _block = std::move(block);
  for (auto& item : _items) item->setHidden(false);
  View::animate(kAnimation, [this] {
    for (size_t i = 0; i < _items.size(); ++i) {
      auto& item = _items[i];
      // Item 0 stays in place; with items 40 high, item 3 moves by 120.
      double shift = static_cast<double>(i) * item->frame().size.height;
      Point c = item->center();
      item->setCenter(Point{c.x, stacksUp(_menuDirection) ? c.y - shift : c.y + shift});
      // Directions 1 and 2 turn clockwise and 3 and 4 the other way, y pointing down.
      double sign = (_menuDirection == 1 || _menuDirection == 2) ? 1 : -1;
      double radians = static_cast<double>(i) * sign * kItemDegrees * std::numbers::pi / 180;
      // Read after the move and before the turn, since the pivot depends on the item's new, still
      // unrotated frame.
      Point pivot = centerPointForRotation(*item);
      item->setTransform(stackMenuRotationAroundPoint(pivot.x, pivot.y, radians));
      item->setAlpha(1.0);
    }
  });
}

// The pivot is measured from the item's top edge: its y is the bottom of the menu when stacking up
// and the top when stacking down. Its x lies a full menu width to the right for left-hand items,
// or to the left for the others, which keeps the curve shallow.
Point StackMenu::centerPointForRotation(const StackMenuItem& item) const {
  double w = bounds().size.width, h = bounds().size.height, y = item.frame().origin.y;
  return Point{leftSpan(_menuDirection) ? w : -w, stacksUp(_menuDirection) ? h - y : -y};
}

void StackMenu::collapse(const Rect& first, StackMenuItem* keep, double alpha) {
  for (auto& item : _items) {
    if (item.get() == keep) continue;
    // The rotation is undone before the frame is set, so that the frame applies to an upright
    // item.
    item->setTransform(AffineTransform::identity());
    item->setFrame(first);
    item->setAlpha(alpha);
  }
}

void StackMenu::dismiss() {
  // A second touch during the closing animation must not start another one.
  if (closing_) return;
  closing_ = true;
  // The first item is turned by 0 degrees, so its frame is an upright place for the others to
  // collapse onto.
  Rect first = _items.empty() ? Rect() : _items.front()->frame();
  // Captured by the completion handler, so the menu lives until the animation has ended even if
  // the caller drops it.
  auto self = std::static_pointer_cast<StackMenu>(shared_from_this());
  View::animate(kAnimation, [this, first] { collapse(first, nullptr, 0.2); }, [self](bool) { self->releaseMenu(); });
}

void StackMenu::dismissWithSelect(StackMenuItem* chosen) {
  if (closing_ || !chosen) return;
  // Confirms that the item belongs to this menu and yields its index, which is also its place in
  // the titles and images given at creation.
  auto at = std::find_if(_items.begin(), _items.end(), [chosen](auto& i) { return i.get() == chosen; });
  if (at == _items.end()) return;
  closing_ = true;
  int index = static_cast<int>(at - _items.begin());
  chosen->setHighlight(true);
  Rect first = _items.front()->frame();
  auto self = std::static_pointer_cast<StackMenu>(shared_from_this());
  // First step: the others gather at the first place while the chosen item stays. The second step
  // starts only when this one has ended.
  View::animate(kAnimation, [this, first, chosen] { collapse(first, chosen, 0.2); },
                [self, first, chosen, index](bool) {
                  for (auto& item : self->_items)
                    if (item.get() != chosen) item->setHidden(true);
                  View::animate(
                      kAnimation,
                      [chosen, first] {
                        chosen->setTransform(AffineTransform::identity());
                        chosen->setFrame(first);
                        chosen->setAlpha(0.5);
                      },
                      [self, index](bool) {
                        // The owner is read before the release and told after it, so the overlay
                        // is already gone when `touchEvent` runs and the owner may open something
                        // else.
                        platform::Object* owner = self->_parent;
                        self->releaseMenu();
                        if (auto* listener = dynamic_cast<StackMenuOwner*>(owner)) listener->touchEvent(index);
                      });
                });
}

// Ends the mutual hold of menu and window. Callers must hold their own reference, as the closing
// handlers do with `self`, because leaving the window may give up the last other one.
void StackMenu::releaseMenu() {
  _block = nullptr;
  removeFromSuperview();
  if (_overlayWindow) _overlayWindow->hide();
  _overlayWindow.reset();
}

void StackMenu::clearHighlightWithExcept(StackMenuItem* keep) {
  // With null no item matches, so every highlight is cleared.
  for (auto& item : _items) item->setHighlight(item.get() == keep);
}

StackMenuItem* StackMenu::itemAt(const Touch& t) const {
  // Where turned neighbours overlap, the item with the lower index wins.
  for (auto& item : _items) {
    Point p = t.locationInView(item.get());
    if (item->pointInside(p)) return item.get();
  }
  return nullptr;
}

void StackMenu::touchesBegan(const Touch& t) {
  if (t.fingers != 1) return;
  clearHighlightWithExcept(itemAt(t));
}

void StackMenu::touchesMoved(const Touch& t) {
  if (t.fingers != 1) return;
  clearHighlightWithExcept(itemAt(t));
}

void StackMenu::touchesEnded(const Touch& t) {
  if (t.fingers != 1) return;
  StackMenuItem* hit = itemAt(t);
  // The highlight follows the final position, which may differ from that of the last move.
  clearHighlightWithExcept(hit);
  if (hit)
    dismissWithSelect(hit);
  else
    dismiss();
}

void StackMenu::touchesCancelled(const Touch&) { clearHighlightWithExcept(nullptr); }

void StackMenu::statusBarFrameOrOrientationChanged() { rotateAccordingToStatusBarOrientationAndSupportedOrientations(); }

double StackMenu::getStatusBarHeight() {
  Rect bar = Screen::statusBarFrame();
  if (Application::shared().systemVersionNumber() >= 8) return bar.size.height;
  // Before version 8 the status bar's frame stays in portrait coordinates, so in landscape its
  // thickness is the width.
  return isLandscape(Application::shared().statusBarOrientation()) ? bar.size.width : bar.size.height;
}

// Cuts the status bar's strip off the window's area. With a bar of 20 and a window of 768 by 1024,
// Portrait gives y 20 and height 1004, LandscapeLeft x 20 and width 748. In the other two
// orientations the bar lies at the far edge, so only the size shrinks.
Rect StackMenu::rectInWindowBounds(Rect r, Orientation o, double h) {
  if (o == Orientation::LandscapeLeft) r.origin.x += h;
  if (o == Orientation::Portrait) r.origin.y += h;
  if (o == Orientation::LandscapeLeft || o == Orientation::LandscapeRight) r.size.width -= h;
  if (o == Orientation::Portrait || o == Orientation::PortraitUpsideDown) r.size.height -= h;
  return r;
}

void StackMenu::rotateAccordingToStatusBarOrientationAndSupportedOrientations() {
  // The window is gone once the menu has been released, and there is nothing left to fit.
  if (!_overlayWindow) return;
  Orientation o = Application::shared().statusBarOrientation();
  // From version 8 on the screen's coordinates turn with the interface: the
  // menu is upright as it is, with the status bar along its top. Turning it
  // again would lay it on its side, partly off the screen.
  if (Application::shared().systemVersionNumber() >= 8) o = Orientation::Portrait;
  double angle = 0;
  if (o == Orientation::PortraitUpsideDown) angle = std::numbers::pi;
  if (o == Orientation::LandscapeRight) angle = std::numbers::pi / 2;
  if (o == Orientation::LandscapeLeft) angle = -std::numbers::pi / 2;
  Rect frame = rectInWindowBounds(_overlayWindow->bounds(), o, getStatusBarHeight());
  setIfNotEqualTransform(AffineTransform::rotation(angle), frame);
}

void StackMenu::setIfNotEqualTransform(const AffineTransform& t, const Rect& frame) {
  // The transform goes before the frame, since a frame depends on the transform in force. Equal
  // values are skipped to spare needless layout.
  if (!(transform() == t)) setTransform(t);
  if (!(this->frame() == frame)) setFrame(frame);
}
