// The contacts tab's screen: the user's contacts and directory. For now a
// titled screen holding the tab's place.
//
// Threads: main thread only.
// Ownership: built from the main interface file; the tab bar and the
// application delegate keep it.
#pragma once

#include "platform/ui/ViewController.h"

class ContactsViewController : public platform::ui::ViewController {
 public:
  ContactsViewController();
  const char* className() const override { return "ContactsViewController"; }
  void viewDidLoad() override;
};
