// A stand-in screen for the shell's tests: its title, large and centred, on
// a plain background, so a picture of the window tells which screen is on
// top.
//
// Threads: main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"

namespace app {

// A screen that shows only its title (accessibility label
// "placeholder-title").
class PlaceholderScreen : public platform::ui::ViewController {
 public:
  explicit PlaceholderScreen(const std::string& title) { setTitle(title); }
  const char* className() const override { return "PlaceholderScreen"; }
  void viewDidLoad() override {
    using namespace platform::ui;
    View* v = view();
    v->setBackgroundColor(Color::groupTableBackground());
    Rect bounds = v->bounds();
    auto label = std::make_shared<Label>(Rect(0, bounds.size.height / 2 - 40, bounds.size.width, 80));
    label->setText(title());
    label->setFont(Font::boldSystem(40));
    label->setTextColor(Color::darkGray());
    label->setTextAlignment(TextAlignment::Center);
    label->setAccessibilityLabel("placeholder-title");
    v->addSubview(label);
  }
};

}  // namespace app
