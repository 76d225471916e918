// Fixture for engine tests: the platform's test environment (a temporary
// home, a virtual-clock main run loop bound to the test thread) plus a
// documents folder, and the process's engine dropped afterwards so every test
// starts from a fresh one.
#pragma once

#include <filesystem>

#include "engine/services/impl/NgnEngine.h"
#include "platform/Paths.h"
#include "tests/support/PlatformTestEnv.h"

class SpineTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override { std::filesystem::create_directories(documents()); }
  void TearDown() override {
    NgnEngine::destroyInstance();
    env.runUntilIdle();
  }

  static std::filesystem::path documents() { return platform::paths::documents(); }
  size_t runMain() { return env.runUntilIdle(); }
};
