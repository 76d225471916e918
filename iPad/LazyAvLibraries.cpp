// The FFmpeg functions the program calls (H.264 codec, G.722, the movie
// writer, the voice recorder), loaded on first use instead of at process start. Linked into the
// application only: with --as-needed the libav* libraries are then no
// longer dependencies of the executable, so starting it does not map and
// relocate them and the dozens of libraries they pull in (most of the
// start-up time before registering). A call before the libraries can be
// loaded fails as the function would (null, a negative error code) and the
// failure is logged once.
//
// Threads: any.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version_major.h>
#include <libavformat/avformat.h>
#include <libavformat/version_major.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/version.h>
#include <libswscale/swscale.h>
#include <libswscale/version_major.h>
#include <libswresample/swresample.h>
#include <libswresample/version.h>
}

#include <cerrno>

#include "iPad/LazyLibrary.h"

// The # operator turns its argument into text without expanding it first, so this macro applied
// directly to LIBAVUTIL_VERSION_MAJOR would yield that macro's name instead of its number. It
// serves as the second step of LAZY_STR.
#define LAZY_STR2(x) #x
// Here x is not an operand of #, so the preprocessor expands it before LAZY_STR2 sees it: with a
// major defined as 7, LAZY_STR gives LAZY_STR2(7) and then "7". The macro passed in has to be
// defined as a bare number. An undefined one would still compile and leave its own name in the
// file name, which is why the version headers are included above.
#define LAZY_STR(x) LAZY_STR2(x)

namespace {
// Adjacent string literals join at compile time, so a major of 7 gives libavutil.so.7. Taking the
// number from the headers ties the library loaded at run time to the declarations this program is
// compiled against: FFmpeg may change struct layouts between majors, so a library of another major
// could disagree with code built from these headers. Where only another major is installed, the
// name is not found and the calls fail with their fallback.
constexpr const char* kAvutil = "libavutil.so." LAZY_STR(LIBAVUTIL_VERSION_MAJOR);
// Each FFmpeg library counts its majors separately, so this number need not equal libavutil's and
// has its own macro. The packet functions, such as av_packet_alloc and av_new_packet, belong to
// this library although they share the av_ prefix with libavutil's. A new line below therefore
// goes by the library that exports the function, not by the prefix.
constexpr const char* kAvcodec = "libavcodec.so." LAZY_STR(LIBAVCODEC_VERSION_MAJOR);
// av_read_frame, av_write_frame, av_seek_frame and av_find_best_stream come from here, again
// despite their av_ prefix. This library fills and reads packets that the kAvcodec lines allocate
// and release, so the two majors have to come from one set of FFmpeg headers.
constexpr const char* kAvformat = "libavformat.so." LAZY_STR(LIBAVFORMAT_VERSION_MAJOR);
// A context made by sws_getContext or sws_getCachedContext goes back through sws_freeContext, so
// these lines have to stay on the same constant.
constexpr const char* kSwscale = "libswscale.so." LAZY_STR(LIBSWSCALE_VERSION_MAJOR);
// swr_convert and swr_get_out_samples answer a sample count on success and a negative code on
// failure, so the negative fallback passed by LAZY cannot be mistaken for zero samples.
constexpr const char* kSwresample = "libswresample.so." LAZY_STR(LIBSWRESAMPLE_VERSION_MAJOR);
}  // namespace

// The fallback is a negative number, which callers testing an FFmpeg result with < 0 see as an
// ordinary error. The params and args are each wrapped in parentheses so that their commas do not
// split the macro's arguments; args repeats the names of params in the same order, and (void)
// pairs with (). Params has to match the header's prototype. A function the program starts to call
// needs its own line here: without one the linker takes it from the real library, which then is a
// start-up dependency again. Functions ending in "..." cannot be forwarded by a fixed argument
// list; av_log_format_line2 takes a va_list and can.
#define LAZY(lib, ret, name, params, args) LAZY_FUNCTION(lib, AVERROR(ENOSYS), ret, name, params, args)

// libavutil
LAZY(kAvutil, void, av_channel_layout_default, (AVChannelLayout * layout, int channels), (layout, channels))
LAZY(kAvutil, AVFrame*, av_frame_alloc, (void), ())
LAZY(kAvutil, void, av_frame_free, (AVFrame * *frame), (frame))
LAZY(kAvutil, int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align))
LAZY(kAvutil, int, av_frame_make_writable, (AVFrame * frame), (frame))
LAZY(kAvutil, void, av_frame_unref, (AVFrame * frame), (frame))
LAZY(kAvutil, int, av_log_get_level, (void), ())
LAZY(kAvutil, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))
LAZY(kAvutil, void, av_log_set_level, (int level), (level))
LAZY(kAvutil, void, av_log_set_callback, (void (*callback)(void*, int, const char*, va_list)), (callback))
LAZY(kAvutil, int, av_log_format_line2,
     (void* context, int level, const char* format, va_list args, char* line, int size, int* prefix),
     (context, level, format, args, line, size, prefix))
LAZY(kAvutil, int, av_opt_set, (void* obj, const char* name, const char* val, int flags), (obj, name, val, flags))
LAZY(kAvutil, int, av_strerror, (int errnum, char* buffer, size_t size), (errnum, buffer, size))

// libavcodec
LAZY(kAvcodec, int, av_new_packet, (AVPacket * packet, int size), (packet, size))
LAZY(kAvcodec, AVPacket*, av_packet_alloc, (void), ())
LAZY(kAvcodec, void, av_packet_free, (AVPacket * *packet), (packet))
LAZY(kAvcodec, void, av_packet_rescale_ts, (AVPacket * packet, AVRational from, AVRational to), (packet, from, to))
LAZY(kAvcodec, void, av_packet_unref, (AVPacket * packet), (packet))
LAZY(kAvcodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
LAZY(kAvcodec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
LAZY(kAvcodec, const AVCodec*, avcodec_find_encoder, (enum AVCodecID id), (id))
LAZY(kAvcodec, const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name))
LAZY(kAvcodec, const char*, avcodec_get_name, (enum AVCodecID id), (id))
LAZY(kAvcodec, void, avcodec_free_context, (AVCodecContext * *context), (context))
LAZY(kAvcodec, int, avcodec_open2, (AVCodecContext * context, const AVCodec* codec, AVDictionary** options),
     (context, codec, options))
LAZY(kAvcodec, int, avcodec_parameters_from_context, (AVCodecParameters * parameters, const AVCodecContext* context),
     (parameters, context))
LAZY(kAvcodec, int, avcodec_receive_frame, (AVCodecContext * context, AVFrame* frame), (context, frame))
LAZY(kAvcodec, int, avcodec_receive_packet, (AVCodecContext * context, AVPacket* packet), (context, packet))
LAZY(kAvcodec, int, avcodec_send_frame, (AVCodecContext * context, const AVFrame* frame), (context, frame))
LAZY(kAvcodec, int, avcodec_send_packet, (AVCodecContext * context, const AVPacket* packet), (context, packet))
LAZY(kAvcodec, void, avcodec_flush_buffers, (AVCodecContext * context), (context))

// libavformat
LAZY(kAvformat, int, av_find_best_stream,
     (AVFormatContext * context, enum AVMediaType type, int wanted, int related, const AVCodec** decoder, int flags),
     (context, type, wanted, related, decoder, flags))
LAZY(kAvformat, int, av_write_frame, (AVFormatContext * context, AVPacket* packet), (context, packet))
LAZY(kAvformat, int, av_write_trailer, (AVFormatContext * context), (context))
LAZY(kAvformat, int, avformat_alloc_output_context2,
     (AVFormatContext * *context, const AVOutputFormat* format, const char* formatName, const char* file),
     (context, format, formatName, file))
LAZY(kAvformat, void, avformat_close_input, (AVFormatContext * *context), (context))
LAZY(kAvformat, int, avformat_find_stream_info, (AVFormatContext * context, AVDictionary** options), (context, options))
LAZY(kAvformat, int, av_seek_frame, (AVFormatContext * s, int stream_index, int64_t timestamp, int flags),
     (s, stream_index, timestamp, flags))
LAZY(kAvformat, void, avformat_free_context, (AVFormatContext * context), (context))
LAZY(kAvformat, int, avformat_open_input,
     (AVFormatContext * *context, const char* url, const AVInputFormat* format, AVDictionary** options),
     (context, url, format, options))
LAZY(kAvformat, AVStream*, avformat_new_stream, (AVFormatContext * context, const AVCodec* codec), (context, codec))
LAZY(kAvformat, int, avformat_write_header, (AVFormatContext * context, AVDictionary** options), (context, options))
LAZY(kAvformat, int, avio_closep, (AVIOContext * *io), (io))
LAZY(kAvformat, void, avio_flush, (AVIOContext * io), (io))
LAZY(kAvformat, int, avio_open, (AVIOContext * *io, const char* url, int flags), (io, url, flags))

LAZY(kAvutil, double, av_display_rotation_get, (const int32_t matrix[9]), (matrix))
LAZY(kAvformat, int, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
LAZY(kAvformat, uint8_t*, av_stream_get_side_data, (const AVStream* stream, enum AVPacketSideDataType type, size_t* size),
     (stream, type, size))
LAZY(kAvcodec, int, avcodec_parameters_to_context, (AVCodecContext * codec, const AVCodecParameters* par),
     (codec, par))

// libswresample (the sound-file player)
LAZY(kSwresample, int, swr_alloc_set_opts2,
     (struct SwrContext * *ps, AVChannelLayout* out_ch_layout, enum AVSampleFormat out_sample_fmt,
      int out_sample_rate, AVChannelLayout* in_ch_layout, enum AVSampleFormat in_sample_fmt, int in_sample_rate,
      int log_offset, void* log_ctx),
     (ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt, in_sample_rate, log_offset,
      log_ctx))
LAZY(kSwresample, int, swr_convert,
     (struct SwrContext * s, uint8_t** out, int out_count, const uint8_t** in, int in_count),
     (s, out, out_count, in, in_count))
LAZY(kSwresample, void, swr_free, (struct SwrContext * *s), (s))
LAZY(kSwresample, int, swr_get_out_samples, (struct SwrContext * s, int in_samples), (s, in_samples))
LAZY(kSwresample, int, swr_init, (struct SwrContext * s), (s))

// libswscale
LAZY(kSwscale, struct SwsContext*, sws_getContext,
     (int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH, enum AVPixelFormat dstFormat, int flags,
      SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param),
     (srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))
LAZY(kSwscale, void, sws_freeContext, (struct SwsContext * context), (context))
LAZY(kSwscale, struct SwsContext*, sws_getCachedContext,
     (struct SwsContext * context, int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
      enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param),
     (context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))
LAZY(kSwscale, int, sws_scale,
     (struct SwsContext * context, const uint8_t* const src[], const int srcStride[], int sliceY, int sliceH,
      uint8_t* const dst[], const int dstStride[]),
     (context, src, srcStride, sliceY, sliceH, dst, dstStride))
