// Focus of the process's cameras: each camera's focus mode and the last
// point of interest it was asked to focus at, recorded so that screens and
// tests can read them back (no lens moves here). Points are in the camera's
// own unit square: (0, 0) top left and (1, 1) bottom right of the picture
// in landscape with the home button on the right.
//
// Threads: any thread (one mutex).
#pragma once

#include <optional>
#include <string>

namespace platform::video {

class CaptureDevice;

enum class FocusMode { Locked = 0, AutoFocus = 1, ContinuousAutoFocus = 2 };

struct FocusPoint {
  double x = 0.5, y = 0.5;
  bool operator==(const FocusPoint&) const = default;
};

class CaptureFocus {
 public:
  // Continuous auto-focus until told otherwise.
  static FocusMode focusMode(const CaptureDevice& device);
  // Whether the camera focuses at a chosen point (yes unless a test says no).
  static bool isFocusPointOfInterestSupported(const CaptureDevice& device);
  static void setFocusPointOfInterestSupported(const CaptureDevice& device, bool supported);
  // Records the point and the mode; false (nothing recorded) when points
  // are not supported or the point lies outside the unit square.
  static bool focusAtPoint(const CaptureDevice& device, FocusPoint point, FocusMode mode);
  // The last point asked for, if any.
  static std::optional<FocusPoint> focusPointOfInterest(const CaptureDevice& device);
  // Forgets everything (tests).
  static void reset();
};

}  // namespace platform::video
