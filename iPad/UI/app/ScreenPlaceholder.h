// What a screen shows before its content is built: its title, large and
// centred, on a plain background, so a picture of the window tells which
// screen is on top.
//
// Threads: main thread only.
#pragma once

#include <string>

#include "platform/ui/ViewController.h"

namespace app {

// Adds the title label (accessibility label "placeholder-title") to the
// controller's view; call from viewDidLoad.
void addPlaceholderTitle(platform::ui::ViewController& screen, const std::string& title);

// A screen that shows only its title: the place of a screen to come.
class PlaceholderScreen : public platform::ui::ViewController {
 public:
  explicit PlaceholderScreen(const std::string& title) { setTitle(title); }
  const char* className() const override { return "PlaceholderScreen"; }
  void viewDidLoad() override { addPlaceholderTitle(*this, title()); }
};

}  // namespace app
