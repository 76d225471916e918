#include "iPad/UI/app/ShellNavigation.h"

#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/calls/CallViewController.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "iPad/UI/meetings/CreateMeeting.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/TabBar.h"

namespace app {

bool ShellNavigation::placeCall(const std::string& party, navigation::CallMedia media) {
  return media == navigation::CallMedia::AudioVideo ? CallViewController::makeAudioVideoCallWithRemoteParty(party)
                                                    : CallViewController::makeAudioCallWithRemoteParty(party);
}

void ShellNavigation::openChat(const std::string& party, bool overCall) {
  shell_.showChatWindow(party, nullptr, overCall, false);
}

void ShellNavigation::pushChat(const std::string& party, platform::ui::NavigationController& stack,
                               bool hideTabBar) {
  auto chat = shell_.chatViewController();
  chat->setRemoteParty(party);
  if (hideTabBar) chat->setHidesBottomBarWhenPushed(true);
  stack.pushViewController(chat, true);
}

bool ShellNavigation::popToChat(platform::ui::NavigationController& stack, bool animated) {
  for (const auto& screen : stack.viewControllers())
    if (dynamic_cast<ChatViewController*>(screen.get())) {
      stack.popToViewController(screen.get(), animated);
      return true;
    }
  return false;
}

void ShellNavigation::createMeeting(const std::vector<navigation::MeetingInvitee>& invitees) {
  CreateMeeting::createWithInvitees(invitees);
}

void ShellNavigation::showMeetings() { shell_.selectMeetingRoomsView(); }

std::shared_ptr<platform::ui::ViewController> ShellNavigation::rootScreen() { return shell_.tabBarController(); }

}  // namespace app
