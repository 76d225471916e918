// The device facilities the call screens use: the proximity sensor (near
// only while monitored, changes announced on the main loop) and the
// microphone and camera prompts (asked once, answered off the caller's
// thread).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/MediaPermission.h"
#include "platform/ProximitySensor.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform {
namespace {

class CallFacilitiesTest : public test::PlatformTest {};

TEST_F(CallFacilitiesTest, ProximityReadsNearOnlyWhileMonitored) {
  int announced = 0;
  NotificationCenter::defaultCenter().addObserver(this, kDeviceProximityStateDidChangeNotification,
                                                  [&](const Notification&) { ++announced; });
  auto& sensor = ProximitySensor::current();
  struct Step {
    const char* what;
    std::function<void()> act;
    bool near;
    int announced;  // so far
  } steps[] = {
      {"a face near an unmonitored screen", [&] { sensor.setNearForTesting(true); }, false, 0},
      {"monitoring starts with the face there", [&] { sensor.setMonitoringEnabled(true); }, true, 1},
      {"started again: nothing new", [&] { sensor.setMonitoringEnabled(true); }, true, 1},
      {"the face goes", [&] { sensor.setNearForTesting(false); }, false, 2},
      {"and comes back", [&] { sensor.setNearForTesting(true); }, true, 3},
      {"monitoring stops", [&] { sensor.setMonitoringEnabled(false); }, false, 4},
      {"the face goes unmonitored", [&] { sensor.setNearForTesting(false); }, false, 4},
  };
  for (const Step& s : steps) {
    s.act();
    env.runUntilIdle();
    EXPECT_EQ(sensor.isNear(), s.near) << s.what;
    EXPECT_EQ(announced, s.announced) << s.what;
  }
  EXPECT_EQ(sensor.timesEnabled(), 1);
}

TEST_F(CallFacilitiesTest, EachKindIsAskedOnceAndAnsweredOffTheCallersThread) {
  using Kind = MediaPermission::Kind;
  auto& permission = MediaPermission::shared();
  permission.setPromptAnswer(Kind::Camera, false);
  struct Ask {
    Kind kind;
    bool expected;
  } asks[] = {{Kind::Microphone, true}, {Kind::Camera, false}, {Kind::Microphone, true}, {Kind::Camera, false}};
  std::atomic<int> answers{0}, wrong{0}, inline_{0};
  for (const Ask& a : asks) {
    auto caller = std::this_thread::get_id();
    permission.requestAccess(a.kind, [&, a, caller](bool granted) {
      if (granted != a.expected) ++wrong;
      if (std::this_thread::get_id() == caller) ++inline_;
      ++answers;
    });
  }
  dispatch::drainGlobal();
  EXPECT_EQ(answers, 4);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(inline_, 0);
  EXPECT_EQ(permission.promptsShown(Kind::Microphone), 1);
  EXPECT_EQ(permission.promptsShown(Kind::Camera), 1);
  EXPECT_EQ(permission.status(Kind::Camera), MediaPermission::Status::Denied);
  // A refusal stands even when the user would now say yes: the prompt is not shown again.
  permission.setPromptAnswer(Kind::Camera, true);
  permission.requestAccess(Kind::Camera, nullptr);
  EXPECT_EQ(permission.status(Kind::Camera), MediaPermission::Status::Denied);
}

}  // namespace
}  // namespace platform
