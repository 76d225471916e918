// What a screen may ask of the rest of the application: open the chat with
// a party, place a call, show a contact card, create a meeting, pick
// contacts, switch to the meetings tab. A screen library never includes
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
#include <string>
#include <vector>

class NgnContact;

namespace platform::ui {
class NavigationController;
class ViewController;
}

namespace navigation {

// The media of a call a screen asks for.
enum class CallMedia { Audio, AudioVideo };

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
};

}  // namespace navigation
