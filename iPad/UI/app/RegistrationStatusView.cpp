#include "iPad/UI/app/RegistrationStatusView.h"

#include <algorithm>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnSipService.h"

namespace app {

using namespace platform::ui;

namespace {

// Rides in a tab's navigation bar: the bar enters the window when its tab
// is selected (by the user or by code), and the indicator moves beside it.
class BarWatcher : public View {
 public:
  explicit BarWatcher(std::weak_ptr<View> indicator) : View(Rect()), indicator_(std::move(indicator)) {
    setUserInteractionEnabled(false);
  }
  void didMoveToWindow() override {
    if (auto indicator = std::static_pointer_cast<RegistrationStatusView>(indicator_.lock()); indicator && window())
      indicator->followVisibleScreen();
  }

 private:
  std::weak_ptr<View> indicator_;
};

}  // namespace

RegistrationStatusView::RegistrationStatusView(Rect frame) : View(frame) {
  setBackgroundColor(Color::clear());
  // Touches reach the bar items under the band.
  setUserInteractionEnabled(false);
  setAccessibilityLabel("registration-status");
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
  followVisibleScreen();
}

void RegistrationStatusView::followVisibleScreen() { setNeedsLayout(); }

NavigationBar* RegistrationStatusView::visibleBar() const {
  Window* w = window();
  auto* tabs = w ? dynamic_cast<TabBarController*>(w->rootViewController()) : nullptr;
  auto* nav = tabs ? dynamic_cast<NavigationController*>(tabs->selectedViewController()) : nullptr;
  if (!nav || !nav->isViewLoaded() || nav->isNavigationBarHidden()) return nullptr;
  NavigationBar* bar = nav->navigationBar();
  if (!bar || bar->isHidden() || bar->window() != w) return nullptr;
  Rect f = bar->convertRect(bar->bounds(), nullptr);
  return f.y() < kHeight && f.maxY() > 0 ? bar : nullptr;
}

void RegistrationStatusView::layoutSubviews() {
  double right = bounds().width() - kRightMargin;
  double left = right - kWidth;
  if (NavigationBar* bar = visibleBar()) {
    // Bars are watched once they have been shown: a tab's screens load when
    // it is first selected, not before.
    const auto& items = bar->subviews();
    if (std::none_of(items.begin(), items.end(), [](const ViewPtr& v) { return dynamic_cast<BarWatcher*>(v.get()); }))
      bar->addSubview(std::make_shared<BarWatcher>(weak_from_this()));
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
  }
  double middleY = bounds().height() / 2;
  dot_->setFrame(Rect(right - kDotSize, middleY - kDotSize / 2, kDotSize, kDotSize));
  double textWidth = right - kDotSize - 8 - left;
  label_->setHidden(textWidth < kMinimumTextWidth);
  label_->setFrame(Rect(left, 0, std::max(0.0, textWidth), bounds().height()));
}

Rect RegistrationStatusView::shownFrame() const {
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
    label_->setText("Registered as " + engine->getConfigurationService()->getStringWithKey(IDENTITY_IMPI));
    dot_->setBackgroundColor(registeredColor());
  } else if (state == CONN_STATE_CONNECTING) {
    label_->setText("Connecting...");
    dot_->setBackgroundColor(connectingColor());
  } else {
    label_->setText("Not registered");
    dot_->setBackgroundColor(notRegisteredColor());
  }
  // Screens put into the window later must not cover it.
  if (View* parent = superview()) parent->bringSubviewToFront(this);
  followVisibleScreen();
  setNeedsDisplay();
}

}  // namespace app
