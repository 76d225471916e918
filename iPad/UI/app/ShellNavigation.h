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

// The shell's contact picker: the buddy list's, presented over `over`, its
// answers handed to `client` (ShellNavigation::pickContacts).
std::shared_ptr<platform::ui::ViewController> presentBuddyListPicker(platform::ui::ViewController& over,
                                                                     const navigation::ContactPickerRequest& request,
                                                                     navigation::ContactPickerClient& client);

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
  void showMainWindow() override;
  void showMessages() override;
  bool holdsChat(platform::ui::NavigationController& stack) override;
  std::shared_ptr<navigation::CallChat> makeCallChat(platform::ui::ViewController& page,
                                                     std::function<void()> returnToCall) override;
  std::shared_ptr<platform::ui::ViewController> contactCard(std::shared_ptr<NgnContact> contact) override;
  std::shared_ptr<platform::ui::ViewController> addContactForm(const std::string& userId) override;
  std::shared_ptr<platform::ui::ViewController> pushToTalkScreen() override;
  bool placePushToTalkCall(const std::string& room, const std::string& server) override;
  std::optional<navigation::PushToTalkCall> pushToTalkCall() override;
  std::shared_ptr<platform::ui::ViewController> pickContacts(platform::ui::ViewController& over,
                                                             const navigation::ContactPickerRequest& request,
                                                             navigation::ContactPickerClient& client) override;
  void showPushToTalk() override;
  std::shared_ptr<platform::ui::ViewController> chatScreen() override;
  std::shared_ptr<platform::ui::ViewController> messagesScreen() override;
  std::string createRoom(const std::vector<navigation::PickedItem>& members) override;
  void inviteToRoom(const std::string& room, const std::vector<std::shared_ptr<NgnContact>>& contacts) override;
  std::string roomSubject(const std::string& room) override;
  void setForwardedMessage(std::shared_ptr<NgnHistorySMSEvent> message) override;
  std::shared_ptr<NgnHistorySMSEvent> forwardedMessage() override;
  void closeMeetingPopUp() override;
  void warnNoMediaAccess(bool camera) override;

 private:
  iTulvexAppDelegate& shell_;
};

}  // namespace app
