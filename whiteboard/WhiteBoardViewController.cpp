#include "whiteboard/WhiteBoardViewController.h"

#include "iPad/UI/app/ScreenPlaceholder.h"

WhiteBoardViewController::WhiteBoardViewController() : platform::ui::ViewController("WhiteBoardViewController") {
  setTitle("Whiteboard");
}

void WhiteBoardViewController::viewDidLoad() { app::addPlaceholderTitle(*this, title()); }
