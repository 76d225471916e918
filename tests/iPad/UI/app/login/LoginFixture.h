// A launched shell on a fresh platform for the sign-in tests: a hand-set
// network (Wi-Fi, reachable), the intro pages already seen so the login
// screen comes up at start, plenty of disk, and either the real SIP service
// (peer tests) or one that reports the state the test sets (screen tests).
// The operator's web services are the stand-in on loopback, so what a
// registration starts (the meeting query, the directory) stays local.
// Registration events reach the main loop from the stack's thread; pump()
// runs the loop in real time without moving the virtual clock, so only
// advance() fires the back-off timer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnProfileService.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/login/LoginViewController.h"
#include "iPad/UI/app/shared/diskInfo.h"
#include "platform/Bundle.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/net/Reachability.h"
#include "platform/ui/TestHarness.h"
#include "tests/iPad/UI/app/ShellTestParts.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/WaitFor.h"
#include "tools/operator-standin/OperatorStandin.h"

namespace logintest {

constexpr char kVersion[] = "2.3.1";
constexpr uint32_t kWifi = platform::net::kReachable;
constexpr uint32_t kMobile = platform::net::kReachable | platform::net::kIsWWAN;

// Registrations here mark themselves asked by the user.
class ScriptedSipService : public shelltest::ScriptedSipService {
 public:
  ScriptedSipService() { registersByUser = true; }
};

class LoginTest : public ::testing::Test {
 protected:
  enum class Sip { Real, Scripted };
  explicit LoginTest(Sip sip = Sip::Scripted) : sipKind_(sip) {}

  void SetUp() override {
    platform::net::Reachability::setFactory([this](std::string*) -> std::unique_ptr<platform::net::Reachability> {
      auto watch = std::make_unique<platform::net::ManualReachability>(kWifi);
      network_ = watch.get();
      return watch;
    });
    NgnEngine::Options options;
    options.documents = env_.home() / "Documents";
    std::filesystem::create_directories(options.documents);
    if (sipKind_ == Sip::Scripted)
      options.sipService = [this] {
        auto sip = std::make_unique<ScriptedSipService>();
        scripted_ = sip.get();
        return sip;
      };
    engine_ = NgnEngine::resetInstance(options);
    platform::Bundle::main().setInfoValue("CFBundleShortVersionString", platform::Value(kVersion));
    platform::UserDefaults::standard().set(std::string("HasLaunchedOnce_") + kVersion, platform::Value(true));
    diskInfo::setFiguresForTesting(diskInfo::Figures{uint64_t(2e12), uint64_t(1e12)});
    ASSERT_TRUE(web_.start());
  }

  void TearDown() override {
    shell_.reset();
    NgnEngine::destroyInstance();
    diskInfo::setFiguresForTesting(std::nullopt);
    platform::net::Reachability::setFactory({});
  }

  // Launches the shell; the login screen is on top afterwards.
  app::iTulvexAppDelegate& launch() {
    // Push allowed by the user (no reminder alert at start).
    if (!ui_.app().isRegisteredForRemoteNotifications()) ui_.app().deliverDeviceToken({1, 2, 3});
    shell_ = std::make_unique<app::iTulvexAppDelegate>();
    ui_.launch(shell_.get());
    // The start routine wrote the operator's own address: the stand-in instead.
    config().setDefaultStringWithKey(NETWORK_WEBSERVER, web_.baseUrl());
    ui_.settle();
    return *shell_;
  }
  LoginViewController& login() { return *shell_->loginViewController(); }
  NgnConfigurationService& config() { return *engine_->getConfigurationService(); }
  NgnSipService& sip() { return *engine_->getSipService(); }

  // Runs the main loop in real time until `cond` holds (bounded).
  template <typename F>
  bool pump(F cond, std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
    return testsupport::waitFor(
        [&] {
          env_.runUntilIdle();
          return cond();
        },
        limit);
  }

  // Posts a registration event as the SIP layer does.
  void postRegistrationEvent(NgnRegistrationEventType type, short code = 200, const std::string& phrase = "OK") {
    platform::NotificationCenter::defaultCenter().post(
        kNgnRegistrationEventArgs_Name, nullptr, std::make_shared<NgnRegistrationEventArgs>(1, type, code, phrase));
  }

  // Fills the login fields as a user types them.
  void typeAccount(const std::string& user, const std::string& password, const std::string& server) {
    auto& screen = login();
    for (auto* field : {screen.userName, screen.password, screen.domain}) field->setText("");
    ui_.typeText(screen.userName, user);
    ui_.typeText(screen.password, password);
    ui_.typeText(screen.domain, server);
  }

  std::string topAlertMessage() const {
    auto* alert = ui_.topAlert();
    return alert ? alert->message() : std::string();
  }

  platform::test::PlatformTestEnv env_;
  platform::ui::testing::UiHarness ui_;
  Sip sipKind_;
  NgnEngine* engine_ = nullptr;
  ScriptedSipService* scripted_ = nullptr;
  platform::net::ManualReachability* network_ = nullptr;
  standin::OperatorStandin web_;
  std::unique_ptr<app::iTulvexAppDelegate> shell_;
};

}  // namespace logintest
