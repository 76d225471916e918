/*
 * Defines how picture bytes are laid out and gives access to them in three forms: a frame that
 * owns its buffer, a picture over bytes held elsewhere, and planes with their own pointers and
 * strides. planeCount(), rowBytes() and planeRows() hold the layout rules, and byteSize(), plane()
 * and valid() of frames and pictures follow from them, so a new format starts there. In the first
 * two forms planes follow one another without padding; VideoPlanes allows wider rows, which
 * packInto() strips.
 */
#include "stack/media/video/VideoFrame.h"

#include <cstring>

namespace media {

VideoFrame VideoFrame::make(PixelFormat format, int width, int height) {
  VideoFrame f;
  f.format = format;
  // A size of zero or less gives a frame without bytes, which valid() rejects.
  if (width <= 0 || height <= 0) return f;
  f.width = width;
  f.height = height;
  f.data.assign(byteSize(format, width, height), 0);
  return f;
}

int VideoFrame::planeCount(PixelFormat format) {
  switch (format) {
    case PixelFormat::kI420:
      return 3;
    case PixelFormat::kNV12:
      return 2;
    case PixelFormat::kUYVY:
    case PixelFormat::kBGRA:
      return 1;
  }
  return 0;
}

size_t VideoFrame::rowBytes(PixelFormat format, int plane, int width) {
  if (width <= 0 || plane < 0 || plane >= planeCount(format)) return 0;
  // Rounding up keeps a chroma sample for the last odd column: width 3 has cw 2, so a UYVY row
  // takes 8 bytes.
  size_t w = static_cast<size_t>(width), cw = (w + 1) / 2;
  switch (format) {
    case PixelFormat::kI420:
      return plane == 0 ? w : cw;
    case PixelFormat::kNV12:
      return plane == 0 ? w : 2 * cw;
    case PixelFormat::kUYVY:
      return 4 * cw;
    case PixelFormat::kBGRA:
      return 4 * w;
  }
  return 0;
}

size_t VideoFrame::planeRows(PixelFormat format, int plane, int height) {
  if (height <= 0 || plane < 0 || plane >= planeCount(format)) return 0;
  size_t h = static_cast<size_t>(height);
  if ((format == PixelFormat::kI420 || format == PixelFormat::kNV12) && plane > 0) return (h + 1) / 2;
  return h;
}

// A 3 x 3 I420 picture takes 9 + 4 + 4 = 17 bytes; a size of zero or less gives 0.
size_t VideoFrame::byteSize(PixelFormat format, int width, int height) {
  size_t total = 0;
  for (int p = 0; p < planeCount(format); ++p) total += rowBytes(format, p, width) * planeRows(format, p, height);
  return total;
}

const uint8_t* VideoFrame::plane(int index) const {
  if (index < 0 || index >= planeCount(format)) return nullptr;
  size_t offset = 0;
  for (int p = 0; p < index; ++p) offset += rowBytes(p) * planeRows(p);
  // Only the requested plane has to fit, so a truncated buffer may still give plane 0 but null for
  // a later one.
  if (offset + rowBytes(index) * planeRows(index) > data.size()) return nullptr;
  return data.data() + offset;
}

uint8_t* VideoFrame::plane(int index) {
  // The cast to const selects the other overload; without it this would call itself endlessly.
  return const_cast<uint8_t*>(static_cast<const VideoFrame*>(this)->plane(index));
}

// The size must match exactly, so a longer buffer fails too. The conversions index planes on the
// strength of this check.
bool VideoFrame::valid() const { return width > 0 && height > 0 && data.size() == byteSize(format, width, height); }

const uint8_t* VideoPicture::plane(int index) const {
  if (!data || index < 0 || index >= VideoFrame::planeCount(format)) return nullptr;
  size_t offset = 0;
  for (int p = 0; p < index; ++p) offset += rowBytes(p) * planeRows(p);
  if (offset + rowBytes(index) * planeRows(index) > size) return nullptr;
  return data + offset;
}

bool VideoPicture::valid() const {
  return data && width > 0 && height > 0 && size == VideoFrame::byteSize(format, width, height);
}

VideoFrame VideoPicture::copy() const {
  VideoFrame f;
  f.format = format;
  f.width = width;
  f.height = height;
  f.timestamp = timestamp;
  // Nothing is validated here: a picture whose size does not fit its format gives a frame that is
  // just as invalid.
  if (data) f.data.assign(data, data + size);
  return f;
}

// The planes point into the frame's buffer, so they hold only while the frame lives and its data
// is not reallocated.
VideoPlanes::VideoPlanes(const VideoFrame& frame) {
  if (frame.format != PixelFormat::kI420 || !frame.valid()) return;
  width = frame.width;
  height = frame.height;
  timestamp = frame.timestamp;
  for (int p = 0; p < 3; ++p) {
    planes[p] = frame.plane(p);
    strides[p] = static_cast<int>(frame.rowBytes(p));
  }
}

bool VideoPlanes::valid() const {
  if (width <= 0 || height <= 0) return false;
  for (int p = 0; p < 3; ++p) {
    const int row = p == 0 ? width : (width + 1) / 2;
    // A stride may exceed the row for padding; a shorter or negative one is refused.
    if (!planes[p] || strides[p] < row) return false;
  }
  return true;
}

bool VideoPlanes::packInto(VideoFrame* out) const {
  if (!out || !valid()) return false;
  out->format = PixelFormat::kI420;
  out->width = width;
  out->height = height;
  out->timestamp = timestamp;
  // A reused frame keeps its allocation when it is large enough. The source planes must not lie in
  // `out`, since resizing may move its buffer.
  out->data.resize(VideoFrame::byteSize(PixelFormat::kI420, width, height));
  uint8_t* dst = out->data.data();
  for (int p = 0; p < 3; ++p) {
    const size_t row = out->rowBytes(p), rows = out->planeRows(p);
    const uint8_t* src = planes[p];
    // Unpadded planes go in one copy. Otherwise each row is copied alone: width 176 with stride
    // 192 skips 16 bytes per row.
    if (strides[p] == static_cast<int>(row)) {
      std::memcpy(dst, src, row * rows);
      dst += row * rows;
      continue;
    }
    for (size_t r = 0; r < rows; ++r, dst += row, src += strides[p]) std::memcpy(dst, src, row);
  }
  return true;
}

tmedia_chroma_t toChroma(PixelFormat format) {
  switch (format) {
    case PixelFormat::kI420:
      return tmedia_chroma_yuv420p;
    case PixelFormat::kNV12:
      return tmedia_chroma_nv12;
    case PixelFormat::kUYVY:
      return tmedia_chroma_uyvy422;
    case PixelFormat::kBGRA:
      return tmedia_chroma_rgb32;
  }
  return tmedia_chroma_none;
}

bool fromChroma(tmedia_chroma_t chroma, PixelFormat* format) {
  PixelFormat f;
  switch (chroma) {
    case tmedia_chroma_yuv420p:
      f = PixelFormat::kI420;
      break;
    case tmedia_chroma_nv12:
      f = PixelFormat::kNV12;
      break;
    case tmedia_chroma_uyvy422:
      f = PixelFormat::kUYVY;
      break;
    case tmedia_chroma_rgb32:
      f = PixelFormat::kBGRA;
      break;
    default:
      return false;
  }
  // A null `format` just asks whether the chroma is supported; on failure `format` is left
  // untouched.
  if (format) *format = f;
  return true;
}

}  // namespace media
