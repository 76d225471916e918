/*
 * Joins the stack's jitter-buffer interface to JitterCore, which takes in the packets and fills
 * the playback buffer. The buffer class checks arguments, passes packets and read requests on, and
 * gives the core a callback that makes the decoder for a payload type. Two small classes put the
 * GSM and G.729 glue functions behind the Codec interface for decoding only. open hands the core
 * its rate and frame duration, so it comes before put and get.
 */
#include "stack-extensions/media/NetEqJitterBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "stack-extensions/media/AcmGlue.h"
#include "stack/media/JitterCore.h"
#include "stack/sip/StackLog.h"
#include "platform/LogRateLimit.h"

namespace media {

namespace {

// GSM full rate through the glue's decoder.
class GlueGsmDecoder : public Codec {
 public:
  GlueGsmDecoder() { WebRtcGSMFR_CreateDec(&inst_); }
  ~GlueGsmDecoder() override { WebRtcGSMFR_FreeDec(inst_); }
  int encode(const int16_t*, uint8_t*, size_t) override { return -1; }
  int decode(const uint8_t* payload, size_t size, int16_t* out, size_t capacity) override {
    // The glue takes the length as int16_t, and a larger size would not survive the cast. Capacity
    // is cut to the same limit, which also keeps the returned sample count within int16_t.
    if (size > 0x7FFF) return -1;
    int16_t type = 0;
    return WebRtcGSMFR_Decode(inst_, payload, static_cast<int16_t>(size), out, &type,
                              static_cast<int>(std::min<size_t>(capacity, 0x7FFF)));
  }
  int conceal(int16_t* out, size_t samples) override {
    size_t n = 0;
    // Only whole 160-sample frames are requested and the rest is silence: 400 samples are two
    // frames and 80 zeros.
    for (; n + 160 <= samples; n += 160) WebRtcGSMFR_DecodePlc(inst_, out + n, 1);
    std::memset(out + n, 0, (samples - n) * 2);
    return static_cast<int>(samples);
  }

 private:
  // Must start as null, because the create function frees any handle it finds here.
  GSMFR_decinst_t_* inst_ = nullptr;
};

class GlueG729Decoder : public Codec {
 public:
  GlueG729Decoder() {
    WebRtcG729_CreateDec(&inst_);
    // If creation failed, inst_ is null and this call just returns -1, as later decodes do.
    WebRtcG729_DecoderInit(inst_);
  }
  ~GlueG729Decoder() override { WebRtcG729_FreeDec(inst_); }
  int encode(const int16_t*, uint8_t*, size_t) override { return -1; }
  int decode(const uint8_t* payload, size_t size, int16_t* out, size_t capacity) override {
    if (size > 0x7FFF) return -1;
    int16_t type = 0;
    return WebRtcG729_Decode(inst_, payload, static_cast<int16_t>(size), out, &type,
                             static_cast<int>(std::min<size_t>(capacity, 0x7FFF)));
  }
  int conceal(int16_t* out, size_t samples) override {
    size_t frames = samples / 80;
    // The test is needed because the glue treats a count of 0 as 1 and would write 80 samples into
    // a shorter buffer. For 200 samples it makes 2 frames, and the memset clears the last 40
    // samples.
    if (frames) WebRtcG729_DecodePlc(inst_, out, static_cast<int16_t>(frames));
    std::memset(out + frames * 80, 0, (samples - frames * 80) * 2);
    return static_cast<int>(samples);
  }

 private:
  G729_decinst_t_* inst_ = nullptr;
};

class NetEqJitterBuffer : public JitterBuffer {
 public:
  NetEqJitterBuffer() : core_([this](int pt) { return makeDecoder(pt); }) {
    STACK_INFO("Create NETEQ jitter buffer\n");
  }

  int set(const std::string&, int) override {
    STACK_ERROR("Not implemented\n");
    return -2;
  }
  int open(uint32_t frameDurationMs, uint32_t rate) override {
    core_.open(static_cast<int>(rate), static_cast<int>(frameDurationMs));
    decoderRegistered_ = false;
    return 0;
  }
  int tick() override { return 0; }
  int put(const void* data, size_t size, const RtpHeader* header) override {
    if (!data || size == 0 || !header) {
      LOG_RATE_LIMITED(STACK_ERROR("Invalid parameter\n"));
      return -1;
    }
    // A packet the core refuses is logged and still gives 0; -1 is kept for bad arguments.
    if (!core_.put(static_cast<const uint8_t*>(data), size, *header))
      LOG_RATE_LIMITED(STACK_ERROR("jitterbuffer->netEQInst->RecIn() fail with ret=%d\n", -1));
    decoderRegistered_ = true;
    return 0;
  }
  size_t get(void* out, size_t size) override {
    if (!out || size == 0) {
      LOG_RATE_LIMITED(STACK_ERROR("Invalid parameter\n"));
      return 0;
    }
    // Whole samples only: never past the caller's bytes whatever the rates.
    size_t samples = size / 2;
    core_.get(static_cast<int16_t*>(out), samples);
    // An odd size leaves a byte that holds no sample: for 321 bytes, 160 samples are requested and
    // byte 320 is cleared.
    if (size % 2) static_cast<uint8_t*>(out)[size - 1] = 0;
    return size;
  }
  int reset() override { return 0; }
  int close() override {
    core_.close();
    decoderRegistered_ = false;
    return 0;
  }
  JitterStats stats() const override { return core_.stats(); }

 private:
  JitterCore::Decoder makeDecoder(int pt) {
    JitterCore::Decoder d;
    switch (pt) {
      case 0:
        // Before `::` a function name is not considered, so `codecs` is the namespace here, while
        // `codecs()` in the default case is a call to the inherited member.
        d.codec = codecs::pcmu().create();
        break;
      case 8:
        d.codec = codecs::pcma().create();
        break;
      case 3:
        d.codec = std::make_unique<GlueGsmDecoder>();
        break;
      case 18:
        d.codec = std::make_unique<GlueG729Decoder>();
        break;
      case 120:
        d.codec = codecs::opus48().create();
        d.clockRate = d.sampleRate = 48000;
        // 960 ticks at 48000 Hz are 20 ms, as are the 320 ticks at 16000 Hz below.
        d.frameTicks = 960;
        break;
      case 124:
        d.codec = codecs::opus16().create();
        d.clockRate = d.sampleRate = 16000;
        d.frameTicks = 320;
        break;
      default: {
        LOG_RATE_LIMITED(STACK_WARN("Invalid payload type %d.  Not supported yet\n", pt));
        // Not a NetEQ codec: the call's own decoder still serves.
        d = JitterCore::decoderFrom(codecs(), pt);
      }
    }
    return d;
  }

  JitterCore core_;
  std::atomic<bool> decoderRegistered_{false};
};

}  // namespace

const JitterBufferPlugin& netEqJitterBufferPlugin() {
  static const JitterBufferPlugin p{"Audio JitterBuffer based on NETEQ PROJECT", kMediaAudio,
                                    [] { return std::make_unique<NetEqJitterBuffer>(); }};
  return p;
}

}  // namespace media
