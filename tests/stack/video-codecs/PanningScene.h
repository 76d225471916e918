// A moving picture for the video codecs' tests and benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "stack/media/video/VideoFrame.h"

namespace videotest {

// A textured scene (smooth shapes with fine grain) seen through a window
// that pans in two directions, as a camera following it would: `subPixel`
// moves it by fractions of a pixel (the motion search's finer steps), else
// by whole pixels.
class PanningScene {
 public:
  PanningScene(int width, int height) : width_(width), height_(height), sceneWidth_(width + 256) {
    scene_.resize(static_cast<size_t>(sceneWidth_) * (height + 256));
    for (int y = 0; y < height + 256; ++y)
      for (int x = 0; x < sceneWidth_; ++x) {
        const double v =
            128 + 45 * std::sin(x * 0.031 + 0.4 * std::sin(y * 0.017)) + 30 * std::sin(y * 0.053 + x * 0.011) +
            static_cast<double>(((static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u)) &
                                15u) -
            7.5;
        scene_[static_cast<size_t>(y) * sceneWidth_ + x] = std::clamp(v, 16.0, 235.0);
      }
  }
  media::VideoFrame picture(int index, bool subPixel) const {
    const double step = subPixel ? 1.37 : 2.0;
    const double ox = std::fmod(step * index, 250.0), oy = std::fmod((subPixel ? 0.6 : 0.5) * step * index, 250.0);
    const int xi = static_cast<int>(ox), yi = static_cast<int>(oy);
    const double fx = ox - xi, fy = oy - yi;
    media::VideoFrame f = media::VideoFrame::make(media::PixelFormat::kI420, width_, height_);
    uint8_t* luma = f.data.data();
    for (int y = 0; y < height_; ++y) {
      const double* row = &scene_[static_cast<size_t>(y + yi) * sceneWidth_ + xi];
      const double* next = row + sceneWidth_;
      for (int x = 0; x < width_; ++x)
        *luma++ = static_cast<uint8_t>((1 - fy) * ((1 - fx) * row[x] + fx * row[x + 1]) +
                                       fy * ((1 - fx) * next[x] + fx * next[x + 1]) + 0.5);
    }
    for (int p = 0; p < 2; ++p)
      for (int y = 0; y < height_ / 2; ++y)
        for (int x = 0; x < width_ / 2; ++x)
          *luma++ = static_cast<uint8_t>(p ? 140 + (x + xi / 2) % 20 : 110 + (y + yi / 2) % 16);
    return f;
  }

 private:
  int width_, height_, sceneWidth_;
  std::vector<double> scene_;
};

}  // namespace videotest
