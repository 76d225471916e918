#include "whiteboard/DocumentFileManagerViewController.h"

#include "iPad/UI/app/ScreenPlaceholder.h"

DocumentFileManagerViewController::DocumentFileManagerViewController()
    : platform::ui::ViewController("DocumentFileManagerViewController") {
  setTitle("Documents");
}

void DocumentFileManagerViewController::viewDidLoad() { app::addPlaceholderTitle(*this, title()); }
