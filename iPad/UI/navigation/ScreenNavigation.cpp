#include "iPad/UI/navigation/ScreenNavigation.h"

#include "platform/Log.h"

namespace navigation {

namespace {

// Stands in while no shell is up: each request is logged and refused.
class NoNavigation final : public ScreenNavigation {
 public:
  // False tells the caller that no call was started.
  bool placeCall(const std::string& party, CallMedia) override {
    platform::log::linef("navigation: no shell to place a call to %s", party.c_str());
    return false;
  }
  // There is no result to return, so the log line is the only trace of the refusal.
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
  void showMainWindow() override {}
  void showMessages() override { platform::log::line("navigation: no shell to show the messages"); }
  bool holdsChat(platform::ui::NavigationController&) override { return false; }
  // The callback is dropped without being called, so a caller must go by the null result.
  std::shared_ptr<CallChat> makeCallChat(platform::ui::ViewController&, std::function<void()>) override {
    return nullptr;
  }
  std::shared_ptr<platform::ui::ViewController> contactCard(std::shared_ptr<NgnContact>) override { return nullptr; }
  std::shared_ptr<platform::ui::ViewController> addContactForm(const std::string&) override { return nullptr; }
  std::shared_ptr<platform::ui::ViewController> pushToTalkScreen() override { return nullptr; }
  bool placePushToTalkCall(const std::string& room, const std::string&) override {
    platform::log::linef("navigation: no shell to join the push-to-talk of %s", room.c_str());
    return false;
  }
  std::optional<PushToTalkCall> pushToTalkCall() override { return std::nullopt; }
  // The client hears nothing, neither a pick nor a dismissal; null is the only answer.
  std::shared_ptr<platform::ui::ViewController> pickContacts(platform::ui::ViewController&,
                                                             const ContactPickerRequest&,
                                                             ContactPickerClient&) override {
    platform::log::line("navigation: no shell to pick contacts");
    return nullptr;
  }
  void showPushToTalk() override {}
  std::shared_ptr<platform::ui::ViewController> chatScreen() override { return nullptr; }
  std::shared_ptr<platform::ui::ViewController> messagesScreen() override { return nullptr; }
  // An empty string stands for no room, since a room is named by its id.
  std::string createRoom(const std::vector<PickedItem>&) override {
    platform::log::line("navigation: no shell to make a room");
    return std::string();
  }
  void inviteToRoom(const std::string& room, const std::vector<std::shared_ptr<NgnContact>>&) override {
    platform::log::linef("navigation: no shell to invite into %s", room.c_str());
  }
  // The id doubles as the subject, so a title still has some text to show.
  std::string roomSubject(const std::string& room) override { return room; }
  // Unlike the other requests this one is honoured: the message is kept and handed back by
  // forwardedMessage() until another replaces it. Passing null clears it.
  void setForwardedMessage(std::shared_ptr<NgnHistorySMSEvent> message) override { forwarded_ = std::move(message); }
  std::shared_ptr<NgnHistorySMSEvent> forwardedMessage() override { return forwarded_; }
  void closeMeetingPopUp() override {}
  void warnNoMediaAccess(bool camera) override {
    platform::log::linef("navigation: no shell to say the %s may not be used", camera ? "camera" : "microphone");
  }

 private:
  std::shared_ptr<NgnHistorySMSEvent> forwarded_;
};

// Not owned. Whoever installs a navigation must keep it alive while it is installed, and install
// null or another before destroying it.
ScreenNavigation* gInstalled = nullptr;

}  // namespace

ScreenNavigation& ScreenNavigation::current() {
  // Made on the first call and kept until the program ends, so the reference returned stays valid.
  static NoNavigation none;
  return gInstalled ? *gInstalled : none;
}

void ScreenNavigation::install(ScreenNavigation* navigation) { gInstalled = navigation; }

}  // namespace navigation
