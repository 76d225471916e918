// The introduction pages, shown on the first start of a version and from
// the Help row of the settings. For now one titled page with a "Close"
// button; closing hides the pages and runs the completion once.
//
// Threads: main thread only.
// Ownership: the application delegate keeps the one on screen (introView);
// the pages keep their window while shown.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

class IntroducViewController : public platform::ui::ViewController {
 public:
  explicit IntroducViewController(std::function<void()> completion);
  const char* className() const override { return "IntroducViewController"; }
  void viewDidLoad() override;

  // Shows the pages in a window of their own, over the main window.
  void show();
  // Hides them and runs the completion (once).
  void close();
  bool isShown() const { return window_ && window_->isVisible(); }

 private:
  std::function<void()> completion_;
  std::shared_ptr<platform::ui::Window> window_;
};
