// Test helper: rebuilds an H.264 byte stream from RTP payloads (single NAL
// units and FU-A fragments) and decodes it with libavcodec.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <vector>

namespace video::test {

struct Packet {
  std::vector<uint8_t> data;
  unsigned duration;
  bool marker;
};

// The NAL units carried by the packets, FU-A fragments joined again.
inline std::vector<std::vector<uint8_t>> unitsOf(const std::vector<Packet>& packets) {
  std::vector<std::vector<uint8_t>> units;
  std::vector<uint8_t> fu;
  for (const auto& p : packets) {
    if (p.data.empty()) continue;
    if ((p.data[0] & 0x1F) == 28 && p.data.size() >= 2) {
      if (p.data[1] & 0x80) fu.assign(1, static_cast<uint8_t>((p.data[0] & 0xE0) | (p.data[1] & 0x1F)));
      fu.insert(fu.end(), p.data.begin() + 2, p.data.end());
      if (p.data[1] & 0x40) units.push_back(fu);
    } else {
      units.push_back(p.data);
    }
  }
  return units;
}

// Decodes the units; the pictures decoded (width, height of each).
class Decoder {
 public:
  Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->thread_count = 1;
    ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(ctx_, codec, nullptr);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  ~Decoder() {
    avcodec_free_context(&ctx_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }
  // Feeds one picture's units (Annex B); returns pictures that came out.
  int decode(const std::vector<std::vector<uint8_t>>& units) {
    std::vector<uint8_t> annexB;
    for (const auto& u : units) {
      static const uint8_t start[4] = {0, 0, 0, 1};
      annexB.insert(annexB.end(), start, start + 4);
      annexB.insert(annexB.end(), u.begin(), u.end());
    }
    if (annexB.empty()) return 0;
    av_new_packet(packet_, static_cast<int>(annexB.size()));
    std::copy(annexB.begin(), annexB.end(), packet_->data);
    int out = 0;
    if (avcodec_send_packet(ctx_, packet_) >= 0) {
      while (avcodec_receive_frame(ctx_, frame_) >= 0) {
        width = frame_->width, height = frame_->height;
        ++out;
      }
    }
    av_packet_unref(packet_);
    return out;
  }
  int width = 0, height = 0;

 private:
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

}  // namespace video::test
