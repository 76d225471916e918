// Camera pictures: pixel buffers in the three formats the cameras deliver
// (NV12, packed UYVY 4:2:2, 32-bit BGRA) and the sample buffer that carries
// one with its presentation time, plus the conversions and rotation the
// capture devices and views need.
//
// Plane geometry (widths in samples of the plane, w x h picture):
//   NV12: plane 0 luma w x h, 1 byte; plane 1 Cb/Cr pairs (w+1)/2 x (h+1)/2,
//         2 bytes each.
//   UYVY: one plane of 2*((w+1)/2) x h samples, 2 bytes each (U Y0 V Y1).
//   BGRA: one plane of w x h pixels, 4 bytes each.
// Rows may be padded (bytesPerRow larger than width x bytes per sample), as
// cameras align them. packedBytes() gives the picture without the padding,
// planes in order: the layout the media stack's raw frames use.
//
// Threads: a buffer is not locked internally; share it read-only between
// threads (the capture thread fills it before anyone else sees it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::video {

enum class PixelFormat { NV12, UYVY, BGRA };

// The platform's four-character name of the format: "420v", "2vuy", "BGRA".
const char* fourCC(PixelFormat format);

class PixelBuffer {
 public:
  // A zeroed buffer; `rowPadding` extra bytes end every row. Null for an
  // empty or absurd size (either side above 16384).
  static std::shared_ptr<PixelBuffer> create(PixelFormat format, int width, int height, size_t rowPadding = 0);
  // A buffer whose memory is missing (no base address, data size 0), as a
  // camera sometimes hands over.
  static std::shared_ptr<PixelBuffer> createWithoutMemory(PixelFormat format, int width, int height);

  PixelFormat format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  bool isPlanar() const { return format_ == PixelFormat::NV12; }
  size_t planeCount() const { return planes_.size(); }
  int widthOfPlane(size_t plane) const;
  int heightOfPlane(size_t plane) const;
  int bytesPerSampleOfPlane(size_t plane) const;
  size_t bytesPerRowOfPlane(size_t plane) const;
  // Null without memory or for a plane that does not exist.
  uint8_t* baseAddressOfPlane(size_t plane);
  const uint8_t* baseAddressOfPlane(size_t plane) const;
  // Bytes of memory behind the planes, padding included; 0 without memory.
  size_t dataSize() const { return memory_.size(); }

  // Locks the memory for the CPU; false when it cannot be (no memory, or a
  // failure set for tests). Pair with unlock().
  bool lock();
  void unlock();
  void setLockFailsForTesting(bool fails) { lockFails_ = fails; }

  // Bytes of the picture without row padding.
  size_t packedSize() const;
  // The picture without row padding, planes in order; empty without memory.
  std::vector<uint8_t> packedBytes() const;

 private:
  struct Plane {
    int width = 0, height = 0, bytesPerSample = 0;
    size_t bytesPerRow = 0, offset = 0;
  };
  PixelBuffer(PixelFormat format, int width, int height);

  PixelFormat format_;
  int width_, height_;
  std::vector<Plane> planes_;
  std::vector<uint8_t> memory_;
  bool lockFails_ = false;
};

// One captured frame: the picture and when it was taken.
struct SampleBuffer {
  std::shared_ptr<PixelBuffer> pixels;
  int64_t presentationTimeUs = 0;
};

struct Rgb {
  uint8_t r, g, b;
};

// Writes the picture given by `pixel(x, y)` into `buffer` (any format;
// chroma of a 2x2 or 2x1 block comes from its top-left pixel). BT.601
// video-range YUV.
template <class PixelFn>
void fillFromRgb(PixelBuffer& buffer, PixelFn&& pixel);

// Writes an I420 picture of the buffer's size (planes Y, Cb, Cr; chroma
// (w+1)/2 x (h+1)/2) into `buffer`. False without memory.
bool fillFromI420(PixelBuffer& buffer, const uint8_t* y, const uint8_t* cb, const uint8_t* cr);

// The picture as 32-bit BGRA rows of width x 4 bytes. Empty without memory.
std::vector<uint8_t> toBgra(const PixelBuffer& buffer);

// The picture as NV12 (packed, no padding). Empty without memory.
std::vector<uint8_t> toNv12(const PixelBuffer& buffer);

// A new buffer holding the picture turned clockwise by 0, 90, 180 or 270
// degrees (same format; sides swap for 90 and 270). Null for another angle
// or without memory.
std::shared_ptr<PixelBuffer> rotate(const PixelBuffer& buffer, int degrees);

// BT.601 video-range conversions.
inline void rgbToYuv(Rgb c, uint8_t& y, uint8_t& u, uint8_t& v) {
  y = static_cast<uint8_t>(16 + ((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8));
  u = static_cast<uint8_t>(128 + ((-38 * c.r - 74 * c.g + 112 * c.b + 128) >> 8));
  v = static_cast<uint8_t>(128 + ((112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8));
}
Rgb yuvToRgb(uint8_t y, uint8_t u, uint8_t v);

template <class PixelFn>
void fillFromRgb(PixelBuffer& buffer, PixelFn&& pixel) {
  if (buffer.dataSize() == 0) return;
  const int w = buffer.width(), h = buffer.height();
  uint8_t y, u, v;
  switch (buffer.format()) {
    case PixelFormat::BGRA:
      for (int row = 0; row < h; ++row) {
        uint8_t* p = buffer.baseAddressOfPlane(0) + row * buffer.bytesPerRowOfPlane(0);
        for (int x = 0; x < w; ++x, p += 4) {
          Rgb c = pixel(x, row);
          p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 0xFF;
        }
      }
      break;
    case PixelFormat::NV12:
      for (int row = 0; row < h; ++row) {
        uint8_t* luma = buffer.baseAddressOfPlane(0) + row * buffer.bytesPerRowOfPlane(0);
        uint8_t* chroma = buffer.baseAddressOfPlane(1) + (row / 2) * buffer.bytesPerRowOfPlane(1);
        for (int x = 0; x < w; ++x) {
          rgbToYuv(pixel(x, row), y, u, v);
          luma[x] = y;
          if ((row & 1) == 0 && (x & 1) == 0) chroma[x] = u, chroma[x + 1] = v;
        }
      }
      break;
    case PixelFormat::UYVY:
      for (int row = 0; row < h; ++row) {
        uint8_t* p = buffer.baseAddressOfPlane(0) + row * buffer.bytesPerRowOfPlane(0);
        for (int x = 0; x < w; ++x) {
          rgbToYuv(pixel(x, row), y, u, v);
          uint8_t* pair = p + (x / 2) * 4;
          if ((x & 1) == 0) {
            pair[0] = u, pair[1] = y, pair[2] = v, pair[3] = y;  // odd width: last pixel doubled
          } else {
            pair[3] = y;
          }
        }
      }
      break;
  }
}

}  // namespace platform::video
