// What the tests of one screen library share, without the shell: a fresh
// platform on a virtual clock with the bundle's resources, an engine, a key
// window with a navigation for the screen under test, and a navigation
// (RecordingNavigation) that records what the screens ask of the others.
// Threads: the test's main thread.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/services/impl/NgnEngine.h"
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
// "meeting <id>:<name>,...", "meetings".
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
