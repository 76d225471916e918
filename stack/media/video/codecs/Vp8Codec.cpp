#include "stack/media/video/codecs/Vp8Codec.h"

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>

#include "stack/media/video/VideoConvert.h"
#include "stack/media/video/codecs/I420Rotate.h"
#include "stack/media/video/codecs/Vp8Payload.h"
#include "stack/sip/StackLog.h"
#include "platform/LogRateLimit.h"

namespace media {

namespace {
// A frame larger than this is not a frame a call sends; the bound keeps a
// peer from growing the reassembly buffer without end.
constexpr size_t kMaxFrame = 8u << 20;
constexpr int kMaxStep = 12;
// Largest picture accepted from a peer (4096 x 2304).
constexpr int64_t kMaxPixels = 4096 * 2304;
constexpr int kStaticThreshold = 2500;
constexpr unsigned kMaxKeyFramePercent = 300;
constexpr int kKeyFrameSeconds = 10;
// A receiver still without a key frame this long (in RTP time) after asking
// asks again: the request or the key frame may have been lost.
constexpr uint32_t kAskAgainTicks = 90000;
}  // namespace

Vp8Codec::Vp8Codec() = default;

Vp8Codec::~Vp8Codec() { close(); }

bool Vp8Codec::openEncoder() {
  closeEncoder();
  vpx_codec_enc_cfg_t cfg;
  if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return false;
  cfg.g_w = static_cast<unsigned>(outWidth());
  cfg.g_h = static_cast<unsigned>(outHeight());
  cfg.g_timebase = {1, fps()};
  cfg.g_lag_in_frames = 0;
  cfg.g_threads = 1;
  // Each picture's entropy coding carries on from the last one's. The
  // resilient form (every picture back to the defaults) only helps a
  // receiver that decodes on after a loss; ours, and a peer that asks, waits
  // for a key frame instead. It cost about a tenth more encoder and decoder
  // time at 1 Mbit/s, for a picture 0.7 dB less sharp.
  cfg.g_error_resilient = 0;
  cfg.g_pass = VPX_RC_ONE_PASS;
  cfg.rc_end_usage = VPX_CBR;
  if (targetBitrate() > 0) cfg.rc_target_bitrate = static_cast<unsigned>(std::max(targetBitrate() / 1000, 1));
  appliedStep_ = qStep_.load();
  appliedBitrate_ = targetBitrate();
  cfg.rc_min_quantizer = static_cast<unsigned>(4 + 4 * appliedStep_);
  // The rate is held by dropping pictures (below), not by the quantiser's
  // ceiling: at 52 rather than 63 the references stay good enough that the
  // pictures after them cost less, so more of them get through (a detailed
  // panning 640x480 at 256 kbit/s: 12.7 pictures a second at 35.4 dB against
  // 7.5 at 32.9).
  cfg.rc_max_quantizer = 52;
  // A call's buffer: one second, aimed at 0.6 s, starting half full. When it
  // runs below 30 % of that aim, the picture is dropped (the receiver shows
  // the last one a little longer) rather than the link flooded; a picture
  // may overshoot its share by 15 %, and may spend up to its whole share less
  // where the picture is easy.
  cfg.rc_buf_sz = 1000;
  cfg.rc_buf_initial_sz = 500;
  cfg.rc_buf_optimal_sz = 600;
  cfg.rc_dropframe_thresh = 30;
  cfg.rc_undershoot_pct = 100;
  cfg.rc_overshoot_pct = 15;
  // Key frames where libvpx places them, at most 10 s apart: a receiver that
  // lost a picture asks for one, so the periodic ones only bound how long a
  // receiver that cannot ask waits. Each costs far more than its own
  // encoding: held to its share of the rate it is coarse, and for a second
  // or more after it the pictures are coarse too and cost more to encode
  // and decode (every 128 pictures, libvpx's own spacing, made a 30 s call
  // at 1 Mbit/s a quarter dearer than one key frame).
  cfg.kf_mode = VPX_KF_AUTO;
  cfg.kf_min_dist = 0;
  cfg.kf_max_dist = static_cast<unsigned>(kKeyFrameSeconds * std::max(fps(), 1));
  auto* ctx = new vpx_codec_ctx_t{};
  if (vpx_codec_enc_init(ctx, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) {
    STACK_ERROR("Failed to open [VP8] codec: %s\n", vpx_codec_error(ctx));
    delete ctx;
    return false;
  }
  // A fixed real-time speed: a call's picture must be out within its frame
  // time on a tablet's core. (The adaptive form now and then left a receiver
  // without a single decodable picture.) 15 rather than the fastest, 16: 16
  // drops the sub-pixel motion search, so moving pictures predict badly, the
  // quantiser sits at its ceiling and the stream overshoots its bit rate;
  // 15 keeps to the rate with a sharper picture and less work in both the
  // encoder and the decoder (fewer coefficients to code).
  vpx_codec_control(ctx, VP8E_SET_CPUUSED, -15);
  // A macroblock whose prediction is already this close to the picture (sum
  // of squared differences over its 256 pixels, about 10 a pixel: 38 dB) is
  // sent without a residual. It only acts while the stream is sharper than
  // that: at a coarser quantiser libvpx's own bound is larger. On a moving
  // picture at 1 Mbit/s this saved a fifth of the encoder's and decoder's
  // time at the same or better quality (the bits go to the blocks that need
  // them); at 4000 the picture lost a decibel.
  vpx_codec_control(ctx, VP8E_SET_STATIC_THRESHOLD, kStaticThreshold);
  // A key frame may take at most three pictures' share of the rate: an
  // unbounded one at a low rate empties the buffer, and the pictures after
  // it are dropped.
  vpx_codec_control(ctx, VP8E_SET_MAX_INTRA_BITRATE_PCT, kMaxKeyFramePercent);
  encoder_ = ctx;
  openedWidth_ = outWidth();
  openedHeight_ = outHeight();
  openedFps_ = fps();
  pts_ = 0;
  return true;
}

void Vp8Codec::closeEncoder() {
  if (!encoder_) return;
  vpx_codec_destroy(encoder_);
  delete encoder_;
  encoder_ = nullptr;
}

bool Vp8Codec::openDecoder() {
  auto* ctx = new vpx_codec_ctx_t{};
  vpx_codec_dec_cfg_t cfg{};
  cfg.threads = 1;
  if (vpx_codec_dec_init(ctx, vpx_codec_vp8_dx(), &cfg, 0) != VPX_CODEC_OK) {
    STACK_ERROR("Failed to open [VP8] decoder\n");
    delete ctx;
    return false;
  }
  decoder_ = ctx;
  return true;
}

int Vp8Codec::open() {
  if (opened_) return 0;
  if (!openEncoder()) return -1;
  if (!openDecoder()) {
    closeEncoder();
    return -1;
  }
  frame_.clear();
  frameOpen_ = false;
  havePrevious_ = false;
  waitKey_ = true;
  askedKey_ = false;
  opened_ = true;
  return 0;
}

int Vp8Codec::close() {
  opened_ = false;
  closeEncoder();
  if (decoder_) {
    vpx_codec_destroy(decoder_);
    delete decoder_;
    decoder_ = nullptr;
  }
  frame_.clear();
  return 0;
}

int Vp8Codec::set(const std::string& key, int32_t value) {
  if (!opened_) {
    LOG_RATE_LIMITED(STACK_ERROR("Codec not opened\n"));
    return -1;
  }
  if (key != "action") return -1;
  switch (value) {
    case 0:
      forceKey_ = true;
      return 0;
    case 1:
      qStep_ = std::min(qStep_.load() + 1, kMaxStep);
      return 0;
    case 2:
      qStep_ = std::max(qStep_.load() - 1, 0);
      return 0;
    default:
      return -1;
  }
}

int Vp8Codec::encode(const VideoPicture& input) {
  if (!opened_) {
    LOG_RATE_LIMITED(STACK_ERROR("Codec not opened\n"));
    return 0;
  }
  // Size or frame-rate changes: libvpx cannot grow a running encoder, so it
  // is reopened (its first frame is a key frame). A new bit rate is taken
  // by the running encoder, without a key frame, below.
  if (!encoder_ || outWidth() != openedWidth_ || outHeight() != openedHeight_ || fps() != openedFps_) {
    if (!openEncoder()) return 0;
  }
  if (!input.valid() || input.width != openedWidth_ || input.height != openedHeight_) {
    LOG_RATE_LIMITED(STACK_ERROR("Invalid size\n"));
    return 0;
  }
  VideoFrame converted;
  VideoPicture picture = input;
  if (input.format != PixelFormat::kI420) {
    converted = toI420(input);
    if (!converted.valid()) return 0;
    picture = converted;
  }
  const int step = qStep_.load();
  if (step != appliedStep_ || targetBitrate() != appliedBitrate_) {
    vpx_codec_enc_cfg_t cfg = *encoder_->config.enc;
    cfg.rc_min_quantizer = static_cast<unsigned>(4 + 4 * step);
    if (targetBitrate() > 0) cfg.rc_target_bitrate = static_cast<unsigned>(std::max(targetBitrate() / 1000, 1));
    if (vpx_codec_enc_config_set(encoder_, &cfg) == VPX_CODEC_OK) {
      appliedStep_ = step;
      appliedBitrate_ = targetBitrate();
    }
  }
  vpx_image_t image;
  vpx_img_wrap(&image, VPX_IMG_FMT_I420, static_cast<unsigned>(picture.width), static_cast<unsigned>(picture.height), 1,
               const_cast<uint8_t*>(picture.data));
  // The packed planes as they are: chroma rows of (w+1)/2 bytes even for an
  // odd width, where libvpx's own layout would round down.
  for (int p = 0; p < 3; ++p) {
    image.planes[p] = const_cast<uint8_t*>(picture.plane(p));
    image.stride[p] = static_cast<int>(picture.rowBytes(p));
  }
  const vpx_enc_frame_flags_t flags = forceKey_.exchange(false) ? VPX_EFLAG_FORCE_KF : 0;
  if (vpx_codec_encode(encoder_, &image, pts_++, 1, flags, VPX_DL_REALTIME) != VPX_CODEC_OK) {
    LOG_RATE_LIMITED(STACK_ERROR("Failed to encode picture: %s\n", vpx_codec_error(encoder_)));
    pictureSkipped(static_cast<uint32_t>(90000 / std::max(openedFps_, 1)));
    return 0;
  }
  const uint32_t duration = static_cast<uint32_t>(90000 / std::max(openedFps_, 1));
  bool produced = false;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(encoder_, &iter)) {
    if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    const bool droppable = (pkt->data.frame.flags & VPX_FRAME_IS_DROPPABLE) != 0;
    vp8::packetizeFrame(static_cast<const uint8_t*>(pkt->data.frame.buf), pkt->data.frame.sz, pictureId_, droppable,
                        maxPayload(), [&](const uint8_t* p, size_t n, bool last) { sendRtp(p, n, duration, last); });
    pictureId_ = static_cast<uint16_t>((pictureId_ + 1) & 0x7FFF);
    produced = true;
  }
  // Dropped by the rate control: the picture's time passes all the same, and
  // a key frame asked for goes to the next picture.
  if (!produced) {
    if (flags & VPX_EFLAG_FORCE_KF) forceKey_ = true;
    pictureSkipped(duration);
  }
  return 0;
}

int Vp8Codec::decode(const uint8_t* payload, size_t size, const RtpHeader& header, VideoFrame* out) {
  if (!out) return 0;
  VideoPlanes planes;
  const int rc = decodeInPlace(payload, size, header, nullptr, &planes);
  if (rc <= 0) return rc;
  if (!packRotatedI420(planes.planes, planes.strides, planes.width, planes.height, 0, out)) return 0;
  out->timestamp = header.timestamp;
  return static_cast<int>(out->data.size());
}

int Vp8Codec::decodeInPlace(const uint8_t* payload, size_t size, const RtpHeader& header, VideoFrame* /*scratch*/,
                            VideoPlanes* out) {
  if (!opened_) {
    LOG_RATE_LIMITED(STACK_ERROR("Codec not opened\n"));
    return 0;
  }
  if (!payload || !out) return 0;
  if (havePrevious_ && header.sequence == lastSeq_) return 0;  // duplicate
  if (havePrevious_ && header.sequence != static_cast<uint16_t>(lastSeq_ + 1)) {
    // The frame being gathered lost a piece, and later frames may refer to
    // a lost one: nothing but a key frame is decoded from here on.
    frame_.clear();
    frameOpen_ = false;
    waitKey_ = true;
  }
  havePrevious_ = true;
  lastSeq_ = header.sequence;
  const auto d = vp8::parseDescriptor(payload, size);
  if (!d) {
    LOG_RATE_LIMITED(STACK_WARN("Invalid VP8 payload descriptor\n"));
    return 0;
  }
  const uint8_t* data = payload + d->size;
  const size_t dataSize = size - d->size;
  const bool frameStart = d->startOfPartition && d->partitionId == 0;
  if (frameStart) {
    frame_.clear();
    frameOpen_ = true;
  } else if (!frameOpen_) {
    return 0;  // the rest of a frame already given up
  }
  if (frame_.size() + dataSize > kMaxFrame) {
    LOG_RATE_LIMITED(STACK_ERROR("Cannot allocate decoder buffer\n"));
    frame_.clear();
    frameOpen_ = false;
    return 0;
  }
  frame_.insert(frame_.end(), data, data + dataSize);
  if (!header.marker) return 0;
  frameOpen_ = false;

  const bool key = vp8::isKeyFrameStart(frame_.data(), frame_.size());
  if (key) {
    // The decoder allocates what the key frame announces: a peer must not
    // make it take gigabytes.
    int w = 0, h = 0;
    if (!vp8::keyFrameSize(frame_.data(), frame_.size(), &w, &h) || w == 0 || h == 0 ||
        static_cast<int64_t>(w) * h > kMaxPixels) {
      LOG_RATE_LIMITED(STACK_WARN("Refused VP8 key frame of %dx%d\n", w, h));
      frame_.clear();
      return 0;
    }
  }
  if (waitKey_ && !key) {
    frame_.clear();
    if (askedKey_ && static_cast<int32_t>(header.timestamp - askedAt_) < static_cast<int32_t>(kAskAgainTicks)) return 0;
    askedKey_ = true;
    askedAt_ = header.timestamp;
    return -1;
  }
  if (vpx_codec_decode(decoder_, frame_.data(), static_cast<unsigned>(frame_.size()), nullptr, 0) != VPX_CODEC_OK) {
    LOG_RATE_LIMITED(STACK_ERROR("=============Failed to decode the buffer, size = %zu\n", frame_.size()));
    frame_.clear();
    waitKey_ = true;
    info(kInfoKeyFrameNeeded);
    return 0;
  }
  frame_.clear();
  vpx_codec_iter_t iter = nullptr;
  vpx_image_t* image = vpx_codec_get_frame(decoder_, &iter);
  if (!image || image->fmt != VPX_IMG_FMT_I420) return 0;
  if (key) {
    waitKey_ = false;
    askedKey_ = false;
  }
  VideoPlanes picture;
  picture.width = static_cast<int>(image->d_w);
  picture.height = static_cast<int>(image->d_h);
  for (int p = 0; p < 3; ++p) {
    picture.planes[p] = image->planes[p];
    picture.strides[p] = image->stride[p];
  }
  picture.timestamp = header.timestamp;
  if (!picture.valid()) return 0;
  *out = picture;
  setInSize(picture.width, picture.height);
  return static_cast<int>(VideoFrame::byteSize(PixelFormat::kI420, picture.width, picture.height));
}

namespace codecs {
const VideoCodecPlugin& vp8() {
  static const VideoCodecPlugin p{
      "VP8 codec", "VP8", 125, 90000, 176, 144, 15, 0, [] { return std::make_unique<Vp8Codec>(); }};
  return p;
}
}  // namespace codecs

}  // namespace media
