// The shell's answer to what the screens ask (navigation::ScreenNavigation):
// it makes and shows the screen of another screen library, through the
// application delegate that owns the tabs and the shared screens.
//
// Threads: main thread only.
// Ownership: the application delegate makes its navigation and installs it
// for as long as it lives (one delegate a process); the navigation only
// points back at it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "iPad/UI/navigation/ScreenNavigation.h"

namespace app {

class iTulvexAppDelegate;

class ShellNavigation final : public navigation::ScreenNavigation {
 public:
  explicit ShellNavigation(iTulvexAppDelegate& shell) : shell_(shell) {}
  iTulvexAppDelegate& shell() const { return shell_; }

  bool placeCall(const std::string& party, navigation::CallMedia media) override;
  void openChat(const std::string& party, bool overCall) override;
  void pushChat(const std::string& party, platform::ui::NavigationController& stack, bool hideTabBar) override;
  bool popToChat(platform::ui::NavigationController& stack, bool animated) override;
  void createMeeting(const std::vector<navigation::MeetingInvitee>& invitees) override;
  void showMeetings() override;
  std::shared_ptr<platform::ui::ViewController> rootScreen() override;

 private:
  iTulvexAppDelegate& shell_;
};

}  // namespace app
