#include "iPad/UI/app/IntroducViewController.h"

#include <utility>

#include "iPad/UI/app/ScreenPlaceholder.h"
#include "platform/ui/Controls.h"

IntroducViewController::IntroducViewController(std::function<void()> completion) : completion_(std::move(completion)) {
  setTitle("Welcome");
}

void IntroducViewController::viewDidLoad() {
  using namespace platform::ui;
  app::addPlaceholderTitle(*this, title());
  Rect bounds = view()->bounds();
  auto close = Button::withType(Button::Type::System);
  close->setFrame(Rect(bounds.size.width / 2 - 60, bounds.size.height - 120, 120, 44));
  close->setTitle("Close");
  close->setAutoresizingMask(autoresizing::FlexibleLeftMargin | autoresizing::FlexibleRightMargin |
                             autoresizing::FlexibleTopMargin);
  close->addTarget(
      ControlEvent::TouchUpInside, [this](Control&) { this->close(); }, this);
  view()->addSubview(close);
}

void IntroducViewController::show() {
  if (!window_) {
    window_ = std::make_shared<platform::ui::Window>();
    window_->setRootViewController(shared_from_this());
  }
  window_->makeKeyAndVisible();
}

void IntroducViewController::close() {
  if (window_) window_->hide();
  if (auto done = std::exchange(completion_, nullptr)) done();
}
