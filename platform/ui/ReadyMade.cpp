/*
 * Implements ready-made interface pieces: a progress box, toasts, banners, a badge, a popup layer,
 * a sliding label, a dialog and a web page view. The first two, the banners and the popups keep
 * what is showing in function-local statics, which their show and dismiss code updates and their
 * static queries read. The progress box and toasts without a host share one overlay window, while
 * a dialog makes a window of its own and holds it until closed. Timed removal goes through the
 * main run loop, so a closure may fire after its view has already been dismissed.
 */
#include "platform/ui/ReadyMade.h"

#include <algorithm>

#include <cairo.h>

#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/BannerHost.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

// A window over the others that lets every touch through, unless it masks
// them: then it takes each and reports a tap.
class OverlayWindow : public Window {
 public:
  OverlayWindow() { setWindowLevel(WindowLevel::StatusBar); }
  const char* className() const override { return "OverlayWindow"; }
  // While masked it answers with itself even over the box, so a tap on the box is reported like
  // one beside it.
  View* hitTest(Point p) override { return masked && bounds().contains(p) ? this : nullptr; }
  void touchesBegan(const Touch&) override {}
  void touchesEnded(const Touch&) override {
    if (masked) NotificationCenter::defaultCenter().post(ProgressOverlay::kDidReceiveTouchEventNotification);
  }
  void setMasked(bool on) {
    masked = on;
    setBackgroundColor(on ? Color::white(0, 0.25) : Color::clear());
  }
  bool masked = false;
  // The box stays in the middle of the screen as it turns.
  void layoutSubviews() override {
    Window::layoutSubviews();
    for (auto& v : subviews()) v->setCenter({bounds().midX(), bounds().midY()});
  }
};

// The one progress box and the window it shares with toasts. Whether the box counts as visible is
// decided by kind alone, because the window stays up after a dismissal. The views are made at the
// first show and reused by later ones.
struct OverlayState {
  std::shared_ptr<OverlayWindow> window;
  std::shared_ptr<View> box;
  std::shared_ptr<Label> label, mark;
  std::shared_ptr<ActivityIndicator> spinner;
  ProgressOverlay::Kind kind = ProgressOverlay::Kind::None;
  std::string status;
  DelayedHandle timer;
  int shows = 0;
};

OverlayState& overlay() {
  static OverlayState s;
  return s;
}

// Makes the window at first use. The frame is set on every call, so a screen whose size has
// changed since the last one is covered too.
OverlayWindow& overlayWindow() {
  auto& s = overlay();
  if (!s.window) s.window = make<OverlayWindow>();
  s.window->setFrame(Screen::bounds());
  if (s.window->isHidden()) s.window->show();
  return *s.window;
}

// All kinds of progress box come through here and rewrite the same views, so a new show replaces
// the one before it. With seconds at 0 or below the box stays until dismissed.
void showOverlay(ProgressOverlay::Kind kind, const std::string& status, double seconds, bool masked = false) {
  UI_MAIN_THREAD();
  auto& s = overlay();
  // The earlier show's timer has to go first. Otherwise an error shown for 2 seconds and replaced
  // after 1 would close its successor 1 second later.
  s.timer.cancel();
  OverlayWindow& w = overlayWindow();
  w.setMasked(masked);
  if (!s.box) {
    s.box = make<View>(Rect(0, 0, 200, 120));
    s.box->setBackgroundColor(Color::white(0, 0.75));
    s.box->layer().cornerRadius = 10;
    s.spinner = make<ActivityIndicator>(ActivityIndicator::Style::WhiteLarge);
    s.label = make<Label>(Rect(10, 70, 180, 40));
    s.label->setTextColor(Color::whiteColor());
    s.label->setFont(Font::system(15));
    s.label->setTextAlignment(TextAlignment::Center);
    // A success or an error shows its mark where the spinner turns.
    s.mark = make<Label>(Rect(60, 12, 80, 56));
    s.mark->setTextColor(Color::whiteColor());
    s.mark->setFont(Font::boldSystem(40));
    s.mark->setTextAlignment(TextAlignment::Center);
    s.box->addSubview(s.spinner);
    s.box->addSubview(s.mark);
    s.box->addSubview(s.label);
  }
  s.kind = kind;
  s.status = status;
  ++s.shows;
  s.label->setText(status);
  s.mark->setText(kind == ProgressOverlay::Kind::Success ? "\u2713" : kind == ProgressOverlay::Kind::Error ? "\u2715" : "");
  s.mark->setHidden(s.mark->text().empty());
  const bool spinning = kind == ProgressOverlay::Kind::Status && seconds <= 0;
  if (spinning)
    s.spinner->startAnimating();
  else
    s.spinner->stopAnimating();
  // A timed status has neither: its text fills the box. A text longer than
  // the box's two lines widens it, then makes it taller, so a reason is read
  // whole rather than cut off.
  const bool topped = spinning || !s.mark->isHidden();
  // Under a spinner or mark the text starts at 70 and has 40 points of room; without them it
  // starts at 10 and has 100. Both add up to the same box height, 70 + 40 + 10 = 10 + 100 + 10 =
  // 120.
  const double top = topped ? 70 : 10, room = topped ? 40 : 100;
  double width = 180;
  double height = measureText(status, s.label->font(), width).height;
  // A text 55 high at width 180 does not fit the 40 points under a mark, so it is measured again
  // at 280. If it is then 38 high, the room of 40 wins below and the box becomes 300 by 120; if
  // still 60 high, the box grows to 140.
  if (height > room) {
    width = 280;
    height = measureText(status, s.label->font(), width).height;
  }
  height = std::max(height, room);
  s.label->setNumberOfLines(0);
  s.label->setFrame(Rect(10, top, width, height));
  s.box->setBounds(Rect(0, 0, width + 20, top + height + 10));
  s.spinner->setCenter({(width + 20) / 2, 40});
  // Centres the 80-point mark in the box: x is 60 in the 200-point box and 110 in the widened one
  // of 300.
  s.mark->setFrame(Rect((width + 20 - 80) / 2, 12, 80, 56));
  Rect b = w.bounds();
  s.box->setCenter({b.midX(), b.midY()});
  // dismiss takes the box out of the window but keeps it, so a later show has to put it back.
  if (!s.box->superview()) w.addSubview(s.box);
  if (seconds > 0) s.timer = RunLoop::main().postAfter(platform::seconds(seconds), [] { ProgressOverlay::dismiss(); });
}

// shown pairs each label with its text and loses the entry when the toast goes; history keeps the
// texts until reset.
struct ToastState {
  std::vector<std::pair<std::shared_ptr<Label>, std::string>> shown;
  std::vector<std::string> history;
};

ToastState& toasts() {
  static ToastState s;
  return s;
}

std::vector<std::shared_ptr<Banner>>& banners() {
  static std::vector<std::shared_ptr<Banner>> b;
  return b;
}

// Plain pointers that own nothing: an overlay enters in show and must leave in dismiss or, at the
// latest, in its destructor.
std::vector<PopupOverlay*>& popups() {
  static std::vector<PopupOverlay*> p;
  return p;
}

// The key window first, then the first visible one. Without either the result is null, and a
// popup's show then does nothing.
View* defaultHost() {
  if (Window* k = keyWindow()) return k;
  auto v = visibleWindows();
  return v.empty() ? nullptr : v.front();
}

}  // namespace

// ---- ProgressOverlay --------------------------------------------------------------------

void ProgressOverlay::show(const std::string& status) { showOverlay(Kind::Status, status, 0); }
void ProgressOverlay::showMasked(const std::string& status) { showOverlay(Kind::Status, status, 0, true); }
bool ProgressOverlay::isMasked() { return overlay().window && overlay().window->masked; }
void ProgressOverlay::showSuccess(const std::string& s, double seconds) { showOverlay(Kind::Success, s, seconds); }
void ProgressOverlay::showError(const std::string& s, double seconds) { showOverlay(Kind::Error, s, seconds); }
void ProgressOverlay::showStatus(const std::string& s, double seconds) { showOverlay(Kind::Status, s, seconds); }

// Also works before anything was shown, as box and window are tested for null. The window stays up
// for toasts that may be in it, but is unmasked so that touches reach the windows below again.
void ProgressOverlay::dismiss() {
  auto& s = overlay();
  s.timer.cancel();
  s.kind = Kind::None;
  s.status.clear();
  if (s.box) s.box->removeFromSuperview();
  if (s.window) s.window->setMasked(false);
}

bool ProgressOverlay::isVisible() { return overlay().kind != Kind::None; }
ProgressOverlay::Kind ProgressOverlay::kind() { return overlay().kind; }
std::string ProgressOverlay::status() { return overlay().status; }
int ProgressOverlay::showCount() { return overlay().shows; }

void ProgressOverlay::reset() {
  // Comes first because it stops the timer and takes the box out through the pointers dropped
  // below. With s.box null, the next show builds its views anew.
  dismiss();
  auto& s = overlay();
  s.shows = 0;
  s.box.reset();
  s.label.reset();
  s.spinner.reset();
  s.window.reset();
}

// ---- Toast ---------------------------------------------------------------------------------

void Toast::show(const std::string& text, double seconds, View* in) {
  UI_MAIN_THREAD();
  // Without a host the toast goes into the overlay window and so lies over the ordinary windows.
  View* host = in ? in : &overlayWindow();
  auto label = make<Label>();
  label->setText(text);
  label->setFont(Font::system(15));
  label->setTextColor(Color::whiteColor());
  label->setTextAlignment(TextAlignment::Center);
  label->setBackgroundColor(Color::white(0, 0.75));
  label->layer().cornerRadius = 8;
  // The text wraps at 600 points and gets 15 points of margin at the sides and 8 above and below.
  // A text of 200 by 18 gives a label of 230 by 34, whose top lies 100 points above the host's
  // bottom edge.
  Size s = measureText(text, label->font(), 600);
  Rect b = host->bounds();
  label->setFrame(Rect(b.midX() - (s.width + 30) / 2, b.maxY() - 100, s.width + 30, s.height + 16));
  label->setNumberOfLines(0);
  host->addSubview(label);
  toasts().shown.push_back({label, text});
  toasts().history.push_back(text);
  // reset does not cancel this timer, so the closure holds the label weakly and does nothing once
  // it is gone.
  std::weak_ptr<Label> weak = label;
  RunLoop::main().postAfter(platform::seconds(seconds), [weak] {
    auto l = weak.lock();
    if (!l) return;
    l->removeFromSuperview();
    auto& v = toasts().shown;
    // Matched by label, not by text, so two toasts with the same words end separately.
    v.erase(std::remove_if(v.begin(), v.end(), [&](auto& e) { return e.first == l; }), v.end());
  });
}

std::vector<std::string> Toast::visibleToasts() {
  std::vector<std::string> v;
  for (auto& [l, t] : toasts().shown) v.push_back(t);
  return v;
}

std::vector<std::string> Toast::history() { return toasts().history; }

void Toast::reset() {
  // The labels leave their hosts while the list can still find them; clearing the list alone would
  // not take them off the screen.
  for (auto& [l, t] : toasts().shown) l->removeFromSuperview();
  toasts() = ToastState{};
}

// ---- Banner --------------------------------------------------------------------------------

Banner::Banner(std::string title, std::string subtitle, ImagePtr image, Type type)
    : View(Rect(0, 0, 400, 64)),
      title_(std::move(title)),
      subtitle_(std::move(subtitle)),
      image_(std::move(image)),
      type_(type) {
  setBackgroundColor(type == Type::Error     ? Color::rgb(0.8, 0.2, 0.2, 0.95)
                     : type == Type::Success ? Color::rgb(0.2, 0.6, 0.3, 0.95)
                                             : Color::white(0.15, 0.95));
  layer().cornerRadius = 8;
}

std::string Banner::describe() const { return "title=\"" + title_ + "\" subtitle=\"" + subtitle_ + "\""; }

std::vector<Banner*> Banner::visibleBanners() {
  std::vector<Banner*> v;
  for (auto& b : banners()) v.push_back(b.get());
  return v;
}

void Banner::reset() {
  // Goes through a copy, because dismiss erases from the list itself and would invalidate the
  // iterators of this loop.
  for (auto& b : std::vector<std::shared_ptr<Banner>>(banners())) b->dismiss();
  banners().clear();
  BannerHost::reset();
}

void Banner::show(View* in, double seconds) {
  UI_MAIN_THREAD();
  View* host = in ? in : BannerHost::hostView();
  if (!host) return;
  // The banner must already be owned by a shared pointer. The cast is needed because the pointer
  // obtained is to the base view.
  auto self = std::static_pointer_cast<Banner>(shared_from_this());
  Rect b = host->bounds();
  // Below the banners already showing there, not over them: two notices at
  // once (a message and the system's) both read.
  double top = b.y() + 10;
  // With one banner at the top, from 10 to 74, the next starts at 82. The banner itself is left
  // out, so showing it again does not push it below its own old place.
  for (const auto& other : banners())
    if (other.get() != this && other->superview() == host) top = std::max(top, other->frame().maxY() + 8);
  setFrame(Rect(b.midX() - 200, top, 400, 64));
  // Centred still when the tablet is turned while it shows.
  setAutoresizingMask(autoresizing::FlexibleLeftMargin | autoresizing::FlexibleRightMargin);
  host->addSubview(self);
  // A banner shown again while still listed is not added twice.
  if (std::find(banners().begin(), banners().end(), self) == banners().end()) banners().push_back(self);
  // Held weakly, so the timer does not keep a banner alive that was tapped away earlier.
  std::weak_ptr<Banner> weak = self;
  RunLoop::main().postAfter(platform::seconds(seconds), [weak] {
    if (auto s = weak.lock()) s->dismiss();
  });
}

void Banner::dismiss() {
  // Leaving the superview and the list can release the last other owners, yet `this` is still used
  // by the erase below.
  auto self = shared_from_this();
  removeFromSuperview();
  auto& v = banners();
  v.erase(std::remove_if(v.begin(), v.end(), [this](auto& b) { return b.get() == this; }), v.end());
}

void Banner::userTap() {
  auto self = shared_from_this();
  if (delegate_) delegate_->bannerTapped(*this);
  // The handler is copied before the call, so it may replace or clear onTap while it runs. If it
  // or the delegate has already dismissed the banner, the dismiss below finds nothing left to
  // remove.
  if (auto t = onTap) t(*this);
  dismiss();
}

void Banner::draw(GraphicsContext& g, const Rect& b) const {
  double x = 12;
  if (image_) {
    g.drawImage(*image_, Rect(x, 10, 44, 44), ContentMode::ScaleAspectFit);
    x += 54;
  }
  // The texts begin at 12 without an image and at 66 beside one, and end 10 points before the
  // right edge: in a 400-point banner with an image they are 324 wide.
  g.drawText(title_, Rect(x, 8, b.width() - x - 10, 24), Font::boldSystem(16), Color::whiteColor());
  g.drawText(subtitle_, Rect(x, 32, b.width() - x - 10, 22), Font::system(14), Color::white(0.9));
}

// ---- BadgeView --------------------------------------------------------------------------------

BadgeView::BadgeView(std::string text) : View(Rect(0, 0, 20, 20)) {
  // The badge takes no touches itself, so it does not block the control it is placed on.
  setUserInteractionEnabled(false);
  setText(std::move(text));
}

// An empty text hides the badge. The size is fitted at once with the origin kept, so a longer text
// grows it to the right.
void BadgeView::setText(std::string t) {
  text_ = std::move(t);
  setHidden(text_.empty());
  Rect f = frame();
  setFrame(Rect(f.origin, sizeThatFits({})));
}

Size BadgeView::sizeThatFits(Size) const {
  // The width is no less than the height of 20, which makes a short text's badge a circle: text 7
  // wide gives 20, text 30 wide gives 42. The size offered by the caller is ignored.
  return {std::max(20.0, measureText(text_, Font::boldSystem(13)).width + 12), 20};
}

void BadgeView::draw(GraphicsContext& g, const Rect& b) const {
  g.fillRoundedRect(b, b.height() / 2, Color::red());
  g.strokeRoundedRect(b, b.height() / 2, Color::whiteColor(), 1.5);
  g.drawText(text_, b, Font::boldSystem(13), Color::whiteColor(), TextAlignment::Center);
}

// ---- PopupOverlay -------------------------------------------------------------------------------

PopupOverlay::PopupOverlay(ViewPtr content) : content_(std::move(content)) {
  setBackgroundColor(Color::white(0, 0.4));
  if (content_) addSubview(content_);
}

// An overlay can be released without dismiss, and the list would then be left with a dangling
// pointer.
PopupOverlay::~PopupOverlay() {
  auto& v = popups();
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

std::vector<PopupOverlay*> PopupOverlay::visibleOverlays() { return popups(); }

void PopupOverlay::show(View* in) {
  View* host = in ? in : defaultHost();
  if (!host) return;
  setFrame(host->bounds());
  setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  host->addSubview(shared_from_this());
  // Called directly so that the content is centred at once, before any later layout pass.
  layoutSubviews();
  if (std::find(popups().begin(), popups().end(), this) == popups().end()) popups().push_back(this);
}

void PopupOverlay::dismiss() {
  // Keeps the overlay alive to the end, since its superview may have held the last reference.
  auto self = shared_from_this();
  removeFromSuperview();
  auto& v = popups();
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  // Runs last, when the overlay is off the screen and out of visibleOverlays, so the handler may
  // show another one. The copy lets it change onDismiss meanwhile.
  if (auto d = onDismiss) d();
}

void PopupOverlay::touchesEnded(const Touch& t) {
  if (!dismissOnOutsideTap || !content_) return;
  // The place where the touch ends decides, in the overlay's own coordinates, which are also those
  // of the content's frame.
  if (!content_->frame().contains(t.locationInView(this))) dismiss();
}

void PopupOverlay::layoutSubviews() {
  if (!content_) return;
  Rect f = content_->frame();
  content_->setFrame(Rect(bounds().midX() - f.width() / 2, bounds().midY() - f.height() / 2, f.width(), f.height()));
}

}  // namespace platform::ui

namespace platform::ui {

// ---- ScrollingLabel ---------------------------------------------------------------------------

bool ScrollingLabel::scrolls() const { return measureText(text(), font()).width > bounds().width(); }

// Seconds for one pass, the text and the gap behind it. A text 300 wide with a spacing of 40 at
// speed 20 takes 340 / 20 = 17. The early return also keeps a speed of 0 out of the division.
double ScrollingLabel::passDuration() const {
  if (!scrolls() || scrollSpeed <= 0) return 0;
  return (measureText(text(), font()).width + labelSpacing) / scrollSpeed;
}

// Both timers' closures hold a bare `this`, so neither may outlive the label.
ScrollingLabel::~ScrollingLabel() {
  pause_.cancel();
  if (tick_) tick_->invalidate();
}

void ScrollingLabel::setText(std::string t) {
  Label::setText(std::move(t));
  // A new text starts its pass from the beginning.
  stopScrolling();
  updateScrolling();
}

void ScrollingLabel::setFont(Font f) {
  Label::setFont(std::move(f));
  setNeedsDisplay();
  // Unlike setText, this lets a pass under way go on, because updateScrolling leaves a running
  // cycle alone; step measures the text anew and so picks up the new font.
  updateScrolling();
}

void ScrollingLabel::boundsSizeChanged(Size old) {
  Label::boundsSizeChanged(old);
  updateScrolling();
}

// Whether there is anything to slide and anyone to see it. Hidden ancestors count as well, and
// beginPass and step ask again, so hiding a parent ends the movement at the next step at the
// latest.
bool ScrollingLabel::wantsScrolling() const {
  if (scrollSpeed <= 0 || !window() || !scrolls()) return false;
  for (const View* v = this; v; v = v->superview())
    if (v->isHidden()) return false;
  return true;
}

// Starts or ends the cycle rest, beginPass, step, rest. animating_ is true through the pause as
// well as the movement, so repeated calls do not start a second cycle.
void ScrollingLabel::updateScrolling() {
  if (!wantsScrolling()) {
    stopScrolling();
  } else if (!animating_) {
    rest();
  }
}

// Ends both halves of the cycle, the pause and the steps, and puts the text back at its start. A
// redraw is asked for only when the text had moved.
void ScrollingLabel::stopScrolling() {
  pause_.cancel();
  if (auto t = std::move(tick_)) t->invalidate();
  animating_ = false;
  if (offset_ != 0) {
    offset_ = 0;
    setNeedsDisplay();
  }
}

// Shows the text at its start for pauseInterval, then lets beginPass move it. Both updateScrolling
// and the end of a pass come here, so the old step timer is stopped before the pause begins.
void ScrollingLabel::rest() {
  if (auto t = std::move(tick_)) t->invalidate();
  animating_ = true;
  if (offset_ != 0) {
    offset_ = 0;
    setNeedsDisplay();
  }
  // A negative pause counts as none.
  pause_ = RunLoop::main().postAfter(platform::seconds(std::max(0.0, pauseInterval)), [this] { beginPass(); });
}

void ScrollingLabel::beginPass() {
  // The label may have been hidden, or have left its window, during the pause.
  if (!wantsScrolling()) {
    stopScrolling();
    return;
  }
  passStart_ = RunLoop::main().clock().now();
  // About 30 steps a second: smooth enough for a name sliding by.
  tick_ = Timer::scheduled(platform::seconds(1.0 / 30), true, [this](Timer&) { step(); });
}

void ScrollingLabel::step() {
  if (!wantsScrolling()) {
    stopScrolling();
    return;
  }
  // The offset follows the clock, not the number of steps, so a late loop
  // does not slow the text down.
  double elapsed = std::chrono::duration<double>(RunLoop::main().clock().now() - passStart_).count();
  double pass = measureText(text(), font()).width + labelSpacing;
  double moved = elapsed * scrollSpeed;
  // After a full pass the repeat stands exactly where the first copy began, so going back to
  // offset 0 causes no visible jump.
  if (moved >= pass) {
    rest();
    return;
  }
  offset_ = moved;
  setNeedsDisplay();
}

void ScrollingLabel::draw(GraphicsContext& g, const Rect& b) const {
  if (!scrolls()) {
    Label::draw(g, b);
    return;
  }
  // The text at its place in the pass and its repeat behind it, cut at the
  // label's edges (never truncated with an ellipsis).
  const double textWidth = measureText(text(), font()).width;
  const double pass = textWidth + labelSpacing;
  // Sliding left draws the copies at -offset and one pass further right, sliding right the mirror
  // image. With a pass of 340 and an offset of 100 they start at -100 and 240, or at 100 and -240.
  const double shift = direction == Direction::Left ? -offset_ : offset_;
  cairo_t* cr = g.cairo();
  cairo_save(cr);
  cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
  cairo_clip(cr);
  // Both fades must fit side by side. This keeps f below one half, so the gradient stops at f and
  // 1 - f stay in order.
  const bool fade = fadeLength > 0 && b.width() > 2 * fadeLength;
  // The text goes into a group of its own, so the mask thins out only the text and leaves what was
  // painted behind it untouched.
  if (fade) cairo_push_group(cr);
  for (double start : {shift, direction == Direction::Left ? shift + pass : shift - pass}) {
    Rect r(b.x() + start, b.y(), textWidth + 1, b.height());
    if (!shadowColor().isClear())
      g.drawText(text(), r.offsetBy(shadowOffset().width, shadowOffset().height), font(), shadowColor(),
                 TextAlignment::Left, LineBreakMode::Clip, 1);
    g.drawText(text(), r, font(), isHighlighted() ? highlightedTextColor() : textColor(), TextAlignment::Left,
               LineBreakMode::Clip, 1);
  }
  if (fade) {
    cairo_pop_group_to_source(cr);
    // The trailing edge fades always, the leading one while the text moves.
    double f = fadeLength / b.width();
    cairo_pattern_t* mask = cairo_pattern_create_linear(b.x(), 0, b.maxX(), 0);
    // At rest the leading edge stays opaque, so the first letters can be read in full.
    cairo_pattern_add_color_stop_rgba(mask, 0, 0, 0, 0, offset_ > 0 ? 0 : 1);
    cairo_pattern_add_color_stop_rgba(mask, f, 0, 0, 0, 1);
    cairo_pattern_add_color_stop_rgba(mask, 1 - f, 0, 0, 0, 1);
    cairo_pattern_add_color_stop_rgba(mask, 1, 0, 0, 0, 0);
    cairo_mask(cr, mask);
    cairo_pattern_destroy(mask);
  }
  cairo_restore(cr);
}

// ---- CustomDialog -------------------------------------------------------------------------------

CustomDialog::CustomDialog(ViewPtr content, std::vector<std::string> buttons, Callback callback)
    : content_(std::move(content)), titles_(std::move(buttons)), callback_(std::move(callback)) {
  setBackgroundColor(Color::white(0.97));
  layer().cornerRadius = 8;
  if (content_) addSubview(content_);
  for (size_t i = 0; i < titles_.size(); ++i) {
    auto b = make<Button>(Rect(), Button::Type::System);
    b->setTitle(titles_[i]);
    b->setTitleColor(Color::systemBlue());
    int index = int(i);
    // The index is captured by value, so each button reports its own place in titles_.
    b->addTarget(ControlEvent::TouchUpInside, [this, index](Control&) { userTapButton(index); });
    buttons_.push_back(b);
    addSubview(b);
  }
  // Gives the dialog its size at construction, before it is in any window.
  layoutSubviews();
}

// Stacks the content above one row of equal buttons, at least 270 wide. Content of 300 by 100 with
// two buttons gives buttons of 150 by 44 and a dialog of 300 by 144.
void CustomDialog::layoutSubviews() {
  Size c = content_ ? content_->frame().size : Size{270, 0};
  double w = std::max(270.0, c.width);
  if (content_) content_->setFrame(Rect((w - c.width) / 2, 0, c.width, c.height));
  double bw = buttons_.empty() ? w : w / double(buttons_.size());
  for (size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setFrame(Rect(bw * double(i), c.height, bw, 44));
  // The centre is saved and set again around the resize, so the dialog grows evenly about its
  // place.
  Point mid = center();
  setBounds(Rect(0, 0, w, c.height + (buttons_.empty() ? 0 : 44)));
  setCenter(mid);
}

void CustomDialog::show() {
  UI_MAIN_THREAD();
  // A set window_ means the dialog is already up, and a second show is ignored.
  if (window_) return;
  window_ = make<Window>(Screen::bounds());
  window_->setWindowLevel(WindowLevel::Alert);
  auto dim = make<View>(Screen::bounds());
  dim->setBackgroundColor(Color::white(0, 0.4));
  window_->addSubview(dim);
  layoutSubviews();
  Rect b = Screen::bounds();
  setCenter({b.midX(), b.midY()});
  // Added after the dimming view, so that it lies on top of it.
  window_->addSubview(shared_from_this());
  window_->show();
}

void CustomDialog::close() {
  if (!window_) return;
  // The window's view tree may hold the last reference to the dialog, and window_ is still used
  // after the removal.
  auto self = shared_from_this();
  // Editing ends while the dialog is still in its window, before its fields are cut off from it.
  endEditing(true);
  removeFromSuperview();
  window_->hide();
  window_.reset();
}

// A tap only reports the index; the dialog stays up until someone calls close. The callback may do
// that and drop the dialog, hence the reference held and the copy called. An index outside the
// titles is ignored.
void CustomDialog::userTapButton(int index) {
  if (index < 0 || index >= int(titles_.size())) return;
  auto self = shared_from_this();
  if (auto cb = callback_) cb(*this, index);
}

// ---- WebView ------------------------------------------------------------------------

void WebView::loadURL(const std::string& url) {
  // A new address drops the entries ahead of the current one: at index 1 of 4, two are cut and the
  // new one becomes index 2. An empty history is skipped, as resizing it would add a blank entry.
  if (!history_.empty()) history_.resize(current_ + 1);
  history_.push_back(url);
  show(history_.size() - 1);
}

void WebView::goBack() {
  if (canGoBack()) show(current_ - 1);
}

void WebView::goForward() {
  if (canGoForward()) show(current_ + 1);
}

// Loading, back and forward all end here with an index that must lie inside history_. Only
// current_ moves, so going back keeps the entries ahead.
void WebView::show(size_t index) {
  current_ = index;
  url_ = history_[index];
  html_.clear();
  // Numbers this load, so that the answer to an earlier one can be told apart and dropped.
  const int load = ++loads_;
  // The page itself is shown by the desktop's browser, as each load asks;
  // the view says it is open there only once a program took it.
  handover_ = Handover::Pending;
  // The answer may come after the view is gone, so the closure must not rely on `this`.
  std::weak_ptr<View> weak = weak_from_this();
  Application::shared().openURL(url_, [weak, load](bool opened) {
    auto self = std::static_pointer_cast<WebView>(weak.lock());
    if (!self || self->loads_ != load) return;  // a later load's answer counts
    self->handover_ = opened ? Handover::Opened : Handover::Refused;
    self->setNeedsDisplay();
  });
  setNeedsDisplay();
  // Follows the request, not the browser's answer, so handover_ may still be Pending when it runs.
  if (didLoad_) didLoad_();
}

// What became of the page, with its address below as a browser's address
// line.
void WebView::draw(GraphicsContext& g, const Rect& b) const {
  if (url_.empty() && html_.empty()) return;
  const char* said = url_.empty() || !html_.empty()   ? ""
                     : handover_ == Handover::Opened  ? "This page is open in your web browser."
                     : handover_ == Handover::Pending ? "Opening this page in your web browser..."
                                                      : "No web browser could open this page.";
  Rect text(b.origin.x + 20, b.origin.y + b.size.height / 2 - 50, b.size.width - 40, 30);
  g.drawText(said, text, Font::boldSystem(17), Color::darkGray(), TextAlignment::Center, LineBreakMode::TruncateTail);
  // The whole address, broken anywhere as an address bar's tooltip breaks
  // it (a document's address carries its key: cut, it says nothing); only
  // one longer than kAddressLines loses its middle.
  constexpr int kAddressLines = 6;
  const std::string address = url_.empty() ? "about:blank" : url_;
  const Font font = Font::system(13);
  // The 60 points are the box's margins of 20 on each side and the inset of 10 on each side, so
  // the address is measured at the width it is drawn in.
  double width = b.size.width - 60;
  double height = measureText(address, font, width, LineBreakMode::CharWrap, kAddressLines).height;
  Rect line(b.origin.x + 20, text.maxY() + 10, b.size.width - 40, std::max(28.0, height + 10));
  g.fillRoundedRect(line, 6, Color::white(0.93));
  // Measured again without the line limit: a greater height means that six lines do not hold the
  // whole address, and only then is its middle cut.
  g.drawText(address, line.insetBy(10, 5), font, Color::darkGray(), TextAlignment::Center,
             measureText(address, font, width, LineBreakMode::CharWrap).height > height ? LineBreakMode::TruncateMiddle
                                                                                        : LineBreakMode::CharWrap,
             kAddressLines);
}

}  // namespace platform::ui
