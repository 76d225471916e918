// The H.264 decoder of the program's codec: libavcodec's decoder fed with
// one Annex B buffer per picture, without frame threading so every picture
// comes out of the call that gave its last slice.
//
// Threads: one thread at a time (the video session's decode lock).
// Ownership: a member of the H264Codec that decodes the stream, living with it;
// it owns its libavcodec and libswscale contexts. PlanarPicture is a value.
#pragma once

#include <cstddef>
#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace media::h264 {

// A decoded picture as planar 4:2:0: three planes with their strides.
struct PlanarPicture {
  const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int strides[3] = {0, 0, 0};
  int width = 0;
  int height = 0;
  bool key = false;
};

class H264Decoder {
 public:
  H264Decoder() = default;
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // Opens for pictures of about `width` x `height` (the stream's SPS decides).
  // False, logged, when libavcodec has no H.264 decoder.
  bool open(int width, int height);
  void close();
  bool isOpen() const { return ctx_ != nullptr; }

  enum Result { kPicture, kNoPicture, kError };
  // Decodes one Annex B buffer. kPicture leaves the picture in *picture, valid
  // until the next call. Pictures in another layout than 4:2:0 are converted.
  Result decode(const uint8_t* data, size_t size, PlanarPicture* picture);

 private:
  bool toPlanar420(PlanarPicture* picture);

  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVFrame* converted_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
};

}  // namespace media::h264
