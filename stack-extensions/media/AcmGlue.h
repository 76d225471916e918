// The G.729 and GSM full-rate functions the audio coding module expects from
// an integrator. Only the decoders do work (bcg729, libgsm); the encoders are
// stubs because sending uses the stack's own codecs.
//
// Threads: one instance is used by one thread at a time; instances are
// independent (each G.729 decoder keeps its own state).
#pragma once

#include <cstdint>

struct GSMFR_encinst_t_;
struct GSMFR_decinst_t_;
struct G729_encinst_t_;
struct G729_decinst_t_;

int16_t WebRtcGSMFR_CreateEnc(GSMFR_encinst_t_** inst);
int16_t WebRtcGSMFR_EncoderInit(GSMFR_encinst_t_* inst, int16_t mode);
int16_t WebRtcGSMFR_Encode(GSMFR_encinst_t_* inst, const int16_t* input, int16_t samples, int16_t* output);
int16_t WebRtcGSMFR_FreeEnc(GSMFR_encinst_t_* inst);
int16_t WebRtcGSMFR_CreateDec(GSMFR_decinst_t_** inst);
int16_t WebRtcGSMFR_DecoderInit(GSMFR_decinst_t_* inst);
// Decodes every whole 33-byte frame of the payload, as far as `capacity`
// samples allow; returns the samples (160 a frame), -1 without an instance
// or a whole frame.
int16_t WebRtcGSMFR_Decode(GSMFR_decinst_t_* inst, const uint8_t* payload, int16_t length, int16_t* output,
                           int16_t* speechType, int capacity = 160 * 16);
// Decodes the all-zero frame; 160 whatever the count.
int16_t WebRtcGSMFR_DecodePlc(GSMFR_decinst_t_* inst, int16_t* output, int16_t lostFrames);
int16_t WebRtcGSMFR_FreeDec(GSMFR_decinst_t_* inst);

int16_t WebRtcG729_CreateEnc(G729_encinst_t_** inst);
int16_t WebRtcG729_EncoderInit(G729_encinst_t_* inst, int16_t mode);
int16_t WebRtcG729_Encode(G729_encinst_t_* inst, const int16_t* input, int16_t samples, int16_t* output);
int16_t WebRtcG729_FreeEnc(G729_encinst_t_* inst);
int16_t WebRtcG729_CreateDec(G729_decinst_t_** inst);
int16_t WebRtcG729_DecoderInit(G729_decinst_t_* inst);
// A sequence of 10-byte frames, optionally ending with one 2-byte SID frame;
// a shorter tail is concealed, never read past. Returns 80 samples a frame
// (at most `capacity`), -1 without an instance.
int16_t WebRtcG729_Decode(G729_decinst_t_* inst, const uint8_t* payload, int16_t length, int16_t* output,
                          int16_t* speechType, int capacity = 80 * 64);
// Conceals `lostFrames` 10 ms frames; returns the samples.
int16_t WebRtcG729_DecodePlc(G729_decinst_t_* inst, int16_t* output, int16_t lostFrames);
int16_t WebRtcG729_FreeDec(G729_decinst_t_* inst);
