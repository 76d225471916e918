// The call-history tab's screen. For now a titled screen holding its place.
//
// Threads: main thread only.
// Ownership: built from the main interface file; the tab bar and the application delegate keep it.
#pragma once

#include "platform/ui/ViewController.h"

class RecentsViewController : public platform::ui::ViewController {
 public:
  RecentsViewController();
  const char* className() const override { return "RecentsViewController"; }
  void viewDidLoad() override;
};
