#include "iPad/UI/navigation/ScreenNavigation.h"

#include "platform/Log.h"

namespace navigation {

namespace {

// Stands in while no shell is up: each request is logged and refused.
class NoNavigation final : public ScreenNavigation {
 public:
  bool placeCall(const std::string& party, CallMedia) override {
    platform::log::linef("navigation: no shell to place a call to %s", party.c_str());
    return false;
  }
  void openChat(const std::string& party, bool) override {
    platform::log::linef("navigation: no shell to open the chat with %s", party.c_str());
  }
  void pushChat(const std::string& party, platform::ui::NavigationController&, bool) override {
    platform::log::linef("navigation: no shell to push the chat with %s", party.c_str());
  }
  bool popToChat(platform::ui::NavigationController&, bool) override { return false; }
  void createMeeting(const std::vector<MeetingInvitee>&) override {
    platform::log::line("navigation: no shell to create a meeting");
  }
  void showMeetings() override { platform::log::line("navigation: no shell to show the meetings"); }
  std::shared_ptr<platform::ui::ViewController> rootScreen() override { return nullptr; }
};

ScreenNavigation* gInstalled = nullptr;

}  // namespace

ScreenNavigation& ScreenNavigation::current() {
  static NoNavigation none;
  return gInstalled ? *gInstalled : none;
}

void ScreenNavigation::install(ScreenNavigation* navigation) { gInstalled = navigation; }

}  // namespace navigation
