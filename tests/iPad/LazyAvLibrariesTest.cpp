// The application's stand-ins for the libav* functions: the libraries are
// not mapped until a function is first called, and the calls then reach
// them with their arguments and results intact (a G.722 frame encoded, a
// picture scaled, an error code described).
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

#include "tests/support/MappedLibraries.h"

namespace {

using testsupport::mapped;

TEST(LazyAvLibraries, LoadOnFirstCallAndForwardIntact) {
  // Before any call, nothing of FFmpeg is in the process.
  EXPECT_FALSE(mapped("libavcodec.so"));
  EXPECT_FALSE(mapped("libswscale.so"));

  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_ADPCM_G722);
  ASSERT_NE(codec, nullptr);
  EXPECT_TRUE(mapped("libavcodec.so"));
  AVCodecContext* context = avcodec_alloc_context3(codec);
  ASSERT_NE(context, nullptr);
  context->sample_rate = 16000;
  context->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&context->ch_layout, 1);
  ASSERT_EQ(avcodec_open2(context, codec, nullptr), 0);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  frame->nb_samples = 320;
  frame->format = AV_SAMPLE_FMT_S16;
  frame->sample_rate = 16000;
  av_channel_layout_default(&frame->ch_layout, 1);
  ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
  ASSERT_EQ(avcodec_send_frame(context, frame), 0);
  ASSERT_EQ(avcodec_receive_packet(context, packet), 0);
  EXPECT_EQ(packet->size, 160);  // 20 ms of G.722 at 64 kbit/s
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  EXPECT_EQ(context, nullptr);

  // Eleven arguments, enums and arrays through the scaler.
  SwsContext* scaler = sws_getCachedContext(nullptr, 4, 4, AV_PIX_FMT_GRAY8, 2, 2, AV_PIX_FMT_GRAY8, SWS_POINT, nullptr,
                                            nullptr, nullptr);
  ASSERT_NE(scaler, nullptr);
  std::vector<uint8_t> in(16, 200), out(4, 0);
  const uint8_t* src[4] = {in.data()};
  uint8_t* dst[4] = {out.data()};
  int srcStride[4] = {4}, dstStride[4] = {2};
  EXPECT_EQ(sws_scale(scaler, src, srcStride, 0, 4, dst, dstStride), 2);
  EXPECT_EQ(out, std::vector<uint8_t>(4, 200));
  sws_freeContext(scaler);

  char text[128] = {};
  EXPECT_EQ(av_strerror(AVERROR(EINVAL), text, sizeof text), 0);
  EXPECT_STRNE(text, "");
}

}  // namespace
