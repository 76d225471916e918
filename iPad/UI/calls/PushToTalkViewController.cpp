#include "iPad/UI/calls/PushToTalkViewController.h"

#include "iPad/UI/app/ScreenPlaceholder.h"

PushToTalkViewController::PushToTalkViewController() : platform::ui::ViewController("PushToTalkViewController") {
  setTitle("Push to Talk");
}

void PushToTalkViewController::viewDidLoad() { app::addPlaceholderTitle(*this, title()); }
