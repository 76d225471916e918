// Camera lookup and the class-level front-camera preview the screens use
// outside calls.
//
// Threads: the lookups from any thread; setPreview on the main thread only
// (its session and view are process-wide main-thread state).
// Ownership: not instantiated (class operations only); the preview's capture
// session and view are process-wide, held from setPreview(view) until
// setPreview(nullptr).
#pragma once

#include <memory>

#include "platform/ui/View.h"
#include "platform/video/CaptureDevice.h"

class NgnCamera {
 public:
  // The first camera at that position (1 back, 2 front), else the default
  // camera (null on a device without cameras).
  static std::shared_ptr<platform::video::CaptureDevice> cameraAtPosition(int position);
  static std::shared_ptr<platform::video::CaptureDevice> frontFacingCamera();
  static std::shared_ptr<platform::video::CaptureDevice> backCamera();
  // Runs a front-camera preview in `view`; null stops it. False when the
  // camera cannot be opened.
  static bool setPreview(std::shared_ptr<platform::ui::View> view);
  // Whether the class-level preview session is running (tests).
  static bool isPreviewRunning();
};
