// Fixture for engine tests: a temporary home (documents, library) and a main
// run loop on a virtual clock bound to the test thread. Drops the process's
// engine afterwards so each test starts from a fresh one.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/services/impl/NgnEngine.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"

class SpineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "spine-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    platform::paths::setHome(home_);
    std::filesystem::create_directories(platform::paths::documents());
    platform::UserDefaults::resetAll();
    loop_ = std::make_shared<platform::RunLoop>(clock_);
    loop_->bindToCurrentThread();
    platform::RunLoop::setMain(loop_);
  }

  void TearDown() override {
    NgnEngine::destroyInstance();
    loop_->runUntilIdle();
    platform::RunLoop::resetMain();
    platform::UserDefaults::resetAll();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  std::filesystem::path documents() const { return platform::paths::documents(); }
  size_t runMain() { return loop_->runUntilIdle(); }

  std::filesystem::path home_;
  platform::VirtualClock clock_;
  std::shared_ptr<platform::RunLoop> loop_;
};
