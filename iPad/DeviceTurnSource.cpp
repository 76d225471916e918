/*
 * Turns the device's orientation into accelerometer samples: each status bar orientation
 * notification leads through report() to gravityFor() and on to the handler. Starting sends one
 * sample at once. Stopping removes the observer and drops the handler, after which report() does
 * nothing.
 */
#include "iPad/DeviceTurnSource.h"

#include "platform/Device.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Application.h"

// The observer's lambda captures this, so it has to be removed before the object goes.
DeviceTurnSource::~DeviceTurnSource() { stopAccelerometerUpdates(); }

NgnAcceleration DeviceTurnSource::gravityFor(int orientation) {
  // The engine reads the angle of (x, y): 180 portrait, 0 upside down,
  // -90 landscape left, 90 landscape right.
  switch (orientation) {
    // The angles above are atan2(x, y), x first: (0, -1) gives 180 and (-1, 0) gives -90.
    case 1:
      return {0, -1, 0};
    case 2:
      return {0, 1, 0};
    case 3:
      return {-1, 0, 0};
    case 4:
      return {1, 0, 0};
    default:
      return {0, 0, -1};
  }
}

void DeviceTurnSource::startAccelerometerUpdates(Handler handler) {
  handler_ = std::move(handler);
  if (!observing_) {
    platform::NotificationCenter::defaultCenter().addObserver(
        this, platform::ui::kApplicationDidChangeStatusBarOrientationNotification,
        [this](const platform::Notification&) { report(); });
    observing_ = true;
  }
  report();
}

void DeviceTurnSource::stopAccelerometerUpdates() {
  if (observing_) platform::NotificationCenter::defaultCenter().removeObserver(this);
  observing_ = false;
  handler_ = nullptr;
}

void DeviceTurnSource::report() {
  if (handler_) handler_(gravityFor(platform::Device::current().orientation()));
}
