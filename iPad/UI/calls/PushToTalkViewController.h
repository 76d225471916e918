// The push-to-talk screen, in a window of its own. For now a titled screen holding its place.
//
// Threads: main thread only.
// Ownership: the application delegate creates the one instance on first use and keeps it.
#pragma once

#include "platform/ui/ViewController.h"

class PushToTalkViewController : public platform::ui::ViewController {
 public:
  PushToTalkViewController();
  const char* className() const override { return "PushToTalkViewController"; }
  void viewDidLoad() override;
};
