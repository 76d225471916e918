// The proximity sensor: during an audio call a face near the screen turns
// the screen off. Monitoring is switched on and off by the screens; the
// sensor reads "near" only while monitored, as on the tablet. A desktop has
// no sensor, so the state stays "far" unless a test brings a face near.
//
// Threads: any thread (one mutex); the change notification is posted on the
// main run loop. Ownership: one process-wide instance.
#pragma once

#include <mutex>

namespace platform {

// Posted (object: none) when the state changes while monitored.
inline constexpr const char* kDeviceProximityStateDidChangeNotification = "UIDeviceProximityStateDidChangeNotification";

class ProximitySensor {
 public:
  static ProximitySensor& current();

  bool isMonitoringEnabled() const;
  void setMonitoringEnabled(bool enabled);
  // Whether something is near the screen (false while not monitored).
  bool isNear() const;
  // How often monitoring went from off to on (tests).
  int timesEnabled() const;

  // Tests: something comes near (or goes away).
  void setNearForTesting(bool near);
  void reset();

 private:
  ProximitySensor() = default;
  void postChange() const;
  mutable std::mutex mutex_;
  bool monitoring_ = false;
  bool near_ = false;
  int timesEnabled_ = 0;
};

}  // namespace platform
