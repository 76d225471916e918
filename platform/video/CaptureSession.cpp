#include "platform/video/CaptureSession.h"

#include "platform/video/VideoView.h"

namespace platform::video {

CaptureSession::~CaptureSession() { stopRunning(); }

std::pair<int, int> CaptureSession::presetSize(SessionPreset preset, const CaptureDevice& device) {
  switch (preset) {
    case SessionPreset::Low:
      return {192, 144};
    case SessionPreset::Medium:
      return {480, 360};
    case SessionPreset::Size640x480:
      return {640, 480};
    case SessionPreset::Size1280x720:
      return {1280, 720};
    case SessionPreset::High:
      return {device.maxWidth(), device.maxHeight()};
  }
  return {0, 0};
}

bool CaptureSession::addInput(std::shared_ptr<CaptureDevice> device) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!device || running_) return false;
  device_ = std::move(device);
  return true;
}

std::shared_ptr<CaptureDevice> CaptureSession::input() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_;
}

bool CaptureSession::setPreset(SessionPreset preset) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!device_) return false;
  auto [w, h] = presetSize(preset, *device_);
  // A file camera films its own size under any preset.
  if (!device_->supportsSize(w, h) && device_->supportsSize(device_->maxWidth(), device_->maxHeight())) return false;
  preset_ = preset;
  return true;
}

SessionPreset CaptureSession::preset() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return preset_;
}

void CaptureSession::setOutput(VideoDataOutput output) {
  std::lock_guard<std::mutex> lock(mutex_);
  output_ = std::make_shared<VideoDataOutput>(std::move(output));
}

void CaptureSession::removeOutput() {
  std::lock_guard<std::mutex> lock(mutex_);
  output_.reset();
}

bool CaptureSession::setFrameRate(int fps) {
  if (fps < 1 || fps > 120) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  fps_ = fps;
  return true;
}

void CaptureSession::setPreview(std::shared_ptr<VideoView> view) {
  std::shared_ptr<VideoView> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = std::exchange(preview_, std::move(view));
  }
  // The view the screen let go ends here, on the caller's thread, outside the lock.
}

std::shared_ptr<VideoView> CaptureSession::preview() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return preview_;
}

bool CaptureSession::startRunning() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return true;
  if (!device_) return false;
  CaptureConfig config;
  std::tie(config.width, config.height) = presetSize(preset_, *device_);
  config.fps = fps_;
  if (output_) config.format = output_->format, config.rowPadding = output_->rowPadding;
  running_ = device_->start(config, [this](const SampleBuffer& sample) {
    std::shared_ptr<VideoDataOutput> output;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      output = output_;
      // Shown under the lock rather than through a reference of this
      // thread's own: had the screen let the view go meanwhile, that
      // reference would be the last, and a view must not be destroyed off
      // the main thread.
      if (preview_) preview_->setPixelBuffer(*sample.pixels);
    }
    if (output && output->handler) output->handler(sample);
  });
  return running_;
}

void CaptureSession::stopRunning() {
  std::shared_ptr<CaptureDevice> device;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    running_ = false;
    device = device_;
  }
  // Outside the lock: the capture thread takes it for every picture.
  device->stop();
}

bool CaptureSession::isRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

}  // namespace platform::video
