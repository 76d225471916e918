// VP8 through libvpx, carried as RFC 7741 payloads. Encoder: real-time
// one-pass constant bit rate over a one-second buffer, dropping pictures
// rather than breaking the rate (the RTP clock still moves on for them), no
// look-ahead, key frames where libvpx places them or on request; a new bit
// rate or quantiser step is taken without a key frame. Decoder: reassembles a frame from its payloads
// (start bit to marker), drops frames after a loss until the next key frame
// and says when the peer must send one.
//
// Threads: as VideoCodec says; set("action", ...) only touches atomics.
// Ownership: made by its plug-in and shared by the VideoSession that uses it as
// encoder or decoder; owns its libvpx contexts.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "stack/media/video/VideoCodec.h"

struct vpx_codec_ctx;

namespace media {

class Vp8Codec : public VideoCodec {
 public:
  Vp8Codec();
  ~Vp8Codec() override;

  int open() override;
  int close() override;
  int encode(const VideoPicture& picture) override;
  int decode(const uint8_t* payload, size_t size, const RtpHeader& header, VideoFrame* out) override;
  // The picture in libvpx's frame buffer, unpacked (`scratch` is not used).
  int decodeInPlace(const uint8_t* payload, size_t size, const RtpHeader& header, VideoFrame* scratch,
                    VideoPlanes* out) override;
  // "action" 0: key frame at the next picture; 1: quantiser one step up
  // (coarser); 2: one step down. Refused while closed and for other keys.
  int set(const std::string& key, int32_t value) override;

  // Quantiser step of the bandwidth actions, 0 (finest) to 12.
  int quantiserStep() const { return qStep_.load(); }

 private:
  bool openEncoder();
  void closeEncoder();
  bool openDecoder();

  // Encoder half.
  vpx_codec_ctx* encoder_ = nullptr;
  int openedWidth_ = 0, openedHeight_ = 0, openedFps_ = 0;
  int appliedStep_ = 0, appliedBitrate_ = 0;  // what the running encoder was given
  std::atomic<int> qStep_{0};
  std::atomic<bool> forceKey_{false};
  uint16_t pictureId_ = 0;
  int64_t pts_ = 0;

  // Decoder half.
  vpx_codec_ctx* decoder_ = nullptr;
  std::vector<uint8_t> frame_;
  bool frameOpen_ = false;
  bool havePrevious_ = false;
  uint16_t lastSeq_ = 0;
  bool waitKey_ = true;    // no key frame decoded since the start or the last loss
  bool askedKey_ = false;  // -1 already returned while waiting
  uint32_t askedAt_ = 0;   // RTP timestamp of the picture that asked
};

namespace codecs {
// VP8 on dynamic payload type 125.
const VideoCodecPlugin& vp8();
}  // namespace codecs

}  // namespace media
