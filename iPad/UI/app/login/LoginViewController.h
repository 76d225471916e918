// The sign-in screen, in a full-screen window of its own. Created once by
// the application delegate (iTulvexAppDelegate::loginViewController).
//
// Threads: main thread only.
// Ownership: the delegate keeps the one instance for the process's life;
// the screen keeps its window.
#pragma once

#include <memory>

#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

class LoginViewController : public platform::ui::ViewController {
 public:
  LoginViewController();
  const char* className() const override { return "LoginViewController"; }

  // Shows the screen in its own window, on top of the main window.
  void show();

 private:
  std::shared_ptr<platform::ui::Window> window_;
};
