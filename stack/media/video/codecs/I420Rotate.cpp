/*
 * Turns three strided planes into one packed I420 buffer. packRotatedI420 checks its arguments,
 * sizes the output for the turned picture, then has rotatePlane write Y, U and V one behind the
 * other. rotatePlane is given the source size of a plane and derives the turned layout itself, so
 * luma and chroma share it.
 */
#include "stack/media/video/codecs/I420Rotate.h"

#include <cstring>

namespace media {

namespace {
// One plane of w x h turned clockwise by code x 90 degrees into dst (packed).
void rotatePlane(const uint8_t* src, int stride, int w, int h, int code, uint8_t* dst) {
  switch (code) {
    case 0:
      for (int y = 0; y < h; ++y)
        std::memcpy(dst + static_cast<size_t>(y) * w, src + static_cast<ptrdiff_t>(y) * stride, w);
      break;
    case 1:  // 90 clockwise: source row y becomes destination column h-1-y
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(y) * stride;
        // Destination rows are h bytes long, so a step in x moves h bytes: in a 3 x 2 plane, x =
        // 2, y = 0 lands at 1 + 2 * 2 = 5, the bottom right corner.
        uint8_t* col = dst + (h - 1 - y);
        for (int x = 0; x < w; ++x) col[static_cast<size_t>(x) * h] = row[x];
      }
      break;
    case 2:
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(y) * stride;
        uint8_t* out = dst + static_cast<size_t>(h - 1 - y) * w;
        for (int x = 0; x < w; ++x) out[w - 1 - x] = row[x];
      }
      break;
    default:  // 270 clockwise: source row y becomes destination column y, bottom up
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < w; ++x) dst[static_cast<size_t>(w - 1 - x) * h + y] = row[x];
      }
      break;
  }
}
}  // namespace

bool packRotatedI420(const uint8_t* const planes[3], const int strides[3], int width, int height, int code,
                     VideoFrame* out) {
  if (!planes || !strides || !out || width <= 0 || height <= 0) return false;
  for (int i = 0; i < 3; ++i) {
    if (!planes[i]) return false;
  }
  // % keeps the sign of a negative code: -1 stays -1, and adding 4 makes it 3.
  code = ((code % 4) + 4) % 4;
  const bool swap = code == 1 || code == 3;
  const int ow = swap ? height : width, oh = swap ? width : height;
  out->format = PixelFormat::kI420;
  out->width = ow;
  out->height = oh;
  out->data.resize(VideoFrame::byteSize(PixelFormat::kI420, ow, oh));
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  uint8_t* dst = out->data.data();
  rotatePlane(planes[0], strides[0], width, height, code, dst);
  // A turn keeps the area, so the unturned size gives the right offset for every code: 5 x 3 takes
  // 15 luma bytes, then 3 x 2 = 6 per chroma plane.
  dst += static_cast<size_t>(width) * height;
  rotatePlane(planes[1], strides[1], cw, ch, code, dst);
  dst += static_cast<size_t>(cw) * ch;
  rotatePlane(planes[2], strides[2], cw, ch, code, dst);
  return true;
}

}  // namespace media
