// The registration state at a glance, in the main window's top right
// corner, in the band of the tab screens' navigation bars and above every
// tab: a line, "Registered as 1001", "Connecting..." or "Not registered",
// and after it a dot in green, orange or grey. The shell's registration
// handler refreshes it on every registration event.
//
// Threads: main thread only.
// Ownership: attach() adds it to a window, which keeps it; the shell keeps
// a reference to refresh it.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace app {

class RegistrationStatusView : public platform::ui::View {
 public:
  static constexpr double kWidth = 260, kHeight = 44, kRightMargin = 16, kDotSize = 10;

  explicit RegistrationStatusView(platform::ui::Rect frame);

  // Places a new indicator in `window`'s top right corner, above what the
  // window shows, and shows the current state.
  static std::shared_ptr<RegistrationStatusView> attach(platform::ui::Window& window);

  // Reads the SIP service's state again.
  void refresh();

  const std::string& text() const { return label_->text(); }
  platform::ui::Color dotColor() const { return dot_->backgroundColor(); }

  // The dot's colours by state.
  static platform::ui::Color registeredColor() { return platform::ui::Color::rgb255(52, 199, 89); }
  static platform::ui::Color connectingColor() { return platform::ui::Color::orange(); }
  static platform::ui::Color notRegisteredColor() { return platform::ui::Color::gray(); }

 private:
  std::shared_ptr<platform::ui::View> dot_;
  std::shared_ptr<platform::ui::Label> label_;
};

}  // namespace app
