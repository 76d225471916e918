#include "iPad/UI/calls/PushToTalkViewController.h"

#include "iPad/UI/app/ScreenPlaceholder.h"

PushToTalkViewController::PushToTalkViewController() : CallViewController("PushToTalkViewController") {
  setTitle("Push to Talk");
}

void PushToTalkViewController::viewDidLoad() { app::addPlaceholderTitle(*this, title()); }

void PushToTalkViewController::show() {
  if (!window_) window_ = std::make_shared<platform::ui::Window>(platform::ui::Screen::bounds());
  if (window_->rootViewController()) return;
  window_->setRootViewController(shared_from_this());
  window_->makeKeyAndVisible();
}
