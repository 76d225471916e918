// What a screen may ask of the rest of the application: open the chat with
// a party, place a call, show a contact card, create a meeting, pick
// contacts, switch to the meetings tab, embed a chat in a call page, reach
// the push-to-talk call. A screen library never includes
// another screen folder: it asks the navigation, and the shell (the
// application delegate, on top of every screen library) answers by making
// and showing the screen that does it. Tests install a navigation of their
// own that records what was asked.
//
// Threads: main thread only, for install, current and every request.
// Ownership: whoever installs a navigation keeps it alive until it installs
// another one (or null); current() never owns it. With none installed,
// current() gives a navigation that does nothing and logs what was asked,
// so a screen made alone (in a test, before the shell is up) still works.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class NgnContact;
class NgnHistorySMSEvent;

namespace platform::ui {
class NavigationController;
class ViewController;
}

// Posted by the chat screen with the id of a room the user leaves (the
// push-to-talk screen ends that room's call).
inline constexpr const char* kLeaveGroupChat = "kLeaveGroupChat";

namespace navigation {

struct ContactPickerRequest;
class ContactPickerClient;

// A person picked or named for a room: a user id typed or scanned, or a
// contact.
using PickedItem = std::variant<std::string, std::shared_ptr<NgnContact>>;

// The media of a call a screen asks for.
enum class CallMedia { Audio, AudioVideo };

// The chat a call page embeds as one of its pages (the shell makes it: a
// chat screen in its embedded form).
class CallChat {
 public:
  virtual ~CallChat() = default;
  // The screen to show as the page.
  virtual std::shared_ptr<platform::ui::ViewController> chatScreen() = 0;
  virtual void setRemoteParty(const std::string& party) = 0;
  virtual const std::string& remoteParty() const = 0;
  // The next appearance scrolls to the newest message.
  virtual void setIsNeedScrollToBottom(bool need) = 0;
  // The page came into sight (true) or went out of it (false).
  virtual void handleViewAppearEvent(bool showing) = 0;
  virtual void scrollToBottom(bool animated) = 0;
};

// The push-to-talk call in progress: its room id and how many joined it.
struct PushToTalkCall {
  std::string room;
  size_t joined = 0;
};

// A participant of a meeting a screen asks to create: the number or user id
// it is invited on and the name the form shows.
struct MeetingInvitee {
  std::string id;
  std::string name;
  bool operator==(const MeetingInvitee&) const = default;
};

class ScreenNavigation {
 public:
  virtual ~ScreenNavigation() = default;

  // The installed navigation, or the one that does nothing.
  static ScreenNavigation& current();
  // Installs `navigation` (null: none). The previous one is not told.
  static void install(ScreenNavigation* navigation);

  // Places a call to `party` and shows its page; false when none went out
  // (push-to-talk up, not registered, empty party: the call page's checks
  // say why to the user).
  virtual bool placeCall(const std::string& party, CallMedia media) = 0;
  // Opens the chat with `party`: over the call in progress when `overCall`,
  // else in the Messages tab.
  virtual void openChat(const std::string& party, bool overCall) = 0;
  // Pushes the chat with `party` onto `stack`, the asking screen's own
  // navigation, without the tab bar when `hideTabBar`.
  virtual void pushChat(const std::string& party, platform::ui::NavigationController& stack, bool hideTabBar) = 0;
  // Takes `stack` back to the chat screen on it; false (and nothing done)
  // when there is none.
  virtual bool popToChat(platform::ui::NavigationController& stack, bool animated) = 0;
  // Opens the form of a new meeting with `invitees` already chosen.
  virtual void createMeeting(const std::vector<MeetingInvitee>& invitees) = 0;
  // Brings the meetings tab to the front and reloads its list.
  virtual void showMeetings() = 0;
  // The screen everything else is presented over (the tab bar), or null
  // before the main window is up.
  virtual std::shared_ptr<platform::ui::ViewController> rootScreen() = 0;
  // Makes the application's main window key again (a call's own window
  // closed).
  virtual void showMainWindow() = 0;
  // Presents the conversation list over the tab bar.
  virtual void showMessages() = 0;
  // True when `stack` holds a chat screen.
  virtual bool holdsChat(platform::ui::NavigationController& stack) = 0;
  // A new chat embedded in the call page `page`; `returnToCall` brings the
  // page's call back to the front.
  virtual std::shared_ptr<CallChat> makeCallChat(platform::ui::ViewController& page,
                                                 std::function<void()> returnToCall) = 0;
  // The card of `contact`, and the form adding the user `userId`, for the
  // asking screen to push or present.
  virtual std::shared_ptr<platform::ui::ViewController> contactCard(std::shared_ptr<NgnContact> contact) = 0;
  virtual std::shared_ptr<platform::ui::ViewController> addContactForm(const std::string& userId) = 0;
  // The push-to-talk screen (made on first use); null without a shell.
  virtual std::shared_ptr<platform::ui::ViewController> pushToTalkScreen() = 0;
  // Joins the push-to-talk call of the room `room` on `server` and shows
  // its screen; false when none went out.
  virtual bool placePushToTalkCall(const std::string& room, const std::string& server) = 0;
  // The push-to-talk call in progress, if any.
  virtual std::optional<PushToTalkCall> pushToTalkCall() = 0;
  // Presents the contact picker over `over` for `request`, answering
  // `client` (ContactPicker.h: presentContactPicker is the way in).
  virtual std::shared_ptr<platform::ui::ViewController> pickContacts(platform::ui::ViewController& over,
                                                                     const ContactPickerRequest& request,
                                                                     ContactPickerClient& client) = 0;
  // Shows the screen of the push-to-talk call in progress.
  virtual void showPushToTalk() = 0;
  // The chat screen of the Messages tab and the conversation list (made on
  // first use); null without a shell.
  virtual std::shared_ptr<platform::ui::ViewController> chatScreen() = 0;
  virtual std::shared_ptr<platform::ui::ViewController> messagesScreen() = 0;
  // Makes a new group chat room with `members` (and the user), opens its
  // chat and gives its id.
  virtual std::string createRoom(const std::vector<PickedItem>& members) = 0;
  // Invites `contacts` into the room `room`.
  virtual void inviteToRoom(const std::string& room, const std::vector<std::shared_ptr<NgnContact>>& contacts) = 0;
  // The name a room is shown by: its subject, else its people.
  virtual std::string roomSubject(const std::string& room) = 0;
  // The message being forwarded: kept while the user picks where to (a new
  // room takes it when it is made), then dropped.
  virtual void setForwardedMessage(std::shared_ptr<NgnHistorySMSEvent> message) = 0;
  virtual std::shared_ptr<NgnHistorySMSEvent> forwardedMessage() = 0;
  // Takes away the meeting invitation's pop-up, if one is up.
  virtual void closeMeetingPopUp() = 0;
  // Tells the user the microphone (or the camera) may not be used.
  virtual void warnNoMediaAccess(bool camera) = 0;
};

}  // namespace navigation
