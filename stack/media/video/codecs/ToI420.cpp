/*
 * Brings a picture to I420: one already in that format is copied as it is, the others go through
 * the libyuv converter for their layout. The conversion writes into a local frame that replaces
 * the output only on success. A failed call therefore leaves the output as it was.
 */
#include "stack/media/video/codecs/ToI420.h"

#include <libyuv/convert.h>

namespace media {

bool toI420(const VideoFrame& in, VideoFrame* out) {
  if (!out || !in.valid()) return false;
  if (in.format == PixelFormat::kI420) {
    *out = in;
    return true;
  }
  VideoFrame result = VideoFrame::make(PixelFormat::kI420, in.width, in.height);
  uint8_t* y = result.plane(0);
  uint8_t* u = result.plane(1);
  uint8_t* v = result.plane(2);
  const int sy = static_cast<int>(result.rowBytes(0)), suv = static_cast<int>(result.rowBytes(1));
  // Stays -1 for a format that no case converts, so it is reported as a failure.
  int rc = -1;
  switch (in.format) {
    case PixelFormat::kNV12:
      rc = libyuv::NV12ToI420(in.plane(0), static_cast<int>(in.rowBytes(0)), in.plane(1),
                              static_cast<int>(in.rowBytes(1)), y, sy, u, suv, v, suv, in.width, in.height);
      break;
    case PixelFormat::kUYVY:
      rc = libyuv::UYVYToI420(in.plane(0), static_cast<int>(in.rowBytes(0)), y, sy, u, suv, v, suv, in.width,
                              in.height);
      break;
    case PixelFormat::kBGRA:  // B, G, R, A in memory: libyuv calls that ARGB
      rc = libyuv::ARGBToI420(in.plane(0), static_cast<int>(in.rowBytes(0)), y, sy, u, suv, v, suv, in.width,
                              in.height);
      break;
    case PixelFormat::kI420:
      break;
  }
  if (rc != 0) return false;
  // libyuv writes only pixels, so the time is carried over here, before the move, which also keeps
  // it right when `out` is `in` itself.
  result.timestamp = in.timestamp;
  *out = std::move(result);
  return true;
}

}  // namespace media
