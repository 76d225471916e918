/*
 * Carries out what one screen asks of another. Requests about tabs, rooms and the shared screens
 * go on to the application delegate, calls go to the call screen's static functions, and contact
 * cards, add-contact forms and in-call chats are built new and returned for the caller to show.
 * The stack helpers work on the navigation controller they are given and recognise a chat by its
 * type. The contact picker alone keeps state here: a static map of listeners that turn the
 * picker's answers into calls on the asking client.
 */
#include "iPad/UI/app/ShellNavigation.h"

#include <map>

#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/calls/CallViewController.h"
#include "iPad/UI/calls/PushToTalkViewController.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "iPad/UI/chat/MessagesViewController.h"
#include "iPad/UI/contacts/BuddyListContact.h"
#include "iPad/UI/contacts/ContactDetailsController.h"
#include "iPad/UI/meetings/CreateMeeting.h"
#include "iPad/UI/navigation/ContactPicker.h"
#include "platform/Log.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/TabBar.h"

namespace app {


// A media value other than AudioVideo places an audio call. The result is the call screen's own
// answer.
bool ShellNavigation::placeCall(const std::string& party, navigation::CallMedia media) {
  return media == navigation::CallMedia::AudioVideo ? CallViewController::makeAudioVideoCallWithRemoteParty(party)
                                                    : CallViewController::makeAudioCallWithRemoteParty(party);
}

void ShellNavigation::openChat(const std::string& party, bool overCall) {
  shell_.showChatWindow(party, nullptr, overCall, false);
}

void ShellNavigation::pushChat(const std::string& party, platform::ui::NavigationController& stack,
                               bool hideTabBar) {
  // The party and the tab bar flag are set before the push, because the navigation controller
  // reads the flag when it pushes. With hideTabBar false the flag is left as the screen already
  // has it, not reset.
  auto chat = shell_.chatViewController();
  chat->setRemoteParty(party);
  if (hideTabBar) chat->setHidesBottomBarWhenPushed(true);
  stack.pushViewController(chat, true);
}

bool ShellNavigation::popToChat(platform::ui::NavigationController& stack, bool animated) {
  // Stops at the first chat screen in the stack's order and returns straight after the pop, so the
  // loop does not step on through a stack it has just changed. False means nothing was popped and
  // the caller has to bring up a chat another way.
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

void ShellNavigation::showMainWindow() {
  // Without a window the request is dropped.
  if (auto* window = shell_.window()) window->makeKeyAndVisible();
}

void ShellNavigation::showMessages() {
  // The conversation list is the Chats tab's own screen: presented again over
  // the tab bar it would leave its tab and offer no way back, so the key
  // pads' Messages key shows that tab.
  shell_.selectTabMessages();
}

// The same search as popToChat, but the stack stays as it is: true here means popToChat would find
// a screen to go back to.
bool ShellNavigation::holdsChat(platform::ui::NavigationController& stack) {
  for (const auto& screen : stack.viewControllers())
    if (dynamic_cast<ChatViewController*>(screen.get())) return true;
  return false;
}

std::shared_ptr<navigation::CallChat> ShellNavigation::makeCallChat(platform::ui::ViewController& page,
                                                                    std::function<void()> returnToCall) {
  // A new chat for the call, not the one the shell hands out in chatScreen. The page is passed as
  // a plain pointer, which does not by itself keep it alive.
  auto chat = std::make_shared<ChatViewController>();
  chat->initWithConferenceView(&page, std::move(returnToCall));
  return chat;
}

// Builds and fills the card without showing it; pushing or presenting it is left to the caller.
std::shared_ptr<platform::ui::ViewController> ShellNavigation::contactCard(std::shared_ptr<NgnContact> contact) {
  auto details = std::make_shared<ContactDetailsController>("ContactDetails");
  details->setContact(std::move(contact));
  return details;
}

std::shared_ptr<platform::ui::ViewController> ShellNavigation::addContactForm(const std::string& userId) {
  auto add = std::make_shared<AddUser>();
  add->setUserId(userId);
  return add;
}

std::shared_ptr<platform::ui::ViewController> ShellNavigation::pushToTalkScreen() {
  return shell_.pushToTalkViewController();
}

bool ShellNavigation::placePushToTalkCall(const std::string& room, const std::string& server) {
  // The service is fetched first because the call needs its SIP stack. Without one the function
  // logs, returns false and leaves the call screen untouched.
  NgnSipService* sip = NgnEngine::getInstance()->getSipService();
  if (!sip) {
    platform::log::line("push-to-talk: no SIP service, no call");
    return false;
  }
  return CallViewController::makeAudioCallWithRemotePartyPTT(room, server, sip->getSipStack());
}

std::optional<navigation::PushToTalkCall> ShellNavigation::pushToTalkCall() {
  // The screen is made on first use: no screen, no call.
  const auto& ptt = shell_.pushToTalkViewController_;
  // Reads the shell's field, not the accessor used by pushToTalkScreen, so that asking about a
  // call does not make the screen. A screen without a session counts as no call too. The result is
  // a snapshot: the room and the size of the joined list at this moment.
  if (!ptt || !ptt->avSession()) return std::nullopt;
  return navigation::PushToTalkCall{ptt->strRoomPTT(), ptt->PTTlistJoin().size()};
}

std::shared_ptr<platform::ui::ViewController> ShellNavigation::pickContacts(
    platform::ui::ViewController& over, const navigation::ContactPickerRequest& request,
    navigation::ContactPickerClient& client) {
  return presentBuddyListPicker(over, request, client);
}

// The buddy list's picker: its delegate answers go to the asking screen.
std::shared_ptr<platform::ui::ViewController> presentBuddyListPicker(platform::ui::ViewController& over,
                                                                     const navigation::ContactPickerRequest& request,
                                                                     navigation::ContactPickerClient& client) {
  using navigation::PickedItem;
  // The picker borrows its delegate: one per asking screen, replaced with
  // each new picker (a screen shows one picker at a time).
  static std::map<navigation::ContactPickerClient*, std::unique_ptr<TableDelegate>> listeners;
  auto listener = std::make_unique<TableDelegate>();
  // The callbacks below hold this plain pointer, so the client must outlive any answer the picker
  // can still give.
  navigation::ContactPickerClient* target = &client;
  listener->shouldContinueAfterClickContact = [target](const std::shared_ptr<NgnContact>& contact) {
    target->shouldContinueAfterClickContact(contact);
  };
  listener->shouldContinueWithMultiContact = [target](const std::vector<CheckedContact>& checked) {
    std::vector<PickedItem> picked;
    for (const auto& c : checked) {
      // An entry without a contact is passed on by its text, so the client receives one item for
      // each checked entry, in the same order.
      if (c.contact)
        picked.emplace_back(c.contact);
      else
        picked.emplace_back(c.text);
    }
    target->shouldContinueWithMultiContact(picked);
  };
  listener->dismissContactView = [target] { target->dismissContactView(); };

  auto picker = std::make_shared<BuddyListContact>();
  picker->setDelegate(listener.get());
  picker->setIsShowBackBtn(request.showBack);
  picker->setIsShowDoneBtn(request.showDone);
  picker->setIsAddGroupParticipant(request.addGroupParticipant);
  picker->setListInvited(request.listInvited);
  // Moving the unique_ptr leaves the listener at the same address, so the pointer already given to
  // the picker stays valid. An earlier listener of this client is destroyed here, so its picker
  // must have finished with it.
  listeners[target] = std::move(listener);
  const bool multi = request.multiSelect;
  // The completion can run after this function has returned. It therefore holds a copied flag
  // instead of the request, and a weak reference, so it neither keeps a dismissed picker alive nor
  // touches one that is gone.
  std::weak_ptr<BuddyListContact> weak = picker;
  over.presentViewController(picker, request.animated, [weak, multi] {
    if (auto shown = weak.lock()) {
      shown->setIsSingle(multi);
      shown->option();
    }
  });
  return picker;
}

void ShellNavigation::showPushToTalk() {
  // Shows the screen if it exists and does not make one; pushToTalkScreen is the call that does.
  if (auto& ptt = shell_.pushToTalkViewController_) ptt->show();
}

std::shared_ptr<platform::ui::ViewController> ShellNavigation::chatScreen() { return shell_.chatViewController(); }

std::shared_ptr<platform::ui::ViewController> ShellNavigation::messagesScreen() {
  return shell_.messagesViewController();
}

std::string ShellNavigation::createRoom(const std::vector<navigation::PickedItem>& members) {
  return shell_.createAndShowChatRoom(members);
}

void ShellNavigation::inviteToRoom(const std::string& room, const std::vector<std::shared_ptr<NgnContact>>& contacts) {
  shell_.roomInviteUsers(room, contacts);
}

std::string ShellNavigation::roomSubject(const std::string& room) { return shell_.getRoomSubject(room); }

void ShellNavigation::setForwardedMessage(std::shared_ptr<NgnHistorySMSEvent> message) {
  // Null is the way to clear the message held for forwarding.
  if (message)
    shell_.setFWSmsEvent(std::move(message));
  else
    shell_.releaseFWEvent();
}

std::shared_ptr<NgnHistorySMSEvent> ShellNavigation::forwardedMessage() { return shell_.getFWEvent(); }

void ShellNavigation::closeMeetingPopUp() { shell_.DismissPopUpMCU(); }

void ShellNavigation::warnNoMediaAccess(bool camera) {
  if (camera)
    shell_.warningNoCameraAccess();
  else
    shell_.warningNoMicrophoneAccess();
}

}  // namespace app
