// What a capture device films: a moving test pattern (the default cameras)
// or the pictures of a YUV4MPEG2 file, looped.
//
// Threads: a source is used by one capture thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/video/PixelBuffer.h"

namespace platform::video {

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Draws picture number `index` into `buffer` (already of the size and
  // format wanted). False when nothing could be drawn.
  virtual bool render(PixelBuffer& buffer, uint64_t index) = 0;
  // The one size this source films at (a file), or none when it draws at
  // any size asked for.
  virtual std::optional<std::pair<int, int>> nativeSize() const { return std::nullopt; }
  // Whether it draws a made-up picture rather than filming something a
  // person could hold up to it (a code to scan).
  virtual bool isTestPattern() const { return false; }
};

// Eight colour bars (white, yellow, cyan, green, magenta, red, blue, black)
// with a white square that moves one bar-step every frame along the middle
// row, so consecutive pictures differ. `hueShift` rotates the bar order
// (cameras of one device tell apart).
class TestPatternSource : public FrameSource {
 public:
  explicit TestPatternSource(int hueShift = 0) : hueShift_(hueShift) {}
  bool render(PixelBuffer& buffer, uint64_t index) override;
  bool isTestPattern() const override { return true; }
  // The colour the pattern has at (x, y) in a w x h picture number `index`.
  Rgb colourAt(int x, int y, int w, int h, uint64_t index) const;
  static const Rgb kBars[8];

 private:
  int hueShift_;
};

// A YUV4MPEG2 file with 4:2:0 pictures ("C420", "C420jpeg", "C420paldv",
// "C420mpeg2" or no colour-space tag).
class Y4mReader {
 public:
  // Reads the header and indexes every frame. Refuses (with `error` set) a
  // file whose header is malformed or whose last frame is cut short.
  static std::unique_ptr<Y4mReader> open(const std::filesystem::path& path, std::string* error = nullptr);

  int width() const { return width_; }
  int height() const { return height_; }
  int frameRateNumerator() const { return fpsNum_; }
  int frameRateDenominator() const { return fpsDen_; }
  size_t frameCount() const { return offsets_.size(); }
  // Bytes of one I420 picture.
  size_t frameSize() const;
  // Reads picture `index` (I420: Y, then Cb, then Cr). False on a read error.
  bool readFrame(size_t index, std::vector<uint8_t>& i420) const;

 private:
  std::filesystem::path path_;
  int width_ = 0, height_ = 0, fpsNum_ = 0, fpsDen_ = 1;
  std::vector<uint64_t> offsets_;  // start of each frame's picture data
};

// Plays a Y4M file's pictures in a loop, at the file's own size.
class Y4mFileSource : public FrameSource {
 public:
  explicit Y4mFileSource(std::unique_ptr<Y4mReader> reader) : reader_(std::move(reader)) {}
  bool render(PixelBuffer& buffer, uint64_t index) override;
  std::optional<std::pair<int, int>> nativeSize() const override {
    return std::make_pair(reader_->width(), reader_->height());
  }

 private:
  std::unique_ptr<Y4mReader> reader_;
  std::vector<uint8_t> scratch_;
};

}  // namespace platform::video
