// A capture session: one camera input, one video data output (the frame
// handler), a size preset, a frame rate and an optional preview view that
// shows what the camera films. The camera runs between startRunning and
// stopRunning.
//
// Threads: configuration and start/stop from any thread, one at a time
// (the session locks itself); the output handler runs on the camera's
// capture thread; the preview view receives pictures on that thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/video/CaptureDevice.h"

namespace platform::video {

class VideoView;

enum class SessionPreset { Low, Medium, High, Size640x480, Size1280x720 };

struct VideoDataOutput {
  FrameHandler handler;
  // None: the camera's own format.
  std::optional<PixelFormat> format;
  // Extra bytes per row of the delivered pictures (aligned camera memory).
  size_t rowPadding = 0;
};

class CaptureSession {
 public:
  CaptureSession() = default;
  ~CaptureSession();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  // The picture size of a preset on `device` (High is the device's largest).
  static std::pair<int, int> presetSize(SessionPreset preset, const CaptureDevice& device);

  bool addInput(std::shared_ptr<CaptureDevice> device);
  std::shared_ptr<CaptureDevice> input() const;
  // False (preset unchanged) when the input cannot film at the preset's
  // size, or without an input.
  bool setPreset(SessionPreset preset);
  SessionPreset preset() const;
  void setOutput(VideoDataOutput output);
  void removeOutput();
  // Frames per second of the next run (1..120); false otherwise.
  bool setFrameRate(int fps);
  // The preview (a layer in the view); null detaches.
  void setPreview(std::shared_ptr<VideoView> view);
  std::shared_ptr<VideoView> preview() const;

  // Starts the camera; false without an input or when the camera refuses.
  bool startRunning();
  void stopRunning();
  bool isRunning() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<CaptureDevice> device_;
  SessionPreset preset_ = SessionPreset::High;
  int fps_ = 30;
  std::shared_ptr<VideoDataOutput> output_;
  std::shared_ptr<VideoView> preview_;
  bool running_ = false;
};

}  // namespace platform::video
