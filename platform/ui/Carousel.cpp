/*
 * Shows items from a data source as a flat strip, a cover flow or a ring, and scrolls them by
 * drag, fling, tap or call. The shared state is offset_, the scroll position counted in items, so
 * 2.5 is halfway between items 2 and 3. Gestures and index calls end in setOffset, which clamps
 * the offset, has loadVisible fill the slots around the current item, and then tells the delegate.
 * Views that leave the range wait in spare_ to be offered to the data source again, and place()
 * turns each slot's distance from the offset into a position, scale and alpha.
 */
#include "platform/ui/Carousel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/ui/Controls.h"
#include "platform/ui/Gestures.h"

namespace platform::ui {

// Taps that land on a control belong to the control, not to the carousel.
class CarouselTouchFilter : public GestureRecognizerDelegate {
 public:
  explicit CarouselTouchFilter(const GestureRecognizer* tap) : tap_(tap) {}
  // The walk up from the touched view makes a label inside a button count as the button. Other
  // recognizers are let through, so a drag may start on a control.
  bool gestureRecognizerShouldReceiveTouch(GestureRecognizer& g, const Touch& t) override {
    if (&g != tap_) return true;
    for (View* v = t.view; v; v = v->superview())
      if (dynamic_cast<Control*>(v)) return false;
    return true;
  }

 private:
  const GestureRecognizer* tap_;
};

namespace {
// How far a fling carries on, in seconds of its release speed.
constexpr double kFlingCarry = 0.25;
// Below this speed (points per second) a release is a plain drag end.
constexpr double kFlingSpeed = 200;
// Side items of the cover flow: how far the first neighbour sits (of a
// full step) and how close the ones behind it stack.
constexpr double kCoverNeighbour = 0.6;
constexpr double kCoverStack = 0.25;
// A side item's width (of a full item), turned away; and, with side items
// drawn whole, the gap left between them (of an item width).
constexpr double kCoverSideScale = 0.55;
constexpr double kCoverGap = 0.04;
// The number of slots a ring asks for when no count is set, and also the fewest places the ring is
// divided into.
constexpr int kRotaryVisible = 9;

// The ring is wide enough that the centred item's neighbours sit a full
// step away from it, seen from the front.
double rotaryRadius(double step, double theta) {
  // The last term gives the full step: for a step of 100 and nine places (40 degrees each) it is
  // 100 / sin 40 = 155.6, and 155.6 * sin 40 is 100 again. The test on the sine keeps out a zero
  // or negative divisor.
  return std::max({step / 2, step / 2 / std::tan(theta / 2), std::sin(theta) > 0 ? step / std::sin(theta) : 0.0});
}
}  // namespace

Carousel::Carousel(Rect frame) : View(frame) {
  setClipsToBounds(true);
  pan_ = std::make_shared<PanGestureRecognizer>([this](GestureRecognizer&) { handlePan(); });
  tap_ = std::make_shared<TapGestureRecognizer>([this](GestureRecognizer&) { handleTap(); });
  filter_ = std::make_shared<CarouselTouchFilter>(tap_.get());
  // The tap is handed a bare pointer, so filter_ has to keep the filter alive.
  tap_->setDelegate(filter_.get());
  addGestureRecognizer(pan_);
  addGestureRecognizer(tap_);
}

// The posted end-of-scroll call captures a bare this and must not run once the carousel is gone.
Carousel::~Carousel() { scrollEnd_.cancel(); }

std::string Carousel::describe() const {
  return "items=" + std::to_string(count_) + " current=" + std::to_string(currentItemIndex());
}

void Carousel::setDataSource(CarouselDataSource* d) {
  dataSource_ = d;
  reloadData();
}

void Carousel::setType(CarouselType t) {
  type_ = t;
  loadVisible();
}

void Carousel::setItemSpacing(double factor) {
  // Zero or a negative factor would leave step() without a usable distance, so it becomes 1.
  spacing_ = factor > 0 ? factor : 1;
  loadVisible();
}

double Carousel::itemWidth() const { return itemWidth_ > 0 ? itemWidth_ : measuredWidth_; }

void Carousel::setItemWidth(double w) {
  itemWidth_ = std::max(0.0, w);
  loadVisible();
}

int Carousel::numberOfVisibleItems() const {
  if (visible_ > 0) return visible_;
  if (type_ == CarouselType::Rotary) return kRotaryVisible;
  const double s = step();
  if (s <= 0) return 1;
  const double half = bounds().size.width / 2;
  // Counts the steps from the centre to the edge, plus one. At 320 wide with a step of 100, the
  // flat strip gets 1.6 + 1 = 2.6, rounded up to 3 a side, so 7 slots. The cover flow with its
  // default distances gets 1 + (160 - 60) / 25 = 5 a side, so 11. The cap of 50 holds the result
  // to 101 when the step is tiny.
  const double reach =
      type_ == CarouselType::CoverFlow ? 1 + std::max(0.0, half - coverNeighbour() * s) / (coverStack() * s) : half / s + 1;
  return 2 * int(std::ceil(std::min(reach, 50.0))) + 1;
}

void Carousel::setNumberOfVisibleItems(int n) {
  // Zero goes back to the computed count. loadVisible halves the number, so 4 loads up to two
  // items on each side of the current one, five in all.
  visible_ = std::max(0, n);
  loadVisible();
}

void Carousel::setScrollEnabled(bool e) {
  scrollEnabled_ = e;
  pan_->setEnabled(e);
}

double Carousel::step() const { return itemWidth() * spacing_; }

// In steps: with side items whole, the first clears the centred item and
// each next one clears the one before it.
double Carousel::coverNeighbour() const {
  if (!sidesWhole_ || spacing_ <= 0) return kCoverNeighbour;
  // Half the centred item, half the narrowed neighbour and the gap make 0.5 + 0.275 + 0.04 = 0.815
  // item widths. Dividing by spacing_ cancels the factor in step(), so the spacing does not change
  // this distance.
  return (0.5 + kCoverSideScale / 2 + kCoverGap) / spacing_;
}

double Carousel::coverStack() const {
  if (!sidesWhole_ || spacing_ <= 0) return kCoverStack;
  return (kCoverSideScale + kCoverGap) / spacing_;
}

void Carousel::setCoverFlowSideItemsWhole(bool whole) {
  if (whole == sidesWhole_) return;
  sidesWhole_ = whole;
  loadVisible();
}

// An empty carousel gives -1, and is handled first because std::clamp needs a low bound no higher
// than the high one.
int Carousel::clampIndex(int i) const { return count_ <= 0 ? -1 : std::clamp(i, 0, count_ - 1); }

int Carousel::currentItemIndex() const { return clampIndex(int(std::lround(offset_))); }

void Carousel::reloadData() {
  for (auto& s : slots_) {
    if (s.item) {
      s.item->removeFromSuperview();
      spare_.push_back(s.item);
    }
    s.holder->removeFromSuperview();
  }
  slots_.clear();
  count_ = dataSource_ ? std::max(0, dataSource_->numberOfItemsInCarousel(*this)) : 0;
  // The position is kept where it still exists: at 7 with five items left, it becomes 4.
  offset_ = count_ ? std::clamp(offset_, 0.0, double(count_ - 1)) : 0;
  // Set here directly, so the reload itself does not report a change of current item.
  lastCurrent_ = currentItemIndex();
  loadVisible();
}

void Carousel::setCurrentItemIndex(int index) {
  if (count_ == 0) return;
  setOffset(clampIndex(index));
}

void Carousel::scrollToItemAtIndex(int index, bool animated) {
  if (count_ == 0) return;
  index = clampIndex(index);
  if (!animated) {
    // Cancelling the pending call means the delegate gets no end call for the scroll this one
    // replaces.
    scrollEnd_.cancel();
    scrolling_ = false;
    setOffset(index);
    return;
  }
  scrollEnd_.cancel();
  scrolling_ = true;
  if (delegate_) delegate_->carouselWillBeginScrollingAnimation(*this);
  // The offset reaches its target at once; scrolling_ stays true until the call posted for
  // scrollDuration_ later reports the end.
  setOffset(index);
  scrollEnd_ = RunLoop::main().postAfter(platform::seconds(scrollDuration_), [this] { finishScrolling(); });
}

void Carousel::finishScrolling() {
  scrolling_ = false;
  if (delegate_) delegate_->carouselDidEndScrollingAnimation(*this);
}

void Carousel::setOffset(double o) {
  if (count_ == 0) return;
  o = std::clamp(o, 0.0, double(count_ - 1));
  // Compared before offset_ is overwritten. The slots are refreshed either way, but
  // carouselDidScroll goes out only for a real move.
  const bool moved = o != offset_;
  offset_ = o;
  loadVisible();
  if (moved && delegate_) delegate_->carouselDidScroll(*this);
  const int cur = currentItemIndex();
  if (cur != lastCurrent_) {
    // Stored before the delegate is told, so a delegate that scrolls from inside the call does not
    // get the same change twice.
    lastCurrent_ = cur;
    if (delegate_) delegate_->carouselCurrentItemIndexDidChange(*this);
  }
}

Carousel::Slot* Carousel::slotFor(int index) {
  for (auto& s : slots_)
    if (s.index == index) return &s;
  return nullptr;
}

const Carousel::Slot* Carousel::slotFor(int index) const {
  for (auto& s : slots_)
    if (s.index == index) return &s;
  return nullptr;
}

View* Carousel::itemViewAtIndex(int index) const {
  const Slot* s = slotFor(index);
  return s ? s->item.get() : nullptr;
}

int Carousel::indexOfItemView(const View* v) const {
  // Climbs from a view inside an item until it meets a slot's item or holder; reaching the
  // carousel or the top gives -1.
  for (; v && v != this; v = v->superview())
    for (auto& s : slots_)
      if (s.item.get() == v || s.holder.get() == v) return s.index;
  return -1;
}

std::vector<int> Carousel::indexesForVisibleItems() const {
  std::vector<int> out;
  for (auto& s : slots_) out.push_back(s.index);
  std::sort(out.begin(), out.end());
  return out;
}

void Carousel::loadVisible() {
  if (!dataSource_ || count_ == 0) return;
  // The first view fixes the width the layout works with.
  if (itemWidth_ <= 0 && measuredWidth_ <= 0 && slots_.empty()) {
    // The number of slots depends on the step, so a width is needed before there are any. The view
    // made for measuring goes to spare_ and is offered to the first slot filled below.
    ViewPtr first = dataSource_->carouselViewForItem(*this, currentItemIndex(), nullptr);
    if (first) {
      measuredWidth_ = first->frame().size.width;
      spare_.push_back(first);
    }
  }
  const int cur = currentItemIndex();
  const int half = numberOfVisibleItems() / 2;
  const int lo = std::max(0, cur - half), hi = std::min(count_ - 1, cur + half);
  // Slots out of range are emptied before new ones are filled, so their views can be reused in the
  // same pass.
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (it->index < lo || it->index > hi) {
      if (it->item) {
        it->item->removeFromSuperview();
        spare_.push_back(it->item);
      }
      it->holder->removeFromSuperview();
      it = slots_.erase(it);
    } else {
      ++it;
    }
  }
  for (int i = lo; i <= hi; ++i) {
    if (slotFor(i)) continue;
    ViewPtr reuse;
    if (!spare_.empty()) {
      reuse = spare_.back();
      spare_.pop_back();
    }
    Slot s;
    s.index = i;
    s.item = dataSource_->carouselViewForItem(*this, i, reuse);
    // The data source may return a different view; the one offered then goes back to wait for
    // another slot.
    if (reuse && s.item != reuse) spare_.push_back(reuse);
    // The holder takes the transform, centre and alpha from place(), which leaves the item's own
    // alpha and transform alone.
    s.holder = make<View>();
    s.holder->setInternal(true);
    if (s.item) {
      const Size sz = s.item->frame().size;
      s.holder->setBounds(Rect(0, 0, sz.width, sz.height));
      s.item->setFrame(Rect(0, 0, sz.width, sz.height));
      s.holder->addSubview(s.item);
    }
    addSubview(s.holder);
    slots_.push_back(std::move(s));
  }
  // Nearer items in front of farther ones.
  std::vector<Slot*> order;
  // These point into slots_, so no slot may be added or removed until the loop below is done.
  for (auto& s : slots_) order.push_back(&s);
  // Farthest first: each one is brought to the front in turn, so the nearest ends on top.
  // handleTap relies on this order.
  std::stable_sort(order.begin(), order.end(), [this](const Slot* a, const Slot* b) {
    return std::fabs(a->index - offset_) > std::fabs(b->index - offset_);
  });
  for (Slot* s : order) {
    place(*s);
    bringSubviewToFront(s->holder.get());
  }
}

void Carousel::place(Slot& s) const {
  const double o = s.index - offset_;
  const double st = step();
  double x = 0, sx = 1, sy = 1, alpha = 1;
  switch (type_) {
    case CarouselType::Linear:
      x = o * st;
      break;
    case CarouselType::CoverFlow: {
      // c is the part of the distance within one step of the centre, and o - c the part beyond it.
      // With the default distances and a step of 100, o = 2.5 gives x = 60 + 1.5 * 25 = 97.5, at
      // full narrowing.
      const double c = std::clamp(o, -1.0, 1.0);
      x = c * st * coverNeighbour() + (o - c) * st * coverStack();
      sx = 1 - (1 - kCoverSideScale) * std::fabs(c);  // turned away: narrower
      sy = 1 - 0.1 * std::fabs(c);
      break;
    }
    case CarouselType::Rotary: {
      // A ring of at least nine places, so a few items keep close together.
      const int places = std::max(count_, kRotaryVisible);
      const double theta = 2 * std::numbers::pi / places;
      const double radius = rotaryRadius(st, theta);
      const double a = o * theta;
      x = radius * std::sin(a);
      // The scale falls from 1 at the front of the ring to 0.6 at the back.
      sx = sy = 0.6 + 0.4 * (1 + std::cos(a)) / 2;
      alpha = std::cos(a) < 0 ? 0.5 : 1;
      break;
    }
  }
  const Rect b = bounds();
  s.holder->setTransform(AffineTransform::scale(sx, sy));
  s.holder->setCenter({b.midX() + x, b.midY()});
  s.holder->setAlpha(alpha);
}

void Carousel::layoutSubviews() {
  View::layoutSubviews();
  loadVisible();
}

void Carousel::handlePan() {
  if (count_ == 0) return;
  const double st = step();
  // unit is how far the first neighbour sits from the centre in this layout, so a drag of that
  // length moves by one item and the items keep up with the finger.
  double unit = st;
  if (type_ == CarouselType::CoverFlow) unit = st * coverNeighbour();
  if (type_ == CarouselType::Rotary) {
    const int places = std::max(count_, kRotaryVisible);
    const double theta = 2 * std::numbers::pi / places;
    unit = rotaryRadius(st, theta) * std::sin(theta);
  }
  if (unit <= 0) return;
  switch (pan_->state()) {
    case GestureRecognizer::State::Began:
      scrollEnd_.cancel();
      scrolling_ = false;
      dragging_ = true;
      dragStartOffset_ = offset_;
      if (delegate_) delegate_->carouselWillBeginDragging(*this);
      break;
    case GestureRecognizer::State::Changed:
      // Worked out from the start of the drag each time, so errors do not add up. Dragging left
      // gives a negative x and so a higher index.
      setOffset(dragStartOffset_ - pan_->translationInView(this).x / unit);
      break;
    case GestureRecognizer::State::Ended:
    case GestureRecognizer::State::Cancelled: {
      // The early returns above can skip Began, so an end without a start is ignored.
      if (!dragging_) return;
      dragging_ = false;
      setOffset(dragStartOffset_ - pan_->translationInView(this).x / unit);
      const double vx = pan_->state() == GestureRecognizer::State::Ended ? pan_->velocityInView(this).x : 0;
      double target = offset_;
      // With a unit of 100, a release at -800 carries on by 800 * 0.25 / 100 = 2 items. A
      // cancelled pan counts as speed 0 and settles on the nearest item.
      if (std::fabs(vx) >= kFlingSpeed) target -= vx * kFlingCarry / unit;
      const int to = clampIndex(int(std::lround(target)));
      const bool decelerate = to != int(std::lround(offset_));
      if (delegate_) delegate_->carouselDidEndDragging(*this, decelerate);
      scrollToItemAtIndex(to, true);
      break;
    }
    default:
      break;
  }
}

void Carousel::handleTap() {
  if (tap_->state() != GestureRecognizer::State::Ended || count_ == 0) return;
  const Point p = tap_->locationInView(this);
  // Front-most first.
  const auto& subs = subviews();
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
    if (!(*it)->frame().contains(p)) continue;
    const int index = indexOfItemView(it->get());
    // Subviews that belong to no slot are passed over.
    if (index < 0) continue;
    if (delegate_ && !delegate_->carouselShouldSelectItemAtIndex(*this, index)) return;
    // The scroll comes first, so currentItemIndex() already gives the tapped item when the
    // delegate hears of the selection.
    if (index != currentItemIndex()) scrollToItemAtIndex(index, true);
    if (delegate_) delegate_->carouselDidSelectItemAtIndex(*this, index);
    return;
  }
}

}  // namespace platform::ui
