#include "iPad/UI/app/login/LoginViewController.h"

LoginViewController::LoginViewController() : platform::ui::ViewController("LoginViewController") {
  setTitle("Login");
}

void LoginViewController::show() {
  if (!window_) {
    window_ = std::make_shared<platform::ui::Window>();
    window_->setRootViewController(std::static_pointer_cast<platform::ui::ViewController>(shared_from_this()));
  }
  window_->makeKeyAndVisible();
}
