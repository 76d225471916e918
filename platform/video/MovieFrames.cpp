/*
 * Decodes a movie's video stream picture by picture and hands out the one due at a given time.
 * open sets up the demuxer and decoder; decodeOne then produces the next picture, scaled and
 * timed, for both nextUpTo and seek. Pictures decoded before they are due wait in held_, which is
 * served before anything new is decoded. Once decoding stops, ended_ keeps nextUpTo from decoding
 * again until a seek clears it.
 */
#include "platform/video/MovieFrames.h"

#include "platform/video/LibavLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

#include "platform/Log.h"
#include "platform/LogRateLimit.h"

namespace platform::video {

namespace {
using platform::ui::Image;

Image::Orientation orientationOf(const AVStream& stream) {
  size_t size = 0;
  const uint8_t* matrix = nullptr;
#if LIBAVCODEC_VERSION_MAJOR >= 60
  for (int i = 0; i < stream.codecpar->nb_coded_side_data; ++i)
    if (stream.codecpar->coded_side_data[i].type == AV_PKT_DATA_DISPLAYMATRIX) {
      matrix = stream.codecpar->coded_side_data[i].data;
      size = stream.codecpar->coded_side_data[i].size;
    }
#else
  matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
#endif
  if (!matrix || size < 9 * sizeof(int32_t)) return Image::Orientation::Up;
  double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  // Clockwise degrees in 0..359; a half turn comes out as 180 whether libav reports 180 or -180.
  int turn = (int(std::lround(-angle)) % 360 + 360) % 360;
  if (turn == 90) return Image::Orientation::Right;
  if (turn == 180) return Image::Orientation::Down;
  if (turn == 270) return Image::Orientation::Left;
  return Image::Orientation::Up;
}
}  // namespace

// Owns the libav objects. Each free function accepts null, so open can fail at any step and leave
// the cleanup to this destructor.
struct MovieFrames::Av {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* scaler = nullptr;
  int stream = -1;
  // Set once the decoder has been told that input is over; it takes no more packets until seek
  // flushes it.
  bool flushed = false;
  ~Av() {
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

MovieFrames::MovieFrames() : av_(std::make_unique<Av>()) {}
// Defined here because destroying av_ needs the complete Av type.
MovieFrames::~MovieFrames() = default;

std::unique_ptr<MovieFrames> MovieFrames::open(const std::filesystem::path& file, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<MovieFrames> {
    if (error) *error = why + ": " + file.string();
    return nullptr;
  };
  std::unique_ptr<MovieFrames> movie(new MovieFrames());
  Av& av = *movie->av_;
  routeLibavLog();
  if (avformat_open_input(&av.format, file.c_str(), nullptr, nullptr) < 0) return fail("cannot open the movie");
  if (avformat_find_stream_info(av.format, nullptr) < 0) return fail("unreadable movie");
  const AVCodec* codec = nullptr;
  // Passing &codec makes libav choose a stream together with a decoder for it.
  av.stream = av_find_best_stream(av.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (av.stream < 0 || !codec) return fail("no pictures in the movie");
  AVStream& stream = *av.format->streams[av.stream];
  av.codec = avcodec_alloc_context3(codec);
  if (!av.codec || avcodec_parameters_to_context(av.codec, stream.codecpar) < 0) return fail("cannot decode the movie");
  av.codec->thread_count = 2;
  if (avcodec_open2(av.codec, codec, nullptr) < 0) return fail("cannot decode the movie");
  av.packet = av_packet_alloc();
  av.frame = av_frame_alloc();
  if (!av.packet || !av.frame) return fail("out of memory");
  if (av.format->duration > 0)
    movie->duration_ = double(av.format->duration) / AV_TIME_BASE;
  else if (stream.duration > 0)
    movie->duration_ = double(stream.duration) * av_q2d(stream.time_base);
  movie->orientation_ = orientationOf(stream);
  return movie;
}

// Fills `out` with the next picture in decoding output order. False at the end, on a decoder
// error, for an empty picture or when no scaler can be made.
bool MovieFrames::decodeOne(Picture& out) {
  Av& av = *av_;
  while (true) {
    int got = avcodec_receive_frame(av.codec, av.frame);
    if (got == 0) break;
    if (got != AVERROR(EAGAIN) || av.flushed) return false;
    if (av_read_frame(av.format, av.packet) < 0) {
      avcodec_send_packet(av.codec, nullptr);
      av.flushed = true;
      continue;
    }
    // A packet the decoder refuses does not end the movie: it is logged and reading goes on.
    if (av.packet->stream_index == av.stream && avcodec_send_packet(av.codec, av.packet) < 0)
      LOG_RATE_LIMITED(log::line("movie: a damaged picture is skipped"));
    av_packet_unref(av.packet);
  }
  const AVFrame& f = *av.frame;
  int w = f.width, h = f.height;
  if (w <= 0 || h <= 0) return false;
  // Wide pictures shrink in proportion, 1920x1080 to 1280x720; narrower ones keep their size. The
  // 64-bit product cannot overflow, and the height stays at least 1.
  if (w > kMaxWidth) {
    h = std::max(1, int(int64_t(h) * kMaxWidth / w));
    w = kMaxWidth;
  }
  // The scaler is reused while sizes and format stay the same, and rebuilt when the stream changes
  // them.
  av.scaler = sws_getCachedContext(av.scaler, f.width, f.height, AVPixelFormat(f.format), w, h, AV_PIX_FMT_BGRA,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!av.scaler) return false;
  out.width = w;
  out.height = h;
  out.bgra.assign(size_t(w) * size_t(h) * 4, 0);
  uint8_t* dst[4] = {out.bgra.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {w * 4, 0, 0, 0};
  sws_scale(av.scaler, f.data, f.linesize, 0, f.height, dst, dstStride);
  for (size_t i = 3; i < out.bgra.size(); i += 4) out.bgra[i] = 255;
  const AVRational base = av.format->streams[av.stream]->time_base;
  int64_t pts = f.best_effort_timestamp != AV_NOPTS_VALUE ? f.best_effort_timestamp : f.pts;
  int64_t start = av.format->streams[av.stream]->start_time;
  if (pts == AV_NOPTS_VALUE) pts = 0;
  // Times count from the stream's start: with a 1/90000 time base, start 9000 and pts 99000 give 1
  // s. Anything earlier is clamped to 0 below.
  if (start != AV_NOPTS_VALUE) pts -= start;
  out.seconds = std::max(0.0, double(pts) * av_q2d(base));
  av_frame_unref(av.frame);
  return true;
}

// With pictures at 0, 0.1, 0.2 and 0.3, asking for 0.25 returns the one at 0.2 and leaves 0.3 in
// held_. When `most` runs out, the latest so far is returned and the next call goes on from there.
std::optional<MovieFrames::Picture> MovieFrames::nextUpTo(double seconds, int most) {
  std::optional<Picture> latest;
  for (int i = 0; i < most; ++i) {
    if (held_.empty()) {
      Picture p;
      if (ended_ || !decodeOne(p)) {
        ended_ = true;
        break;
      }
      held_.push_back(std::move(p));
    }
    // One millisecond of slack lets a picture count as due despite rounding in its time.
    if (held_.front().seconds > seconds + 1e-3) break;
    latest = std::move(held_.front());
    held_.pop_front();
  }
  return latest;
}

bool MovieFrames::seek(double seconds) {
  Av& av = *av_;
  held_.clear();
  const AVStream& stream = *av.format->streams[av.stream];
  int64_t target = int64_t(std::max(0.0, seconds) / av_q2d(stream.time_base));
  // Adds back the start time that decodeOne subtracts.
  if (stream.start_time != AV_NOPTS_VALUE) target += stream.start_time;
  // Lands on a key frame at or before the target, since decoding cannot start between key frames.
  if (av_seek_frame(av.format, av.stream, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
  // Drops pictures from the old position and ends draining; both end flags must be reset with it.
  avcodec_flush_buffers(av.codec);
  av.flushed = false;
  ended_ = false;
  // Decode up to the picture shown at that time (the key frame comes first).
  Picture shown, p;
  bool have = false;
  // With pictures every 0.5 s, a seek to 1.2 decodes on to 1.5, then holds 1.0 and 1.5. The later
  // one must be kept too, as the decoder cannot step back to it.
  while (decodeOne(p)) {
    if (have && p.seconds > seconds + 1e-6) {
      held_.push_back(std::move(shown));
      held_.push_back(std::move(p));
      return true;
    }
    shown = std::move(p);
    have = true;
  }
  // The movie ended before passing the target, so its last picture is the one shown.
  if (have) held_.push_back(std::move(shown));
  return have;
}

}  // namespace platform::video
