// A shell on a fresh platform: an engine whose SIP service reports the
// registration state the test sets and records what the shell asks of it,
// the screen layer's harness, and plenty of free disk space unless the test
// says otherwise. The shell is made by launch() (or by the test) and goes
// before the engine.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHttpClientService.h"
#include "engine/services/impl/NgnSoundService.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipService.h"
#include "engine/sip/NgnSipStack.h"
#include "iPad/UI/app/IntroducViewController.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/login/LoginViewController.h"
#include "iPad/UI/app/shared/diskInfo.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/audio/RecordingAudioDevice.h"
#include "platform/ui/TestHarness.h"
#include "stack/binding/SipCallback.h"
#include "tests/iPad/UI/app/ShellTestParts.h"
#include "tests/support/PlatformTestEnv.h"

namespace shelltest {

// Registrations here do not mark themselves asked by the user.
using FakeSipService = ScriptedSipService;

// The web as the shell's own requests see it: a reply per address prefix,
// every address asked recorded; nothing leaves the process.
class FakeHttpClient : public NgnHttpClientService {
 public:
  std::optional<NgnBytes> getSynchronously(const std::string& uri, long* statusCode = nullptr) override {
    std::lock_guard<std::mutex> lock(mutex);
    asked.push_back(uri);
    for (const auto& [prefix, body] : replies)
      if (uri.rfind(prefix, 0) == 0) {
        if (statusCode) *statusCode = 200;
        return body;
      }
    if (statusCode) *statusCode = 0;
    return std::nullopt;
  }
  std::mutex mutex;
  std::map<std::string, std::string> replies;
  std::vector<std::string> asked;
};

class ShellTest : public ::testing::Test {
 protected:
  // Peer tests run the main loop on the real clock.
  explicit ShellTest(
      platform::test::PlatformTestEnv::MainClock clock = platform::test::PlatformTestEnv::MainClock::Virtual)
      : env_(clock) {}

  void SetUp() override {
    NgnEngine::Options options;
    options.documents = env_.home() / "Documents";
    std::filesystem::create_directories(options.documents);
    options.sipService = [this] {
      auto sip = std::make_unique<FakeSipService>();
      sip_ = sip.get();
      return sip;
    };
    options.httpClientService = [this]() -> std::unique_ptr<NgnHttpClientService> {
      if (!fakeWeb_) return std::make_unique<NgnHttpClientService>();
      auto http = std::make_unique<FakeHttpClient>();
      http_ = http.get();
      return http;
    };
    options.soundService = [this] { return std::make_unique<NgnSoundService>(audio_); };
    engine_ = NgnEngine::resetInstance(options);
    engine_->getHttpClientService();
    engine_->getSipService();
    setFreeBytes(1e12);
    setVersion("2.3.1");
  }

  void TearDown() override {
    // A meetings reload under way runs on the global pool and uses the
    // engine: it ends before the engine goes (a loaded machine makes it late).
    if (shell_ && shell_->meetingRoomsViewController()) {
      auto rooms = shell_->meetingRoomsViewController();
      EXPECT_TRUE(env_.runUntil([&] { return !rooms->stillOnThread(); }, platform::seconds(30)))
          << "the meetings reload never ended";
    }
    // A version check under way: its request, then its answer.
    ui_.settle();
    platform::dispatch::drainGlobal();
    ui_.settle();
    shell_.reset();
    // Pages keep their calls: no call of one test may be up in the next.
    ConferencePageViewManager::shareInstance().reset();
    // A call the test left up keeps itself: let it go.
    for (auto& call : NgnAVSession::getAllSessions().all()) call->keepAlive(false);
    diskInfo::setFiguresForTesting(std::nullopt);
    NgnEngine::destroyInstance();
  }

  static void setFreeBytes(double bytes) {
    diskInfo::setFiguresForTesting(diskInfo::Figures{uint64_t(2e12), static_cast<uint64_t>(bytes)});
  }
  static void setVersion(const std::string& version) {
    platform::Bundle::main().setInfoValue("CFBundleShortVersionString", platform::Value(version));
  }

  // A new shell, launched as the platform launches the application. The
  // platform has given the process a push token unless `pushAllowed_` is
  // cleared first.
  app::iTulvexAppDelegate& launch() {
    if (pushAllowed_ && !ui_.app().isRegisteredForRemoteNotifications()) ui_.app().deliverDeviceToken({1, 2, 3});
    shell_ = std::make_unique<app::iTulvexAppDelegate>();
    ui_.launch(shell_.get());
    return *shell_;
  }

  // The main window on top, as after signing in: the intro pages closed,
  // the login window hidden, the start-up alerts gone.
  void showMainScreen() {
    shelltest::showMainScreen(*shell_, ui_);
  }

  // alice's stack for calls the shell is to see: not started, so calls on
  // it are made and listed and nothing is sent.
  std::shared_ptr<NgnSipStack> unstartedStack() {
    return NgnSipStack::initWithSipCallback(&callback_, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
  }

  platform::test::PlatformTestEnv env_;
  platform::ui::testing::UiHarness ui_;
  NgnEngine* engine_ = nullptr;
  FakeSipService* sip_ = nullptr;
  FakeHttpClient* http_ = nullptr;
  std::shared_ptr<platform::audio::RecordingAudioDevice> audio_ =
      std::make_shared<platform::audio::RecordingAudioDevice>();
  std::unique_ptr<app::iTulvexAppDelegate> shell_;
  bool pushAllowed_ = true;
  // Cleared before SetUp by tests that ask a real web server.
  bool fakeWeb_ = true;
  SipCallback callback_;
};

}  // namespace shelltest
