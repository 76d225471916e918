// The audio and video codec libraries (libopus, libspeex, libspeexdsp for
// the jitter buffer, resampler, echo canceller and denoiser, libbcg729,
// libgsm, libvpx), loaded on first use instead of at process start: a call
// needs them, registering does not. Linked into the application only, as
// LazyAvLibraries.cpp. Without a library its codec cannot be made (null
// states, error codes) and the failure is logged once.
//
// Threads: any.
extern "C" {  // bcg729 and libgsm headers have no C++ guards
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
#include <gsm/gsm.h>
}
#include <opus/opus.h>
#include <speex/speex.h>
#include <speex/speex_echo.h>
#include <speex/speex_jitter.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <cstdarg>

#include "iPad/LazyLibrary.h"

namespace {
// Defines C functions under the names and signatures the codec headers declare, so callers compile
// and link as if against the libraries themselves. Most are LAZY_FUNCTION entries; five are
// written out because of variable arguments, a header macro, an error output or a text to return.
// Those five look up the real function once, keep the pointer in a local static, then forward the
// arguments or give a failure value. A codec state comes from a create or init call, passes
// through the processing calls and ends in the matching destroy call of the same library.
constexpr const char* kOpus = "libopus.so.0";
constexpr const char* kSpeex = "libspeex.so.1";
// Separate from libspeex, so one can be missing while the other works: without this one Speex
// still encodes and decodes, but there is no jitter buffer, resampler or echo canceller.
constexpr const char* kSpeexDsp = "libspeexdsp.so.1";
constexpr const char* kBcg729 = "libbcg729.so.0";
constexpr const char* kGsm = "libgsm.so.1";
// The number is the library's binary interface and has to match the vpx headers compiled against.
// Callers allocate vpx_codec_ctx_t and the configuration structs themselves, so the layouts must
// agree, and the ver argument of the two init functions carries the header's interface number for
// libvpx to compare.
constexpr const char* kVpx = "libvpx.so.7";
}  // namespace

// opus
LAZY_FUNCTION(kOpus, OPUS_INTERNAL_ERROR, int, opus_decode,
              (OpusDecoder * st, const unsigned char* data, opus_int32 len, opus_int16* pcm, int frame_size,
               int decode_fec),
              (st, data, len, pcm, frame_size, decode_fec))
LAZY_FUNCTION(kOpus, 0, OpusDecoder*, opus_decoder_create, (opus_int32 Fs, int channels, int* error),
              (Fs, channels, error))
LAZY_FUNCTION(kOpus, 0, void, opus_decoder_destroy, (OpusDecoder * st), (st))
LAZY_FUNCTION(kOpus, OPUS_INTERNAL_ERROR, opus_int32, opus_encode,
              (OpusEncoder * st, const opus_int16* pcm, int frame_size, unsigned char* data,
               opus_int32 max_data_bytes),
              (st, pcm, frame_size, data, max_data_bytes))
LAZY_FUNCTION(kOpus, 0, OpusEncoder*, opus_encoder_create, (opus_int32 Fs, int channels, int application, int* error),
              (Fs, channels, application, error))
LAZY_FUNCTION(kOpus, 0, void, opus_encoder_destroy, (OpusEncoder * st), (st))

// Every request but OPUS_RESET_STATE takes one argument: a setting (an
// opus_int32) or where to put one (a pointer). Both travel in one integer
// register or stack slot of the calling convention, so one machine word is
// forwarded as it came.
extern "C" int opus_encoder_ctl(OpusEncoder* st, int request, ...) {
  using Ctl = int (*)(OpusEncoder*, int, ...);
  // A local static is initialised once, and threads arriving together wait for it. A null result
  // is kept as well, so after a failed lookup this function answers with the error until the
  // process ends.
  static const auto real = reinterpret_cast<Ctl>(lazy::symbol(kOpus, "opus_encoder_ctl"));
  if (!real) return OPUS_INTERNAL_ERROR;
  // Handled before va_start because this request comes with no further argument, and reading one
  // that was not passed is undefined.
  if (request == OPUS_RESET_STATE) return real(st, request);
  va_list args;
  va_start(args, request);
  // For example, OPUS_SET_BITRATE(24000) passes the request number and a 32-bit 24000. The word is
  // carried on unread, and the library takes its own type back out of it, here the low 32 bits,
  // 24000 again. For a get request the word is the caller's pointer, which the library writes
  // through.
  void* word = va_arg(args, void*);
  va_end(args);
  return real(st, request, word);
}

// speex; the modes are asked of the library (speex_lib_get_mode), its
// tables are data a stand-in cannot forward.
// (The header's macro of the same name is kept out by the parentheses.)
extern "C" const SpeexMode*(speex_lib_get_mode)(int mode) {
  using GetMode = const SpeexMode* (*)(int);
  // The header's macro turns the narrowband mode, 0, into the address of the library's data table
  // instead of a call. Callers therefore have to write the name in parentheses too, or narrowband
  // would need that table at link time.
  static const auto real = reinterpret_cast<GetMode>(lazy::symbol(kSpeex, "speex_lib_get_mode"));
  // A null mode is harmless to hand on when libspeex is missing: speex_encoder_init and
  // speex_decoder_init need the same library and give a null state.
  return real ? real(mode) : nullptr;
}
// The second macro argument is the answer without the library, chosen per function. Zero means no
// state, no bits remaining or no bytes written. Decoding gives -2, the library's code for a
// corrupt stream, and not -1, which would read as an ordinary end of stream.
LAZY_FUNCTION(kSpeex, 0, void, speex_bits_destroy, (SpeexBits * bits), (bits))
LAZY_FUNCTION(kSpeex, 0, void, speex_bits_init, (SpeexBits * bits), (bits))
LAZY_FUNCTION(kSpeex, 0, void, speex_bits_read_from, (SpeexBits * bits, const char* bytes, int len), (bits, bytes, len))
LAZY_FUNCTION(kSpeex, 0, int, speex_bits_remaining, (SpeexBits * bits), (bits))
LAZY_FUNCTION(kSpeex, 0, void, speex_bits_reset, (SpeexBits * bits), (bits))
LAZY_FUNCTION(kSpeex, 0, int, speex_bits_write, (SpeexBits * bits, char* bytes, int max_len), (bits, bytes, max_len))
LAZY_FUNCTION(kSpeex, -2, int, speex_decode_int, (void* state, SpeexBits* bits, spx_int16_t* out), (state, bits, out))
LAZY_FUNCTION(kSpeex, -2, int, speex_decoder_ctl, (void* state, int request, void* ptr), (state, request, ptr))
LAZY_FUNCTION(kSpeex, 0, void, speex_decoder_destroy, (void* state), (state))
LAZY_FUNCTION(kSpeex, 0, void*, speex_decoder_init, (const SpeexMode* mode), (mode))
LAZY_FUNCTION(kSpeex, -2, int, speex_encode_int, (void* state, spx_int16_t* in, SpeexBits* bits), (state, in, bits))
LAZY_FUNCTION(kSpeex, -2, int, speex_encoder_ctl, (void* state, int request, void* ptr), (state, request, ptr))
LAZY_FUNCTION(kSpeex, 0, void, speex_encoder_destroy, (void* state), (state))
LAZY_FUNCTION(kSpeex, 0, void*, speex_encoder_init, (const SpeexMode* mode), (mode))

// speexdsp
LAZY_FUNCTION(kSpeexDsp, 0, void, jitter_buffer_destroy, (JitterBuffer * jitter), (jitter))
LAZY_FUNCTION(kSpeexDsp, JITTER_BUFFER_INTERNAL_ERROR, int, jitter_buffer_get,
              (JitterBuffer * jitter, JitterBufferPacket* packet, spx_int32_t desired_span, spx_int32_t* start_offset),
              (jitter, packet, desired_span, start_offset))
LAZY_FUNCTION(kSpeexDsp, 0, JitterBuffer*, jitter_buffer_init, (int step_size), (step_size))
LAZY_FUNCTION(kSpeexDsp, 0, void, jitter_buffer_put, (JitterBuffer * jitter, const JitterBufferPacket* packet),
              (jitter, packet))
LAZY_FUNCTION(kSpeexDsp, 0, void, jitter_buffer_reset, (JitterBuffer * jitter), (jitter))
LAZY_FUNCTION(kSpeexDsp, 0, void, jitter_buffer_tick, (JitterBuffer * jitter), (jitter))
LAZY_FUNCTION(kSpeexDsp, 0, void, speex_echo_capture, (SpeexEchoState * st, const spx_int16_t* rec, spx_int16_t* out),
              (st, rec, out))
LAZY_FUNCTION(kSpeexDsp, -1, int, speex_echo_ctl, (SpeexEchoState * st, int request, void* ptr), (st, request, ptr))
LAZY_FUNCTION(kSpeexDsp, 0, void, speex_echo_playback, (SpeexEchoState * st, const spx_int16_t* play), (st, play))
LAZY_FUNCTION(kSpeexDsp, 0, void, speex_echo_state_destroy, (SpeexEchoState * st), (st))
LAZY_FUNCTION(kSpeexDsp, 0, SpeexEchoState*, speex_echo_state_init, (int frame_size, int filter_length),
              (frame_size, filter_length))
LAZY_FUNCTION(kSpeexDsp, -1, int, speex_preprocess_ctl, (SpeexPreprocessState * st, int request, void* ptr),
              (st, request, ptr))
LAZY_FUNCTION(kSpeexDsp, 0, int, speex_preprocess_run, (SpeexPreprocessState * st, spx_int16_t* x), (st, x))
LAZY_FUNCTION(kSpeexDsp, 0, void, speex_preprocess_state_destroy, (SpeexPreprocessState * st), (st))
LAZY_FUNCTION(kSpeexDsp, 0, SpeexPreprocessState*, speex_preprocess_state_init, (int frame_size, int sampling_rate),
              (frame_size, sampling_rate))
LAZY_FUNCTION(kSpeexDsp, 0, void, speex_resampler_destroy, (SpeexResamplerState * st), (st))
// Without the library the resampler reports the failure where the caller
// asked for it.
extern "C" SpeexResamplerState* speex_resampler_init(spx_uint32_t nb_channels, spx_uint32_t in_rate,
                                                     spx_uint32_t out_rate, int quality, int* err) {
  // The pointer type is taken from the header's declaration, so it follows the signature there.
  // The call below must go through this pointer, since the plain name would call this function
  // again.
  static const auto real =
      reinterpret_cast<decltype(&::speex_resampler_init)>(lazy::symbol(kSpeexDsp, "speex_resampler_init"));
  if (real) return real(nb_channels, in_rate, out_rate, quality, err);
  // The error output is optional, so a caller may pass null and learn of the failure from the null
  // state alone.
  if (err) *err = RESAMPLER_ERR_ALLOC_FAILED;
  return nullptr;
}
// Both lengths are read and written: capacity or supply going in, samples used or produced coming
// out, counted per channel. From 8000 to 16000 Hz, 160 samples in need room for about 320 out. The
// fallback is only a return value, so check the result before relying on the lengths.
LAZY_FUNCTION(kSpeexDsp, RESAMPLER_ERR_ALLOC_FAILED, int, speex_resampler_process_int,
              (SpeexResamplerState * st, spx_uint32_t channel_index, const spx_int16_t* in, spx_uint32_t* in_len,
               spx_int16_t* out, spx_uint32_t* out_len),
              (st, channel_index, in, in_len, out, out_len))

// bcg729 (G.729)
LAZY_FUNCTION(kBcg729, 0, void, bcg729Decoder,
              (bcg729DecoderChannelContextStruct * decoderChannelContext, const uint8_t bitStream[],
               uint8_t bitStreamLength, uint8_t frameErasureFlag, uint8_t SIDFrameFlag, uint8_t rfc3389PayloadFlag,
               int16_t signal[]),
              (decoderChannelContext, bitStream, bitStreamLength, frameErasureFlag, SIDFrameFlag, rfc3389PayloadFlag,
               signal))
LAZY_FUNCTION(kBcg729, 0, void, bcg729Encoder,
              (bcg729EncoderChannelContextStruct * encoderChannelContext, const int16_t inputFrame[],
               uint8_t bitStream[], uint8_t* bitStreamLength),
              (encoderChannelContext, inputFrame, bitStream, bitStreamLength))
LAZY_FUNCTION(kBcg729, 0, void, closeBcg729DecoderChannel, (bcg729DecoderChannelContextStruct * decoderChannelContext),
              (decoderChannelContext))
LAZY_FUNCTION(kBcg729, 0, void, closeBcg729EncoderChannel, (bcg729EncoderChannelContextStruct * encoderChannelContext),
              (encoderChannelContext))
LAZY_FUNCTION(kBcg729, 0, bcg729DecoderChannelContextStruct*, initBcg729DecoderChannel, (void), ())
LAZY_FUNCTION(kBcg729, 0, bcg729EncoderChannelContextStruct*, initBcg729EncoderChannel, (uint8_t enableVAD),
              (enableVAD))

// gsm (GSM 06.10)
LAZY_FUNCTION(kGsm, 0, gsm, gsm_create, (void), ())
LAZY_FUNCTION(kGsm, -1, int, gsm_decode, (gsm g, gsm_byte* c, gsm_signal* target), (g, c, target))
LAZY_FUNCTION(kGsm, 0, void, gsm_destroy, (gsm g), (g))
LAZY_FUNCTION(kGsm, 0, void, gsm_encode, (gsm g, gsm_signal* source, gsm_byte* c), (g, source, c))

// vpx (VP8)
#define LAZY_VPX(ret, name, params, args) LAZY_FUNCTION(kVpx, VPX_CODEC_ERROR, ret, name, params, args)
LAZY_VPX(vpx_codec_err_t, vpx_codec_dec_init_ver,
         (vpx_codec_ctx_t * ctx, vpx_codec_iface_t* iface, const vpx_codec_dec_cfg_t* cfg, vpx_codec_flags_t flags,
          int ver),
         (ctx, iface, cfg, flags, ver))
LAZY_VPX(vpx_codec_err_t, vpx_codec_decode,
         (vpx_codec_ctx_t * ctx, const uint8_t* data, unsigned int data_sz, void* user_priv, long deadline),
         (ctx, data, data_sz, user_priv, deadline))
LAZY_VPX(vpx_codec_err_t, vpx_codec_destroy, (vpx_codec_ctx_t * ctx), (ctx))
LAZY_VPX(vpx_codec_err_t, vpx_codec_enc_config_default,
         (vpx_codec_iface_t * iface, vpx_codec_enc_cfg_t* cfg, unsigned int usage), (iface, cfg, usage))
LAZY_VPX(vpx_codec_err_t, vpx_codec_enc_config_set, (vpx_codec_ctx_t * ctx, const vpx_codec_enc_cfg_t* cfg),
         (ctx, cfg))
LAZY_VPX(vpx_codec_err_t, vpx_codec_enc_init_ver,
         (vpx_codec_ctx_t * ctx, vpx_codec_iface_t* iface, const vpx_codec_enc_cfg_t* cfg, vpx_codec_flags_t flags,
          int ver),
         (ctx, iface, cfg, flags, ver))
LAZY_VPX(vpx_codec_err_t, vpx_codec_encode,
         (vpx_codec_ctx_t * ctx, const vpx_image_t* img, vpx_codec_pts_t pts, unsigned long duration,
          vpx_enc_frame_flags_t flags, unsigned long deadline),
         (ctx, img, pts, duration, flags, deadline))
// Without the library there is no codec to describe its error.
extern "C" const char* vpx_codec_error(vpx_codec_ctx_t* ctx) {
  static const auto real = reinterpret_cast<decltype(&::vpx_codec_error)>(lazy::symbol(kVpx, "vpx_codec_error"));
  // The result is text in both cases, so it can go straight into a log line, and the caller must
  // not free it.
  return real ? real(ctx) : "libvpx is not available";
}
// Packets and frames are fetched in a loop: the iterator starts as null, is passed again
// unchanged, and a null result ends the loop. What is returned belongs to the codec, so packet
// data has to be copied out before the next encode.
LAZY_VPX(const vpx_codec_cx_pkt_t*, vpx_codec_get_cx_data, (vpx_codec_ctx_t * ctx, vpx_codec_iter_t* iter),
         (ctx, iter))
LAZY_VPX(vpx_image_t*, vpx_codec_get_frame, (vpx_codec_ctx_t * ctx, vpx_codec_iter_t* iter), (ctx, iter))
LAZY_VPX(vpx_codec_iface_t*, vpx_codec_vp8_cx, (void), ())
LAZY_VPX(vpx_codec_iface_t*, vpx_codec_vp8_dx, (void), ())
LAZY_VPX(vpx_image_t*, vpx_img_wrap,
         (vpx_image_t * img, vpx_img_fmt_t fmt, unsigned int d_w, unsigned int d_h, unsigned int stride_align,
          unsigned char* img_data),
         (img, fmt, d_w, d_h, stride_align, img_data))

// A control takes one argument, an int, an unsigned int or a pointer: one
// machine word in the calling convention, forwarded as it came.
extern "C" vpx_codec_err_t vpx_codec_control_(vpx_codec_ctx_t* ctx, int ctrl_id, ...) {
  using Control = vpx_codec_err_t (*)(vpx_codec_ctx_t*, int, ...);
  static const auto real = reinterpret_cast<Control>(lazy::symbol(kVpx, "vpx_codec_control_"));
  if (!real) return VPX_CODEC_ERROR;
  va_list args;
  va_start(args, ctrl_id);
  // Unlike opus_encoder_ctl there is no case without an argument, so a caller must pass one for
  // each control. An int such as -6 for VP8E_SET_CPUUSED occupies the low 32 bits, and the library
  // reads those back as -6.
  void* word = va_arg(args, void*);
  va_end(args);
  return real(ctx, ctrl_id, word);
}
