/*
 * Turns one Annex B buffer into at most one planar 4:2:0 picture through libavcodec's send and
 * receive calls. open() builds the context, two frames and a packet that decode() reuses from call
 * to call; without a successful open(), decode() answers kError. The decoded picture lands in
 * frame_, and toPlanar420() either points the result at its planes or has libswscale write a 4:2:0
 * copy into converted_. Either way the result borrows memory of this object, so it must be used
 * before the next decode(), open() or close().
 */
#include "stack-extensions/media/h264/H264Decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "platform/video/LibavLog.h"
#include "stack/sip/StackLog.h"

namespace media::h264 {

H264Decoder::~H264Decoder() { close(); }

bool H264Decoder::open(int width, int height) {
  close();
  // A peer's damaged stream makes the decoder complain for each picture.
  platform::video::routeLibavLog();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) {
    STACK_ERROR("Failed to find H.264 decoder\n");
    return false;
  }
  ctx_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  converted_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!frame_ || !converted_) STACK_ERROR("Failed to create decoder picture\n");
  if (!ctx_ || !frame_ || !converted_ || !packet_) {
    // Copes with a partial set: the libav free functions accept null pointers.
    close();
    return false;
  }
  ctx_->width = width;
  ctx_->height = height;
  ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx_->flags2 |= AV_CODEC_FLAG2_FAST;
  ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  ctx_->thread_count = 1;
  // A peer's SPS decides what the decoder allocates: bound it (4096 x 2304).
  ctx_->max_pixels = 4096 * 2304;
  if (avcodec_open2(ctx_, codec, nullptr) < 0) {
    STACK_ERROR("Failed to open [%s] codec\n", codec->name);
    close();
    return false;
  }
  return true;
}

void H264Decoder::close() {
  // The av*_free calls take the pointer's address and null it, which also makes isOpen() false;
  // sws_freeContext takes the pointer by value, so sws_ is reset by hand.
  avcodec_free_context(&ctx_);
  av_frame_free(&frame_);
  av_frame_free(&converted_);
  av_packet_free(&packet_);
  sws_freeContext(sws_);
  sws_ = nullptr;
}

H264Decoder::Result H264Decoder::decode(const uint8_t* data, size_t size, PlanarPicture* picture) {
  // av_new_packet takes an int and adds the padding to it, so the sum has to stay within int.
  if (!ctx_ || !data || size == 0 || size > static_cast<size_t>(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) {
    return kError;
  }
  // libavcodec reads a little past the end of its input: give it a padded copy.
  if (av_new_packet(packet_, static_cast<int>(size)) < 0) return kError;
  std::copy(data, data + size, packet_->data);
  int rc = avcodec_send_packet(ctx_, packet_);
  // Releases only this reference to the data; the packet itself serves the next call.
  av_packet_unref(packet_);
  if (rc < 0 && rc != AVERROR(EAGAIN)) return kError;
  // Without frame threading a picture leaves with the call that completed it.
  if (avcodec_receive_frame(ctx_, frame_) != 0) return kNoPicture;
  if (picture) {
    picture->key = frame_->key_frame != 0;
    if (!toPlanar420(picture)) return kError;
  }
  return kPicture;
}

bool H264Decoder::toPlanar420(PlanarPicture* picture) {
  picture->width = frame_->width;
  picture->height = frame_->height;
  const auto format = static_cast<AVPixelFormat>(frame_->format);
  // YUVJ420P has the same plane layout and differs only in its full-range samples, so neither
  // format needs a copy.
  if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) {
    for (int i = 0; i < 3; ++i) {
      picture->planes[i] = frame_->data[i];
      picture->strides[i] = frame_->linesize[i];
    }
    return true;
  }
  // 4:2:2, 4:4:4 or high bit depth from another encoder: bring it to 4:2:0.
  sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height, format, frame_->width, frame_->height,
                              AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws_) return false;
  // The buffer is kept while the size stays the same. av_frame_unref resets the frame's fields, so
  // format and size are set again before av_frame_get_buffer reads them.
  if (converted_->width != frame_->width || converted_->height != frame_->height) {
    av_frame_unref(converted_);
    converted_->format = AV_PIX_FMT_YUV420P;
    converted_->width = frame_->width;
    converted_->height = frame_->height;
    if (av_frame_get_buffer(converted_, 0) < 0) return false;
  }
  sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, converted_->data, converted_->linesize);
  for (int i = 0; i < 3; ++i) {
    picture->planes[i] = converted_->data[i];
    picture->strides[i] = converted_->linesize[i];
  }
  return true;
}

}  // namespace media::h264
