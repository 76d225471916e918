#include "platform/ui/AlertController.h"

#include <algorithm>

#include "platform/ui/Controls.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {
constexpr double kWidth = 300;
constexpr double kRow = 44;
constexpr double kHeader = 60;
// Kept from the screen's edges and the anchor, as pop-overs are.
constexpr double kMargin = 5;

// The screen behind the panel: it takes the touches around the panel and
// places the panel at each layout (a turn moves the anchor).
class AlertBackdrop : public View {
 public:
  explicit AlertBackdrop(AlertController* owner) : owner_(owner) {}
  const char* className() const override { return "AlertBackdrop"; }
  void layoutSubviews() override {
    if (!subviews().empty()) subviews().front()->setFrame(owner_->panelFrame());
  }
  void touchesEnded(const Touch& t) override {
    if (subviews().empty() || !subviews().front()->frame().contains(t.locationInView(this))) owner_->userTapOutside();
  }

 private:
  AlertController* owner_;
};

bool isPopover(const AlertController& c) {
  return c.preferredStyle() == AlertController::Style::ActionSheet && c.anchor().sourceView;
}
}  // namespace

AlertController::AlertController(std::string title, std::string message, Style style)
    : message_(std::move(message)), style_(style) {
  setTitle(title);
  modalPresentationStyle = ModalPresentationStyle::OverFullScreen;
}

void AlertController::addAction(AlertAction action) {
  actions_.push_back(std::move(action));
  if (isViewLoaded()) loadView();
}

std::vector<std::string> AlertController::actionTitles() const {
  std::vector<std::string> titles;
  for (const auto& a : actions_) titles.push_back(a.title);
  return titles;
}

std::vector<size_t> AlertController::shownActions() const {
  std::vector<size_t> shown;
  for (size_t i = 0; i < actions_.size(); ++i)
    if (!isPopover(*this) || actions_[i].style != AlertAction::Style::Cancel) shown.push_back(i);
  return shown;
}

bool AlertController::userTapAction(size_t index) {
  if (index >= actions_.size()) return false;
  // The handler may present something else: run it once this is gone, and
  // keep this controller alive until then.
  auto self = std::static_pointer_cast<AlertController>(shared_from_this());
  auto handler = actions_[index].handler;
  dismissViewController(false);
  if (handler) handler();
  return true;
}

bool AlertController::userTapAction(const std::string& title) {
  for (size_t i = actions_.size(); i-- > 0;)
    if (actions_[i].title == title) return userTapAction(i);
  return false;
}

void AlertController::userTapOutside() {
  if (style_ != Style::ActionSheet) return;
  for (size_t i = 0; i < actions_.size(); ++i)
    if (actions_[i].style == AlertAction::Style::Cancel) {
      userTapAction(i);
      return;
    }
  auto self = shared_from_this();
  dismissViewController(false);
}

Rect AlertController::panelFrame() {
  Rect screen = isViewLoaded() ? view()->bounds() : Screen::bounds();
  Size size{kWidth, kHeader + kRow * double(shownActions().size())};
  Rect area = screen;
  // Below the status bar, as pop-overs and sheets stand.
  if (Rect bar = Screen::statusBarFrame(); !bar.isEmpty() && bar.width() >= bar.height())
    area = Rect(area.x(), area.y() + bar.height(), area.width(), std::max(0.0, area.height() - bar.height()));
  area = area.insetBy(kMargin, kMargin);
  auto clampX = [&](double x) { return std::clamp(x, area.minX(), std::max(area.minX(), area.maxX() - size.width)); };
  auto clampY = [&](double y) { return std::clamp(y, area.minY(), std::max(area.minY(), area.maxY() - size.height)); };
  const View* source = anchor_.sourceView;
  if (!isPopover(*this) || !isViewLoaded() || !source->window() || source->window() != view()->window())
    return Rect(clampX(screen.midX() - size.width / 2), clampY(screen.midY() - size.height / 2), size.width,
                size.height);
  // Beside the anchor: below it when there is room, else above, else to
  // its right or left; pointing at its middle.
  Rect a = view()->convertRectFrom(anchor_.sourceRect, source);
  double x = clampX(a.midX() - size.width / 2), y = clampY(a.midY() - size.height / 2);
  if (a.maxY() + kMargin + size.height <= area.maxY())
    y = a.maxY() + kMargin;
  else if (a.minY() - kMargin - size.height >= area.minY())
    y = a.minY() - kMargin - size.height;
  else if (a.maxX() + kMargin + size.width <= area.maxX())
    x = a.maxX() + kMargin;
  else if (a.minX() - kMargin - size.width >= area.minX())
    x = a.minX() - kMargin - size.width;
  // An anchor partly off the screen leaves the panel at the screen's edge.
  return Rect(clampX(x), clampY(y), size.width, size.height);
}

void AlertController::loadView() {
  // The screen stays in view: dimmed behind an alert or an unanchored
  // sheet, as it is behind a pop-over.
  auto backdrop = make<AlertBackdrop>(this);
  backdrop->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  backdrop->setBackgroundColor(isPopover(*this) ? Color::clear() : Color::white(0, 0.4));
  // A white panel: the title, the message and one row per action.
  auto panel = make<View>(Rect(0, 0, kWidth, kHeader + kRow * double(shownActions().size())));
  panel->setBackgroundColor(Color::whiteColor());
  panel->layer().cornerRadius = 12;
  panel->layer().borderWidth = 1;
  panel->layer().borderColor = Color::white(0.75);
  panel->layer().shadowOpacity = 0.3;
  auto title = make<Label>(Rect(10, 6, kWidth - 20, 22));
  title->setFont(Font::boldSystem(15));
  title->setTextAlignment(TextAlignment::Center);
  title->setText(this->title());
  panel->addSubview(title);
  auto message = make<Label>(Rect(10, 28, kWidth - 20, 28));
  message->setFont(Font::system(12));
  message->setNumberOfLines(2);
  message->setTextAlignment(TextAlignment::Center);
  message->setText(message_);
  panel->addSubview(message);
  double y = kHeader;
  for (size_t i : shownActions()) {
    auto rule = make<View>(Rect(0, y, kWidth, 1));
    rule->setBackgroundColor(Color::white(0.85));
    panel->addSubview(rule);
    auto button = make<Button>(Rect(0, y, kWidth, kRow));
    button->setTitle(actions_[i].title);
    button->setTitleColor(actions_[i].style == AlertAction::Style::Destructive ? Color::red() : Color::systemBlue());
    button->addTarget(
        ControlEvent::TouchUpInside, [this, i](Control&) { userTapAction(i); }, this);
    panel->addSubview(button);
    y += kRow;
  }
  backdrop->addSubview(panel);
  setView(backdrop);
}

}  // namespace platform::ui
