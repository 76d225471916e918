// What the video encoders send at the bit rates and sizes the client uses:
// for each codec, size, target and picture, the kbit/s sent over the run and
// its dearest 3 s, the pictures sent a second, the longest gap between
// pictures and the luma PSNR of what the receiver decoded.
// Usage: video_rate_table [SECONDS] [FPS] [Y4M] [CODECS]
//   Y4M: the hard picture from a YUV4MPEG2 file (4:2:0, scaled to each size;
//   tools/media-bench's panning picture); without it the tests' panning
//   scene; "detailed": the tests' copy of the benchmark's picture, drawn at
//   each size. CODECS: "vp8,h264" (default both).
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "stack-extensions/media/h264/H264Codec.h"
#include "stack/media/video/VideoConvert.h"
#include "stack/media/video/codecs/Vp8Codec.h"
#include "stack/sip/StackLog.h"
#include "tests/stack/video-codecs/RatePictures.h"

namespace {

std::vector<media::VideoFrame> readY4m(const std::string& path, int count) {
  std::vector<media::VideoFrame> out;
  std::ifstream in(path, std::ios::binary);
  std::string header;
  if (!std::getline(in, header)) return out;
  int w = 0, h = 0;
  for (size_t p = header.find(' '); p != std::string::npos; p = header.find(' ', p + 1)) {
    if (header[p + 1] == 'W') w = std::atoi(header.c_str() + p + 2);
    if (header[p + 1] == 'H') h = std::atoi(header.c_str() + p + 2);
  }
  std::string line;
  while (static_cast<int>(out.size()) < count && std::getline(in, line)) {
    auto f = media::VideoFrame::make(media::PixelFormat::kI420, w, h);
    if (!in.read(reinterpret_cast<char*>(f.data.data()), static_cast<std::streamsize>(f.data.size()))) break;
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  stack::setDebugCallback([](stack::LogKind, const std::string&) {});
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int fps = argc > 2 ? std::atoi(argv[2]) : 15;
  const std::string y4m = argc > 3 ? argv[3] : "";
  const std::string codecs = argc > 4 ? argv[4] : "vp8,h264";
  const int pictures = seconds * fps;
  std::vector<media::VideoFrame> file;
  if (!y4m.empty() && y4m != "detailed") {
    // One picture of the file a slot at the file's 30 a second.
    file = readY4m(y4m, pictures * 30 / fps);
    if (file.empty()) {
      std::fprintf(stderr, "cannot read %s\n", y4m.c_str());
      return 1;
    }
  }
  static const int allSizes[][2] = {{192, 144}, {352, 288}, {480, 360}, {640, 480}};
  std::vector<std::array<int, 2>> sizes;
  for (const auto& s : allSizes)
    if (!getenv("ONLY_W") || atoi(getenv("ONLY_W")) == s[0]) sizes.push_back({s[0], s[1]});
  const int rates[] = {64, 128, 192, 256, 512, 1000};
  std::printf("codec size     picture target  sent  worst3s  pict/s  gap  PSNR  ts\n");
  for (const std::string codec : {"vp8", "h264"}) {
    if (codecs.find(codec) == std::string::npos) continue;
    for (const auto& size : sizes) {
      const int w = size[0], h = size[1];
      std::vector<media::VideoFrame> easy, hard;
      const videotest::PanningScene scene(w, h);
      const videotest::DetailedScene detailed(w, h);
      for (int i = 0; i < pictures; ++i) {
        easy.push_back(videotest::cameraPattern(w, h, i));
        if (y4m == "detailed") {
          hard.push_back(detailed.picture(i));
        } else if (file.empty()) {
          hard.push_back(scene.picture(i, true));
        } else {
          const auto& f = file[static_cast<size_t>(i * 30 / fps) % file.size()];
          hard.push_back(f.width == w && f.height == h ? f : media::scaleI420(f, w, h));
        }
      }
      for (const int rate : rates) {
        for (int p = 0; p < 2; ++p) {
          std::unique_ptr<media::VideoCodec> sender, receiver;
          if (codec == "vp8") {
            sender = std::make_unique<media::Vp8Codec>();
            receiver = std::make_unique<media::Vp8Codec>();
          } else {
            sender = std::make_unique<media::H264Codec>(66);
            receiver = std::make_unique<media::H264Codec>(66);
          }
          sender->setOutSize(w, h);
          sender->setFps(fps);
          sender->setBitrateField(rate * 10);
          receiver->setInSize(w, h);
          videotest::RateProbe probe(*sender, *receiver);
          if (sender->open() != 0 || receiver->open() != 0) return 1;
          for (const auto& picture : p ? hard : easy) probe.encode(picture);
          double worst = 0;
          const size_t window = static_cast<size_t>(3 * fps);
          for (size_t i = 0; i + window <= probe.bytesPerSlot.size(); i += static_cast<size_t>(fps))
            worst = std::max(worst, probe.kbps(i, i + window, fps));
          std::printf("%-5s %4dx%-4d %-7s %6d %6.0f %7.0f %7.1f %4zu %5.1f %s\n", codec.c_str(), w, h,
                      p ? "hard" : "easy", rate, probe.kbps(0, probe.bytesPerSlot.size(), fps), worst,
                      probe.sentPerSecond(0, probe.sentPerSlot.size(), fps),
                      probe.longestGap(0, probe.sentPerSlot.size()), probe.psnr(),
                      probe.timestampsOk && probe.decodeFailures == 0 ? "ok" : "BROKEN");
          std::fflush(stdout);
        }
      }
    }
  }
  return 0;
}
