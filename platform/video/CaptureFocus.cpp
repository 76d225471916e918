/*
 * Keeps one focus record per camera in a map keyed by the device's unique id, with gMutex held
 * around each access. Lookups go through operator[], so even a read gives an unknown camera a
 * record with the defaults.
 */
#include "platform/video/CaptureFocus.h"

#include <map>
#include <mutex>

#include "platform/video/CaptureDevice.h"

namespace platform::video {

namespace {

struct State {
  FocusMode mode = FocusMode::ContinuousAutoFocus;
  bool supported = true;
  std::optional<FocusPoint> point;
};

std::mutex gMutex;
// Callers hold gMutex for as long as they use the map or a record in it.
std::map<std::string, State>& states() {
  static std::map<std::string, State> s;
  return s;
}

}  // namespace

FocusMode CaptureFocus::focusMode(const CaptureDevice& device) {
  std::lock_guard<std::mutex> lock(gMutex);
  return states()[device.uniqueId()].mode;
}

bool CaptureFocus::isFocusPointOfInterestSupported(const CaptureDevice& device) {
  std::lock_guard<std::mutex> lock(gMutex);
  return states()[device.uniqueId()].supported;
}

void CaptureFocus::setFocusPointOfInterestSupported(const CaptureDevice& device, bool supported) {
  std::lock_guard<std::mutex> lock(gMutex);
  states()[device.uniqueId()].supported = supported;
}

bool CaptureFocus::focusAtPoint(const CaptureDevice& device, FocusPoint point, FocusMode mode) {
  std::lock_guard<std::mutex> lock(gMutex);
  State& s = states()[device.uniqueId()];
  // Tested before either field is written, so a refusal keeps the earlier point and mode. The
  // edges count as inside: x = 1 passes, x = 1.2 does not.
  if (!s.supported || point.x < 0 || point.x > 1 || point.y < 0 || point.y > 1) return false;
  s.point = point;
  s.mode = mode;
  return true;
}

std::optional<FocusPoint> CaptureFocus::focusPointOfInterest(const CaptureDevice& device) {
  std::lock_guard<std::mutex> lock(gMutex);
  return states()[device.uniqueId()].point;
}

void CaptureFocus::reset() {
  std::lock_guard<std::mutex> lock(gMutex);
  // Switched-off point support comes back too, as the next lookup makes a default record.
  states().clear();
}

}  // namespace platform::video
