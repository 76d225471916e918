#include "iPad/UI/calls/PopUpMCUViewController.h"

#include "iPad/UI/app/ScreenPlaceholder.h"

PopUpMCUViewController::PopUpMCUViewController() : platform::ui::ViewController("PopUpMCUViewController") {
  setTitle("Meeting");
}

void PopUpMCUViewController::viewDidLoad() { app::addPlaceholderTitle(*this, title()); }
