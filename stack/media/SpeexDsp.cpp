// Plug-ins on speexdsp: the denoiser (noise suppression, AGC, VAD and echo
// cancellation), the resampler, and the stack's Speakup jitter buffer.
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>

#include <cstring>
#include <vector>

#include "stack/media/JitterCore.h"
#include "stack/media/MediaDefaults.h"
#include "stack/media/Plugins.h"
#include "stack/sip/StackLog.h"

namespace media {

namespace {

class SpeexDenoiser : public Denoiser {
 public:
  ~SpeexDenoiser() override { close(); }
  int open(int frameSamples, int rate) override {
    // Closing first lets open() be called again with another frame size or rate without leaking
    // the old states.
    close();
    frame_ = frameSamples;
    pre_ = speex_preprocess_state_init(frameSamples, rate);
    if (!pre_) return -1;
    // The defaults are read only here, so a changed setting takes effect at the next open().
    int on = defaults::noiseSupp ? 1 : 0;
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DENOISE, &on);
    int agc = defaults::agc ? 1 : 0;
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_AGC, &agc);
    if (defaults::vad) {
      int vad = 1;
      speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_VAD, &vad);
    }
    if (defaults::echoSupp) {
      // The echo tail spans ten frames: 160-sample frames give 1600 samples, or 200 ms at 8000 Hz.
      // If this allocation fails, open() still succeeds and runs without echo cancellation.
      echo_ = speex_echo_state_init(frameSamples, frameSamples * 10);
      if (echo_) {
        speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
      }
    }
    return 0;
  }
  // Works in place on exactly `frame_` samples, the size given to open(). Echo is removed before
  // the preprocessor runs, because that step then suppresses what echo remains using the linked
  // echo state. The result is the voice decision; without an open state the frame is left alone
  // and counts as speech.
  bool processCapture(int16_t* frame) override {
    if (!pre_) return true;
    if (echo_) {
      std::vector<int16_t> out(static_cast<size_t>(frame_));
      speex_echo_capture(echo_, frame, out.data());
      std::memcpy(frame, out.data(), out.size() * 2);
    }
    return speex_preprocess_run(pre_, frame) != 0;
  }
  void echoPlayback(const int16_t* frame) override {
    if (echo_) speex_echo_playback(echo_, frame);
  }
  void close() override {
    // The preprocessor goes first because it may hold a pointer to the echo state. Clearing both
    // pointers makes a second close(), such as the destructor's, harmless.
    if (pre_) speex_preprocess_state_destroy(pre_);
    if (echo_) speex_echo_state_destroy(echo_);
    pre_ = nullptr;
    echo_ = nullptr;
  }

 private:
  SpeexPreprocessState* pre_ = nullptr;
  SpeexEchoState* echo_ = nullptr;
  int frame_ = 160;
};

class SpeexResampler : public Resampler {
 public:
  ~SpeexResampler() override {
    if (st_) speex_resampler_destroy(st_);
  }
  int open(int inRate, int outRate, int quality) override {
    if (st_) speex_resampler_destroy(st_);
    int err = 0;
    // One channel only. A failed init stores null, so process() then returns 0 samples.
    st_ = speex_resampler_init(1, static_cast<spx_uint32_t>(inRate), static_cast<spx_uint32_t>(outRate), quality, &err);
    return st_ ? 0 : -1;
  }
  size_t process(const int16_t* in, size_t inSamples, int16_t* out, size_t capacity) override {
    if (!st_) return 0;
    spx_uint32_t inLen = static_cast<spx_uint32_t>(inSamples);
    spx_uint32_t outLen = static_cast<spx_uint32_t>(capacity);
    // Both lengths are in-out: capacity and input size go in, samples written and consumed come
    // back. Only the written count reaches the caller, so `out` needs room for the whole converted
    // input; 160 samples from 8000 to 16000 Hz need about 320.
    speex_resampler_process_int(st_, 0, in, &inLen, out, &outLen);
    return outLen;
  }

 private:
  SpeexResamplerState* st_ = nullptr;
};

// The stack's ordinary audio jitter buffer: decodes the negotiated codecs.
class SpeakupJitterBuffer : public JitterBuffer {
 public:
  // The lambda asks codecs() at each decoder lookup, not at construction, so codecs assigned later
  // are seen. It captures `this`, so the object must stay at one address.
  SpeakupJitterBuffer() : core_([this](int pt) { return JitterCore::decoderFrom(codecs(), pt); }) {}
  int set(const std::string&, int) override { return -2; }
  int open(uint32_t frameDurationMs, uint32_t rate) override {
    // The core takes the rate first and the duration second, the reverse of this method's
    // parameters.
    core_.open(static_cast<int>(rate), static_cast<int>(frameDurationMs));
    return 0;
  }
  int tick() override { return 0; }
  int put(const void* data, size_t size, const RtpHeader* header) override {
    if (!data || !size || !header) return -1;
    core_.put(static_cast<const uint8_t*>(data), size, *header);
    return 0;
  }
  size_t get(void* out, size_t size) override {
    if (!out || size < 2) return 0;
    core_.get(static_cast<int16_t*>(out), size / 2);
    // Sizes are in bytes, the core counts 16-bit samples. An odd size is rounded down: 321 bytes
    // ask for 160 samples and report 320.
    return size / 2 * 2;
  }
  int reset() override {
    core_.reset();
    return 0;
  }
  int close() override {
    core_.close();
    return 0;
  }
  JitterStats stats() const override { return core_.stats(); }

 private:
  JitterCore core_;
};

}  // namespace

namespace speexdsp {
const DenoiserPlugin& denoiser() {
  // The descriptor is built once, on first use, and lives until the program ends, so callers may
  // keep the reference. Each call of its factory makes a separate denoiser.
  static const DenoiserPlugin p{"Audio Denoiser based on Speex", [] { return std::make_unique<SpeexDenoiser>(); }};
  return p;
}
const ResamplerPlugin& resampler() {
  static const ResamplerPlugin p{"Audio Resampler based on Speex", [] { return std::make_unique<SpeexResampler>(); }};
  return p;
}
const JitterBufferPlugin& speakup() {
  static const JitterBufferPlugin p{"Audio/video JitterBuffer based on Speakup", kMediaAudio,
                                    [] { return std::make_unique<SpeakupJitterBuffer>(); }};
  return p;
}
}  // namespace speexdsp

}  // namespace media
