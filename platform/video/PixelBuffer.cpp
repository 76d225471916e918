/*
 * Lays out camera pictures in one block of memory and converts them between NV12, UYVY, BGRA and
 * I420. The constructor fixes the planes' sizes from the format; create() then gives each plane
 * its row length and offset and allocates the memory, while createWithoutMemory() stops short of
 * allocating. Conversions and rotate() find pixels through base addresses and row lengths, so
 * padded rows work, and they turn away a buffer without memory first because its base addresses
 * are null. Where chroma is reduced, one pixel of the block supplies it and nothing is averaged.
 */
#include "platform/video/PixelBuffer.h"

#include <algorithm>
#include <cstring>

namespace platform::video {

namespace {

constexpr int kMaxSide = 16384;

// Conversion results can leave the byte range: luma 15 with neutral chroma gives -1 in yuvToRgb(),
// which a plain cast would turn into 255.
uint8_t clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Reads one pixel as YUV (any format); x, y inside the picture.
void yuvAt(const PixelBuffer& b, int x, int y, uint8_t& Y, uint8_t& U, uint8_t& V) {
  // The buffer must have memory, as the base addresses are not checked here.
  switch (b.format()) {
    case PixelFormat::NV12: {
      Y = b.baseAddressOfPlane(0)[y * b.bytesPerRowOfPlane(0) + x];
      // One Cb/Cr pair serves a 2x2 block, so both coordinates are halved: pixel (5, 3) reads
      // chroma row 1, bytes 4 and 5.
      const uint8_t* c = b.baseAddressOfPlane(1) + (y / 2) * b.bytesPerRowOfPlane(1) + (x / 2) * 2;
      U = c[0], V = c[1];
      break;
    }
    case PixelFormat::UYVY: {
      // Two pixels share the four bytes U Y0 V Y1: x = 5 is the odd pixel of the group at byte 8,
      // so its luma is byte 11.
      const uint8_t* pair = b.baseAddressOfPlane(0) + y * b.bytesPerRowOfPlane(0) + (x / 2) * 4;
      U = pair[0], V = pair[2], Y = (x & 1) ? pair[3] : pair[1];
      break;
    }
    case PixelFormat::BGRA: {
      const uint8_t* p = b.baseAddressOfPlane(0) + y * b.bytesPerRowOfPlane(0) + x * 4;
      rgbToYuv(Rgb{p[2], p[1], p[0]}, Y, U, V);
      break;
    }
  }
}

}  // namespace

const char* fourCC(PixelFormat format) {
  switch (format) {
    case PixelFormat::NV12:
      return "420v";
    case PixelFormat::UYVY:
      return "2vuy";
    case PixelFormat::BGRA:
      return "BGRA";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "????";
}

Rgb yuvToRgb(uint8_t y, uint8_t u, uint8_t v) {
  // Video-range luma runs from 16 to 235 and is stretched to 0..255: y = 235 with u = v = 128
  // gives (219 * 76284 + 32768) >> 16 = 255. Adding 32768, half a unit of the fraction, makes the
  // shift round to nearest.
  const int c = (y - 16) * 76284;  // 1.164 in 16.16 fixed point
  const int d = u - 128, e = v - 128;
  return Rgb{clamp8((c + 104595 * e + 32768) >> 16),             // 1.596
             clamp8((c - 25690 * d - 53281 * e + 32768) >> 16),  // 0.392, 0.813
             clamp8((c + 132186 * d + 32768) >> 16)};            // 2.017
}

PixelBuffer::PixelBuffer(PixelFormat format, int width, int height) : format_(format), width_(width), height_(height) {
  // Halves round up so that an odd last column or row still has chroma: 5 x 3 gives an NV12 chroma
  // plane of 3 x 2 pairs, and a UYVY row holds 6 samples for 5 pixels. Row lengths stay 0 until
  // one of the factory functions sets them.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  switch (format) {
    case PixelFormat::NV12:
      planes_.push_back(Plane{width, height, 1, 0, 0});
      planes_.push_back(Plane{cw, ch, 2, 0, 0});
      break;
    case PixelFormat::UYVY:
      planes_.push_back(Plane{2 * cw, height, 2, 0, 0});
      break;
    case PixelFormat::BGRA:
      planes_.push_back(Plane{width, height, 4, 0, 0});
      break;
  }
}

std::shared_ptr<PixelBuffer> PixelBuffer::create(PixelFormat format, int width, int height, size_t rowPadding) {
  // With both sides capped at 16384, width times height still fits an int where code multiplies
  // them as int.
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || rowPadding > 4096) return nullptr;
  std::shared_ptr<PixelBuffer> b(new PixelBuffer(format, width, height));
  size_t offset = 0;
  // Planes follow one another without a gap, each row ending in its padding: NV12 4 x 2 with
  // rowPadding 4 has 8-byte rows, luma at 0, chroma at 16 and 24 bytes in all.
  for (Plane& p : b->planes_) {
    p.bytesPerRow = static_cast<size_t>(p.width) * p.bytesPerSample + rowPadding;
    p.offset = offset;
    offset += p.bytesPerRow * p.height;
  }
  b->memory_.assign(offset, 0);
  return b;
}

std::shared_ptr<PixelBuffer> PixelBuffer::createWithoutMemory(PixelFormat format, int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  std::shared_ptr<PixelBuffer> b(new PixelBuffer(format, width, height));
  // Row lengths are still reported, but memory_ stays empty, and that is what dataSize() and
  // baseAddressOfPlane() go by.
  for (Plane& p : b->planes_) p.bytesPerRow = static_cast<size_t>(p.width) * p.bytesPerSample;
  return b;
}

int PixelBuffer::widthOfPlane(size_t plane) const { return plane < planes_.size() ? planes_[plane].width : 0; }
int PixelBuffer::heightOfPlane(size_t plane) const { return plane < planes_.size() ? planes_[plane].height : 0; }
int PixelBuffer::bytesPerSampleOfPlane(size_t plane) const {
  return plane < planes_.size() ? planes_[plane].bytesPerSample : 0;
}
size_t PixelBuffer::bytesPerRowOfPlane(size_t plane) const {
  return plane < planes_.size() ? planes_[plane].bytesPerRow : 0;
}

uint8_t* PixelBuffer::baseAddressOfPlane(size_t plane) {
  // The returned pointer leads into memory_, so it must not outlive the buffer.
  if (plane >= planes_.size() || memory_.empty()) return nullptr;
  return memory_.data() + planes_[plane].offset;
}

const uint8_t* PixelBuffer::baseAddressOfPlane(size_t plane) const {
  // The cast only reuses the lookup above, which modifies nothing; the caller gets the pointer
  // back as const.
  return const_cast<PixelBuffer*>(this)->baseAddressOfPlane(plane);
}

bool PixelBuffer::lock() { return !lockFails_; }
void PixelBuffer::unlock() {}

size_t PixelBuffer::packedSize() const {
  size_t n = 0;
  // Counted from the plane sizes alone, so it is not 0 for a buffer without memory: NV12 5 x 3
  // gives 15 + 3 * 2 * 2 = 27 bytes.
  for (const Plane& p : planes_) n += static_cast<size_t>(p.width) * p.bytesPerSample * p.height;
  return n;
}

std::vector<uint8_t> PixelBuffer::packedBytes() const {
  std::vector<uint8_t> out;
  if (memory_.empty()) return out;
  out.reserve(packedSize());
  for (const Plane& p : planes_) {
    const size_t row = static_cast<size_t>(p.width) * p.bytesPerSample;
    const uint8_t* src = memory_.data() + p.offset;
    // Without padding the rows are contiguous and the plane goes over in one copy; otherwise each
    // row is copied without its tail.
    if (p.bytesPerRow == row) {
      out.insert(out.end(), src, src + row * p.height);
    } else {
      for (int r = 0; r < p.height; ++r) out.insert(out.end(), src + r * p.bytesPerRow, src + r * p.bytesPerRow + row);
    }
  }
  return out;
}

bool fillFromI420(PixelBuffer& buffer, const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
  // The lengths of the source planes cannot be checked here: the caller must pass tightly packed
  // planes of the buffer's picture size.
  if (buffer.dataSize() == 0 || !y || !cb || !cr) return false;
  const int w = buffer.width(), h = buffer.height(), cw = (w + 1) / 2;
  switch (buffer.format()) {
    case PixelFormat::NV12:
      for (int r = 0; r < h; ++r)
        std::memcpy(buffer.baseAddressOfPlane(0) + r * buffer.bytesPerRowOfPlane(0), y + r * w, w);
      for (int r = 0; r < buffer.heightOfPlane(1); ++r) {
        uint8_t* dst = buffer.baseAddressOfPlane(1) + r * buffer.bytesPerRowOfPlane(1);
        for (int x = 0; x < cw; ++x) dst[2 * x] = cb[r * cw + x], dst[2 * x + 1] = cr[r * cw + x];
      }
      return true;
    case PixelFormat::UYVY:
      for (int r = 0; r < h; ++r) {
        uint8_t* dst = buffer.baseAddressOfPlane(0) + r * buffer.bytesPerRowOfPlane(0);
        const uint8_t* ly = y + r * w;
        for (int x = 0; x < cw; ++x) {
          // I420 has one chroma row per two picture rows but UYVY carries chroma in every row, so
          // rows 0 and 1 both take chroma row 0.
          dst[4 * x] = cb[(r / 2) * cw + x];
          dst[4 * x + 1] = ly[2 * x];
          dst[4 * x + 2] = cr[(r / 2) * cw + x];
          // An odd width leaves the last group without a second pixel: at w = 5 and x = 2, index 5
          // would belong to the next row, so luma 4 is repeated.
          dst[4 * x + 3] = 2 * x + 1 < w ? ly[2 * x + 1] : ly[2 * x];
        }
      }
      return true;
    case PixelFormat::BGRA:
      for (int r = 0; r < h; ++r) {
        uint8_t* dst = buffer.baseAddressOfPlane(0) + r * buffer.bytesPerRowOfPlane(0);
        for (int x = 0; x < w; ++x, dst += 4) {
          Rgb c = yuvToRgb(y[r * w + x], cb[(r / 2) * cw + x / 2], cr[(r / 2) * cw + x / 2]);
          dst[0] = c.b, dst[1] = c.g, dst[2] = c.r, dst[3] = 0xFF;
        }
      }
      return true;
  }
  return false;
}

std::vector<uint8_t> toBgra(const PixelBuffer& buffer) {
  std::vector<uint8_t> out;
  if (buffer.dataSize() == 0) return out;
  const int w = buffer.width(), h = buffer.height();
  out.resize(static_cast<size_t>(w) * h * 4);
  if (buffer.format() == PixelFormat::BGRA) {
    for (int r = 0; r < h; ++r)
      std::memcpy(out.data() + static_cast<size_t>(r) * w * 4,
                  buffer.baseAddressOfPlane(0) + r * buffer.bytesPerRowOfPlane(0), static_cast<size_t>(w) * 4);
    return out;
  }
  // Row pointers instead of a lookup per pixel: this runs for every
  // previewed or shown camera picture.
  uint8_t* dst = out.data();
  const bool nv12 = buffer.format() == PixelFormat::NV12;
  for (int r = 0; r < h; ++r) {
    const uint8_t* row = buffer.baseAddressOfPlane(0) + r * buffer.bytesPerRowOfPlane(0);
    // In UYVY the chroma sits in the luma row itself, so both pointers are equal there and V is
    // c[2] instead of c[1].
    const uint8_t* chroma = nv12 ? buffer.baseAddressOfPlane(1) + (r / 2) * buffer.bytesPerRowOfPlane(1) : row;
    for (int x = 0; x < w; ++x, dst += 4) {
      const uint8_t* c = chroma + (x / 2) * (nv12 ? 2 : 4);
      const uint8_t Y = nv12 ? row[x] : row[(x / 2) * 4 + ((x & 1) ? 3 : 1)];
      const Rgb px = nv12 ? yuvToRgb(Y, c[0], c[1]) : yuvToRgb(Y, c[0], c[2]);
      dst[0] = px.b, dst[1] = px.g, dst[2] = px.r, dst[3] = 0xFF;
    }
  }
  return out;
}

std::vector<uint8_t> toNv12(const PixelBuffer& buffer) {
  if (buffer.format() == PixelFormat::NV12) return buffer.packedBytes();
  std::vector<uint8_t> out;
  if (buffer.dataSize() == 0) return out;
  const int w = buffer.width(), h = buffer.height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
  out.resize(static_cast<size_t>(w) * h + static_cast<size_t>(cw) * ch * 2);
  uint8_t* luma = out.data();
  uint8_t* chroma = out.data() + static_cast<size_t>(w) * h;
  uint8_t Y, U, V;
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < w; ++x) {
      yuvAt(buffer, x, r, Y, U, V);
      luma[static_cast<size_t>(r) * w + x] = Y;
      // Even columns of even rows fill the whole chroma plane for odd sides too: in 5 x 3, columns
      // 0, 2, 4 and rows 0, 2 give all 3 x 2 pairs.
      if ((r & 1) == 0 && (x & 1) == 0) {
        uint8_t* c = chroma + static_cast<size_t>(r / 2) * cw * 2 + (x / 2) * 2;
        c[0] = U, c[1] = V;
      }
    }
  }
  return out;
}

std::shared_ptr<PixelBuffer> rotate(const PixelBuffer& src, int degrees) {
  if (src.dataSize() == 0) return nullptr;
  // The remainder of a negative angle is negative in C++, hence the added 360: -90 becomes 270,
  // and 450 becomes 90.
  degrees = ((degrees % 360) + 360) % 360;
  if (degrees % 90 != 0) return nullptr;
  const int w = src.width(), h = src.height();
  const bool swap = degrees == 90 || degrees == 270;
  const int ow = swap ? h : w, oh = swap ? w : h;
  auto dst = PixelBuffer::create(src.format(), ow, oh);
  if (!dst) return nullptr;
  // Source coordinates of output pixel (x, y) for a clockwise turn.
  auto from = [&](int x, int y, int& sx, int& sy) {
    switch (degrees) {
      case 90:
        // A 4 x 2 picture becomes 2 x 4: output (0, 0) reads source (0, 1), the bottom-left pixel,
        // and output (1, 0) reads (0, 0).
        sx = y, sy = h - 1 - x;
        break;
      case 180:
        sx = w - 1 - x, sy = h - 1 - y;
        break;
      case 270:
        sx = w - 1 - y, sy = x;
        break;
      default:
        sx = x, sy = y;
        break;
    }
  };
  if (src.format() == PixelFormat::BGRA) {
    for (int y = 0; y < oh; ++y) {
      uint8_t* d = dst->baseAddressOfPlane(0) + y * dst->bytesPerRowOfPlane(0);
      for (int x = 0; x < ow; ++x, d += 4) {
        int sx, sy;
        from(x, y, sx, sy);
        std::memcpy(d, src.baseAddressOfPlane(0) + sy * src.bytesPerRowOfPlane(0) + sx * 4, 4);
      }
    }
    return dst;
  }
  // YUV formats: luma per pixel, chroma from the source pixel under the
  // block's top-left output pixel.
  uint8_t Y, U, V;
  for (int y = 0; y < oh; ++y) {
    for (int x = 0; x < ow; ++x) {
      int sx, sy;
      from(x, y, sx, sy);
      yuvAt(src, sx, sy, Y, U, V);
      if (dst->format() == PixelFormat::NV12) {
        dst->baseAddressOfPlane(0)[y * dst->bytesPerRowOfPlane(0) + x] = Y;
        if ((x & 1) == 0 && (y & 1) == 0) {
          // x is even here, so the byte offset (x / 2) * 2 is simply x.
          uint8_t* c = dst->baseAddressOfPlane(1) + (y / 2) * dst->bytesPerRowOfPlane(1) + x;
          c[0] = U, c[1] = V;
        }
      } else {
        uint8_t* pair = dst->baseAddressOfPlane(0) + y * dst->bytesPerRowOfPlane(0) + (x / 2) * 4;
        if ((x & 1) == 0) {
          // The second luma is set as well and the odd pixel then overwrites it; at an odd output
          // width no such pixel follows and the last one stays doubled. This relies on x counting
          // upwards.
          pair[0] = U, pair[1] = Y, pair[2] = V, pair[3] = Y;
        } else {
          pair[3] = Y;
        }
      }
    }
  }
  return dst;
}

}  // namespace platform::video
