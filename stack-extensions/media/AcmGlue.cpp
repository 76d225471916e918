/*
 * Puts the libgsm and bcg729 decoders behind create, init, decode, conceal and free functions that
 * work on a handle. Create comes first; the handle then carries the codec state from frame to
 * frame, so frames have to be passed in playing order, and free ends it. The encoder functions
 * report success without making an instance and ignore the handle they are given, so a null one
 * can be passed along.
 */
#include "stack-extensions/media/AcmGlue.h"

extern "C" {  // no C++ guards in these headers
#include <bcg729/decoder.h>
#include <gsm/gsm.h>
}

#include <cstring>

struct GSMFR_encinst_t_ {};
struct G729_encinst_t_ {};

struct GSMFR_decinst_t_ {
  gsm state = nullptr;
};

struct G729_decinst_t_ {
  bcg729DecoderChannelContextStruct* state = nullptr;
};

namespace {
// The frame decoded in place of a lost one.
const gsm_byte kZeroFrame[33] = {};
}  // namespace

int16_t WebRtcGSMFR_CreateEnc(GSMFR_encinst_t_** inst) {
  if (inst) *inst = nullptr;
  return 0;
}
int16_t WebRtcGSMFR_EncoderInit(GSMFR_encinst_t_*, int16_t) { return 0; }
int16_t WebRtcGSMFR_Encode(GSMFR_encinst_t_*, const int16_t*, int16_t, int16_t*) { return 0; }
int16_t WebRtcGSMFR_FreeEnc(GSMFR_encinst_t_*) { return 0; }

// `*inst` is read before it is written: a non-null handle is freed and replaced, so a new handle
// variable must start as null. On failure the caller is left with null, not with a half-made
// instance.
int16_t WebRtcGSMFR_CreateDec(GSMFR_decinst_t_** inst) {
  if (!inst) return -1;
  if (*inst) WebRtcGSMFR_FreeDec(*inst);
  *inst = new GSMFR_decinst_t_();
  (*inst)->state = gsm_create();
  if (!(*inst)->state) {
    delete *inst;
    *inst = nullptr;
    return -1;
  }
  return 0;
}

int16_t WebRtcGSMFR_DecoderInit(GSMFR_decinst_t_* inst) { return inst && inst->state ? 0 : -1; }

int16_t WebRtcGSMFR_Decode(GSMFR_decinst_t_* inst, const uint8_t* payload, int16_t length, int16_t* output, int16_t*,
                           int capacity) {
  if (!inst || !inst->state || !payload || !output || length < 33) return -1;
  int written = 0;
  // Both limits are tested first because each decode writes 160 samples. Of 70 bytes, the frames
  // at 0 and 33 give 320 samples and the last 4 bytes are ignored; with room for 200 samples only
  // the first frame is decoded.
  for (int pos = 0; pos + 33 <= length && written + 160 <= capacity; pos += 33) {
    gsm_byte frame[33];
    // libgsm takes the frame through a non-const pointer, hence the copy.
    std::memcpy(frame, payload + pos, 33);
    gsm_decode(inst->state, frame, output + written);
    written += 160;
  }
  return static_cast<int16_t>(written);
}

int16_t WebRtcGSMFR_DecodePlc(GSMFR_decinst_t_* inst, int16_t* output, int16_t) {
  if (!inst || !inst->state || !output) return -1;
  gsm_byte frame[33];
  std::memcpy(frame, kZeroFrame, sizeof frame);
  gsm_decode(inst->state, frame, output);
  return 160;
}

int16_t WebRtcGSMFR_FreeDec(GSMFR_decinst_t_* inst) {
  if (!inst) return -1;
  if (inst->state) gsm_destroy(inst->state);
  delete inst;
  return 0;
}

int16_t WebRtcG729_CreateEnc(G729_encinst_t_** inst) {
  if (inst) *inst = nullptr;
  return 0;
}
int16_t WebRtcG729_EncoderInit(G729_encinst_t_*, int16_t) { return 0; }
int16_t WebRtcG729_Encode(G729_encinst_t_*, const int16_t*, int16_t, int16_t*) { return 0; }
int16_t WebRtcG729_FreeEnc(G729_encinst_t_*) { return 0; }

int16_t WebRtcG729_CreateDec(G729_decinst_t_** inst) {
  if (!inst) return -1;
  if (*inst) WebRtcG729_FreeDec(*inst);
  *inst = new G729_decinst_t_();
  (*inst)->state = initBcg729DecoderChannel();
  if (!(*inst)->state) {
    delete *inst;
    *inst = nullptr;
    return -1;
  }
  return 0;
}

int16_t WebRtcG729_DecoderInit(G729_decinst_t_* inst) {
  if (!inst) return -1;
  // A fresh channel is the reset state of the decoder and its filters.
  if (inst->state) closeBcg729DecoderChannel(inst->state);
  inst->state = initBcg729DecoderChannel();
  return inst->state ? 0 : -1;
}

int16_t WebRtcG729_Decode(G729_decinst_t_* inst, const uint8_t* payload, int16_t length, int16_t* output, int16_t*,
                          int capacity) {
  if (!inst || !inst->state || !output || length < 0 || (length > 0 && !payload)) return -1;
  // Rounded up so that a tail counts as a frame. 22 bytes give 3 frames: 10, 10 and a 2-byte SID
  // frame. 25 bytes also give 3, with an erased frame in place of the last 5 bytes. Both return
  // 240 samples; length 0 returns 0.
  int frames = length / 10 + (length % 10 ? 1 : 0);
  int written = 0, pos = 0;
  for (int i = 0; i < frames && written + 80 <= capacity; ++i) {
    int left = length - pos;
    if (left == 2) {
      // The codec's own Annex B SID frame (not an RFC 3389 comfort-noise
      // payload, which arrives under its own payload type).
      bcg729Decoder(inst->state, payload + pos, 2, 0, 1, 0, output + written);
      pos += 2;
    } else if (left >= 10) {
      // After the length come the erasure, SID and RFC 3389 flags, all clear for a speech frame.
      bcg729Decoder(inst->state, payload + pos, 10, 0, 0, 0, output + written);
      pos += 10;
    } else {
      bcg729Decoder(inst->state, nullptr, 0, 1, 0, 0, output + written);  // partial tail: erased
      pos = length;
    }
    written += 80;
  }
  return static_cast<int16_t>(written);
}

int16_t WebRtcG729_DecodePlc(G729_decinst_t_* inst, int16_t* output, int16_t lostFrames) {
  if (!inst || !inst->state || !output) return -1;
  // A count of zero or less still writes one frame, so `output` needs room for at least 80
  // samples; 3 lost frames need 240.
  int n = lostFrames > 0 ? lostFrames : 1;
  for (int i = 0; i < n; ++i) bcg729Decoder(inst->state, nullptr, 0, 1, 0, 0, output + 80 * i);
  return static_cast<int16_t>(80 * n);
}

int16_t WebRtcG729_FreeDec(G729_decinst_t_* inst) {
  if (!inst) return -1;
  if (inst->state) closeBcg729DecoderChannel(inst->state);
  delete inst;
  return 0;
}
