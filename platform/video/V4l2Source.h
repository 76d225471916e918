// A real camera through Video4Linux2: the first device under /dev/video*
// that captures YUYV (every webcam does), filmed at the size it agrees to
// nearest 640 x 480 and handed over as I420 pictures. Chosen with
// ITULVEX_CAMERA=v4l2 (or v4l2:/dev/videoN); window runs choose it.
//
// Threads: open from any thread; render from one capture thread at a time.
// Ownership: the source owns the device's descriptor and mapped buffers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/video/FrameSource.h"

namespace platform::video {

class V4l2Source : public FrameSource {
 public:
  // `device` empty: the first capturing /dev/video*. Null (with `error`)
  // when none can be opened or none captures YUYV.
  static std::unique_ptr<V4l2Source> open(const std::string& device, std::string* error);
  ~V4l2Source() override;

  bool render(PixelBuffer& buffer, uint64_t index) override;
  std::optional<std::pair<int, int>> nativeSize() const override { return std::make_pair(width_, height_); }
  const std::string& device() const { return device_; }

 private:
  struct Mapped {
    void* start = nullptr;
    size_t length = 0;
  };
  V4l2Source() = default;
  bool start(const std::string& device, std::string* error);

  std::string device_;
  int fd_ = -1;
  int width_ = 0, height_ = 0;
  size_t bytesPerLine_ = 0;
  std::vector<Mapped> buffers_;
  std::vector<uint8_t> i420_;
  bool streaming_ = false;
};

}  // namespace platform::video
