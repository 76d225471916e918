// A fresh, isolated platform for one test: the application's home (and the
// user's pictures folder) in a new temporary folder, a main run loop on a
// virtual clock bound to the test's thread, user defaults reloaded from that
// home, device facts and log sink reset, no leftover notification observers. Everything is restored (and the
// folder removed) when the object goes away.
//
//   TEST_F(PlatformTest, Something) {
//     platform::dispatch::mainAsync([&] { ... });
//     env.advance(platform::seconds(3));   // fires timers in virtual order
//     EXPECT_TRUE(env.logContains("..."));
//   }
//
// Use from the test's thread only; one at a time per process.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Clock.h"
#include "platform/Device.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/MediaPermission.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/ProximitySensor.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"

namespace platform::test {

class PlatformTestEnv {
 public:
  enum class MainClock { Virtual, Real };

  explicit PlatformTestEnv(MainClock kind = MainClock::Virtual) {
    std::string pattern = (std::filesystem::temp_directory_path() / "itulvex-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      ADD_FAILURE() << "cannot create a temporary folder";
    }
    root_ = pattern;
    std::error_code ec;
    std::filesystem::create_directories(root_ / "home", ec);
    paths::setHome(root_ / "home");
    // The photo library's pictures folder is the test's, never the user's.
    ::setenv("XDG_PICTURES_DIR", (root_ / "Pictures").c_str(), 1);
    UserDefaults::resetAll();
    Device::current().reset();
    ProximitySensor::current().reset();
    MediaPermission::shared().reset();
    NotificationCenter::defaultCenter().removeAllObservers();

    if (kind == MainClock::Virtual) {
      auto clock = std::make_shared<VirtualClock>();
      clock_ = clock.get();
      loop_ = std::make_shared<RunLoop>(std::move(clock));
    } else {
      loop_ = std::make_shared<RunLoop>();
    }
    loop_->bindToCurrentThread();
    RunLoop::setMain(loop_);

    auto lines = lines_;
    log::setSink([lines](std::string_view line) {
      bool echo;
      {
        std::lock_guard<std::mutex> lock(lines->mutex);
        lines->all.emplace_back(line);
        echo = lines->echo;
      }
      if (echo) std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    });
  }

  ~PlatformTestEnv() {
    // Pool jobs may still refer to the test's objects.
    dispatch::drainGlobal();
    NotificationCenter::defaultCenter().removeAllObservers();
    RunLoop::resetMain();
    log::setSink({});
    paths::reset();
    ::unsetenv("XDG_PICTURES_DIR");
    UserDefaults::resetAll();
    Device::current().reset();
    ProximitySensor::current().reset();
    MediaPermission::shared().reset();
    if (!std::getenv("ITULVEX_KEEP_TEST_DIR")) {
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
    }
  }

  PlatformTestEnv(const PlatformTestEnv&) = delete;
  PlatformTestEnv& operator=(const PlatformTestEnv&) = delete;

  // The temporary folder (home is root()/"home").
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  // Points the resources folder somewhere else (default: the source tree's).
  void setResources(const std::filesystem::path& p) { paths::setResources(p); }

  RunLoop& loop() { return *loop_; }
  // The main loop's virtual clock; null with MainClock::Real.
  VirtualClock* clock() { return clock_; }

  // Moves virtual time forward, firing due timers in order.
  void advance(Duration d) { loop_->advance(d); }
  size_t runUntilIdle() { return loop_->runUntilIdle(); }
  bool runUntil(const std::function<bool()>& predicate, Duration timeout = seconds(5)) {
    return loop_->runUntil(predicate, timeout);
  }

  // Log lines written since the start (or the last clearLog).
  std::vector<std::string> logLines() const {
    std::lock_guard<std::mutex> lock(lines_->mutex);
    return lines_->all;
  }
  bool logContains(const std::string& text) const {
    auto all = logLines();
    return std::any_of(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  void clearLog() {
    std::lock_guard<std::mutex> lock(lines_->mutex);
    lines_->all.clear();
  }
  // Whether captured lines also go to stderr (default yes).
  void echoLog(bool on) {
    std::lock_guard<std::mutex> lock(lines_->mutex);
    lines_->echo = on;
  }

 private:
  struct Lines {
    std::mutex mutex;
    std::vector<std::string> all;
    bool echo = true;
  };

  std::filesystem::path root_;
  VirtualClock* clock_ = nullptr;
  std::shared_ptr<RunLoop> loop_;
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

// GoogleTest fixture with a PlatformTestEnv named `env`.
class PlatformTest : public ::testing::Test {
 protected:
  PlatformTestEnv env;
};

}  // namespace platform::test
