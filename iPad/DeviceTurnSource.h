// The window's stand-in for the tablet's accelerometer: turning the tablet
// (Ctrl+R, or the window resized to the other shape) turns the platform's
// device, and this source reports the gravity a device held that way
// measures, so the engine's device orientation (which the video calls
// signal and turn their pictures by) follows the turn as it does on the
// tablet.
//
// Threads: main thread (the engine starts and stops it there; samples are
// delivered there, after the interface has turned).
// Ownership: shared; main.cpp hands one to the engine through its options.
#pragma once

#include "engine/services/impl/NgnMotionSource.h"

class DeviceTurnSource final : public NgnMotionSource {
 public:
  ~DeviceTurnSource() override;
  bool isAccelerometerAvailable() const override { return true; }
  void setAccelerometerUpdateInterval(double) override {}
  // Reports the device's present orientation at once, then each turn.
  void startAccelerometerUpdates(Handler handler) override;
  void stopAccelerometerUpdates() override;

  // The gravity a device in `orientation` (1 portrait, 2 upside down, 3
  // landscape left, 4 landscape right) measures; flat for anything else.
  static NgnAcceleration gravityFor(int orientation);

 private:
  void report();
  Handler handler_;
  bool observing_ = false;
};
