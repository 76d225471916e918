#include "platform/ui/AlertController.h"

#include "platform/ui/Controls.h"

namespace platform::ui {

namespace {
constexpr double kWidth = 300;
constexpr double kRow = 44;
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

void AlertController::loadView() {
  // A white panel: the title, the message and one row per action.
  const double height = 60 + kRow * double(actions_.size());
  auto panel = make<View>(Rect(0, 0, kWidth, height));
  panel->setBackgroundColor(Color::whiteColor());
  panel->layer().cornerRadius = 12;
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
  for (size_t i = 0; i < actions_.size(); ++i) {
    auto button = make<Button>(Rect(0, 60 + kRow * double(i), kWidth, kRow));
    button->setTitle(actions_[i].title);
    button->setTitleColor(actions_[i].style == AlertAction::Style::Destructive ? Color::red() : Color::systemBlue());
    button->addTarget(
        ControlEvent::TouchUpInside, [this, i](Control&) { userTapAction(i); }, this);
    panel->addSubview(button);
  }
  setView(panel);
}

}  // namespace platform::ui
