// The audio codecs: G.711 (ours), GSM 06.10 (libgsm), G.729 Annex A/B
// (bcg729), Speex narrow/wide/ultra-wide band (libspeex), Opus (libopus) and
// G.722 (libavcodec, in G722Codec.cpp).
extern "C" {  // bcg729 and libgsm headers have no C++ guards
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
#include <gsm/gsm.h>
}
#include <opus/opus.h>
#include <speex/speex.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "stack/media/Codec.h"
#include "stack/sip/StackLog.h"

namespace media {

// ---- G.711 (ITU-T G.711 segment tables, computed) ----

uint8_t linearToUlaw(int16_t pcm) {
  // The bias guarantees that bit 7 or a higher one is set, so the search below finds a leading
  // bit. The clip keeps the biased value within 15 bits: 32635 + 132 = 32767. Example: 1000
  // becomes 1132, whose leading bit 0x400 gives exponent 3 and mantissa 1, so the byte is ~0x31 =
  // 0xCE.
  constexpr int kBias = 0x84, kClip = 32635;
  int sign = (pcm >> 8) & 0x80;
  int v = pcm;
  // Negated as an int, so -32768 becomes 32768 without overflow and is then clipped.
  if (sign) v = -v;
  if (v > kClip) v = kClip;
  v += kBias;
  int exponent = 7;
  for (int mask = 0x4000; (v & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  int mantissa = (v >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | exponent << 4 | mantissa));
}

// Undoes the inversion, shifts the biased mantissa up by the exponent and takes the bias off
// again. Example: 0xCE inverts to 0x31, so (8 + 132) << 3 = 1120, less 132 gives 988 for the
// original 1000.
int16_t ulawToLinear(uint8_t u) {
  u = static_cast<uint8_t>(~u);
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

// Finds the segment holding the magnitude, then keeps four bits below it. Example: 1000 >> 3 = 125
// falls in segment 2, the low bits are 125 >> 2 = 31, masked to 15, and 0x2F ^ 0xD5 = 0xFA.
uint8_t linearToAlaw(int16_t pcm) {
  int v = pcm >> 3;  // 13-bit
  int mask;
  if (v >= 0) {
    // Both masks flip the alternate bits 0x55; this one also sets the sign bit, which marks
    // non-negative samples in A-law.
    mask = 0xD5;
  } else {
    mask = 0x55;
    // Maps -1 to 0 and -4096 to 4095, so a negative magnitude still fits the last segment.
    v = -v - 1;
  }
  static const int kSegEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int seg = 0;
  while (seg < 8 && v > kSegEnd[seg]) ++seg;
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int aval = seg << 4;
  // Segments 0 and 1 share one step size, so both shift by 1; from segment 2 on the step doubles
  // each time.
  aval |= seg < 2 ? (v >> 1) & 0x0F : (v >> seg) & 0x0F;
  return static_cast<uint8_t>(aval ^ mask);
}

// Adds half a step to land in the middle of the interval, and from segment 1 on also restores the
// implied leading bit (0x108 = 0x100 + 8). Example: 0xFA ^ 0x55 = 0xAF is segment 2 with low bits
// 15, so (240 + 264) << 1 = 1008.
int16_t alawToLinear(uint8_t a) {
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  int seg = (a & 0x70) >> 4;
  if (seg == 0)
    t += 8;
  else if (seg == 1)
    t += 0x108;
  else
    t = (t + 0x108) << (seg - 1);
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

namespace {

// One byte per sample and no state between calls, so decode takes a payload of any length and cuts
// it at the capacity, while encode always needs a full frame.
class G711Codec : public Codec {
 public:
  G711Codec(bool ulaw, size_t frame) : ulaw_(ulaw), frame_(frame) {}
  int encode(const int16_t* pcm, uint8_t* out, size_t capacity) override {
    if (capacity < frame_) return -1;
    for (size_t i = 0; i < frame_; ++i) out[i] = ulaw_ ? linearToUlaw(pcm[i]) : linearToAlaw(pcm[i]);
    return static_cast<int>(frame_);
  }
  int decode(const uint8_t* payload, size_t size, int16_t* out, size_t capacity) override {
    size_t n = std::min(size, capacity);
    for (size_t i = 0; i < n; ++i) out[i] = ulaw_ ? ulawToLinear(payload[i]) : alawToLinear(payload[i]);
    return static_cast<int>(n);
  }

 private:
  bool ulaw_;
  size_t frame_;
};

// GSM full rate: 160 samples <-> 33 bytes; a payload may carry several frames.
class GsmCodec : public Codec {
 public:
  // Separate handles keep the encoding and decoding threads off each other's state. A handle that
  // could not be created stays null and makes its half return -1.
  GsmCodec() : enc_(gsm_create()), dec_(gsm_create()) {}
  ~GsmCodec() override {
    if (enc_) gsm_destroy(enc_);
    if (dec_) gsm_destroy(dec_);
  }
  int encode(const int16_t* pcm, uint8_t* out, size_t capacity) override {
    if (!enc_ || capacity < 33) return -1;
    gsm_signal in[160];
    // gsm_encode takes a non-const pointer, so it gets a copy; exactly 160 samples are read from
    // pcm.
    std::memcpy(in, pcm, sizeof in);
    gsm_encode(enc_, in, out);
    return 33;
  }
  int decode(const uint8_t* payload, size_t size, int16_t* out, size_t capacity) override {
    if (!dec_ || size < 33) return -1;
    size_t written = 0;
    // Only whole frames that also fit the output are decoded: 66 bytes give 320 samples, or 160 if
    // the capacity is 160. Trailing bytes short of a frame are ignored.
    for (size_t pos = 0; pos + 33 <= size && written + 160 <= capacity; pos += 33) {
      gsm_byte frame[33];
      std::memcpy(frame, payload + pos, 33);
      // Samples from earlier good frames are still returned; only a bad first frame fails the
      // payload.
      if (gsm_decode(dec_, frame, out + written) != 0) return written ? static_cast<int>(written) : -1;
      written += 160;
    }
    return static_cast<int>(written);
  }

 private:
  gsm enc_, dec_;
};

// G.729: 80 samples <-> 10 bytes per 10 ms; a 2-byte frame is a SID frame.
class G729Codec : public Codec {
 public:
  // The 0 turns voice activity detection off, so this encoder does not suppress silence.
  G729Codec() : enc_(initBcg729EncoderChannel(0)), dec_(initBcg729DecoderChannel()) {}
  ~G729Codec() override {
    if (enc_) closeBcg729EncoderChannel(enc_);
    if (dec_) closeBcg729DecoderChannel(dec_);
  }
  int encode(const int16_t* pcm, uint8_t* out, size_t capacity) override {
    if (!enc_ || capacity < 20) return -1;
    size_t written = 0;
    // One 20 ms packet is two 10 ms frames, 160 samples in and at most 20 bytes out. The second
    // frame is placed by the length the encoder reported for the first.
    for (int f = 0; f < 2; ++f) {
      uint8_t len = 0;
      bcg729Encoder(enc_, pcm + 80 * f, out + written, &len);
      written += len;
    }
    return static_cast<int>(written);
  }
  int decode(const uint8_t* payload, size_t size, int16_t* out, size_t capacity) override {
    if (!dec_ || size < 2) return -1;
    size_t written = 0, pos = 0;
    // Walks the payload by what is left. Example: 22 bytes are two speech frames and a SID frame,
    // giving 240 samples if the capacity allows; 15 bytes are one speech frame and one concealed
    // frame, giving 160.
    while (pos < size && written + 80 <= capacity) {
      size_t left = size - pos;
      if (left >= 10) {
        bcg729Decoder(dec_, payload + pos, 10, 0, 0, 0, out + written);
        pos += 10;
      } else if (left == 2) {
        // G.729's own Annex B SID frame; RFC 3389 comfort noise has a payload type of its own.
        bcg729Decoder(dec_, payload + pos, 2, 0, 1, 0, out + written);
        pos += 2;
      } else {
        // A partial frame: conceal it instead of reading past the payload.
        bcg729Decoder(dec_, nullptr, 0, 1, 0, 0, out + written);
        pos = size;
      }
      written += 80;
    }
    return static_cast<int>(written);
  }
  int conceal(int16_t* out, size_t samples) override {
    if (!dec_) return -1;
    size_t n = 0;
    for (; n + 80 <= samples; n += 80) bcg729Decoder(dec_, nullptr, 0, 1, 0, 0, out + n);
    // Fills the tail shorter than 80 samples with silence, at two bytes per sample: for 200
    // samples, the last 40.
    std::memset(out + n, 0, (samples - n) * 2);
    return static_cast<int>(samples);
  }

 private:
  bcg729EncoderChannelContextStruct* enc_;
  bcg729DecoderChannelContextStruct* dec_;
};

// Wraps one libspeex mode. The frame passed in must be that mode's frame size in samples, because
// libspeex reads and writes that many whatever frame_ says.
class SpeexCodec : public Codec {
 public:
  SpeexCodec(const SpeexMode* mode, int frame) : frame_(frame) {
    enc_ = speex_encoder_init(mode);
    dec_ = speex_decoder_init(mode);
    int quality = 8;
    if (enc_) speex_encoder_ctl(enc_, SPEEX_SET_QUALITY, &quality);
    int on = 1;
    if (dec_) speex_decoder_ctl(dec_, SPEEX_SET_ENH, &on);
    speex_bits_init(&encBits_);
    speex_bits_init(&decBits_);
  }
  ~SpeexCodec() override {
    if (enc_) speex_encoder_destroy(enc_);
    if (dec_) speex_decoder_destroy(dec_);
    speex_bits_destroy(&encBits_);
    speex_bits_destroy(&decBits_);
  }
  int encode(const int16_t* pcm, uint8_t* out, size_t capacity) override {
    if (!enc_) return -1;
    // speex_encode_int takes a non-const pointer, so it works on a copy and the caller's frame
    // stays unchanged.
    std::vector<spx_int16_t> in(pcm, pcm + frame_);
    // Without the reset each packet would also carry the bits of the packets before it.
    speex_bits_reset(&encBits_);
    speex_encode_int(enc_, in.data(), &encBits_);
    return speex_bits_write(&encBits_, reinterpret_cast<char*>(out), static_cast<int>(capacity));
  }
  int decode(const uint8_t* payload, size_t size, int16_t* out, size_t capacity) override {
    if (!dec_ || size == 0 || capacity < static_cast<size_t>(frame_)) return -1;
    speex_bits_read_from(&decBits_, reinterpret_cast<const char*>(payload), static_cast<int>(size));
    size_t written = 0;
    while (written + static_cast<size_t>(frame_) <= capacity) {
      int rc = speex_decode_int(dec_, &decBits_, out + written);
      // The end of the stream or a corrupt frame stops the loop; frames decoded before it are
      // kept, and -1 is returned only when there are none.
      if (rc != 0) break;
      written += static_cast<size_t>(frame_);
      // Fewer than 5 bits cannot hold another frame's header, so the rest is padding.
      if (speex_bits_remaining(&decBits_) < 5) break;
    }
    return written ? static_cast<int>(written) : -1;
  }
  int conceal(int16_t* out, size_t samples) override {
    if (!dec_) return -1;
    size_t n = 0;
    // Null bits tell libspeex that the frame was lost, and it extrapolates from its decoder state.
    for (; n + static_cast<size_t>(frame_) <= samples; n += static_cast<size_t>(frame_))
      speex_decode_int(dec_, nullptr, out + n);
    std::memset(out + n, 0, (samples - n) * 2);
    return static_cast<int>(samples);
  }

 private:
  void* enc_;
  void* dec_;
  SpeexBits encBits_, decBits_;
  int frame_;
};

class OpusCodec : public Codec {
 public:
  OpusCodec(int rate, int frame) : frame_(frame) {
    int err = 0;
    enc_ = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &err);
    // The two halves fail independently: without an encoder, decode and conceal still work.
    if (err != OPUS_OK) enc_ = nullptr;
    dec_ = opus_decoder_create(rate, 1, &err);
    if (err != OPUS_OK) dec_ = nullptr;
    // At 20 ms per packet, 32000 bit/s averages 80 bytes and 24000 bit/s averages 60.
    if (enc_) opus_encoder_ctl(enc_, OPUS_SET_BITRATE(rate >= 48000 ? 32000 : 24000));
  }
  ~OpusCodec() override {
    if (enc_) opus_encoder_destroy(enc_);
    if (dec_) opus_decoder_destroy(dec_);
  }
  int encode(const int16_t* pcm, uint8_t* out, size_t capacity) override {
    if (!enc_) return -1;
    // The size passed is an upper limit for the packet, and frame_ has to be a duration Opus
    // supports at this rate, such as 960 samples (20 ms) at 48 kHz.
    int n = opus_encode(enc_, pcm, frame_, out, static_cast<opus_int32>(std::min<size_t>(capacity, 4000)));
    return n < 0 ? -1 : n;
  }
  int decode(const uint8_t* payload, size_t size, int16_t* out, size_t capacity) override {
    if (!dec_ || size == 0) return -1;
    // 5760 samples are 120 ms at 48 kHz, the longest packet Opus allows.
    int n = opus_decode(dec_, payload, static_cast<opus_int32>(size), out,
                        static_cast<int>(std::min<size_t>(capacity, 5760)), 0);
    return n < 0 ? -1 : n;
  }
  int conceal(int16_t* out, size_t samples) override {
    if (!dec_) return -1;
    // A null payload asks for concealment. Opus accepts only multiples of 2.5 ms here (120 samples
    // at 48 kHz); other lengths give -1.
    int n = opus_decode(dec_, nullptr, 0, out, static_cast<int>(samples), 0);
    if (n < 0) return -1;
    std::memset(out + n, 0, (samples - static_cast<size_t>(n)) * 2);
    return static_cast<int>(samples);
  }

 private:
  OpusEncoder* enc_;
  OpusDecoder* dec_;
  int frame_;
};

std::function<std::unique_ptr<Codec>()> g711(bool ulaw) {
  // Captured by value because the factory outlives this call. 160 samples are 20 ms at 8000 Hz and
  // must match the plug-in's frameSamples().
  return [ulaw] { return std::make_unique<G711Codec>(ulaw, 160); };
}

}  // namespace

std::unique_ptr<Codec> createG722Codec();  // G722Codec.cpp

namespace codecs {

const CodecPlugin& pcmu() {
  // Built on first call and never moved, so the registry can keep its address; the other plug-ins
  // follow the same pattern.
  static const CodecPlugin p{
      "G.711u codec (From tinyDAV)", kMediaAudio, "PCMU", 0, 8000, 8000, 1, 20, nullptr, g711(true)};
  return p;
}
const CodecPlugin& pcma() {
  static const CodecPlugin p{
      "G.711a codec (From tinyDAV)", kMediaAudio, "PCMA", 8, 8000, 8000, 1, 20, nullptr, g711(false)};
  return p;
}
const CodecPlugin& gsm() {
  static const CodecPlugin p{"GSM Full Rate Codec (libgsm)", kMediaAudio, "GSM", 3, 8000, 8000, 1, 20, nullptr, [] {
                               return std::make_unique<GsmCodec>();
                             }};
  return p;
}
const CodecPlugin& g729() {
  // annexb=yes announces that SID frames are understood, which decode accepts as a 2-byte
  // remainder.
  static const CodecPlugin p{"G729a Codec (bcg729)", kMediaAudio, "g729", 18, 8000, 8000, 1, 20, "annexb=yes", [] {
                               return std::make_unique<G729Codec>();
                             }};
  return p;
}
const CodecPlugin& g722() {
  // The clock and sample rates differ, so a 20 ms frame is 320 samples but advances the RTP
  // timestamp by only 160.
  static const CodecPlugin p{"G.722 codec (libavcodec)",      kMediaAudio, "G722", 9, 8000, 16000, 1, 20, nullptr,
                             [] { return createG722Codec(); }};
  return p;
}
// The library's function rather than its mode tables (data) or the header's
// macro (which names the narrowband table): the application loads libspeex
// on first use, which only works through functions.
static const SpeexMode* speexMode(int id) { return (speex_lib_get_mode)(id); }
const CodecPlugin& speexNb() {
  // The three Speex plug-ins share one name and are told apart by payload type and clock rate.
  // Each frame argument equals 20 ms at its rate: 160, 320 and 640.
  static const CodecPlugin p{"Speex codec (NB)", kMediaAudio, "SPEEX", 97, 8000, 8000, 1, 20, nullptr, [] {
                               return std::make_unique<SpeexCodec>(speexMode(SPEEX_MODEID_NB), 160);
                             }};
  return p;
}
const CodecPlugin& speexWb() {
  static const CodecPlugin p{"Speex codec (WB)", kMediaAudio, "SPEEX", 98, 16000, 16000, 1, 20, nullptr, [] {
                               return std::make_unique<SpeexCodec>(speexMode(SPEEX_MODEID_WB), 320);
                             }};
  return p;
}
const CodecPlugin& speexUwb() {
  static const CodecPlugin p{"Speex codec (UWB)", kMediaAudio, "SPEEX", 99, 32000, 32000, 1, 20, nullptr, [] {
                               return std::make_unique<SpeexCodec>(speexMode(SPEEX_MODEID_UWB), 640);
                             }};
  return p;
}
const CodecPlugin& opus48() {
  static const CodecPlugin p{"opus Codec",
                             kMediaAudio,
                             "OPUS",
                             120,
                             48000,
                             48000,
                             1,
                             20,
                             "maxplaybackrate=48000; sprop-stereo=0; stereo=0",
                             [] { return std::make_unique<OpusCodec>(48000, 960); }};
  return p;
}
const CodecPlugin& opus16() {
  // Has its own payload type beside opus48, and its frame of 320 is 20 ms at 16000 Hz.
  static const CodecPlugin p{"opus Codec 16 kHz",
                             kMediaAudio,
                             "OPUS",
                             124,
                             16000,
                             16000,
                             1,
                             20,
                             "maxplaybackrate=16000; sprop-stereo=0; stereo=0",
                             [] { return std::make_unique<OpusCodec>(16000, 320); }};
  return p;
}

std::vector<const CodecPlugin*> allAudio() {
  // Collecting the addresses builds every descriptor but no codec; instances come only from
  // calling create.
  return {&gsm(), &pcma(), &pcmu(), &g722(), &speexNb(), &speexWb(), &speexUwb(), &g729(), &opus48(), &opus16()};
}

}  // namespace codecs

}  // namespace media
