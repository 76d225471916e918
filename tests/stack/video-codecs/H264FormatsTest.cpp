// Streams from other encoders: a 4:2:2 stream (High 4:2:2, as some cameras
// send) still arrives as an I420 picture of its size.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "stack-extensions/media/h264/H264Codec.h"

namespace media {
namespace {

// Codes one flat grey picture and returns its packets joined together. The result stays empty when
// FFmpeg has no libx264 or the encoder does not open, so the caller must check it.
std::vector<uint8_t> encode422(int width, int height) {
  std::vector<uint8_t> out;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = AV_PIX_FMT_YUV422P;
  ctx->time_base = AVRational{1, 15};
  av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
  av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    frame->format = ctx->pix_fmt;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    for (int p = 0; p < 3; ++p) {
      // 4:2:2 halves chroma across but not down, so all three planes have the full number of rows:
      // at 64 x 48 each chroma plane is 32 x 48.
      const int rows = height, cols = p == 0 ? width : width / 2;
      for (int r = 0; r < rows; ++r)
        std::fill(frame->data[p] + r * frame->linesize[p], frame->data[p] + r * frame->linesize[p] + cols,
                  p == 0 ? 150 : 128);
    }
    frame->pts = 0;
    avcodec_send_frame(ctx, frame);
    // The null frame starts draining, so the loop below also gets what the encoder still holds.
    avcodec_send_frame(ctx, nullptr);
    while (avcodec_receive_packet(ctx, packet) == 0) {
      out.insert(out.end(), packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

TEST(H264Formats, FourTwoTwoStreamsArriveAsI420) {
  const auto stream = encode422(64, 48);
  ASSERT_FALSE(stream.empty());
  H264Codec receiver(77);
  receiver.setInSize(64, 48);
  ASSERT_EQ(receiver.open(), 0);
  RtpHeader header;
  header.sequence = 1;
  header.timestamp = 90;
  VideoFrame picture;
  int result = 0;
  const auto units = h264::splitAnnexB(stream.data(), stream.size());
  for (size_t i = 0; i < units.size(); ++i) {
    h264::packetizeNal(units[i].data, units[i].size, 900, [&](const uint8_t* p, size_t n, bool last) {
      // The units share one timestamp and form a single picture, so the marker waits for the last
      // payload of the last unit.
      header.marker = last && i + 1 == units.size();
      const int r = receiver.decode(p, n, header, &picture);
      if (r != 0) result = r;
      ++header.sequence;
    });
  }
  // I420 halves chroma down as well, giving 3072 + 2 * 768 = 4608 bytes; unconverted 4:2:2 would
  // need 6144.
  ASSERT_EQ(static_cast<size_t>(result), VideoFrame::byteSize(PixelFormat::kI420, 64, 48));
  ASSERT_TRUE(picture.valid());
  EXPECT_NEAR(picture.plane(0)[64 * 24 + 32], 150, 4);
  EXPECT_NEAR(picture.plane(1)[0], 128, 4);
}

}  // namespace
}  // namespace media
