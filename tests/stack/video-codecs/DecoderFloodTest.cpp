// A peer sending a stream of broken or lost video packets: the decoders log
// what is wrong, but a few lines per fault, not one per packet.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "platform/LogRateLimit.h"
#include "stack-extensions/media/h264/H264Codec.h"
#include "stack/media/video/codecs/Vp8Codec.h"
#include "stack/sip/StackLog.h"

namespace media {
namespace {

struct FloodCase {
  const char* name;
  std::function<std::unique_ptr<VideoCodec>()> make;
  std::vector<std::vector<uint8_t>> payloads;  // sent in turn, every other sequence number lost
  int reportSites;                             // the decoder's log lines this flood reaches
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class DecoderFlood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(DecoderFlood, ReportsStayBoundedHoweverLongItLasts) {
  std::atomic<int> reports{0};
  stack::setDebugCallback([&](stack::LogKind kind, const std::string&) {
    if (kind != stack::LogKind::kInfo) ++reports;
  });
  auto codec = GetParam().make();
  ASSERT_EQ(codec->open(), 0);
  constexpr int kPackets = 20000;
  VideoFrame out;
  for (int i = 0; i < kPackets; ++i) {
    const auto& p = GetParam().payloads[static_cast<size_t>(i) % GetParam().payloads.size()];
    RtpHeader h;
    h.sequence = static_cast<uint16_t>(2 * i);
    h.timestamp = static_cast<uint32_t>(3000 * i);
    h.marker = true;
    codec->decode(p.data(), p.size(), h, &out);
  }
  codec->close();
  stack::setDebugCallback({});
  EXPECT_GE(reports.load(), 1) << "the faults are still reported";
  EXPECT_LE(reports.load(), GetParam().reportSites * platform::log::RateLimit::kDefaultBurst);
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecoderFlood,
                         ::testing::Values(
                             // A descriptor announcing an extension byte that is not there.
                             FloodCase{"Vp8BadDescriptor", [] { return std::make_unique<Vp8Codec>(); }, {{0x80}}, 1},
                             // Loss, then the forbidden bit; loss, then a NAL unit type no payload may carry.
                             FloodCase{"H264ForbiddenAndUnknownUnits",
                                       [] { return std::make_unique<H264Codec>(66); },
                                       {{0x85, 0x00}, {0x00, 0x00}},
                                       5}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace media
