/*
 * Translates pictures between the camera's buffers and the stack's raw frames in both directions.
 * Both conversions copy the pixels, so the result does not depend on the life of its source, and
 * failure shows as an empty frame one way and a null pointer the other.
 */
#include "engine/media/NgnVideoFrames.h"

#include <cstring>

namespace ngn_video {

using platform::video::PixelBuffer;
using platform::video::PixelFormat;

media::PixelFormat toMediaFormat(PixelFormat format) {
  switch (format) {
    case PixelFormat::NV12:
      return media::PixelFormat::kNV12;
    case PixelFormat::UYVY:
      return media::PixelFormat::kUYVY;
    case PixelFormat::BGRA:
      return media::PixelFormat::kBGRA;
  }
  // Reached only by a value outside the enumeration.
  return media::PixelFormat::kNV12;
}

tmedia_chroma_t toChroma(PixelFormat format) { return media::toChroma(toMediaFormat(format)); }

media::VideoFrame toVideoFrame(const PixelBuffer& buffer) {
  media::VideoFrame frame;
  frame.format = toMediaFormat(buffer.format());
  frame.data = buffer.packedBytes();
  // The size is left unset when there are no bytes, so no frame claims dimensions without data.
  if (frame.data.empty()) return frame;
  frame.width = buffer.width();
  frame.height = buffer.height();
  return frame;
}

std::shared_ptr<PixelBuffer> toPixelBuffer(const media::VideoFrame& frame) {
  if (!frame.valid()) return nullptr;
  PixelFormat format = PixelFormat::NV12;
  switch (frame.format) {
    case media::PixelFormat::kI420: {
      auto buffer = PixelBuffer::create(PixelFormat::NV12, frame.width, frame.height);
      if (!buffer || !platform::video::fillFromI420(*buffer, frame.plane(0), frame.plane(1), frame.plane(2)))
        return nullptr;
      return buffer;
    }
    case media::PixelFormat::kNV12:
      format = PixelFormat::NV12;
      break;
    case media::PixelFormat::kUYVY:
      format = PixelFormat::UYVY;
      break;
    case media::PixelFormat::kBGRA:
      format = PixelFormat::BGRA;
      break;
  }
  auto buffer = PixelBuffer::create(format, frame.width, frame.height);
  // Guards the single copy below, which fills all planes from the first one's address: a 640x480
  // NV12 frame needs exactly 640 * 480 * 3 / 2 = 460800 bytes on both sides.
  if (!buffer || buffer->dataSize() != frame.data.size()) return nullptr;
  std::memcpy(buffer->baseAddressOfPlane(0), frame.data.data(), frame.data.size());
  return buffer;
}

}  // namespace ngn_video
