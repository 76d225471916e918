// What the tests of one screen library share, without the shell: a fresh
// platform on a virtual clock with the bundle's resources, an engine, a key
// window with a navigation for the screen under test, and a navigation
// (RecordingNavigation) that records what the screens ask of the others.
// Threads: the test's main thread.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "iPad/UI/navigation/ContactPicker.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "platform/Dispatch.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/ReadyMade.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "tests/support/PlatformTestEnv.h"

namespace screentest {

// Each request as one line: "call <party> audio|video", "chat <party>",
// "chat over call <party>", "chat here <party>", "back to chat",
// "meeting <id>:<name>,...", "meetings", "messages", "call chat",
// "card <name>", "add <user>", "push-to-talk <room> on <server>",
// "show push-to-talk", "room <id>,...", "invite <room> <id>,...",
// "pick contacts", "warn camera|microphone". What is only looked up
// (rootScreen, pushToTalkCall, ...) is not recorded.
class RecordingNavigation : public navigation::ScreenNavigation {
 public:
  std::vector<std::string> asked;
  // What placeCall answers.
  bool callsGoOut = true;
  // The screen rootScreen() gives (none by default).
  std::shared_ptr<platform::ui::ViewController> root;

  bool placeCall(const std::string& party, navigation::CallMedia media) override {
    asked.push_back("call " + party + (media == navigation::CallMedia::AudioVideo ? " video" : " audio"));
    return callsGoOut;
  }
  void openChat(const std::string& party, bool overCall) override {
    asked.push_back((overCall ? "chat over call " : "chat ") + party);
  }
  void pushChat(const std::string& party, platform::ui::NavigationController&, bool) override {
    asked.push_back("chat here " + party);
  }
  bool popToChat(platform::ui::NavigationController&, bool) override {
    asked.push_back("back to chat");
    return false;
  }
  void createMeeting(const std::vector<navigation::MeetingInvitee>& invitees) override {
    std::string line = "meeting ";
    for (size_t i = 0; i < invitees.size(); ++i) line += (i ? "," : "") + invitees[i].id + ":" + invitees[i].name;
    asked.push_back(line);
  }
  void showMeetings() override { asked.push_back("meetings"); }
  std::shared_ptr<platform::ui::ViewController> rootScreen() override { return root; }
  void showMainWindow() override {}
  void showMessages() override { asked.push_back("messages"); }
  bool holdsChat(platform::ui::NavigationController&) override { return false; }
  std::shared_ptr<navigation::CallChat> makeCallChat(platform::ui::ViewController&,
                                                     std::function<void()> back) override {
    asked.push_back("call chat");
    returnToCall = std::move(back);
    return callChat;
  }
  std::shared_ptr<platform::ui::ViewController> contactCard(std::shared_ptr<NgnContact> contact) override {
    asked.push_back("card " + (contact ? contact->displayName().value_or("") : std::string()));
    return std::make_shared<platform::ui::ViewController>();
  }
  std::shared_ptr<platform::ui::ViewController> addContactForm(const std::string& userId) override {
    asked.push_back("add " + userId);
    return std::make_shared<platform::ui::ViewController>();
  }
  std::shared_ptr<platform::ui::ViewController> pushToTalkScreen() override { return nullptr; }
  bool placePushToTalkCall(const std::string& room, const std::string& server) override {
    asked.push_back("push-to-talk " + room + " on " + server);
    return callsGoOut;
  }
  std::optional<navigation::PushToTalkCall> pushToTalkCall() override { return pushToTalk; }
  void showPushToTalk() override { asked.push_back("show push-to-talk"); }
  std::shared_ptr<platform::ui::ViewController> chatScreen() override { return nullptr; }
  std::shared_ptr<platform::ui::ViewController> messagesScreen() override { return nullptr; }
  std::string createRoom(const std::vector<navigation::PickedItem>& members) override {
    asked.push_back("room " + ids(members));
    return "room@conference.sip";
  }
  void inviteToRoom(const std::string& room, const std::vector<std::shared_ptr<NgnContact>>& contacts) override {
    asked.push_back("invite " + room + " " + ids({contacts.begin(), contacts.end()}));
  }
  std::string roomSubject(const std::string& room) override { return room; }
  void setForwardedMessage(std::shared_ptr<NgnHistorySMSEvent> message) override { forwarded = std::move(message); }
  std::shared_ptr<NgnHistorySMSEvent> forwardedMessage() override { return forwarded; }
  std::shared_ptr<platform::ui::ViewController> pickContacts(platform::ui::ViewController&,
                                                             const navigation::ContactPickerRequest&,
                                                             navigation::ContactPickerClient&) override {
    asked.push_back("pick contacts");
    return nullptr;
  }
  void closeMeetingPopUp() override {}
  void warnNoMediaAccess(bool camera) override { asked.push_back(camera ? "warn camera" : "warn microphone"); }

  // What makeCallChat gives (none by default) and the way back it was handed.
  std::shared_ptr<navigation::CallChat> callChat;
  std::function<void()> returnToCall;
  // What pushToTalkCall answers (no call by default).
  std::optional<navigation::PushToTalkCall> pushToTalk;
  std::shared_ptr<NgnHistorySMSEvent> forwarded;

 private:
  static std::string ids(const std::vector<navigation::PickedItem>& items) {
    std::string line;
    for (const auto& item : items) {
      const auto* text = std::get_if<std::string>(&item);
      const auto* contact = std::get_if<std::shared_ptr<NgnContact>>(&item);
      line += (line.empty() ? "" : ",") +
              (text ? *text : (contact && *contact ? (*contact)->zevriId().value_or("") : std::string()));
    }
    return line;
  }
};

class ScreenAloneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
    env_.echoLog(false);
    NgnEngine::Options options;
    options.documents = env_.home() / "Documents";
    std::filesystem::create_directories(options.documents);
    engine_ = NgnEngine::resetInstance(options);
    navigation::ScreenNavigation::install(&navigation_);
  }

  void TearDown() override {
    ui_.settle();
    platform::dispatch::drainGlobal();
    ui_.settle();
    platform::ui::ProgressOverlay::reset();
    window_.reset();
    stack_.reset();
    navigation::ScreenNavigation::install(nullptr);
    NgnEngine::destroyInstance();
  }

  // `screen` at the bottom of a navigation in a key window, laid out.
  template <class Screen>
  std::shared_ptr<Screen> show(std::shared_ptr<Screen> screen) {
    stack_ = std::make_shared<platform::ui::NavigationController>(screen);
    window_ = std::make_shared<platform::ui::Window>();
    window_->setRootViewController(stack_);
    window_->makeKeyAndVisible();
    ui_.settle();
    return screen;
  }

  platform::test::PlatformTestEnv env_;
  platform::ui::testing::UiHarness ui_;
  NgnEngine* engine_ = nullptr;
  RecordingNavigation navigation_;
  std::shared_ptr<platform::ui::NavigationController> stack_;
  std::shared_ptr<platform::ui::Window> window_;
};

}  // namespace screentest
