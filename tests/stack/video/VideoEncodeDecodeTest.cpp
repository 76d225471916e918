// A session decodes the peer's pictures while its own encoder is busy: the
// receive thread does not wait for the camera's thread. The encoder here
// holds its picture until the session has decoded one from the peer (or a
// deadline passes), which would never happen were decoding held up by the
// encoding.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/stack/video/VideoLoopback.h"

using namespace media;
using namespace videotest;

namespace {

std::atomic<bool> holdEncoding{false};
std::atomic<bool> decodedWhileEncoding{false};

class HoldingCodec : public testcodec::TestVideoCodec {
 public:
  HoldingCodec() : TestVideoCodec(&counters()) {}
  int encode(const VideoPicture& picture) override {
    if (holdEncoding.exchange(false)) {
      const int before = counters().picturesDecoded.load();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (counters().picturesDecoded.load() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      decodedWhileEncoding = counters().picturesDecoded.load() != before;
    }
    return TestVideoCodec::encode(picture);
  }
};

const VideoCodecPlugin& holdingPlugin() {
  static const VideoCodecPlugin p{
      "Holding test video", "X-TEST", 99, 90000, 64, 48, 30, 0, [] { return std::make_unique<HoldingCodec>(); }};
  return p;
}

TEST(VideoEncodeDecode, ThePeersPicturesAreDecodedWhileAPictureIsEncoded) {
  const auto saved = video_codec_registry::all();
  video_codec_registry::clear();
  video_codec_registry::add(&holdingPlugin());
  counters().reset();
  {
    VideoSession a, b;
    std::atomic<int> aPictures{0}, bPictures{0};
    a.setFrameHandler([&](const VideoFrame&) { ++aPictures; });
    b.setFrameHandler([&](const VideoFrame&) { ++bPictures; });
    ASSERT_TRUE(connect(a, b));
    const VideoFrame picture = VideoFrame::make(PixelFormat::kI420, 64, 48);
    holdEncoding = true;
    std::thread camera([&] { a.sendFrame(picture); });
    // The held encoder is waiting; the peer's picture must still get through.
    ASSERT_TRUE(waitFor([&] { return !holdEncoding.load(); }));
    EXPECT_EQ(b.sendFrame(picture), 0);
    camera.join();
    EXPECT_TRUE(decodedWhileEncoding);
    EXPECT_TRUE(waitFor([&] { return aPictures >= 1 && bPictures >= 1; }));
  }
  video_codec_registry::clear();
  for (auto* p : saved) video_codec_registry::add(p);
}

}  // namespace
