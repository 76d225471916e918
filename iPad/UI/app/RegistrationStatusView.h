// The registration state at a glance, in the band of the tab screens'
// navigation bars and above every tab: a line, "Registered as 1001",
// "Connecting..." or "Not registered", and after it a dot in green, orange
// or grey. It sits at the right of the band, left of the visible screen's
// right bar items and right of its title (or between the controls that a
// screen without a bar draws there), so it covers none of them (an
// alert or sheet over the screen leaves that bar in view); the band itself
// takes no touches. The shell's registration handler refreshes
// it on every registration event; it follows tab changes, pushes and pops,
// and turns.
//
// Threads: main thread only.
// Ownership: attach() adds it to a window, which keeps it; the shell keeps
// a reference to refresh it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace app {

class RegistrationStatusView : public platform::ui::View, public platform::ui::NavigationControllerDelegate {
 public:
  static constexpr double kWidth = 260, kHeight = 44, kRightMargin = 16, kDotSize = 10;
  // Room kept free beside bar items and the title; a line narrower than
  // kMinimumTextWidth, or than its text at kSmallestTextScale of its size,
  // is left out and only the dot shows.
  static constexpr double kGap = 12, kMinimumTextWidth = 60, kSmallestTextScale = 0.8;

  explicit RegistrationStatusView(platform::ui::Rect frame);
  ~RegistrationStatusView() override;

  // Lays the band across the top of `window`, above what the window shows,
  // and shows the current state.
  static std::shared_ptr<RegistrationStatusView> attach(platform::ui::Window& window);

  // Follows the navigations of the tabs that have no delegate of their own
  // (a screen pushed or popped). Each bar it has sat beside is watched too:
  // selecting that tab again, by code or by the user, moves the indicator.
  // A tab the user selects for the first time: followVisibleScreen.
  void followNavigations(platform::ui::TabBarController& tabs);
  // Places the line and the dot again beside the visible screen's bar.
  void followVisibleScreen();

  // Reads the SIP service's state again.
  void refresh();

  // The state's whole line; the label shows it, or its short form where
  // the bar leaves too little room.
  const std::string& text() const { return text_; }
  const std::string& shownText() const { return label_->text(); }
  platform::ui::Color dotColor() const { return dot_->backgroundColor(); }
  // What the indicator shows (the line when shown, and the dot), in window
  // coordinates; empty when a bar leaves no room even for the dot.
  platform::ui::Rect shownFrame() const;

  // The dot's colours by state.
  static platform::ui::Color registeredColor() { return platform::ui::Color::rgb255(52, 199, 89); }
  static platform::ui::Color connectingColor() { return platform::ui::Color::orange(); }
  static platform::ui::Color notRegisteredColor() { return platform::ui::Color::gray(); }

  void layoutSubviews() override;
  void didShowViewController(platform::ui::NavigationController&, platform::ui::ViewController&, bool) override {
    followVisibleScreen();
  }

 private:
  // The bar of the selected tab shown in the band: its navigation's bar, or
  // else a bar its screen draws at the band's right end.
  platform::ui::NavigationBar* visibleBar() const;
  // The screen in view on the selected tab (what is presented over it, but
  // not an alert or sheet), and the bars it shows or may show.
  platform::ui::ViewController* screenInView() const;
  std::vector<platform::ui::NavigationBar*> barsOf(platform::ui::ViewController* screen) const;
  // Where the screen in view, when it shows no navigation bar, has controls
  // in the band (window coordinates).
  std::vector<platform::ui::Rect> controlsInBand() const;

  std::shared_ptr<platform::ui::View> dot_;
  std::shared_ptr<platform::ui::Label> label_;
  std::string text_, shortText_;
  // The navigations this is the delegate of; let go when it dies.
  std::vector<std::weak_ptr<platform::ui::ViewController>> followed_;
};

}  // namespace app
