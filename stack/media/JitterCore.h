// The working part of the audio jitter buffers: encoded packets are held in
// speexdsp's adaptive jitter buffer by RTP timestamp, decoded in order when
// the player pulls, lost and late frames are concealed (the decoder's own
// concealment, else the last frame repeated and faded), and the decoded PCM
// is resampled to the rate the player asked for. A payload-type change
// re-creates the decoder.
//
// Threads: put() from the receive thread and get() from the playback thread;
// every operation locks.
// Ownership: a member of the jitter buffer that uses it (the default and the
// NetEQ buffers), living with it; owns its decoder and resampler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "stack/media/Codec.h"
#include "stack/media/Plugins.h"

struct JitterBuffer_;

namespace media {

class JitterCore {
 public:
  // Makes the decoder for a payload type: the codec, its clock rate, PCM rate
  // and frame length in RTP ticks. Null when the type cannot be decoded.
  struct Decoder {
    std::unique_ptr<Codec> codec;
    int clockRate = 8000;
    int sampleRate = 8000;
    int frameTicks = 160;
  };
  using DecoderFactory = std::function<Decoder(int payloadType)>;
  // A fresh decoder of the codec in `negotiated` with payload type `pt`,
  // with its clock, rate and frame length; an empty one when none matches.
  static Decoder decoderFrom(const std::vector<CodecPlugin>& negotiated, int pt);

  explicit JitterCore(DecoderFactory factory);
  ~JitterCore();

  // PCM rate and frame length of get().
  void open(int outRate, int frameMs);
  void close();
  void reset();
  // False when the payload could not be taken (no decoder, empty).
  bool put(const uint8_t* data, size_t size, const RtpHeader& header);
  // Fills exactly `samples` samples; silence before the first packet.
  void get(int16_t* out, size_t samples);
  bool hasData() const;
  int payloadType() const;
  JitterStats stats() const;

 private:
  void setDecoderLocked(int payloadType);
  void produceFrameLocked();
  void appendResampledLocked(const int16_t* pcm, size_t samples);

  DecoderFactory factory_;
  mutable std::mutex mutex_;
  JitterBuffer_* jb_ = nullptr;
  Decoder decoder_;
  int payloadType_ = -1;
  bool hasData_ = false;
  int outRate_ = 8000;
  int frameMs_ = 20;
  std::unique_ptr<Resampler> resampler_;
  // Decoded samples not yet played: a vector whose capacity stays, so the
  // 20 ms cycle of decoding and playing allocates nothing.
  std::vector<int16_t> fifo_;
  std::vector<int16_t> lastFrame_;
  std::vector<int16_t> decoded_;    // one packet's samples, reused
  std::vector<int16_t> resampled_;  // the same at the output rate, reused
  int concealRun_ = 0;
  JitterStats stats_;
};

}  // namespace media
