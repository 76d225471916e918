#include "iPad/UI/calls/RecentsViewController.h"

#include "iPad/UI/app/ScreenPlaceholder.h"

RecentsViewController::RecentsViewController() { setTitle("Recents"); }

void RecentsViewController::viewDidLoad() { app::addPlaceholderTitle(*this, title()); }
