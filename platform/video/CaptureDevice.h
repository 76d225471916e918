// Cameras: a capture device films a FrameSource on a capture thread of its
// own, at a frame rate, size, pixel format and rotation chosen per run, and
// hands every picture to the run's handler on that thread.
//
// The process has a front and a back camera (test patterns of different bar
// order). ITULVEX_CAMERA=y4m:<file> makes both film that file instead;
// ITULVEX_CAMERA=v4l2 (or v4l2:/dev/videoN) puts a real camera in front when
// one can be opened (V4l2Source.h), and leaves the process without cameras
// when none can (the desktop's setting: no colour bars passed off as the
// person); ITULVEX_CAMERA=pattern asks for the test patterns; tests install
// their own devices.
//
// Threads: start/stop/isRunning from any thread except the handler's own
// (stop() from inside the handler only asks the run to end). The handler
// runs on the capture thread, one picture at a time; stop() returns after
// the last handler call has returned.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/video/FrameSource.h"
#include "platform/video/PixelBuffer.h"

namespace platform::video {

// The platform's numbering of camera positions.
enum class CapturePosition { Unspecified = 0, Back = 1, Front = 2 };

struct CaptureConfig {
  int width = 352, height = 288;
  // None: the device's own format.
  std::optional<PixelFormat> format;
  int fps = 15;
  // Clockwise turn of every picture (0, 90, 180, 270); 90 and 270 swap the
  // delivered sides.
  int rotation = 0;
  // Extra bytes at the end of each row, as aligned camera memory has.
  size_t rowPadding = 0;
};

using FrameHandler = std::function<void(const SampleBuffer& sample)>;

class CaptureDevice {
 public:
  CaptureDevice(std::string uniqueId, CapturePosition position, std::unique_ptr<FrameSource> source,
                PixelFormat nativeFormat = PixelFormat::NV12, int maxWidth = 1280, int maxHeight = 720);
  ~CaptureDevice();
  CaptureDevice(const CaptureDevice&) = delete;
  CaptureDevice& operator=(const CaptureDevice&) = delete;

  const std::string& uniqueId() const { return uniqueId_; }
  CapturePosition position() const { return position_; }
  PixelFormat nativeFormat() const { return nativeFormat_; }
  // Whether the device films at that size (file sources film their own).
  bool supportsSize(int width, int height) const;
  int maxWidth() const { return maxWidth_; }
  int maxHeight() const { return maxHeight_; }
  // Films a test pattern: no real camera (the machine has none).
  bool filmsTestPattern() const { return source_->isTestPattern(); }
  // A camera fixed in the device, whose pictures turn as the device turns
  // (a tablet's): its pictures need the turn of the device's orientation
  // at the far end. A desktop's camera, a file or a test pattern films
  // upright whatever shape the window has: none (the default).
  bool turnsWithDevice() const { return turnsWithDevice_.load(); }
  void setTurnsWithDevice(bool turns) { turnsWithDevice_ = turns; }

  // Starts a capture run. False when already running, or for a frame rate
  // outside 1..120, a size the device does not film, or a rotation that is
  // not a multiple of 90.
  bool start(const CaptureConfig& config, FrameHandler handler);
  void stop();
  bool isRunning() const { return running_.load(); }
  // Pictures handed to handlers since construction.
  uint64_t framesDelivered() const { return delivered_.load(); }

 private:
  void run(CaptureConfig config, FrameHandler handler);

  std::string uniqueId_;
  CapturePosition position_;
  std::unique_ptr<FrameSource> source_;
  PixelFormat nativeFormat_;
  int maxWidth_, maxHeight_;

  std::mutex mutex_;  // guards thread_ and the stop request
  std::condition_variable wake_;
  bool stopRequested_ = false;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> delivered_{0};
  std::atomic<bool> turnsWithDevice_{false};
};

// The process's cameras.
class CaptureDevices {
 public:
  static std::vector<std::shared_ptr<CaptureDevice>> devices();
  // The first device at that position, or null.
  static std::shared_ptr<CaptureDevice> atPosition(CapturePosition position);
  // The default video device (the front camera when there is one).
  static std::shared_ptr<CaptureDevice> defaultDevice();
  // Puts `device` in place of the one at its position (tests).
  static void install(std::shared_ptr<CaptureDevice> device);
  // Removes every device (tests: a machine without cameras).
  static void removeAll();
  // Back to the built-in front and back cameras.
  static void reset();
};

}  // namespace platform::video
