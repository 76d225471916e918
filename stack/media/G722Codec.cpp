// G.722 through libavcodec's ADPCM G.722 encoder and decoder: 16 kHz PCM,
// 320 samples <-> 160 bytes per 20 ms.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>

#include "stack/media/Codec.h"
#include "stack/sip/StackLog.h"

namespace media {

namespace {

// Returns an opened 16 kHz mono context that the caller must free, or null when the codec is
// missing or will not open.
AVCodecContext* openContext(bool encoder) {
  const AVCodec* codec =
      encoder ? avcodec_find_encoder(AV_CODEC_ID_ADPCM_G722) : avcodec_find_decoder(AV_CODEC_ID_ADPCM_G722);
  if (!codec) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  ctx->sample_rate = 16000;
  ctx->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&ctx->ch_layout, 1);
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  return ctx;
}

class G722Codec : public Codec {
 public:
  G722Codec()
      : enc_(openContext(true)), dec_(openContext(false)), frame_(av_frame_alloc()), packet_(av_packet_alloc()) {
    // Construction still succeeds here; the null context makes the matching encode() or decode()
    // return -1.
    if (!enc_ || !dec_) STACK_ERROR("G.722 codec not available in libavcodec\n");
  }
  ~G722Codec() override {
    avcodec_free_context(&enc_);
    avcodec_free_context(&dec_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }
  // `pcm` must hold 320 samples, since that many are read whatever the capacity. Returns the bytes
  // written, or -1.
  int encode(const int16_t* pcm, uint8_t* out, size_t capacity) override {
    if (!enc_ || !frame_ || !packet_) return -1;
    // Unref drops the previous buffer and resets the fields, so format, rate and layout are set
    // again before a new buffer is requested.
    av_frame_unref(frame_);
    frame_->nb_samples = 320;
    frame_->format = AV_SAMPLE_FMT_S16;
    frame_->sample_rate = 16000;
    av_channel_layout_default(&frame_->ch_layout, 1);
    if (av_frame_get_buffer(frame_, 0) < 0) return -1;
    std::memcpy(frame_->data[0], pcm, 320 * 2);
    if (avcodec_send_frame(enc_, frame_) < 0) return -1;
    size_t written = 0;
    while (avcodec_receive_packet(enc_, packet_) == 0) {
      // `capacity - written` is the room left; encoded bytes beyond it are dropped.
      size_t n = std::min<size_t>(static_cast<size_t>(packet_->size), capacity - written);
      std::memcpy(out + written, packet_->data, n);
      written += n;
      av_packet_unref(packet_);
    }
    return static_cast<int>(written);
  }
  int decode(const uint8_t* payload, size_t size, int16_t* out, size_t capacity) override {
    if (!dec_ || size == 0) return -1;
    av_packet_unref(packet_);
    // The payload is copied into a packet allocated here because libavcodec reads past the end of
    // its input and needs the padding av_new_packet adds.
    if (av_new_packet(packet_, static_cast<int>(size)) < 0) return -1;
    std::memcpy(packet_->data, payload, size);
    if (avcodec_send_packet(dec_, packet_) < 0) return -1;
    size_t written = 0;
    while (avcodec_receive_frame(dec_, frame_) == 0) {
      // Capacity and the result count samples, while memcpy counts bytes: 160 payload bytes give
      // 320 samples, copied as 640 bytes.
      size_t n = std::min<size_t>(static_cast<size_t>(frame_->nb_samples), capacity - written);
      std::memcpy(out + written, frame_->data[0], n * 2);
      written += n;
      av_frame_unref(frame_);
    }
    return static_cast<int>(written);
  }

 private:
  AVCodecContext* enc_;
  AVCodecContext* dec_;
  AVFrame* frame_;
  AVPacket* packet_;
};

}  // namespace

std::unique_ptr<Codec> createG722Codec() { return std::make_unique<G722Codec>(); }

}  // namespace media
