#include "stack-extensions/media/h264/H264Encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/video/LibavLog.h"
#include "stack/media/video/codecs/H264Packetizer.h"
#include "stack/sip/StackLog.h"

namespace media::h264 {

H264Encoder::~H264Encoder() { close(); }

bool H264Encoder::open(const H264EncoderSettings& s) {
  close();
  platform::video::routeLibavLog();
  if (s.width <= 0 || s.height <= 0 || s.fps <= 0) {
    STACK_ERROR("Invalid parameter\n");
    return false;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!codec) {
    STACK_ERROR("Failed to find H.264 encoder\n");
    return false;
  }
  STACK_INFO("bitrate(%d), framerate(%d), bw_level(%d), res(%dx%d) \n", s.bitrate, s.fps, s.bandwidthLevel, s.width,
             s.height);
  ctx_ = avcodec_alloc_context3(codec);
  if (!ctx_) {
    STACK_ERROR("Failed to open [%s] codec\n", codec->name);
    return false;
  }
  av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
  av_opt_set(ctx_->priv_data, "preset", "superfast", 0);
  av_opt_set(ctx_->priv_data, "motion-est", "dia", 0);  // x264's match for EPZS
  av_opt_set(ctx_->priv_data, "forced-idr", "1", 0);    // an intra request is an IDR
  // Slices that fit one RTP payload, so most units travel unfragmented.
  const std::string x264Params = "slice-max-size=" + std::to_string(std::max(s.sliceMaxSize, 100));
  av_opt_set(ctx_->priv_data, "x264-params", x264Params.c_str(), 0);
  ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx_->time_base = AVRational{1, s.fps};
  ctx_->framerate = AVRational{s.fps, 1};
  ctx_->width = (s.width + 1) & ~1;
  ctx_->height = (s.height + 1) & ~1;
  ctx_->gop_size = 2 * s.fps;
  ctx_->max_b_frames = 0;
  // One thread: a call's pictures are small, and x264's sliced threads spend
  // more in waking each other per picture than they save.
  ctx_->thread_count = 1;
  ctx_->qcompress = 0.6f;
  ctx_->qmin = 10;
  ctx_->qmax = 51;
  ctx_->max_qdiff = 2;
  if (s.bitrate > 0) {
    ctx_->bit_rate = s.bitrate;
    ctx_->bit_rate_tolerance = s.bitrate;
    ctx_->rc_min_rate = s.bitrate;
    ctx_->rc_max_rate = s.bitrate;
    ctx_->rc_buffer_size = s.bitrate;
    ctx_->rc_initial_buffer_occupancy = s.bitrate * 3 / 4;
  }
  ctx_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_LOW_DELAY | AV_CODEC_FLAG_LOOP_FILTER;
  ctx_->flags2 |= AV_CODEC_FLAG2_FAST;
  ctx_->profile = s.profile == 77 ? FF_PROFILE_H264_MAIN : FF_PROFILE_H264_BASELINE;
  ctx_->level = s.level;
  ctx_->global_quality = quality_.load();

  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!frame_) STACK_ERROR("Failed to create encoder picture\n");
  if (!packet_) STACK_ERROR("Failed to allocate encoder buffer\n");
  if (!frame_ || !packet_ || avcodec_open2(ctx_, codec, nullptr) < 0) {
    if (frame_ && packet_) STACK_ERROR("Failed to open [%s] codec\n", codec->name);
    close();
    return false;
  }
  frame_->format = AV_PIX_FMT_YUV420P;
  frame_->width = ctx_->width;
  frame_->height = ctx_->height;

  // The out-of-band header: SPS and PPS only (the library's own version SEI
  // is not something a receiver needs).
  header_.clear();
  if (ctx_->extradata && ctx_->extradata_size > 0) {
    for (const NalView& nal : splitAnnexB(ctx_->extradata, static_cast<size_t>(ctx_->extradata_size))) {
      const uint8_t type = nalType(nal.data[0]);
      if (type != kNalSps && type != kNalPps) continue;
      static constexpr uint8_t kStart[4] = {0, 0, 0, 1};
      header_.insert(header_.end(), kStart, kStart + 4);
      header_.insert(header_.end(), nal.data, nal.data + nal.size);
    }
  }
  settings_ = s;
  pts_ = 0;
  return true;
}

int64_t H264Encoder::currentRate() const {
  if (settings_.bitrate <= 0) return 0;
  // Six quantiser steps halve the bits; the first level is the plain target.
  const int qp = std::max(quality_.load() / FF_QP2LAMBDA, 1);
  const double scale = std::pow(2.0, -static_cast<double>(qp - 1) / 6.0);
  return std::max<int64_t>(static_cast<int64_t>(settings_.bitrate * scale), 8000);
}

void H264Encoder::applyRate() {
  if (settings_.bitrate <= 0) return;
  const int64_t rate = currentRate();
  if (rate == ctx_->bit_rate) return;
  // libx264 takes new rate-control targets between pictures, without a key frame.
  ctx_->bit_rate = rate;
  ctx_->rc_max_rate = rate;
  ctx_->rc_buffer_size = static_cast<int>(rate);
}

void H264Encoder::close() {
  if (ctx_) STACK_INFO("codec closing\n");
  avcodec_free_context(&ctx_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  header_.clear();
}

bool H264Encoder::encode(const uint8_t* i420, size_t size, bool intra, Output* out) {
  if (!ctx_ || !i420 || !out) return false;
  const int w = settings_.width, h = settings_.height;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const size_t need = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch;
  if (size < need) return false;
  const int ew = ctx_->width, eh = ctx_->height;
  if (ew != w || eh != h) {
    // Repeat the last column and row; chroma planes are already (w+1)/2 wide.
    padded_.resize(static_cast<size_t>(ew) * eh + 2 * static_cast<size_t>(cw) * ch);
    for (int r = 0; r < eh; ++r) {
      const uint8_t* src = i420 + static_cast<size_t>(std::min(r, h - 1)) * w;
      uint8_t* dst = padded_.data() + static_cast<size_t>(r) * ew;
      std::memcpy(dst, src, w);
      if (ew > w) dst[w] = src[w - 1];
    }
    std::memcpy(padded_.data() + static_cast<size_t>(ew) * eh, i420 + static_cast<size_t>(w) * h,
                2 * static_cast<size_t>(cw) * ch);
    i420 = padded_.data();
  }
  // The frame borrows the planes; the encoder copies what it keeps.
  frame_->data[0] = const_cast<uint8_t*>(i420);
  frame_->data[1] = frame_->data[0] + static_cast<size_t>(ew) * eh;
  frame_->data[2] = frame_->data[1] + static_cast<size_t>(cw) * ch;
  frame_->linesize[0] = ew;
  frame_->linesize[1] = cw;
  frame_->linesize[2] = cw;
  frame_->pict_type = intra ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  frame_->quality = quality_.load();
  ctx_->global_quality = frame_->quality;
  applyRate();
  // A running count as timestamp keeps the rate control's clock steady.
  frame_->pts = pts_++;
  out->data.clear();
  out->key = false;
  int rc = avcodec_send_frame(ctx_, frame_);
  frame_->data[0] = frame_->data[1] = frame_->data[2] = nullptr;
  if (rc < 0) return false;
  while ((rc = avcodec_receive_packet(ctx_, packet_)) == 0) {
    out->data.insert(out->data.end(), packet_->data, packet_->data + packet_->size);
    out->key = out->key || (packet_->flags & AV_PKT_FLAG_KEY);
    av_packet_unref(packet_);
  }
  return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF;
}

}  // namespace media::h264
