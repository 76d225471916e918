/*
 * Turns touches, keys and wheel turns into values and events for the controls, and lays out and
 * paints them together with the plain label, image, progress and activity views. Control follows a
 * touch from start to end, calls dragged() and tapped() so that a subclass can change its value,
 * and reports through sendActions() to the registered targets. Value setters called by code send
 * no event; changes made by touch, key or wheel store the value first and then send ValueChanged,
 * so an action reads the new value. Painting works from the stored state alone.
 */
#include "platform/ui/Controls.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/ui/Graphics.h"
#include "platform/ui/MainThread.h"

namespace platform::ui {

static std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// ---- Control --------------------------------------------------------------------

void Control::addTarget(unsigned events, Action action, const void* owner) {
  UI_MAIN_THREAD();
  // An empty action is dropped here, so sendActions() can call every stored one without testing
  // it.
  if (action) targets_.push_back({events, std::move(action), owner});
}

// Clears the given event bits from the owner's targets, or from all targets when owner is null,
// then erases those with no bits left. A target registered for TouchDown and TouchUpInside and
// removed for TouchUpInside stays registered for TouchDown.
void Control::removeTarget(const void* owner, unsigned events) {
  for (auto& t : targets_)
    if (!owner || t.owner == owner) t.events &= ~events;
  targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [](const Target& t) { return !t.events; }),
                 targets_.end());
}

bool Control::hasTargets(unsigned events) const {
  for (auto& t : targets_)
    if (t.events & events) return true;
  return false;
}

// Calls each target at most once per send, even if several of the sent bits match it. Because the
// loop runs over a copy, a target removed by an earlier action is still called this time, and one
// added is first called at the next send.
void Control::sendActions(unsigned events) {
  UI_MAIN_THREAD();
  // An action may release the last outside reference to this control; this one keeps it alive
  // until the loop ends. The control must therefore be owned by a shared_ptr before it sends
  // anything.
  auto keep = shared_from_this();
  auto targets = targets_;  // a target may add or remove targets
  for (auto& t : targets)
    if (t.events & events) t.action(*this);
}

unsigned Control::state() const {
  unsigned s = ControlState::Normal;
  if (highlighted_) s |= ControlState::Highlighted;
  if (!enabled_) s |= ControlState::Disabled;
  if (selected_) s |= ControlState::Selected;
  return s;
}

// A disabled control answers null for itself and its subviews, so a touch cannot start on it.
View* Control::hitTest(Point p) {
  if (!enabled_) return nullptr;
  return View::hitTest(p);
}

void Control::touchesBegan(const Touch& t) {
  if (!enabled_) return;
  tracking_ = true;
  inside_ = true;
  setHighlighted(true);
  // Both bits go out in one send, so a target registered for both is called once for a repeated
  // tap.
  sendActions(t.tapCount > 1 ? (ControlEvent::TouchDown | ControlEvent::TouchDownRepeat) : ControlEvent::TouchDown);
}

// Enter or exit is sent only when the touch crosses the enlarged edge, and before the inside or
// outside event of the same move. dragged() comes last, so a ValueChanged from it follows the drag
// events.
void Control::touchesMoved(const Touch& t) {
  if (!tracking_) return;
  Point p = t.locationInView(this);
  // The negative inset grows the bounds by 70 on each side: on a control 100 wide, x from -70 to
  // 170 still counts as inside.
  bool inside = bounds().insetBy(-70, -70).contains(p);  // the platform's generous slop
  if (inside != inside_) sendActions(inside ? ControlEvent::TouchDragEnter : ControlEvent::TouchDragExit);
  inside_ = inside;
  setHighlighted(inside);
  sendActions(inside ? ControlEvent::TouchDragInside : ControlEvent::TouchDragOutside);
  dragged(p);
}

// Tracking and highlight end before anything is sent, so actions see the control at rest. tapped()
// runs before TouchUpInside, so a Switch has already flipped and sent ValueChanged when the
// TouchUpInside actions run.
void Control::touchesEnded(const Touch& t) {
  if (!tracking_) return;
  tracking_ = false;
  setHighlighted(false);
  Point p = t.locationInView(this);
  bool inside = bounds().insetBy(-70, -70).contains(p);
  // Checks enabled_ again, because an action may have disabled the control during the touch.
  if (inside && enabled_) tapped(p);
  sendActions(inside ? ControlEvent::TouchUpInside : ControlEvent::TouchUpOutside);
}

// Does not call tapped(), so a cancelled touch flips no switch and selects no segment; a value
// already changed by dragging stays.
void Control::touchesCancelled(const Touch&) {
  if (!tracking_) return;
  tracking_ = false;
  setHighlighted(false);
  sendActions(ControlEvent::TouchCancel);
}

// ---- Label -----------------------------------------------------------------------

Label::Label(Rect frame) : View(frame) { setUserInteractionEnabled(false); }

std::string Label::describe() const { return "text=" + quoted(text_); }

// Shrinks the font in half-point steps until the text fits the width or the smallest size is
// reached. With size 17 and a scale of 0.5 it tries 17, 16.5 and so on down to 8.5; without a
// scale the floor is 6. A font already below the floor is left as it is, as are labels with
// several lines or no width.
Font Label::effectiveFont() const {
  if (!adjusts_ || lines_ != 1 || text_.empty() || bounds().width() <= 0) return font_;
  Font f = font_;
  double minSize = minScale_ > 0 ? font_.size * minScale_ : 6;
  while (f.size > minSize && measureText(text_, f).width > bounds().width()) f.size = std::max(minSize, f.size - 0.5);
  return f;
}

// Measures with the full font_, not the shrunk one, so a label given this size has no need to
// shrink. A one-line label ignores the offered width.
Size Label::sizeThatFits(Size s) const {
  double w = lines_ == 1 ? 0 : (s.width > 0 ? s.width : 0);
  return measureText(text_, font_, w, LineBreakMode::WordWrap, lines_);
}

void Label::draw(GraphicsContext& g, const Rect& b) const {
  Font f = effectiveFont();
  // The shadow is painted first so that the text lies over it.
  if (!shadowColor_.isClear())
    g.drawText(text_, b.offsetBy(shadowOffset_.width, shadowOffset_.height), f, shadowColor_, alignment_, lineBreak_,
               lines_);
  g.drawText(text_, b, f, highlighted_ ? highlightedTextColor_ : textColor_, alignment_,
             lines_ == 1 ? lineBreak_ : (lineBreak_ == LineBreakMode::Clip ? LineBreakMode::WordWrap : lineBreak_),
             lines_);
}

// ---- ImageView ----------------------------------------------------------------------

ImageView::ImageView(Rect frame) : View(frame) { setUserInteractionEnabled(false); }

ImageView::ImageView(ImagePtr image) : View() {
  setUserInteractionEnabled(false);
  // Must come before the move below, which leaves `image` empty. A null image keeps the default
  // frame.
  if (image) setFrame(Rect(Point{}, image->size()));
  image_ = std::move(image);
}

std::string ImageView::describe() const { return image_ ? "image=" + quoted(image_->name()) : std::string(); }

Size ImageView::sizeThatFits(Size s) const { return image_ ? image_->size() : s; }

// The two values are the image's opacity at its top and bottom edge; draw() blends between them.
// With 1 and 0 the image is half transparent at mid-height.
void ImageView::setVerticalFade(double top, double bottom) {
  fade_ = true;
  fadeTop_ = std::clamp(top, 0.0, 1.0);
  fadeBottom_ = std::clamp(bottom, 0.0, 1.0);
  setNeedsDisplay();
}

void ImageView::clearVerticalFade() {
  fade_ = false;
  setNeedsDisplay();
}

void ImageView::draw(GraphicsContext& g, const Rect& b) const {
  // A highlighted view without a highlighted image keeps showing the normal one.
  const ImagePtr& img = highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
  if (!img) return;
  if (!fade_ || b.isEmpty()) {
    g.drawImage(*img, b, contentMode());
    return;
  }
  cairo_t* cr = g.cairo();
  cairo_save(cr);
  cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
  cairo_clip(cr);
  // The image is drawn into a group of its own and then painted through the gradient, so the fade
  // affects the image and not what is already behind it. The clip set before keeps the group to
  // the view's rectangle.
  cairo_push_group(cr);
  g.drawImage(*img, b, contentMode());
  cairo_pop_group_to_source(cr);
  cairo_pattern_t* mask = cairo_pattern_create_linear(0, b.y(), 0, b.maxY());
  // A mask uses only the alpha of its stops; the black has no effect on the result.
  cairo_pattern_add_color_stop_rgba(mask, 0, 0, 0, 0, fadeTop_);
  cairo_pattern_add_color_stop_rgba(mask, 1, 0, 0, 0, fadeBottom_);
  cairo_mask(cr, mask);
  cairo_pattern_destroy(mask);
  // Brings back the clip and source from before cairo_save(), so later drawing is not limited to
  // this view.
  cairo_restore(cr);
}

// ---- Button -------------------------------------------------------------------------

Button::Button(Rect frame, Type type) : Control(frame), type_(type) {
  // Both subviews must exist before refresh() runs at the end of the constructor, since it writes
  // to them.
  titleLabel_ = make<Label>();
  titleLabel_->setTextAlignment(TextAlignment::Center);
  titleLabel_->setFont(Font::system(type == Type::System ? 15 : 15));
  titleLabel_->setLineBreakMode(LineBreakMode::TruncateMiddle);
  imageView_ = make<ImageView>();
  imageView_->setContentMode(ContentMode::ScaleAspectFit);
  titleLabel_->setInternal(true);
  imageView_->setInternal(true);
  addSubview(imageView_);
  addSubview(titleLabel_);
  titleColors_[ControlState::Normal] = type == Type::Custom ? Color::whiteColor() : Color::systemBlue();
  titleColors_[ControlState::Disabled] = type == Type::Custom ? Color::white(1, 0.5) : Color::white(0.55);
  if (type == Type::DetailDisclosure || type == Type::InfoLight || type == Type::InfoDark || type == Type::ContactAdd) {
    if (frame.isEmpty()) setFrame(Rect(frame.origin, Size{22, 22}));
  }
  refresh();
}

std::shared_ptr<Button> Button::withType(Type t) { return make<Button>(Rect(), t); }

std::string Button::describe() const {
  std::string s = "title=" + quoted(currentTitle());
  if (auto img = currentImage()) s += " image=" + quoted(img->name());
  if (!isEnabled()) s += " disabled";
  if (isSelected()) s += " selected";
  return s;
}

// Looks up the exact state first, then its parts in the order Disabled, Selected, Highlighted,
// then Normal, and last gives an empty value. Selected and Highlighted together, with entries only
// for Highlighted and Normal, gives the Highlighted one. An entry that was set to an empty title
// or null image counts as found, so it hides the Normal one instead of falling back to it.
template <class M>
static auto pick(const M& m, unsigned state) -> typename M::mapped_type {
  auto it = m.find(state);
  if (it != m.end()) return it->second;
  // Combined states fall back to their single parts, then to Normal.
  for (unsigned s : {ControlState::Disabled, ControlState::Selected, ControlState::Highlighted})
    if ((state & s) && (it = m.find(s)) != m.end()) return it->second;
  it = m.find(ControlState::Normal);
  return it != m.end() ? it->second : typename M::mapped_type{};
}

void Button::setTitle(const std::string& t, unsigned s) {
  titles_[s] = t;
  refresh();
}
void Button::setTitleColor(Color c, unsigned s) {
  titleColors_[s] = c;
  refresh();
}
void Button::setImage(ImagePtr i, unsigned s) {
  images_[s] = std::move(i);
  refresh();
}
void Button::setBackgroundImage(ImagePtr i, unsigned s) {
  backgrounds_[s] = std::move(i);
  refresh();
}
std::string Button::titleForState(unsigned s) const { return pick(titles_, s); }
Color Button::titleColorForState(unsigned s) const { return pick(titleColors_, s); }
ImagePtr Button::imageForState(unsigned s) const { return pick(images_, s); }
ImagePtr Button::backgroundImageForState(unsigned s) const { return pick(backgrounds_, s); }

void Button::setEnabled(bool e) {
  // The base setter goes first because refresh() reads the new state through state(); the same
  // holds for the two setters below.
  Control::setEnabled(e);
  refresh();
}
void Button::setSelected(bool s) {
  Control::setSelected(s);
  refresh();
}
void Button::setHighlighted(bool h) {
  Control::setHighlighted(h);
  refresh();
}

// Copies the title, colour and image of the current state into the subviews. Whatever changes the
// state or a per-state table has to end here, or the button keeps showing the old content.
void Button::refresh() {
  unsigned s = state();
  titleLabel_->setText(titleForState(s));
  titleLabel_->setTextColor(titleColorForState(s));
  imageView_->setImage(imageForState(s));
  setNeedsLayout();
  // Laid out at once as well, so the subviews' frames match the new title and image when the
  // setter returns.
  layoutSubviews();
}

// Centres image and title as one pair, image on the left; the title gets the width the image
// leaves. In content 100 wide from x 0, an image of 20 and a text of 60 make 80, so the image
// starts at 10 and the title at 30. A text of 120 is cut to 80 and the pair starts at 0.
void Button::layoutSubviews() {
  Rect content = bounds().inset(contentInsets_);
  Size img = imageView_->image() ? imageView_->image()->size() : Size{};
  // An image larger than the button is shrunk to fit it, keeping its shape
  // (the platform's buttons do), not cut by the button's edges.
  if (img.width > content.width() || img.height > content.height()) {
    // The smaller ratio makes both sides fit: a 40 by 20 image in 20 by 20 content gets 0.5 and
    // becomes 20 by 10. The lower bound of 0 covers insets larger than the button.
    double fit = std::max(0.0, std::min(content.width() / img.width, content.height() / img.height));
    img = {img.width * fit, img.height * fit};
  }
  std::string title = titleLabel_->text();
  Size text = title.empty() ? Size{} : measureText(title, titleLabel_->font());
  double textW = std::min(text.width, std::max(0.0, content.width() - img.width));
  double total = img.width + textW;
  double x = content.midX() - total / 2;
  // Image and title insets are applied after centring, so they move or shrink one part without
  // shifting the other.
  imageView_->setFrame(Rect(x, content.midY() - img.height / 2, img.width, img.height).inset(imageInsets_));
  titleLabel_->setFrame(Rect(x + img.width, content.midY() - text.height / 2, textW, text.height).inset(titleInsets_));
}

// Uses the image's natural size and the title of the current state, plus the content insets; image
// and title insets are not counted.
Size Button::sizeThatFits(Size) const {
  Size img = imageView_->image() ? imageView_->image()->size() : Size{};
  Size text = measureText(titleLabel_->text(), titleLabel_->font());
  return {img.width + text.width + contentInsets_.left + contentInsets_.right,
          std::max(img.height, text.height) + contentInsets_.top + contentInsets_.bottom};
}

void Button::draw(GraphicsContext& g, const Rect& b) const {
  if (auto bg = backgroundImageForState(state())) g.drawImage(*bg, b);
  if (type_ == Type::DetailDisclosure || type_ == Type::InfoLight || type_ == Type::InfoDark ||
      type_ == Type::ContactAdd) {
    // Leaves a margin of 1 around the circle: a 22 by 22 button gets a diameter of 20 and a symbol
    // of size 12.
    double d = std::min(b.width(), b.height()) - 2;
    Rect c(b.midX() - d / 2, b.midY() - d / 2, d, d);
    g.strokeEllipse(c, tintColor(), 1.5);
    g.drawText(type_ == Type::ContactAdd ? "+" : "i", c, Font::boldSystem(d * 0.6), tintColor(), TextAlignment::Center);
  }
  if (isHighlighted() && type_ != Type::Custom) g.fillRoundedRect(b, layer().cornerRadius, Color::white(0, 0.1));
}

// ---- Switch ---------------------------------------------------------------------------

Switch::Switch(Rect frame) : Control(Rect(frame.origin, Size{51, 31})) {}

std::string Switch::describe() const { return on_ ? "on" : "off"; }

void Switch::setOn(bool on, bool) { on_ = on; }

void Switch::tapped(Point) {
  on_ = !on_;
  setNeedsDisplay();
  sendActions(ControlEvent::ValueChanged);
}

// Space flips, Left means off and Right means on. A key that asks for the present state is still
// consumed but sends no event.
bool Switch::keyDown(const KeyPress& k) {
  bool to = on_;
  if (k.key == Key::Space)
    to = !on_;
  else if (k.key == Key::Left || k.key == Key::Right)
    to = k.key == Key::Right;
  else
    return false;
  // tapped() flips the value, which gives `to` because this runs only when the two differ.
  if (to != on_) tapped({});
  return true;
}

void Switch::draw(GraphicsContext& g, const Rect& b) const {
  double r = b.height() / 2;
  g.fillRoundedRect(b, r, on_ ? onTint_ : Color::white(0.9));
  g.strokeRoundedRect(b, r, Color::white(0.8), 1);
  double d = b.height() - 4;
  // At 51 by 31 the knob is 27 wide and sits at x 22 when on, 2 when off.
  Rect knob(on_ ? b.maxX() - d - 2 : b.x() + 2, b.y() + 2, d, d);
  g.fillEllipse(knob, Color::whiteColor());
  g.strokeEllipse(knob, Color::white(0.75), 0.5);
  if (hasKeyFocus()) g.strokeRoundedRect(b.insetBy(-2, -2), r + 2, Color::systemBlue(), 2);
}

// ---- Slider ------------------------------------------------------------------------------

Slider::Slider(Rect frame) : Control(frame) {
  // A frame without height gets 23, the largest diameter draw() gives the knob.
  if (frame.height() == 0) setFrame(Rect(frame.origin, Size{frame.width(), 23}));
}

std::string Slider::describe() const {
  char buf[48];
  std::snprintf(buf, sizeof buf, "value=%g", value_);
  return buf;
}

// Needs min_ <= max_, as std::clamp is undefined otherwise; the two range setters below keep that
// true.
void Slider::setValue(double v, bool) { value_ = std::clamp(v, min_, max_); }
void Slider::setMinimumValue(double v) {
  min_ = v;
  // Pulls the maximum along if the new minimum passes it: on a range of 0 to 1, a minimum of 5
  // gives 5 to 5 until a larger maximum is set. The value is then clamped again.
  max_ = std::max(max_, v);
  setValue(value_);
}
void Slider::setMaximumValue(double v) {
  max_ = v;
  min_ = std::min(min_, v);
  setValue(value_);
}

// Maps x across the whole width to the range, with points beyond an edge giving the end value. At
// width 200 and range 0 to 10, x 50 gives 2.5. The minimum width of 1 avoids dividing by zero.
double Slider::valueAt(Point p) const {
  double w = std::max(1.0, bounds().width());
  return min_ + std::clamp(p.x / w, 0.0, 1.0) * (max_ - min_);
}

// Runs on release and sends ValueChanged even when continuous_ is off, which is how such a slider
// reports its final value.
void Slider::tapped(Point p) {
  value_ = valueAt(p);
  sendActions(ControlEvent::ValueChanged);
}

void Slider::dragged(Point p) {
  value_ = valueAt(p);
  if (continuous_) sendActions(ControlEvent::ValueChanged);
}

// Moves by a fraction of the range and returns false, without an event, when clamping leaves the
// value where it was.
bool Slider::stepBy(double fraction) {
  double before = value_;
  setValue(value_ + fraction * (max_ - min_));
  if (value_ == before) return false;
  sendActions(ControlEvent::ValueChanged);
  return true;
}

bool Slider::wheel(Point, double notchesRight, double notchesDown) {
  // Rolled away from the person (or rightwards) the value grows.
  double by = notchesRight - notchesDown;
  // Each notch is a tenth of the range. At an end of the range the result is false, so the wheel
  // turn counts as unused; keyDown() instead consumes its keys there too.
  return isEnabled() && by != 0 && stepBy(by / 10);
}

bool Slider::keyDown(const KeyPress& k) {
  switch (k.key) {
    case Key::Left:
    case Key::Down:
      stepBy(-0.1);
      return true;
    case Key::Right:
    case Key::Up:
      stepBy(0.1);
      return true;
    case Key::PageDown:
      stepBy(-0.25);
      return true;
    case Key::PageUp:
      stepBy(0.25);
      return true;
    case Key::Home:
      // A step of the whole range is clamped, so it lands on the minimum from any value; End
      // reaches the maximum likewise.
      stepBy(-1);
      return true;
    case Key::End:
      stepBy(1);
      return true;
    default:
      return false;
  }
}

void Slider::draw(GraphicsContext& g, const Rect& b) const {
  // An empty range would divide zero by zero, so the knob is put at the left.
  double f = max_ > min_ ? (value_ - min_) / (max_ - min_) : 0;
  double y = b.midY();
  g.fillRoundedRect(Rect(b.x(), y - 1, b.width(), 2), 1, Color::white(0.75));
  g.fillRoundedRect(Rect(b.x(), y - 1, b.width() * f, 2), 1, tintColor());
  double d = std::min(b.height(), 23.0);
  // The knob travels the width less its own diameter, staying within the ends: 200 wide with a
  // knob of 23, the middle value puts it at x 88.5.
  Rect knob(b.x() + (b.width() - d) * f, y - d / 2, d, d);
  g.fillEllipse(knob, Color::whiteColor());
  g.strokeEllipse(knob, Color::white(0.7), 0.5);
  if (hasKeyFocus()) g.strokeEllipse(knob.insetBy(-2, -2), Color::systemBlue(), 2);
}

// ---- SegmentedControl ------------------------------------------------------------------

SegmentedControl::SegmentedControl(std::vector<std::string> titles, Rect frame) : Control(frame) {
  for (auto& t : titles) segments_.push_back({t, nullptr, 0, true});
  if (frame.isEmpty()) {
    double w = 0;
    // Without a given size each segment counts its title plus 20, but at least 60.
    for (auto& s : segments_) w += std::max(60.0, measureText(s.title, Font::system(13)).width + 20);
    setFrame(Rect(frame.origin, Size{w, 29}));
  }
}

std::string SegmentedControl::describe() const {
  std::string s = "segments=[";
  for (size_t i = 0; i < segments_.size(); ++i) s += (i ? "," : "") + quoted(segments_[i].title);
  return s + "] selected=" + std::to_string(selected_);
}

void SegmentedControl::setSelectedSegmentIndex(int i) {
  // An index out of range clears the selection.
  selected_ = (i >= 0 && i < numberOfSegments()) ? i : kNoSegment;
}

std::string SegmentedControl::titleForSegment(int i) const {
  return i >= 0 && i < numberOfSegments() ? segments_[size_t(i)].title : std::string();
}

void SegmentedControl::setTitle(const std::string& t, int i) {
  if (i >= 0 && i < numberOfSegments()) segments_[size_t(i)].title = t;
}

void SegmentedControl::setImage(ImagePtr image, int i) {
  if (i >= 0 && i < numberOfSegments()) segments_[size_t(i)].image = std::move(image);
}

void SegmentedControl::insertSegment(const std::string& title, int at, bool) {
  at = std::clamp(at, 0, numberOfSegments());
  segments_.insert(segments_.begin() + at, Segment{title, nullptr, 0, true});
  // Keeps the same segment selected: with 1 selected, inserting at 0 or 1 makes it 2, inserting at
  // 2 changes nothing.
  if (selected_ >= at) ++selected_;
}

void SegmentedControl::removeSegment(int at, bool) {
  if (at < 0 || at >= numberOfSegments()) return;
  segments_.erase(segments_.begin() + at);
  // Removing the selected segment leaves none selected; removing one before it shifts the index
  // down.
  if (selected_ == at)
    selected_ = kNoSegment;
  else if (selected_ > at)
    --selected_;
}

void SegmentedControl::removeAllSegments() {
  segments_.clear();
  selected_ = kNoSegment;
}

void SegmentedControl::setWidth(double w, int i) {
  if (i >= 0 && i < numberOfSegments()) segments_[size_t(i)].width = w;
}

void SegmentedControl::setEnabled(bool e, int i) {
  if (i >= 0 && i < numberOfSegments()) segments_[size_t(i)].enabled = e;
}

bool SegmentedControl::isEnabled(int i) const {
  return i >= 0 && i < numberOfSegments() && segments_[size_t(i)].enabled;
}

// Segments with a width above 0 keep it, and the others share the rest equally. In 300 with one
// fixed at 100 and two flexible, each flexible one gets 100. If the fixed widths use up everything
// the flexible ones get 0. An index out of range gives an empty rectangle.
Rect SegmentedControl::segmentFrame(int i) const {
  double fixed = 0;
  int flexible = 0;
  for (auto& s : segments_) s.width > 0 ? (void)(fixed += s.width) : (void)++flexible;
  double each = flexible ? std::max(0.0, bounds().width() - fixed) / flexible : 0;
  double x = 0;
  for (int k = 0; k < numberOfSegments(); ++k) {
    double w = segments_[size_t(k)].width > 0 ? segments_[size_t(k)].width : each;
    if (k == i) return Rect(x, 0, w, bounds().height());
    x += w;
  }
  return Rect();
}

int SegmentedControl::segmentAt(Point p) const {
  for (int i = 0; i < numberOfSegments(); ++i)
    if (segmentFrame(i).contains(p)) return i;
  return kNoSegment;
}

void SegmentedControl::tapped(Point p) {
  int i = segmentAt(p);
  // Control accepts a release up to 70 outside the bounds, where no segment lies, so such a
  // release selects nothing.
  if (i == kNoSegment || !segments_[size_t(i)].enabled) return;
  selected_ = i;
  sendActions(ControlEvent::ValueChanged);
  // Cleared only after the send, so the action can still read which segment was tapped.
  if (momentary_) selected_ = kNoSegment;
}

bool SegmentedControl::keyDown(const KeyPress& k) {
  // A momentary control keeps no selection for the arrows to move.
  if (momentary_ || (k.key != Key::Left && k.key != Key::Right)) return false;
  int by = k.key == Key::Left ? -1 : 1;
  // Searches from the neighbour in the key's direction, or from the near end when nothing is
  // selected, and passes over disabled segments. With 0 selected and 1 disabled, Right selects 2.
  for (int i = selected_ == kNoSegment ? (by > 0 ? 0 : numberOfSegments() - 1) : selected_ + by;
       i >= 0 && i < numberOfSegments(); i += by)
    if (segments_[size_t(i)].enabled) {
      selected_ = i;
      setNeedsDisplay();
      sendActions(ControlEvent::ValueChanged);
      return true;
    }
  return true;  // at the end: nothing further, and the key is still its
}

void SegmentedControl::draw(GraphicsContext& g, const Rect& b) const {
  Color tint = tintColor();
  g.fillRoundedRect(b, 4, Color::whiteColor());
  for (int i = 0; i < numberOfSegments(); ++i) {
    Rect f = segmentFrame(i);
    bool sel = i == selected_;
    if (sel) g.fillRect(f, tint);
    if (i > 0) g.line({f.x(), f.y()}, {f.x(), f.maxY()}, tint, 1);
    const auto& s = segments_[size_t(i)];
    if (s.image)
      g.drawImage(*s.image, f, ContentMode::Center);
    else
      g.drawText(s.title, f.insetBy(4, 0), Font::system(13),
                 sel ? Color::whiteColor() : (s.enabled ? tint : Color::gray()), TextAlignment::Center);
  }
  // The outline comes after the segments because the selected one's fill would cover it.
  g.strokeRoundedRect(b, 4, tint, 1);
  if (hasKeyFocus()) g.strokeRoundedRect(b.insetBy(-2, -2), 6, Color::systemBlue(), 2);
}

// ---- PageControl -------------------------------------------------------------------------

PageControl::PageControl(Rect frame) : Control(frame) {}

std::string PageControl::describe() const { return "page=" + std::to_string(current_) + "/" + std::to_string(pages_); }

void PageControl::setNumberOfPages(int n) {
  pages_ = std::max(0, n);
  // Clamps the current page into the new count: page 4 of 5 becomes 2 when the count drops to 3.
  setCurrentPage(current_);
}

// Pages count from 0. The inner maximum keeps the upper limit from going below 0 when there are no
// pages.
void PageControl::setCurrentPage(int p) { current_ = std::clamp(p, 0, std::max(0, pages_ - 1)); }

// The left half goes back and the right half forward, one page at a time; at the first or last
// page no event is sent.
void PageControl::tapped(Point p) {
  int before = current_;
  setCurrentPage(p.x < bounds().width() / 2 ? current_ - 1 : current_ + 1);
  if (current_ != before) sendActions(ControlEvent::ValueChanged);
}

bool PageControl::keyDown(const KeyPress& k) {
  if (k.key != Key::Left && k.key != Key::Right) return false;
  int before = current_;
  setCurrentPage(current_ + (k.key == Key::Left ? -1 : 1));
  if (current_ != before) {
    setNeedsDisplay();
    sendActions(ControlEvent::ValueChanged);
  }
  return true;
}

void PageControl::draw(GraphicsContext& g, const Rect& b) const {
  if (pages_ == 0 || (hidesSingle_ && pages_ == 1)) return;
  // Three pages take 3 * 7 + 2 * 9 = 39, centred in the view.
  double d = 7, gap = 9, w = pages_ * d + (pages_ - 1) * gap;
  double x = b.midX() - w / 2;
  if (hasKeyFocus()) g.strokeRoundedRect(Rect(x - 6, b.midY() - d / 2 - 5, w + 12, d + 10), 8, Color::systemBlue(), 2);
  for (int i = 0; i < pages_; ++i, x += d + gap)
    g.fillEllipse(Rect(x, b.midY() - d / 2, d, d), i == current_ ? currentDot_ : dot_);
}

// ---- ProgressView ---------------------------------------------------------------------------

ProgressView::ProgressView(Rect frame) : View(frame) {
  // A frame without height becomes a bar 2 high.
  if (frame.height() == 0) setFrame(Rect(frame.origin, Size{frame.width(), 2}));
}

std::string ProgressView::describe() const {
  char buf[48];
  std::snprintf(buf, sizeof buf, "progress=%g", progress_);
  return buf;
}

void ProgressView::setProgress(double p, bool) { progress_ = std::clamp(p, 0.0, 1.0); }

void ProgressView::draw(GraphicsContext& g, const Rect& b) const {
  g.fillRect(b, track_);
  g.fillRect(Rect(b.x(), b.y(), b.width() * progress_, b.height()), tint_);
}

// ---- ActivityIndicator ----------------------------------------------------------------------

ActivityIndicator::ActivityIndicator(Style style)
    : View(Rect(0, 0, style == Style::WhiteLarge ? 37 : 20, style == Style::WhiteLarge ? 37 : 20)),
      color_(style == Style::Gray ? Color::gray() : Color::whiteColor()) {
  setUserInteractionEnabled(false);
  // Starts out hidden, matching its stopped state; startAnimating() shows it.
  setHidden(true);
}

std::string ActivityIndicator::describe() const { return animating_ ? "animating" : "stopped"; }

void ActivityIndicator::startAnimating() {
  animating_ = true;
  setHidden(false);
}

void ActivityIndicator::stopAnimating() {
  animating_ = false;
  if (hidesWhenStopped_) setHidden(true);
}

void ActivityIndicator::setHidesWhenStopped(bool h) {
  hidesWhenStopped_ = h;
  // Takes effect at once: switching it off shows a stopped indicator, switching it on hides one,
  // and a running one stays visible.
  setHidden(h && !animating_);
}

void ActivityIndicator::draw(GraphicsContext& g, const Rect& b) const {
  double r = std::min(b.width(), b.height()) / 2;
  // Twelve spokes 30 degrees apart, from half the radius to 0.95 of it, with opacity rising from
  // 0.3 at the first to 1 at the last.
  for (int i = 0; i < 12; ++i) {
    double a = i * M_PI / 6;
    Point c = b.center();
    g.line({c.x + std::cos(a) * r * 0.5, c.y + std::sin(a) * r * 0.5},
           {c.x + std::cos(a) * r * 0.95, c.y + std::sin(a) * r * 0.95}, color_.withAlpha(0.3 + 0.7 * i / 11.0),
           std::max(1.5, r / 6));
  }
}

}  // namespace platform::ui
