/*
 * Keeps a monitored flag and a raw near flag under one mutex, and reports near only while both are
 * set. A setter that changes this visible result queues a notification on the main run loop after
 * unlocking.
 */
#include "platform/ProximitySensor.h"

#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"

namespace platform {

ProximitySensor& ProximitySensor::current() {
  static ProximitySensor sensor;
  return sensor;
}

bool ProximitySensor::isMonitoringEnabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return monitoring_;
}

void ProximitySensor::setMonitoringEnabled(bool enabled) {
  bool changed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Must precede the assignment below: enabling twice in a row counts once.
    if (enabled && !monitoring_) ++timesEnabled_;
    // A face already near is reported once monitoring starts or stops.
    changed = near_ && enabled != monitoring_;
    monitoring_ = enabled;
  }
  if (changed) postChange();
}

bool ProximitySensor::isNear() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return monitoring_ && near_;
}

int ProximitySensor::timesEnabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timesEnabled_;
}

void ProximitySensor::setNearForTesting(bool near) {
  bool changed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    changed = monitoring_ && near != near_;
    near_ = near;
  }
  if (changed) postChange();
}

void ProximitySensor::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Posts no notification, even when near was visible.
  monitoring_ = near_ = false;
  timesEnabled_ = 0;
}

void ProximitySensor::postChange() const {
  // The job carries no state, so an observer calling isNear() reads the value at delivery, perhaps
  // newer than the change that queued it.
  RunLoop::main().post([] { NotificationCenter::defaultCenter().post(kDeviceProximityStateDidChangeNotification); });
}

}  // namespace platform
