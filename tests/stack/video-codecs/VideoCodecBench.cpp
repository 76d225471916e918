// Hot paths of the video codecs: H.264 packetisation and reassembly of one
// picture, encoding one 640 x 480 picture (H.264 and VP8), decoding a VP8
// picture packed into a frame or left where the decoder has it, and a VP8
// call's picture both ways (encoded and decoded) while the scene moves.
#include <benchmark/benchmark.h>

#include "stack-extensions/media/h264/H264Codec.h"
#include "stack/media/video/codecs/H264Packetizer.h"
#include "stack/media/video/codecs/Vp8Codec.h"
#include "stack/sip/StackLog.h"
#include "tests/stack/video-codecs/PanningScene.h"

namespace {

// An Annex B picture of a 12 kB and a 20 kB slice behind SPS and PPS.
std::vector<uint8_t> samplePicture() {
  std::vector<uint8_t> picture;
  auto unit = [&](uint8_t header, size_t size) {
    picture.insert(picture.end(), {0, 0, 0, 1, header});
    for (size_t i = 1; i < size; ++i) picture.push_back(static_cast<uint8_t>(i % 251 + 2));
  };
  unit(0x67, 12);
  unit(0x68, 4);
  unit(0x65, 12000);
  unit(0x65, 20000);
  return picture;
}

void BM_H264PacketizeAndReassemble(benchmark::State& state) {
  const auto picture = samplePicture();
  media::h264::AnnexBAssembler assembler;
  for (auto _ : state) {
    assembler.clear();
    for (const auto& nal : media::h264::splitAnnexB(picture.data(), picture.size())) {
      media::h264::packetizeNal(nal.data, nal.size, media::h264::kMaxRtpPayload, [&](const uint8_t* p, size_t n, bool) {
        assembler.append(media::h264::depayload(p, n));
      });
    }
    benchmark::DoNotOptimize(assembler.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(picture.size()));
}
BENCHMARK(BM_H264PacketizeAndReassemble);

media::VideoFrame cameraPicture(int index) {
  auto f = media::VideoFrame::make(media::PixelFormat::kI420, 640, 480);
  for (size_t i = 0; i < f.data.size(); ++i)
    f.data[i] = static_cast<uint8_t>((i * 3 + static_cast<size_t>(index) * 11) & 0xFF);
  return f;
}

template <typename Codec>
void encodeBench(benchmark::State& state, Codec& codec) {
  stack::setDebugCallback([](stack::LogKind, const std::string&) {});
  codec.setOutSize(640, 480);
  codec.setFps(30);
  codec.setBitrateField(10000);
  size_t bytes = 0;
  codec.setRtpCallback([&](const uint8_t*, size_t n, uint32_t, bool) {
    bytes += n;
    return 0;
  });
  if (codec.open() != 0) {
    state.SkipWithError("codec did not open");
    return;
  }
  const media::VideoFrame pictures[2] = {cameraPicture(0), cameraPicture(1)};
  int i = 0;
  for (auto _ : state) codec.encode(pictures[i++ & 1]);
  state.counters["bytes/picture"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
  codec.close();
}

void BM_H264Encode640x480(benchmark::State& state) {
  media::H264Codec codec(66);
  encodeBench(state, codec);
}
BENCHMARK(BM_H264Encode640x480)->Unit(benchmark::kMillisecond);

void BM_Vp8Encode640x480(benchmark::State& state) {
  media::Vp8Codec codec;
  encodeBench(state, codec);
}
BENCHMARK(BM_Vp8Encode640x480)->Unit(benchmark::kMillisecond);

// Decodes a looped 30-picture VP8 stream (1 Mbit/s, key frame first); arg 0
// packs every picture into a frame, arg 1 takes it as it lies in libvpx.
void BM_Vp8Decode640x480(benchmark::State& state) {
  stack::setDebugCallback([](stack::LogKind, const std::string&) {});
  media::Vp8Codec encoder, decoder;
  encoder.setOutSize(640, 480);
  encoder.setFps(30);
  encoder.setBitrateField(10000);
  std::vector<std::pair<std::vector<uint8_t>, bool>> payloads;
  encoder.setRtpCallback([&](const uint8_t* p, size_t n, uint32_t, bool marker) {
    payloads.emplace_back(std::vector<uint8_t>(p, p + n), marker);
    return 0;
  });
  if (encoder.open() != 0 || decoder.open() != 0) {
    state.SkipWithError("codec did not open");
    return;
  }
  for (int i = 0; i < 30; ++i) encoder.encode(cameraPicture(i));
  const bool inPlace = state.range(0) == 1;
  media::VideoFrame packed;
  media::VideoPlanes planes;
  media::RtpHeader header;
  size_t next = 0;
  int64_t pictures = 0;
  for (auto _ : state) {
    // One picture: its payloads up to the marker.
    for (bool last = false; !last; next = (next + 1) % payloads.size()) {
      const auto& [payload, marker] = payloads[next];
      last = marker;
      header.marker = marker;
      header.sequence++;
      const int rc = inPlace ? decoder.decodeInPlace(payload.data(), payload.size(), header, nullptr, &planes)
                             : decoder.decode(payload.data(), payload.size(), header, &packed);
      pictures += rc > 0;
    }
    benchmark::DoNotOptimize(planes.planes[0]);
    benchmark::DoNotOptimize(packed.data.data());
  }
  state.counters["pictures"] = static_cast<double>(pictures);
}
BENCHMARK(BM_Vp8Decode640x480)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One picture of a panning scene encoded at 1 Mbit/s and decoded, as each
// side of a VP8 call does 30 times a second (arg 1: by fractions of a pixel).
// The time is what libvpx's settings decide; "bytes/picture" shows whether
// a faster setting only spends more bits.
void BM_Vp8PanningPictureBothWays(benchmark::State& state) {
  stack::setDebugCallback([](stack::LogKind, const std::string&) {});
  const videotest::PanningScene scene(640, 480);
  std::vector<media::VideoFrame> pictures;
  for (int i = 0; i < 60; ++i) pictures.push_back(scene.picture(i, state.range(0) == 1));
  media::Vp8Codec encoder, decoder;
  encoder.setOutSize(640, 480);
  encoder.setFps(30);
  encoder.setBitrateField(10000);
  media::RtpHeader header;
  media::VideoPlanes planes;
  size_t bytes = 0;
  encoder.setRtpCallback([&](const uint8_t* p, size_t n, uint32_t, bool marker) {
    bytes += n;
    header.marker = marker;
    header.sequence++;
    decoder.decodeInPlace(p, n, header, nullptr, &planes);
    return 0;
  });
  if (encoder.open() != 0 || decoder.open() != 0) {
    state.SkipWithError("codec did not open");
    return;
  }
  // The scene runs forwards then back, so the loop has no jump.
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ % (2 * pictures.size() - 2);
    encoder.encode(pictures[k < pictures.size() ? k : 2 * pictures.size() - 2 - k]);
    benchmark::DoNotOptimize(planes.planes[0]);
  }
  state.counters["bytes/picture"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Vp8PanningPictureBothWays)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
