#include "iPad/UI/app/RegistrationStatusView.h"

#include <algorithm>
#include <optional>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnSipService.h"

namespace app {

using namespace platform::ui;

namespace {

// Rides in a view the indicator's place depends on: a tab's navigation bar,
// or the tab screens' container. It is laid out after each layout of that
// view (a turn, new bar items, another tab selected by code or by the user)
// and when the view enters the window, and then moves the indicator at once,
// so the indicator never keeps a place fitted to items the bar has since
// moved, whichever of the two the window's pass reaches first.
class BarWatcher : public View {
 public:
  explicit BarWatcher(std::weak_ptr<View> indicator) : View(Rect()), indicator_(std::move(indicator)) {
    setUserInteractionEnabled(false);
    setLayoutFollowsSuperview(true);
  }
  const char* className() const override { return "RegistrationStatusWatcher"; }
  void layoutSubviews() override { follow(); }
  void didMoveToWindow() override { follow(); }

 private:
  void follow() {
    auto indicator = std::static_pointer_cast<RegistrationStatusView>(indicator_.lock());
    if (!indicator || !window() || indicator->window() != window()) return;
    // The tab screens put back as the window's root (the intro pages closed)
    // come in over everything else: the indicator goes back on top.
    if (View* parent = indicator->superview(); parent && parent->subviews().back() != indicator)
      parent->bringSubviewToFront(indicator.get());
    indicator->setNeedsLayout();
    indicator->layoutIfNeeded();
  }
  std::weak_ptr<View> indicator_;
};

// The colour the band shows at `p` (window coordinates) under `in`: the
// front-most shown view there with a background of its own, `skip` aside.
std::optional<Color> colourBehind(const View& in, Point p, const View* skip) {
  if (&in == skip || in.isHidden() || in.alpha() <= 0) return std::nullopt;
  if (!in.convertRect(in.bounds(), nullptr).contains(p)) return std::nullopt;
  const auto& subviews = in.subviews();
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
    if (auto found = colourBehind(**it, p, skip)) return found;
  if (in.backgroundColor().a >= 0.5) return in.backgroundColor();
  return std::nullopt;
}

bool isDark(const Color& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b < 0.45; }

}  // namespace

RegistrationStatusView::RegistrationStatusView(Rect frame) : View(frame) {
  setBackgroundColor(Color::clear());
  // Touches reach the bar items under the band.
  setUserInteractionEnabled(false);
  setAccessibilityLabel("registration-status");
  // A screen presented over the tabs, or taken away, lays the window out:
  // the indicator then finds the bar now in view.
  setLayoutFollowsSuperview(true);
  label_ = std::make_shared<Label>(Rect());
  label_->setFont(Font::system(15));
  label_->setTextAlignment(TextAlignment::Right);
  label_->setAdjustsFontSizeToFitWidth(true);
  label_->setTextColor(Color::darkGray());
  label_->setAccessibilityLabel("registration-status-text");
  addSubview(label_);
  dot_ = std::make_shared<View>(Rect(0, 0, kDotSize, kDotSize));
  dot_->layer().cornerRadius = kDotSize / 2;
  addSubview(dot_);
  refresh();
}

std::shared_ptr<RegistrationStatusView> RegistrationStatusView::attach(Window& window) {
  auto view = std::make_shared<RegistrationStatusView>(Rect(0, 0, window.bounds().size.width, kHeight));
  view->setAutoresizingMask(autoresizing::FlexibleWidth);
  window.addSubview(view);
  return view;
}

RegistrationStatusView::~RegistrationStatusView() {
  for (const auto& weak : followed_)
    if (auto nav = std::dynamic_pointer_cast<NavigationController>(weak.lock()); nav && nav->delegate() == this)
      nav->setDelegate(nullptr);
}

void RegistrationStatusView::followNavigations(TabBarController& tabs) {
  for (const auto& tab : tabs.viewControllers()) {
    auto* nav = dynamic_cast<NavigationController*>(tab.get());
    if (!nav || nav->delegate()) continue;
    nav->setDelegate(this);
    followed_.push_back(tab);
  }
  // A tab selected by code tells no delegate: its container's layout does.
  if (tabs.isViewLoaded()) tabs.view()->addSubview(std::make_shared<BarWatcher>(weak_from_this()));
  followVisibleScreen();
}

void RegistrationStatusView::followVisibleScreen() { setNeedsLayout(); }

ViewController* RegistrationStatusView::screenInView() const {
  Window* w = window();
  auto* tabs = w ? dynamic_cast<TabBarController*>(w->rootViewController()) : nullptr;
  if (!tabs) return nullptr;
  ViewController* screen = tabs->selectedViewController();
  // A screen presented over the tab (the new-meeting form) is the one in
  // view: its bar holds the items to keep clear of. An alert or sheet over
  // the screen, or a form sheet in the window's middle (the meeting guide),
  // leaves it in view, bar and all.
  auto inPlaceOf = [](ViewController* over) -> ViewController* {
    return over && over->modalPresentationStyle != ModalPresentationStyle::OverFullScreen &&
                   over->modalPresentationStyle != ModalPresentationStyle::FormSheet
               ? over
               : nullptr;
  };
  auto presentedOver = [&](ViewController* vc) -> ViewController* {
    if (!vc) return nullptr;
    if (ViewController* over = inPlaceOf(vc->presentedViewController())) return over;
    auto* stack = dynamic_cast<NavigationController*>(vc);
    ViewController* top = stack ? stack->topViewController() : nullptr;
    return top ? inPlaceOf(top->presentedViewController()) : nullptr;
  };
  ViewController* over = presentedOver(tabs);
  if (!over) over = presentedOver(screen);
  while (over) {
    screen = over;
    over = presentedOver(over);
  }
  return screen;
}

std::vector<NavigationBar*> RegistrationStatusView::barsOf(ViewController* screen) const {
  std::vector<NavigationBar*> bars;
  auto* nav = dynamic_cast<NavigationController*>(screen);
  if (nav && !nav->isViewLoaded()) return bars;
  if (nav && !nav->isNavigationBarHidden()) return {nav->navigationBar()};
  if (nav) screen = nav->topViewController();
  if (!screen || !screen->isViewLoaded()) return bars;
  std::vector<View*> level{screen->view()};
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    std::vector<View*> next;
    for (View* v : level) {
      if (auto* bar = dynamic_cast<NavigationBar*>(v)) bars.push_back(bar);
      for (const auto& child : v->subviews()) next.push_back(child.get());
    }
    level = std::move(next);
  }
  return bars;
}

NavigationBar* RegistrationStatusView::visibleBar() const {
  Window* w = window();
  ViewController* screen = screenInView();
  if (!w || !screen) return nullptr;
  auto inBand = [&](NavigationBar* bar) {
    if (!bar || bar->isHidden() || bar->window() != w) return false;
    for (View* v = bar->superview(); v; v = v->superview())
      if (v->isHidden()) return false;
    Rect f = bar->convertRect(bar->bounds(), nullptr);
    return f.y() < kHeight && f.maxY() > 0;
  };
  auto* nav = dynamic_cast<NavigationController*>(screen);
  if (nav && nav->isViewLoaded() && !nav->isNavigationBarHidden())
    return inBand(nav->navigationBar()) ? nav->navigationBar() : nullptr;
  // A screen that hides the navigation's bar may draw bars of its own (a
  // list and a detail pane, each with a bar): the one reaching the band's
  // right end is the one the indicator sits in.
  for (NavigationBar* bar : barsOf(screen))
    if (inBand(bar) && bar->convertRect(bar->bounds(), nullptr).maxX() >= w->bounds().width() - 1) return bar;
  return nullptr;
}

void RegistrationStatusView::layoutSubviews() {
  double right = bounds().width() - kRightMargin;
  double left = right - kWidth;
  NavigationBar* bar = visibleBar();
  if (bar) {
    double middle = convertRectFrom(bar->bounds(), bar).midX();
    double leftEnd = 0;
    for (const auto& item : bar->subviews()) {
      if (item->isHidden() || dynamic_cast<BarWatcher*>(item.get())) continue;
      Rect f = convertRectFrom(item->bounds(), item.get());
      if (auto* title = dynamic_cast<Label*>(item.get())) {
        // The title is centred in a label as wide as the room between the
        // items: what counts is its text.
        double textWidth = std::min(f.width(), title->sizeThatFits({}).width);
        leftEnd = std::max(leftEnd, f.midX() + textWidth / 2);
      } else if (f.midX() > middle) {
        right = std::min(right, f.x() - kGap);
      } else {
        leftEnd = std::max(leftEnd, f.maxX());
      }
    }
    left = std::max(left, leftEnd + kGap);
  } else {
    // A screen without a navigation bar may draw its own header with
    // controls in the band (the map's Cancel, search, map type, Route and
    // Done): a control in the right half of the line's place ends the place
    // before it, one in the left half starts it after it.
    std::vector<Rect> controls = controlsInBand();
    std::sort(controls.begin(), controls.end(), [](const Rect& a, const Rect& b) { return a.x() < b.x(); });
    for (const Rect& f : controls) {
      if (f.maxX() + kGap <= left || f.x() - kGap >= right) continue;
      if (f.midX() > (left + right) / 2)
        right = std::min(right, f.x() - kGap);
      else
        left = std::max(left, f.maxX() + kGap);
    }
  }
  // Readable on a dark bar as on a light one.
  bool dark = bar && bar->barStyle() != BarStyle::Default;
  if (!bar && window()) {
    // A screen without a navigation bar may draw a dark band of its own.
    Point probe = convertRect(Rect(left, 0, right - left, bounds().height()), nullptr).center();
    auto behind = colourBehind(*window(), probe, this);
    dark = behind && isDark(*behind);
  }
  label_->setTextColor(dark ? Color::white(0.85) : Color::darkGray());
  double middleY = bounds().height() / 2;
  dot_->setFrame(Rect(right - kDotSize, middleY - kDotSize / 2, kDotSize, kDotSize));
  // A bar with no room left even for the dot (a long title between its
  // items) keeps its own content whole.
  dot_->setHidden(right - kDotSize < left);
  double textWidth = right - kDotSize - 8 - left;
  // One line always: where the whole line has no room (a chat's title and
  // its three items), its short form ("Registered"); a line squeezed below a
  // readable size says nothing, and the dot alone does.
  auto fits = [&](const std::string& text) {
    return measureText(text, label_->font()).width * kSmallestTextScale <= textWidth;
  };
  const std::string& shown = fits(text_) || !fits(shortText_) ? text_ : shortText_;
  label_->setText(shown);
  label_->setNumberOfLines(1);
  label_->setLineBreakMode(LineBreakMode::TruncateTail);
  label_->setHidden(textWidth < kMinimumTextWidth || !fits(shown));
  label_->setFrame(Rect(left, 0, std::max(0.0, textWidth), bounds().height()));
  // The bars of the screen in view are watched, shown or not yet (a detail
  // pane's bar that comes with the first meeting): a tab's screens load
  // when it is first selected, not before.
  std::vector<NavigationBar*> bars = barsOf(screenInView());
  if (bar && std::find(bars.begin(), bars.end(), bar) == bars.end()) bars.push_back(bar);
  for (NavigationBar* watched : bars)
    if (std::none_of(watched->subviews().begin(), watched->subviews().end(),
                     [](const ViewPtr& v) { return dynamic_cast<BarWatcher*>(v.get()); }))
      watched->addSubview(std::make_shared<BarWatcher>(weak_from_this()));
}

std::vector<Rect> RegistrationStatusView::controlsInBand() const {
  std::vector<Rect> found;
  ViewController* screen = screenInView();
  if (!screen || !screen->isViewLoaded() || !window()) return found;
  // Only views that reach into the band are looked into; a control as tall
  // as a screen (a page that takes taps anywhere) is no header's.
  auto look = [&](auto& self, View& v) -> void {
    if (v.isHidden() || v.alpha() <= 0 || v.window() != window()) return;
    Rect f = v.convertRect(v.bounds(), nullptr);
    if (f.y() >= kHeight || f.maxY() <= 0) return;
    if (dynamic_cast<Control*>(&v) && f.height() <= 2 * kHeight && f.width() > 0) {
      found.push_back(f);
      return;
    }
    for (const auto& child : v.subviews()) self(self, *child);
  };
  look(look, *screen->view());
  return found;
}

Rect RegistrationStatusView::shownFrame() const {
  if (dot_->isHidden()) return Rect();
  Rect dot = dot_->convertRect(dot_->bounds(), nullptr);
  if (label_->isHidden()) return dot;
  Rect line = label_->convertRect(label_->bounds(), nullptr);
  double x = std::min(line.x(), dot.x());
  double y = std::min(line.y(), dot.y());
  return Rect(x, y, std::max(line.maxX(), dot.maxX()) - x, std::max(line.maxY(), dot.maxY()) - y);
}

void RegistrationStatusView::refresh() {
  auto* engine = NgnEngine::getInstance();
  auto* sip = engine->getSipService();
  NgnConnectionState state = sip ? sip->getRegistrationState() : CONN_STATE_NONE;
  if (sip && sip->isRegistered()) {
    text_ = "Registered as " + engine->getConfigurationService()->getStringWithKey(IDENTITY_IMPI);
    shortText_ = "Registered";
    dot_->setBackgroundColor(registeredColor());
  } else if (state == CONN_STATE_CONNECTING) {
    text_ = shortText_ = "Connecting...";
    dot_->setBackgroundColor(connectingColor());
  } else {
    text_ = shortText_ = "Not registered";
    dot_->setBackgroundColor(notRegisteredColor());
  }
  label_->setText(text_);
  // Screens put into the window later must not cover it.
  if (View* parent = superview()) parent->bringSubviewToFront(this);
  followVisibleScreen();
  setNeedsDisplay();
}

}  // namespace app
