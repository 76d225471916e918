// The QR capture component: a camera reader that hands the decoded text of
// each code it sees to its result handler. The device has no camera here,
// so the frames are fed in (by tests, or a frame source) and decoded with
// the kit's reader while the capture runs.
//
// Threads: main thread only (results are reported on the feeding thread,
// which is the main thread, as the camera's are).
// Ownership: the screen that scans owns it; its preview view is added to
// that screen's view and removed when the scan ends.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/Image.h"

namespace platform::qr {

class QRCaptureReader {
 public:
  using ResultHandler = std::function<void(const std::string& text)>;
  enum class Camera { Back, Front };

  explicit QRCaptureReader(Camera camera = Camera::Back);

  Camera camera() const { return camera_; }
  // 2: continuous automatic focus.
  int focusMode() const { return focusMode_; }
  void setFocusMode(int mode) { focusMode_ = mode; }
  // Degrees the picture is turned for the screen's orientation.
  int rotation() const { return rotation_; }
  void setRotation(int degrees) { rotation_ = degrees; }
  void setResultHandler(ResultHandler h) { handler_ = std::move(h); }

  // The camera preview: shows the last frame, filling its frame.
  const std::shared_ptr<ui::ImageView>& preview() const { return preview_; }

  void start() { running_ = true; }
  void stop() { running_ = false; }
  bool isRunning() const { return running_; }

  // One camera frame: shown in the preview; while running, the first code
  // it holds goes to the result handler. True when a code was reported.
  bool feedFrame(const ui::ImagePtr& frame);

 private:
  Camera camera_;
  int focusMode_ = 0;
  int rotation_ = 0;
  bool running_ = false;
  ResultHandler handler_;
  std::shared_ptr<ui::ImageView> preview_;
};

}  // namespace platform::qr
