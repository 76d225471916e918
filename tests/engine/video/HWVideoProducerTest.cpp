/*
 * Checks how pictures become RTP payloads: unit() and patternFrame() make the input, collect() or
 * a packet sink records what comes out, and unitsOf() and the libavcodec decoder turn that back
 * into NAL units and pictures. The tests work upwards from single units split into packets,
 * through a movie image scanned in memory and real encoding read back from a growing file, to the
 * producer behind a proxy plug-in. The first frame given to a reader goes to a probe file and
 * yields no packets, so counts of written frames run one above those of encoded frames.
 */
#include "engine/media/iOSHWVideoProducer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "engine/media/iOSAssetReader.h"
#include "platform/video/FrameSource.h"
#include "stack/media/ProxyPlugins.h"
#include "tests/engine/video/H264TestDecoder.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

using platform::test::PlatformTest;
using platform::video::PixelBuffer;
using platform::video::PixelFormat;
using platform::video::SampleBuffer;
using platform::video::TestPatternSource;
using video::test::Packet;

// The handler keeps a reference to `out`, so the vector must outlive it. It appends and copies the
// payload bytes; a test that reuses a vector clears it first, or the counts add up over several
// sends.
iOSAssetReader::PacketHandler collect(std::vector<Packet>& out) {
  return [&out](const uint8_t* d, size_t n, unsigned duration, bool marker) {
    out.push_back(Packet{std::vector<uint8_t>(d, d + n), duration, marker});
  };
}

// Times step by 66666, which is 1000000 / 15 rounded down, to fit the 15 frames a second used by
// the readers here. The index also selects the picture that the shared pattern renders.
SampleBuffer patternFrame(int w, int h, int index, PixelFormat format = PixelFormat::NV12) {
  static TestPatternSource pattern;
  auto b = PixelBuffer::create(format, w, h);
  pattern.render(*b, index);
  return SampleBuffer{b, 1000000 + int64_t(index) * 66666};
}

// `size` must be at least 1, because the header is written without a check. The filler i * 7
// modulo 256 repeats only after 256 bytes, so a lost or shifted fragment shows up when the units
// are compared. Header and first byte overwrite the filler and therefore come after the loop.
std::vector<uint8_t> unit(uint8_t header, uint8_t first, size_t size) {
  std::vector<uint8_t> u(size);
  for (size_t i = 0; i < size; ++i) u[i] = static_cast<uint8_t>(i * 7);
  u[0] = header;
  if (size > 1) u[1] = first;
  return u;
}

TEST(AssetReaderPacketTest, UnitsOfUpTo900BytesGoWholeLongerOnesAsFuA) {
  struct Case {
    size_t size;
    std::vector<size_t> packets;
  };
  // In FU-A the unit's header byte is not sent as payload, and each packet spends 2 bytes on its
  // own headers, leaving 898. So 901 bytes leave 900 to send, as 898 + 2, giving packets of 900
  // and 4. 1797 fills two packets exactly (1796 = 2 * 898), and one byte more needs a third packet
  // of 3.
  const Case cases[] = {{900, {900}}, {901, {900, 4}}, {1797, {900, 900}}, {1798, {900, 900, 3}}, {40, {40}}};
  iOSAssetReader reader(176, 144, 128, 15, 66);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto u = unit(0x41, 0x9A, c.size);  // non-IDR slice, ref_idc 2, not the first of a picture
    std::vector<Packet> got;
    reader.sendUnitForTesting(u.data(), u.size(), true, collect(got));
    ASSERT_EQ(got.size(), c.packets.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].data.size(), c.packets[i]) << "packet " << i;
      EXPECT_EQ(got[i].duration, 90090u / 15);
      EXPECT_EQ(got[i].marker, i + 1 == got.size()) << "only the last packet closes the picture";
      if (got.size() > 1) {
        // The first byte keeps the reference bits of the unit and sets type 28: 0x40 | 0x1C =
        // 0x5C. The second holds the unit's type 1 plus the start and end bits, so three fragments
        // read 0x81, 0x01, 0x41.
        EXPECT_EQ(got[i].data[0], (0x41 & 0x60) | 28);
        EXPECT_EQ(got[i].data[1], 1 | (i == 0 ? 0x80 : 0) | (i + 1 == got.size() ? 0x40 : 0));
      }
    }
    auto units = video::test::unitsOf(got);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0], u) << "fragments join back into the unit";
  }

  // A slice sent without the picture's marker, and a non-slice unit, which
  // always carries the marker.
  std::vector<Packet> got;
  // The slice takes two packets (999 bytes after the header, as 898 + 101) and the SEI one, hence
  // three in all, with the slice in the first two.
  const auto slice = unit(0x41, 0x9A, 1000), sei = unit(0x06, 0x05, 50);
  reader.sendUnitForTesting(slice.data(), slice.size(), false, collect(got));
  reader.sendUnitForTesting(sei.data(), sei.size(), false, collect(got));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FALSE(got[0].marker);
  EXPECT_FALSE(got[1].marker);
  EXPECT_TRUE(got[2].marker);
}

TEST(AssetReaderPacketTest, RotationSeiBytes) {
  const std::vector<uint8_t> want = {0x06, 0x05, 0x12, 0x16, 0xF3, 0x83, 0x5F, 0xF0, 0x14, 0x40, 0x9D,
                                     0xB1, 0x91, 0xCA, 0xF1, 0xF4, 0xF2, 0x2B, 0x37, 0x01, 0x01, 0x80};
  EXPECT_EQ(iOSAssetReader::getRotationSEI(90), want);
  // Index 20 is the last byte before the closing 0x80. It counts quarter turns: 1 for 90 degrees,
  // 3 for 270 and 0 for none.
  EXPECT_EQ(iOSAssetReader::getRotationSEI(270)[20], 3);
  EXPECT_EQ(iOSAssetReader::getRotationSEI(0)[20], 0);
  // Payload sizes of 255 and more: one 0xFF per full 255.
  const uint8_t uuid[16] = {};
  // With the 16 bytes of the identifier the payload is exactly 300 bytes, so its size is coded as
  // 0xFF followed by 45.
  std::vector<uint8_t> data(300 - 16, 0xAB);
  auto sei = iOSAssetReader::getSEIBufferForUUID(uuid, data.data(), data.size());
  EXPECT_EQ(sei[2], 0xFF);
  EXPECT_EQ(sei[3], 300 - 255);
  EXPECT_EQ(sei.size(), 2u + 2 + 16 + data.size() + 1);
  EXPECT_EQ(sei.back(), 0x80);
}

TEST(AssetReaderPacketTest, ParameterSetsAndRotationGoBeforeThePictures) {
  iOSAssetReader reader(176, 144, 128, 15, 66);
  std::vector<Packet> got;
  const auto slice = unit(0x41, 0x88, 100);
  reader.sendUnitForTesting(slice.data(), slice.size(), true, collect(got));
  EXPECT_EQ(got.size(), 1u) << "no rotation change: the slice alone";

  got.clear();
  reader.setRotation(180);
  // A slice header opens with the number of its first macroblock in Exp-Golomb code, where a
  // leading 1 bit means zero. 0x88 has that bit set and starts a picture; 0x08 begins with zeros
  // and continues one.
  const auto second = unit(0x41, 0x08, 100);  // not the first slice of its picture
  reader.sendUnitForTesting(second.data(), second.size(), false, collect(got));
  reader.sendUnitForTesting(slice.data(), slice.size(), true, collect(got));
  ASSERT_EQ(got.size(), 2u) << "the change is signalled only before a picture's first slice";
  reader.setRotation(180);
  got.clear();
  reader.sendUnitForTesting(slice.data(), slice.size(), true, collect(got));
  ASSERT_EQ(got.size(), 2u);
  // The rotation message is a packet of its own ahead of the slice. It carries the marker and a
  // full frame duration, 90090 / 15 = 6006, unlike the SPS, which goes out with duration 0 and no
  // marker.
  EXPECT_EQ(got[0].data, iOSAssetReader::getRotationSEI(180));
  EXPECT_TRUE(got[0].marker);
  EXPECT_EQ(got[0].duration, 6006u);
}

class AssetReaderTest : public PlatformTest {};

// A finished movie image: media data first, then the header with avcC.
std::vector<uint8_t> movieImage(const std::vector<std::vector<uint8_t>>& units, size_t mdatExtra = 0) {
  auto be32 = [](std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
  };
  // The size field counts its own 8 bytes of size and type, so an empty body such as that of
  // "wide" gives a size of 8.
  auto atom = [&](const char* type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> a;
    be32(a, static_cast<uint32_t>(8 + body.size()));
    a.insert(a.end(), type, type + 4);
    a.insert(a.end(), body.begin(), body.end());
    return a;
  };
  std::vector<uint8_t> media;
  for (const auto& u : units) {
    // Units in the media data have a 4-byte big-endian length in front instead of a start code.
    be32(media, static_cast<uint32_t>(u.size()));
    media.insert(media.end(), u.begin(), u.end());
  }
  const std::vector<uint8_t> sps = {0x67, 0x42, 0xC0, 0x1E, 0xD9}, pps = {0x68, 0xCE, 0x3C, 0x80};
  std::vector<uint8_t> avcc = {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, static_cast<uint8_t>(sps.size())};
  avcc.insert(avcc.end(), sps.begin(), sps.end());
  avcc.insert(avcc.end(), {1, 0, static_cast<uint8_t>(pps.size())});
  avcc.insert(avcc.end(), pps.begin(), pps.end());
  std::vector<uint8_t> file = atom("ftyp", {'q', 't', ' ', ' ', 0, 2, 0, 0, 'q', 't', ' ', ' '});
  auto wide = atom("wide", {});
  file.insert(file.end(), wide.begin(), wide.end());
  // `mdatExtra` cuts bytes off the end of the media data and lowers the size field to match, while
  // the length in front of the last unit stays as it was. It must not exceed media.size(). With
  // units of 40 and 30 bytes the media is 78 bytes; cutting 20 leaves 58 and a size field of 66.
  be32(file, static_cast<uint32_t>(8 + media.size() - mdatExtra));
  file.insert(file.end(), {'m', 'd', 'a', 't'});
  file.insert(file.end(), media.begin(), media.end() - static_cast<long>(mdatExtra));
  auto moov = atom("moov", atom("avcC", avcc));
  file.insert(file.end(), moov.begin(), moov.end());
  return file;
}

TEST_F(AssetReaderTest, UnitsRunningPastTheMediaDataAreNotRead) {
  const auto idr = unit(0x65, 0x88, 40), tail = unit(0x41, 0x9A, 30);
  // The last unit's length field claims 30 bytes, but the media data ends
  // 10 bytes into it.
  const auto file = movieImage({idr, tail}, 20);
  std::vector<Packet> got;
  const size_t bytes = iOSAssetReader::scanFileForTesting(file.data(), file.size(), collect(got));
  // The count covers the bytes of units taken from the media data, without their length fields and
  // without the parameter sets and the SEI that are sent along.
  EXPECT_EQ(bytes, idr.size());
  auto units = video::test::unitsOf(got);
  ASSERT_EQ(units.size(), 4u);  // SPS, PPS, rotation SEI, IDR
  EXPECT_EQ(units[0][0], 0x67);
  EXPECT_EQ(units[1][0], 0x68);
  EXPECT_EQ(units[3], idr);
  EXPECT_TRUE(env.logContains("Read file out of range"));

  // Without parameter sets in the header nothing is sent at all.
  auto noSps = movieImage({idr});
  const auto avcc = std::search(noSps.begin(), noSps.end(), std::begin("avcC"), std::begin("avcC") + 4);
  // The write below needs a valid position. Offset 9 is the 4 bytes of the tag plus index 5 of the
  // avcC body, where movieImage() put 0xE1 for one sequence parameter set.
  ASSERT_NE(avcc, noSps.end());
  *(avcc + 9) = 0xE0;  // zero sequence parameter sets
  got.clear();
  EXPECT_EQ(iOSAssetReader::scanFileForTesting(noSps.data(), noSps.size(), collect(got)), 0u);
  EXPECT_TRUE(got.empty());
}

// The writer's file is read back while it grows: pictures come out frame by
// frame, long before any file is finished, and decode.
TEST_F(AssetReaderTest, PicturesAreReadBackWhileTheFileGrows) {
  iOSAssetReader reader(176, 144, 128, 15, 66);
  reader.setRotation(90);
  std::vector<Packet> first;
  // The frame is accepted, but 0 bytes come back: a result of 0 means nothing to send yet, while a
  // failure is -1.
  EXPECT_EQ(reader.encodeFrame(patternFrame(176, 144, 0), collect(first)), 0);
  EXPECT_TRUE(first.empty()) << "the probe file has no parameter sets yet";
  EXPECT_TRUE(std::filesystem::exists(env.home() / "tmp" / "part00"));

  video::test::Decoder decoder;
  int decoded = 0, pictures = 0;
  for (int i = 1; i <= 20; ++i) {
    std::vector<Packet> got;
    const int bytes =
        reader.encodeFrame(patternFrame(176, 144, i, i % 3 ? PixelFormat::NV12 : PixelFormat::BGRA), collect(got));
    ASSERT_GT(bytes, 0) << "frame " << i;
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got.back().marker);
    auto units = video::test::unitsOf(got);
    if (i == 1) {
      // The encoder's own SEI (a unit of the media data) goes with the
      // marker; then SPS, PPS and the rotation SEI, then the IDR picture.
      auto sps = std::find_if(units.begin(), units.end(), [](const auto& u) { return (u[0] & 0x1F) == 7; });
      ASSERT_NE(sps, units.end());
      const size_t at = sps - units.begin();
      // `k` indexes units and packets alike, which works only because each unit up to here fits
      // into a single packet.
      for (size_t k = 0; k < at; ++k) {
        EXPECT_EQ(units[k][0] & 0x1F, 6);
        EXPECT_TRUE(got[k].marker);
      }
      ASSERT_GE(units.size(), at + 4);
      // SPS and PPS go out as a pair: only the PPS carries the marker.
      EXPECT_EQ(got[at].duration, 0u);
      EXPECT_FALSE(got[at].marker);
      EXPECT_EQ(units[at + 1][0] & 0x1F, 8);
      EXPECT_TRUE(got[at + 1].marker);
      EXPECT_EQ(units[at + 2], iOSAssetReader::getRotationSEI(90));
      EXPECT_EQ(units[at + 3][0] & 0x1F, 5);
    }
    // Adds at most 1 for a frame, however many markers its packets carry; the first picture has
    // several because of the SEI and parameter sets.
    pictures += std::count_if(got.begin(), got.end(), [](const Packet& p) { return p.marker; }) > 0;
    decoded += decoder.decode(units);
  }
  EXPECT_EQ(reader.framesWritten(), 21);
  EXPECT_EQ(reader.framesEncoded(), 20);
  EXPECT_EQ(pictures, 20);
  // The decoder is never flushed, so this total is reached only if each picture can be decoded as
  // soon as its own units arrive.
  EXPECT_EQ(decoded, 20);
  EXPECT_EQ(decoder.width, 176);
  EXPECT_EQ(decoder.height, 144);
  EXPECT_TRUE(reader.hasParameterSets());
  EXPECT_EQ(reader.fileNumber(), 1);
  EXPECT_TRUE(env.logContains("first available frame at"));
}

TEST_F(AssetReaderTest, KeyFrameRequestStartsANewFileThatBeginsWithAnIdrPicture) {
  iOSAssetReader reader(176, 144, 128, 15, 66);
  video::test::Decoder decoder;
  int decoded = 0;
  // The IDR pictures sent by push(i).
  auto push = [&](int i) {
    // Everything pushed goes through the one decoder in order, so a picture lost or repeated at a
    // file switch changes the total checked at the end.
    std::vector<Packet> got;
    reader.encodeFrame(patternFrame(176, 144, i), collect(got));
    auto units = video::test::unitsOf(got);
    decoded += decoder.decode(units);
    return std::count_if(units.begin(), units.end(), [](const auto& u) { return (u[0] & 0x1F) == 5; });
  };
  EXPECT_EQ(push(0), 0);
  EXPECT_EQ(push(1), 1);
  for (int i = 2; i < 4; ++i) EXPECT_EQ(push(i), 0);
  ASSERT_EQ(reader.fileNumber(), 1);

  reader.forceIFrame();
  // The old file is finished by the switch, read to its end, and the new
  // one read at once: its first picture is an IDR.
  EXPECT_EQ(push(4), 1);
  EXPECT_EQ(reader.fileNumber(), 2);
  EXPECT_TRUE(env.logContains("Force I Frame: Create new file"));
  EXPECT_TRUE(env.logContains("read new file at frame"));
  reader.forceIFrame();
  EXPECT_EQ(push(5), 1);
  // After the probe the file number alternates between 1 and 2, so a second switch returns to 1.
  EXPECT_EQ(reader.fileNumber(), 1);
  for (int i = 6; i < 10; ++i) EXPECT_EQ(push(i), 0);
  // Every written frame but the probe arrives once, and decodes.
  EXPECT_EQ(reader.framesEncoded(), 9);
  EXPECT_EQ(reader.framesWritten(), 10);
  EXPECT_EQ(decoded, 9);
}

TEST_F(AssetReaderTest, AWriterThatCannotStartLeavesNoWriterAndRetries) {
  // A plain file where the temporary folder should be.
  std::ofstream(env.home() / "tmp") << "x";
  iOSAssetReader reader(176, 144, 128, 15, 66);
  std::vector<Packet> got;
  EXPECT_EQ(reader.encodeFrame(patternFrame(176, 144, 0), collect(got)), -1);
  EXPECT_TRUE(env.logContains("create video error"));
  std::filesystem::remove(env.home() / "tmp");
  // The same reader recovers without being rebuilt. The result is 0 again because this frame now
  // becomes the probe.
  EXPECT_EQ(reader.encodeFrame(patternFrame(176, 144, 1), collect(got)), 0);
  EXPECT_TRUE(std::filesystem::exists(env.home() / "tmp" / "part00"));

  // A size no profile level takes: no settings, no input.
  iOSAssetReader odd(175, 144, 128, 15, 66);
  EXPECT_EQ(odd.encodeFrame(patternFrame(175, 144, 0), collect(got)), -1);
  EXPECT_TRUE(env.logContains("i can't add this input"));
}

TEST(AssetReaderSettingsTest, ProfileCandidates) {
  struct Case {
    int height, profile;
    const char* want;
  };
  // The last case shows that profile 42 is treated like 66.
  const Case cases[] = {
      {288, 66, "H264_Baseline_3_0"}, {720, 66, "H264_Baseline_3_1"}, {1080, 66, "H264_Baseline_4_1"},
      {480, 77, "H264_Main_3_0"},     {720, 77, "H264_Main_3_1"},     {1080, 100, "H264_High_4_0"},
      {288, 42, "H264_Baseline_3_0"},
  };
  for (const auto& c : cases) {
    // Gives a 16:9 width rounded down to an even number: 480 lines give 853, then 852. An odd
    // width may be refused, as the 175 above is.
    const int width = c.height * 16 / 9 / 2 * 2;
    auto s = iOSAssetReader::getVideoSettings(width, c.height, 128, 15, c.profile);
    ASSERT_TRUE(s) << c.height << " " << c.profile;
    EXPECT_EQ(s->profileLevel, c.want) << c.height << " " << c.profile;
    EXPECT_EQ(s->averageBitRate, 128 * 1024);
    EXPECT_EQ(s->maxKeyFrameInterval, 30);
    EXPECT_FALSE(s->allowFrameReordering);
  }
  // 720 lines with Baseline: only 3.1, which holds 1280x720.
  EXPECT_FALSE(iOSAssetReader::getVideoSettings(1920, 720, 128, 15, 66));
}

class HWProducerTest : public PlatformTest {};

TEST_F(HWProducerTest, SendsPayloadsThroughTheProxyProducerAndHonoursKeyFrameRequests) {
  auto proxy = ProxyPluginMgr::make<ProxyVideoProducer>();
  std::vector<Packet> sent;
  bool askKeyFrame = false;
  proxy->setPacketSink([&](const uint8_t* d, size_t n, unsigned duration, bool marker) {
    // The sink writes to `sent` without a lock, so the test relies on packets arriving on the
    // thread that calls pushFrame().
    sent.push_back(Packet{std::vector<uint8_t>(d, d + n), duration, marker});
    // A return value of 1 asks for a key frame. The flag is cleared first, so a single packet
    // makes the request and the packets after it do not start more files.
    if (askKeyFrame) {
      askKeyFrame = false;
      return 1;
    }
    return 0;
  });
  auto hw = HWVideoProducer::createHWVideoProducer(proxy.get());
  EXPECT_EQ(hw->pushFrame(patternFrame(176, 144, 0)), -1) << "no format yet";
  hw->setRotation(270);
  // The 15 comes before the 128 here, the reverse of the order in the iOSAssetReader constructor.
  hw->setFormat(176, 144, 15, 128, 66);
  proxy->start();
  for (int i = 0; i < 4; ++i) EXPECT_GE(hw->pushFrame(patternFrame(176, 144, i)), 0);
  auto units = video::test::unitsOf(sent);
  auto sei = std::find(units.begin(), units.end(), iOSAssetReader::getRotationSEI(270));
  ASSERT_NE(sei, units.end());
  // Needed before stepping back one element below; `sei - 1` on the first element would be
  // invalid.
  ASSERT_NE(sei, units.begin());
  EXPECT_EQ((sei - 1)->at(0) & 0x1F, 8) << "after the PPS";

  askKeyFrame = true;
  hw->pushFrame(patternFrame(176, 144, 4));
  // The request is raised while packets of the previous frame are being sent, so another frame is
  // pushed to give the switch a chance to happen.
  hw->pushFrame(patternFrame(176, 144, 5));
  EXPECT_TRUE(env.logContains("Force I Frame: Create new file"));

  hw->stop();
  EXPECT_EQ(hw->pushFrame(patternFrame(176, 144, 6)), -1);
  proxy->stop();
}

}  // namespace
