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

}  // namespace app
