// The QR capture component: a camera reader that hands the decoded text of
// each code it sees to its result handler. While it runs it films the
// camera at its position (or the machine's one real camera, as a desktop
// has a single webcam): each picture is read on the camera's capture thread
// and shown in the preview, and a code's text reaches the handler on the
// main thread. A machine without a real camera (only the test pattern) has
// no camera for it: hasCamera() says so and the screen offers a picture
// file instead. Frames can also be fed in (tests, a chosen picture).
//
// Threads: main thread only; the camera's pictures are read on its capture
// thread and handed to the main thread (results as the camera's are).
// Ownership: the screen that scans owns it; its preview view is added to
// that screen's view and removed when the scan ends. Stopping (or
// destroying) it frees the camera; pictures still on their way are dropped.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/Image.h"

namespace platform::video {
class CaptureDevice;
}

namespace platform::qr {

class QRCaptureReader {
 public:
  using ResultHandler = std::function<void(const std::string& text)>;
  enum class Camera { Back, Front };

  explicit QRCaptureReader(Camera camera = Camera::Back);
  ~QRCaptureReader();
  QRCaptureReader(const QRCaptureReader&) = delete;
  QRCaptureReader& operator=(const QRCaptureReader&) = delete;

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

  // Starts reading, and filming when there is a camera; false when there is
  // a camera but it cannot film now (busy with a call).
  bool start();
  void stop();
  bool isRunning() const { return running_; }
  // Whether a real camera films for this reader (checked at start; before
  // it, whether one is there to film).
  bool hasCamera() const;
  // Pictures the camera has shown in the preview since the last start.
  uint64_t framesShown() const { return shown_; }

  // One camera frame: shown in the preview; while running, the first code
  // it holds goes to the result handler. True when a code was reported.
  bool feedFrame(const ui::ImagePtr& frame);

 private:
  struct Feed;  // what the capture thread shares with the main thread
  void show(const ui::ImagePtr& picture, const std::string* text);

  Camera camera_;
  int focusMode_ = 0;
  int rotation_ = 0;
  bool running_ = false;
  uint64_t shown_ = 0;
  ResultHandler handler_;
  std::shared_ptr<ui::ImageView> preview_;
  std::shared_ptr<video::CaptureDevice> device_;  // filming while running
  std::shared_ptr<Feed> feed_;
};

}  // namespace platform::qr
