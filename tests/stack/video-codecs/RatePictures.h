// Pictures for the rate-control tests and the rate table: the camera
// stand-in's test pattern (flat colour bars and one moving square: easy to
// code) and a detailed scene that pans (hard), at any size; and a sending
// encoder with its receiver that measure what a stream costs and gives.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/video/FrameSource.h"
#include "stack/media/video/VideoCodec.h"
#include "stack/media/video/VideoFrame.h"
#include "tests/stack/video-codecs/PanningScene.h"

namespace videotest {

// Picture `index` of the default camera's test pattern as I420.
inline media::VideoFrame cameraPattern(int width, int height, int index) {
  static const platform::video::TestPatternSource pattern;
  media::VideoFrame f = media::VideoFrame::make(media::PixelFormat::kI420, width, height);
  uint8_t* y = f.plane(0);
  uint8_t* u = f.plane(1);
  uint8_t* v = f.plane(2);
  const size_t cw = f.rowBytes(1);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      uint8_t yy, uu, vv;
      platform::video::rgbToYuv(pattern.colourAt(c, r, width, height, static_cast<uint64_t>(index)), yy, uu, vv);
      y[static_cast<size_t>(r) * f.rowBytes(0) + c] = yy;
      if (r % 2 == 0 && c % 2 == 0) {
        u[static_cast<size_t>(r / 2) * cw + c / 2] = uu;
        v[static_cast<size_t>(r / 2) * cw + c / 2] = vv;
      }
    }
  return f;
}

// The media benchmark's picture: large, sharp waves with fine grain over
// them, panned by up to about 10 pixels a picture at 15 a second, in two
// directions at once (the grain moves with the scene, as a camera's
// picture of a textured wall would).
class DetailedScene {
 public:
  DetailedScene(int width, int height) : width_(width), height_(height) {
    uint32_t seed = 11;
    auto grain = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<int>(seed >> 24) % 11 - 5;
    };
    auto plane = [&](int w, int h, double scale, double base) {
      std::vector<uint8_t> p(static_cast<size_t>(w) * h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const double v = base + 50 * std::sin(x * 0.05 / scale + 0.3 * std::sin(y * 0.02 / scale)) +
                           40 * std::sin(y * 0.07 / scale + x * 0.013 / scale) + grain();
          p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(v, 16.0, 235.0));
        }
      return p;
    };
    luma_ = plane(width + kMargin, height + kMargin, 1, 128);
    cb_ = plane((width + kMargin) / 2, (height + kMargin) / 2, 0.5, 110);
    cr_ = plane((width + kMargin) / 2, (height + kMargin) / 2, 0.7, 140);
  }
  // Picture `index` at 15 pictures a second.
  media::VideoFrame picture(int index) const {
    const int n = 2 * index;
    const int dx = static_cast<int>(kMargin / 2 + (kMargin / 2 - 1) * std::sin(2 * M_PI * n / 150)) & ~1;
    const int dy = static_cast<int>(kMargin / 2 + (kMargin / 2 - 1) * std::cos(2 * M_PI * n / 110)) & ~1;
    media::VideoFrame f = media::VideoFrame::make(media::PixelFormat::kI420, width_, height_);
    const int sw = width_ + kMargin;
    for (int y = 0; y < height_; ++y)
      std::copy_n(&luma_[static_cast<size_t>(y + dy) * sw + dx], width_, f.plane(0) + y * f.rowBytes(0));
    const std::vector<uint8_t>* chroma[2] = {&cb_, &cr_};
    for (int p = 0; p < 2; ++p)
      for (int y = 0; y < (height_ + 1) / 2; ++y)
        std::copy_n(&(*chroma[p])[static_cast<size_t>(y + dy / 2) * (sw / 2) + dx / 2], (width_ + 1) / 2,
                    f.plane(p + 1) + y * f.rowBytes(p + 1));
    return f;
  }

 private:
  static constexpr int kMargin = 256;
  int width_, height_;
  std::vector<uint8_t> luma_, cb_, cr_;
};

// Sends pictures through `sender` and decodes them with `receiver`, as the
// session joins them: the RTP timestamp advances by a picture's duration
// after each marker and for each picture the encoder skips. Counts bytes
// and pictures per encoded picture slot and the luma error of what was
// decoded.
struct RateProbe {
  media::VideoCodec& sender;
  media::VideoCodec& receiver;
  uint16_t seq = 1;
  uint32_t ts = 1000;
  uint32_t lastPictureTs = 0;
  bool timestampsOk = true;  // every picture one or more whole durations after the last
  size_t bytes = 0;          // of the current picture
  bool sent = false;         // the current picture produced a marker
  int decodeFailures = 0;    // -1 results after the first key frame
  bool decodedAny = false;
  std::vector<size_t> bytesPerSlot;  // one entry per encode() call
  std::vector<bool> sentPerSlot;
  double squaredError = 0;
  int64_t comparedPixels = 0;
  media::VideoFrame decoded;
  const media::VideoFrame* source = nullptr;

  RateProbe(media::VideoCodec& s, media::VideoCodec& r) : sender(s), receiver(r) {
    sender.setRtpCallback([this](const uint8_t* p, size_t n, uint32_t duration, bool marker) {
      bytes += n;
      media::RtpHeader h;
      h.sequence = seq++;
      h.timestamp = ts;
      h.marker = marker;
      if (marker) {
        sent = true;
        if (lastPictureTs != 0 && (ts == lastPictureTs || (ts - lastPictureTs) % duration != 0)) timestampsOk = false;
        lastPictureTs = ts;
        ts += duration;
      }
      const int rc = receiver.decode(p, n, h, &decoded);
      if (rc < 0 && decodedAny) ++decodeFailures;
      if (rc > 0) {
        decodedAny = true;
        compare();
      }
      return 0;
    });
    sender.setSkipCallback([this](uint32_t duration) { ts += duration; });
  }

  void encode(const media::VideoFrame& picture) {
    bytes = 0;
    sent = false;
    source = &picture;
    sender.encode(picture);
    bytesPerSlot.push_back(bytes);
    sentPerSlot.push_back(sent);
  }

  void compare() {
    if (!source || decoded.width != source->width || decoded.height != source->height) return;
    const uint8_t* a = decoded.plane(0);
    const uint8_t* b = source->plane(0);
    for (int r = 0; r < source->height; ++r)
      for (int c = 0; c < source->width; ++c) {
        const double d = static_cast<double>(a[static_cast<size_t>(r) * decoded.rowBytes(0) + c]) -
                         b[static_cast<size_t>(r) * source->rowBytes(0) + c];
        squaredError += d * d;
      }
    comparedPixels += static_cast<int64_t>(source->width) * source->height;
  }

  // kbit/s over slots [from, to) at `fps` pictures a second.
  double kbps(size_t from, size_t to, int fps) const {
    size_t sum = 0;
    for (size_t i = from; i < to && i < bytesPerSlot.size(); ++i) sum += bytesPerSlot[i];
    return to > from ? static_cast<double>(sum) * 8.0 * fps / static_cast<double>(to - from) / 1000.0 : 0;
  }
  // Pictures sent a second over slots [from, to).
  double sentPerSecond(size_t from, size_t to, int fps) const {
    size_t n = 0;
    for (size_t i = from; i < to && i < sentPerSlot.size(); ++i) n += sentPerSlot[i];
    return to > from ? static_cast<double>(n) * fps / static_cast<double>(to - from) : 0;
  }
  // Longest run of slots without a picture sent.
  size_t longestGap(size_t from, size_t to) const {
    size_t longest = 0, run = 0;
    for (size_t i = from; i < to && i < sentPerSlot.size(); ++i) {
      run = sentPerSlot[i] ? 0 : run + 1;
      longest = std::max(longest, run);
    }
    return longest;
  }
  double psnr() const {
    if (comparedPixels == 0) return 0;
    const double mse = squaredError / static_cast<double>(comparedPixels);
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  }
};

}  // namespace videotest
