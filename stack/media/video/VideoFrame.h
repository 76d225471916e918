// One raw video picture as it moves between a producer, a codec and a
// consumer: its pixel format, its size and its bytes, rows packed without
// padding (a row is exactly rowBytes() long).
//
// Formats: planar I420 (Y, then Cb, then Cr), semi-planar NV12 (Y, then
// interleaved CbCr), packed UYVY 4:2:2 (U Y V Y per two pixels) and packed
// BGRA (4 bytes per pixel, B first). Odd sizes round the chroma up: a chroma
// plane of I420 is (w+1)/2 x (h+1)/2, an NV12 CbCr row is 2 x (w+1)/2 bytes,
// and a UYVY row is 4 x (w+1)/2 bytes. These sizes are those of
// tmedia_chroma_size for the matching proxy-plug-in chroma.
//
// Threads: a plain value; no shared state.
// Ownership: a value; copied or moved freely (a copy copies the pixels).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stack/media/ProxyPlugins.h"

namespace media {

enum class PixelFormat : uint8_t { kI420 = 0, kNV12 = 1, kUYVY = 2, kBGRA = 3 };

struct VideoFrame {
  PixelFormat format = PixelFormat::kI420;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> data;  // byteSize(format, width, height) bytes
  // RTP timestamp (90 kHz) of the picture on the receiving side; 0 when the
  // picture does not come from the network.
  uint32_t timestamp = 0;

  // A zeroed picture of that format and size (empty for sizes <= 0).
  static VideoFrame make(PixelFormat format, int width, int height);

  // Planes of a format: 3 for I420, 2 for NV12, 1 for the packed ones.
  static int planeCount(PixelFormat format);
  // Bytes of one row of `plane`, and rows of `plane`, for a picture of
  // `width` x `height`; 0 for a plane the format has not or a size <= 0.
  static size_t rowBytes(PixelFormat format, int plane, int width);
  static size_t planeRows(PixelFormat format, int plane, int height);
  // Bytes of a whole picture; 0 for a size <= 0.
  static size_t byteSize(PixelFormat format, int width, int height);

  // Start of `plane` inside data (null when data is too short).
  uint8_t* plane(int index);
  const uint8_t* plane(int index) const;
  size_t rowBytes(int plane) const { return rowBytes(format, plane, width); }
  size_t planeRows(int plane) const { return planeRows(format, plane, height); }
  // True when data holds exactly one picture of the frame's size.
  bool valid() const;
};

// A picture in VideoFrame's layout whose bytes lie elsewhere (a camera's
// buffer, a mapped file): encoded where it lies, without a copy. Any
// VideoFrame is one. Valid only while those bytes are.
struct VideoPicture {
  PixelFormat format = PixelFormat::kI420;
  int width = 0;
  int height = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint32_t timestamp = 0;

  VideoPicture() = default;
  VideoPicture(PixelFormat f, int w, int h, const uint8_t* bytes, size_t n)
      : format(f), width(w), height(h), data(bytes), size(n) {}
  VideoPicture(const VideoFrame& f)  // NOLINT: every frame is a picture
      : format(f.format), width(f.width), height(f.height), data(f.data.data()), size(f.data.size()),
        timestamp(f.timestamp) {}

  const uint8_t* plane(int index) const;
  size_t rowBytes(int plane) const { return VideoFrame::rowBytes(format, plane, width); }
  size_t planeRows(int plane) const { return VideoFrame::planeRows(format, plane, height); }
  // True when `size` is exactly one picture of the size (and there are bytes).
  bool valid() const;
  // The bytes copied into a frame of their own.
  VideoFrame copy() const;
};

// An I420 picture as a decoder holds it: three planes with strides of
// their own (rows may be padded), lying in the decoder's buffers. Handed to
// a sink as it lies, without packing; valid only until the decoder's next
// picture.
struct VideoPlanes {
  int width = 0;
  int height = 0;
  const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int strides[3] = {0, 0, 0};
  uint32_t timestamp = 0;

  VideoPlanes() = default;
  // The planes of a packed I420 frame (empty for another format or an
  // invalid frame).
  explicit VideoPlanes(const VideoFrame& frame);
  // True with a size > 0, every plane present and each stride at least
  // its row (chroma rows (w+1)/2 bytes).
  bool valid() const;
  // Copies the picture into `out` as a packed I420 frame (its buffer
  // reused); false, with `out` untouched, for an invalid picture.
  bool packInto(VideoFrame* out) const;
};

// The proxy-plug-in chroma of a format, and back (nullopt-like false when the
// chroma has no format here).
tmedia_chroma_t toChroma(PixelFormat format);
bool fromChroma(tmedia_chroma_t chroma, PixelFormat* format);

}  // namespace media
