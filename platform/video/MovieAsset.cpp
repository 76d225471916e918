/*
 * Reads a movie's length and opening picture through libav, and writes short movies of moving bars
 * through MovieWriter. describeMovie opens the container, picks the video stream and hands both to
 * firstPicture, which feeds packets to a decoder until one picture comes out. toImage turns that
 * picture into BGRA, and orientationOf tells how it must be turned. The demuxer, decoder, packet
 * and frame sit in unique_ptrs, so an early return releases them.
 */
#include "platform/video/MovieAsset.h"

#include "platform/video/LibavLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/Log.h"
#include "platform/ui/ImageData.h"
#include "platform/video/MovieWriter.h"
#include "platform/video/PixelBuffer.h"

namespace platform::video {

namespace {

using platform::ui::Image;

// libav's free functions take the address of a pointer and null it; the by-value parameter gives
// each deleter a local to pass.
struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Converts colour only, as source and target sizes are equal. Null when no scaler can be made for
// the frame's format.
platform::ui::ImagePtr toImage(const AVFrame& frame) {
  auto pixels = std::make_shared<Image::Pixels>();
  pixels->width = frame.width;
  pixels->height = frame.height;
  pixels->stride = frame.width * 4;
  pixels->data.assign(size_t(pixels->stride) * size_t(frame.height), 0);
  SwsContext* sws = sws_getContext(frame.width, frame.height, AVPixelFormat(frame.format), frame.width, frame.height,
                                   AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) return nullptr;
  uint8_t* dst[4] = {pixels->data.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {pixels->stride, 0, 0, 0};
  sws_scale(sws, frame.data, frame.linesize, 0, frame.height, dst, dstStride);
  sws_freeContext(sws);
  // Alpha is the fourth byte of each BGRA pixel; it is forced to opaque whatever the conversion
  // left there.
  for (size_t i = 3; i < pixels->data.size(); i += 4) pixels->data[i] = 255;
  return std::make_shared<Image>(pixels, 1, "thumbnail");
}

// The rotation the track asks for, in the platform's orientation terms.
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
  // A display matrix is nine 32-bit integers, 36 bytes; anything shorter is not read and counts as
  // no rotation.
  if (!matrix || size < 9 * sizeof(int32_t)) return Image::Orientation::Up;
  double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  // libav gives the angle counterclockwise, so it is negated and wrapped into 0..359: -90 becomes
  // 90 (Right), and 90 becomes -90, then 270 (Left). Other angles, such as 45, fall through to Up.
  int turn = (int(std::lround(-angle)) % 360 + 360) % 360;
  if (turn == 90) return Image::Orientation::Right;
  if (turn == 180) return Image::Orientation::Down;
  if (turn == 270) return Image::Orientation::Left;
  return Image::Orientation::Up;
}

platform::ui::ImagePtr firstPicture(AVFormatContext& format, int streamIndex) {
  AVStream& stream = *format.streams[streamIndex];
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (!codec) return nullptr;
  std::unique_ptr<AVCodecContext, CodecCloser> ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), stream.codecpar) < 0) return nullptr;
  ctx->thread_count = 1;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  bool flushed = false;
  while (true) {
    int got = avcodec_receive_frame(ctx.get(), frame.get());
    if (got == 0) {
      auto image = toImage(*frame);
      Image::Orientation o = orientationOf(stream);
      return image && o != Image::Orientation::Up ? image->withOrientation(o) : image;
    }
    // EAGAIN means the decoder wants more input. After the flush nothing more can come, so that,
    // end of stream or an error gives up.
    if (got != AVERROR(EAGAIN) || flushed) return nullptr;
    int read = av_read_frame(&format, packet.get());
    if (read < 0) {
      // A null packet makes the decoder give out pictures it still holds; a very short movie may
      // yield its first one only now.
      avcodec_send_packet(ctx.get(), nullptr);
      flushed = true;
      continue;
    }
    // Packets of other streams, such as sound, are dropped. Each packet read holds a reference to
    // its data, hence the unref on both ways.
    if (packet->stream_index == streamIndex) avcodec_send_packet(ctx.get(), packet.get());
    av_packet_unref(packet.get());
  }
}

}  // namespace

std::optional<MovieFacts> describeMovie(const std::filesystem::path& file) {
  AVFormatContext* raw = nullptr;
  routeLibavLog();
  // On failure libav frees the context itself, so the owner is made only after success.
  if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return std::nullopt;
  MovieFacts facts;
  int video = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // The container's length is in microseconds (2500000 is 2.5 s). The stream's own length, the
  // fallback, counts in its time base. With neither, the length stays 0.
  if (format->duration > 0) {
    facts.durationSeconds = double(format->duration) / AV_TIME_BASE;
  } else if (video >= 0 && format->streams[video]->duration > 0) {
    facts.durationSeconds = double(format->streams[video]->duration) * av_q2d(format->streams[video]->time_base);
  }
  // A file without a video stream still yields facts, with a null picture.
  if (video >= 0) facts.firstFrame = firstPicture(*format, video);
  return facts;
}

bool writeTestMovie(const std::filesystem::path& file, int frames, double frameSeconds, int width, int height) {
  std::string error;
  auto writer = MovieWriter::create(file, &error);
  if (!writer) {
    LOG_ERROR("test movie %s: %s", file.c_str(), error.c_str());
    return false;
  }
  VideoOutputSettings settings;
  settings.width = width;
  settings.height = height;
  settings.averageBitRate = 100000;
  settings.maxKeyFrameInterval = 30;
  settings.profileLevel = kProfileLevelH264Baseline30;
  // Rounded to whole pictures a second, at least 1: 0.04 s gives 25, and 3 s gives 0, raised to 1.
  settings.expectedFrameRate = frameSeconds > 0 ? std::max(1, int(std::lround(1 / frameSeconds))) : 15;
  if (!writer->addInput(settings) || !writer->startWriting()) return false;
  writer->startSessionAtSourceTime(0);
  for (int i = 0; i < frames; ++i) {
    auto buffer = PixelBuffer::create(PixelFormat::NV12, width, height);
    if (!buffer) return false;
    // Vertical bars that move along, so pictures differ.
    uint8_t* luma = buffer->baseAddressOfPlane(0);
    // Bars are 8 pixels wide and shift one pixel left per picture: in picture 0 the first bright
    // bar starts at x = 8, in picture 1 at x = 7.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        luma[size_t(y) * buffer->bytesPerRowOfPlane(0) + size_t(x)] = uint8_t(((x + i) / 8 % 2) ? 200 : 60);
    uint8_t* chroma = buffer->baseAddressOfPlane(1);
    // 128 is neutral chroma, so the bars are grey.
    for (size_t k = 0; k < size_t(buffer->heightOfPlane(1)) * buffer->bytesPerRowOfPlane(1); ++k) chroma[k] = 128;
    // Each time is computed from the index, in microseconds, so rounding errors do not add up.
    if (!writer->appendPixelBuffer(*buffer, int64_t(std::llround(i * frameSeconds * 1e6)))) return false;
  }
  return writer->finishWriting();
}

}  // namespace platform::video
