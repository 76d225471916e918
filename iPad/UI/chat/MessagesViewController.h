// The conversation list, the Messages tab's screen. For now a titled
// screen holding the tab's place.
//
// Threads: main thread only.
// Ownership: built from the main interface file; the tab bar and the
// application delegate keep it.
#pragma once

#include "platform/ui/ViewController.h"

class MessagesViewController : public platform::ui::ViewController {
 public:
  MessagesViewController();
  const char* className() const override { return "MessagesViewController"; }
  void viewDidLoad() override;
  // Refreshes the conversation list (groups included).
  void refeshGroupCreate() {}
};
