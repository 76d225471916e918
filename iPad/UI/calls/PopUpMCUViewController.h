// The content of the pop-up of a started meeting. For now a titled screen holding its place.
//
// Threads: main thread only.
// Ownership: the application delegate creates the one instance on first use and keeps it.
#pragma once

#include "platform/ui/ViewController.h"

class PopUpMCUViewController : public platform::ui::ViewController {
 public:
  PopUpMCUViewController();
  const char* className() const override { return "PopUpMCUViewController"; }
  void viewDidLoad() override;
};
