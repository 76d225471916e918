/*
 * Runs the H.264 codec end to end. Test pictures go into a sending codec, the RTP payloads it
 * hands to its callback are captured, and a receiving codec turns them back into pictures or asks
 * for a key frame. H264Link holds both codecs and one running sequence number and timestamp, which
 * move only when payloads are delivered, so encoding alone leaves no gap for the receiver to see.
 * Codec settings are normally made between building the link and opening it; tests that change
 * them later check when the change takes effect. Some tests bypass the link's delivery and build
 * RTP headers by hand.
 */
#include "stack-extensions/media/h264/H264Codec.h"

#include <gtest/gtest.h>

#include "stack-extensions/media/h264/RotationSei.h"
#include "stack/sip/StackLog.h"

namespace media {
namespace {

// One payload as the sender's RTP callback handed it over, with its own copy of the bytes. The
// type helpers read bytes[0], and for FU-A also bytes[1], without a length check, so they need a
// payload of at least that size.
struct SentPayload {
  std::vector<uint8_t> bytes;
  uint32_t duration;
  bool marker;
  uint8_t type() const { return h264::nalType(bytes[0]); }
  // NAL type of the carried unit (FU-A: from the FU header).
  uint8_t unitType() const { return type() == h264::kNalFuA ? (bytes[1] & 0x1F) : type(); }
  bool startsUnit() const { return type() != h264::kNalFuA || (bytes[1] & 0x80); }
};

// A picture that changes from one call to the next, so P pictures carry data.
VideoFrame testPicture(int width, int height, int index) {
  VideoFrame f = VideoFrame::make(PixelFormat::kI420, width, height);
  uint8_t* y = f.plane(0);
  for (int r = 0; r < height; ++r) {
    // Each index step shifts the whole luma plane by 5, wrapping at 256: row 10, column 20 is 80
    // for index 2 and 85 for index 3. The indexing relies on luma rows being stored without
    // padding.
    for (int c = 0; c < width; ++c) y[r * width + c] = static_cast<uint8_t>((r * 3 + c * 2 + index * 5) & 0xFF);
  }
  for (int p = 1; p < 3; ++p) {
    uint8_t* plane = f.plane(p);
    // Chroma does not depend on index, so only luma differs between pictures: plane 1 runs through
    // 120 to 126, plane 2 through 140 to 146. Using the frame's own row and plane sizes keeps this
    // right for odd dimensions.
    for (size_t i = 0; i < f.rowBytes(p) * f.planeRows(p); ++i) plane[i] = static_cast<uint8_t>(100 + p * 20 + i % 7);
  }
  return f;
}

// One sending and one receiving codec joined by an RTP timeline as the
// session builds it (timestamp advanced by the duration after a marker).
class H264Link {
 public:
  explicit H264Link(int width, int height, int fps = 15, int profile = 66) : sender(profile), receiver(profile) {
    sender.setOutSize(width, height);
    sender.setFps(fps);
    sender.setBitrateField(5000);  // 500 kbit/s
    receiver.setInSize(width, height);
    receiver.setFps(fps);
    // The callback captures this, so a link has to stay where it was built. The bytes are copied
    // because the tests inspect and deliver them after encode has returned.
    sender.setRtpCallback([this](const uint8_t* d, size_t n, uint32_t duration, bool marker) {
      sent.push_back({{d, d + n}, duration, marker});
      return 0;
    });
    receiver.setInfoCallback([this](int type) { infos.push_back(type); });
  }

  bool open() { return sender.open() == 0 && receiver.open() == 0; }

  // Encodes one picture; returns the payloads it produced.
  std::vector<SentPayload> encode(const VideoFrame& picture) {
    // Clearing first means the result holds this picture's payloads alone. The return value of the
    // codec's encode is not looked at, so a refused picture shows up as an empty vector.
    sent.clear();
    sender.encode(picture);
    return sent;
  }

  // Delivers payloads in order (skipping those `drop` selects); returns the
  // results of decode that were not 0.
  std::vector<int> deliver(const std::vector<SentPayload>& payloads,
                           const std::function<bool(size_t)>& drop = nullptr) {
    std::vector<int> results;
    for (size_t i = 0; i < payloads.size(); ++i) {
      const auto& p = payloads[i];
      RtpHeader h;
      // The number is used up even when drop selects the payload, so the receiver sees a gap in
      // the sequence, just as with real loss.
      h.sequence = seq++;
      h.timestamp = ts;
      h.marker = p.marker;
      // The clock moves after this header took its timestamp, so payloads up to and including the
      // marker share one value. It also moves for a dropped payload, otherwise the next picture
      // would reuse the lost one's timestamp.
      if (p.marker) ts += p.duration;
      if (drop && drop(i)) continue;
      const int r = receiver.decode(p.bytes.data(), p.bytes.size(), h, &decoded);
      // A positive result is the byte size of a finished picture and -1 is the request for a key
      // frame. Zero, meaning nothing to hand out yet or a packet ignored, is left out, so an empty
      // list means neither happened.
      if (r != 0) results.push_back(r);
    }
    return results;
  }

  H264Codec sender;
  H264Codec receiver;
  std::vector<SentPayload> sent;
  std::vector<int> infos;
  VideoFrame decoded;
  // The 16-bit sequence number wraps by itself. Tests that encode without delivering must move it
  // by hand if the receiver is to notice missing packets.
  uint16_t seq = 1000;
  uint32_t ts = 5000;
};

TEST(H264Codec, RoundTripDeliversPicturesOfTheSentSize) {
  H264Link link(640, 480);
  ASSERT_TRUE(link.open());
  int pictures = 0;
  for (int i = 0; i < 5; ++i) {
    const auto payloads = link.encode(testPicture(640, 480, i));
    ASSERT_FALSE(payloads.empty());
    for (const auto& p : payloads) EXPECT_LE(p.bytes.size(), h264::kMaxRtpPayload);
    for (int r : link.deliver(payloads)) {
      // deliver has already filtered out zeros, so this fails on a key frame request; with the
      // count of 5 below, each encoded picture must come out exactly once.
      ASSERT_GT(r, 0);
      ++pictures;
    }
  }
  EXPECT_EQ(pictures, 5);
  EXPECT_EQ(link.decoded.width, 640);
  EXPECT_EQ(link.decoded.height, 480);
  EXPECT_TRUE(link.decoded.valid());
  EXPECT_EQ(link.receiver.inWidth(), 640);
  EXPECT_TRUE(link.infos.empty());
}

TEST(H264Codec, SmallPayloadLimitsTravelAsFragments) {
  H264Link link(320, 240);
  // With a limit of 60, units sent whole stay at 59 bytes or less. Larger ones are cut into pieces
  // of up to 60 bytes plus two FU bytes, hence the 62 below.
  link.sender.setMaxPayload(60);
  ASSERT_TRUE(link.open());
  size_t fragments = 0, fullFragments = 0;
  int pictures = 0;
  for (int i = 0; i < 3; ++i) {
    const auto payloads = link.encode(testPicture(320, 240, i));
    for (const auto& p : payloads) {
      // Whole units below the limit; fragments carry up to the limit of the
      // unit after their two FU bytes.
      if (p.type() == h264::kNalFuA) {
        EXPECT_LE(p.bytes.size(), 62u);
        fullFragments += p.bytes.size() == 62u;
        ++fragments;
      } else {
        EXPECT_LE(p.bytes.size(), 59u);
      }
    }
    for (int r : link.deliver(payloads)) {
      EXPECT_GT(r, 0);
      ++pictures;
    }
  }
  EXPECT_GT(fragments, 0u);
  // At least one fragment must be exactly 62 bytes, which shows that fragments are filled up to
  // the limit and not merely kept under it.
  EXPECT_GT(fullFragments, 0u);
  EXPECT_EQ(pictures, 3);
  EXPECT_EQ(link.decoded.width, 320);
}

TEST(H264Codec, OddSizesAndMainProfileRoundTrip) {
  H264Link link(175, 143, 15, 77);
  ASSERT_TRUE(link.open());
  const auto results = link.deliver(link.encode(testPicture(175, 143, 0)));
  ASSERT_EQ(results.size(), 1u);
  // Encoded one pixel larger each way (4:2:0 H.264 has even sizes); a
  // receiver opened for the odd size crops back to it.
  EXPECT_EQ(static_cast<size_t>(results[0]), VideoFrame::byteSize(PixelFormat::kI420, 175, 143));
  EXPECT_EQ(link.decoded.width, 175);
  EXPECT_EQ(link.decoded.height, 143);
  EXPECT_TRUE(link.decoded.valid());
}

TEST(H264Codec, RotationTravelsInTheStreamAndTurnsTheOutput) {
  struct Case {
    int degrees;
    int width, height;
  };
  for (const Case c : {Case{0, 640, 480}, Case{90, 480, 640}, Case{180, 640, 480}, Case{270, 480, 640}}) {
    SCOPED_TRACE(c.degrees);
    H264Link link(640, 480);
    link.sender.setRotation(c.degrees);
    ASSERT_TRUE(link.open());
    const auto results = link.deliver(link.encode(testPicture(640, 480, 0)));
    ASSERT_EQ(results.size(), 1u);
    // The receiver reports quarter turns, not degrees: 270 becomes 3. For odd numbers of turns the
    // 640x480 picture comes out as 480x640, and inWidth follows the turned size.
    EXPECT_EQ(link.receiver.receivedRotation(), c.degrees / 90);
    EXPECT_EQ(link.decoded.width, c.width);
    EXPECT_EQ(link.decoded.height, c.height);
    EXPECT_EQ(link.receiver.inWidth(), c.width);
  }
}

TEST(H264Codec, RotationMessagesAreLogged) {
  std::vector<std::string> lines;
  const int level = stack::debugLevel();
  // The log level and callback are shared with other tests, so the old level is kept and put back
  // at the end.
  stack::setDebugLevel(4);
  stack::setDebugCallback([&](stack::LogKind, const std::string& text) { lines.push_back(text); });
  H264Link link(176, 144);
  link.sender.setRotation(90);
  ASSERT_TRUE(link.open());
  link.deliver(link.encode(testPicture(176, 144, 0)));
  auto other = h264::rotationSei(0);
  // Byte 3 is the first byte of the uuid, after the NAL header, payload type and payload size.
  // Zeroing it makes the message one the receiver does not know, and the logged uuid therefore
  // starts with 00.
  other[3] = 0x00;
  RtpHeader h;
  h.sequence = link.seq++;
  h.timestamp = link.ts;
  h.marker = true;
  link.receiver.decode(other.data(), other.size(), h, &link.decoded);
  // The callback refers to the local lines vector, so it is removed before that vector goes out of
  // scope.
  stack::setDebugCallback(nullptr);
  stack::setDebugLevel(level);
  auto logged = [&](const std::string& needle) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(needle) != std::string::npos; });
  };
  EXPECT_TRUE(logged("*INFO: Rotation changed to 1\n"));
  EXPECT_TRUE(logged("Unknown user data uuid 00f3835f-f014-409d-b191caf1f4f22b37"));
  // The prefix must appear once per line; this catches a message that already carries it being
  // given a second one.
  EXPECT_FALSE(logged("*INFO: *INFO:"));
}

TEST(H264Codec, IdrPicturesArePrecededBySpsPpsAndTheRotationMessage) {
  H264Link link(320, 240);
  link.sender.setRotation(90);
  ASSERT_TRUE(link.open());
  for (int i = 0; i < 20; ++i) link.encode(testPicture(320, 240, i));  // past the first second's key frame
  // At 15 frames/s the first forced key frames fall on pictures 0 and 15, so picture 20 would be a
  // P picture. Action 0 makes the next encoded picture an IDR, which ties the sequence checked
  // below to the request.
  ASSERT_EQ(link.sender.set("action", 0), 0);
  const auto payloads = link.encode(testPicture(320, 240, 20));
  ASSERT_GE(payloads.size(), 4u);
  EXPECT_EQ(payloads[0].type(), h264::kNalSps);
  EXPECT_FALSE(payloads[0].marker);
  EXPECT_EQ(payloads[1].type(), h264::kNalPps);
  EXPECT_TRUE(payloads[1].marker);
  EXPECT_EQ(payloads[2].bytes, h264::rotationSei(90));
  EXPECT_TRUE(payloads[2].marker);
  EXPECT_EQ(payloads[3].unitType(), h264::kNalIdr);
  for (size_t i = 3; i < payloads.size(); ++i) {
    EXPECT_EQ(payloads[i].unitType(), h264::kNalIdr);
    // Fragments or slices of the IDR picture leave the marker clear until the last one, which
    // tells the receiver that the picture is complete.
    EXPECT_EQ(payloads[i].marker, i + 1 == payloads.size());
  }
  // Every payload carries the picture duration (15 frames/s), so PPS, SEI
  // and the picture each advance the clock, as on the hardware path.
  for (const auto& p : payloads) EXPECT_EQ(p.duration, 6006u);

  // The next picture is a plain P picture again.
  const auto next = link.encode(testPicture(320, 240, 21));
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next[0].unitType(), h264::kNalSlice);
}

TEST(H264Codec, KeyFramesEverySecondForFourSecondsThenByGroupOfPictures) {
  H264Link link(176, 144, 5);
  ASSERT_TRUE(link.open());
  std::vector<int> idrAt;
  for (int i = 0; i < 40; ++i) {
    const auto payloads = link.encode(testPicture(176, 144, i));
    // A key picture starts with its SPS, so the first payload alone tells whether picture i was
    // one.
    if (!payloads.empty() && payloads[0].type() == h264::kNalSps) idrAt.push_back(i);
  }
  // Forced at 0, 5, 10, 15; then the encoder's own group of 2 x 5 pictures.
  EXPECT_EQ(idrAt, (std::vector<int>{0, 5, 10, 15, 25, 35}));
}

TEST(H264Codec, SettingsChangesWaitForTheNextKeyFramePoint) {
  H264Link link(176, 144, 15);
  ASSERT_TRUE(link.open());
  ASSERT_EQ(link.sender.encoderOpenings(), 1);
  for (int i = 0; i < 35; ++i) link.encode(testPicture(176, 144, i));
  // Pictures 0 to 34 are already encoded and the last forced key frame was at 30. The new bitrate
  // therefore waits for 45, and the encoder is not reopened in between.
  link.sender.setBitrateField(3000);  // noticed at picture 35
  for (int i = 35; i < 45; ++i) link.encode(testPicture(176, 144, i));
  EXPECT_EQ(link.sender.encoderOpenings(), 1);
  link.encode(testPicture(176, 144, 45));  // 45: a multiple of 15 below 60
  EXPECT_EQ(link.sender.encoderOpenings(), 2);
  // Reopening restarts the count, and picture 45 is already included as the first.
  EXPECT_EQ(link.sender.pictureCount(), 1u);

  // A new size applies as soon as the pictures have it.
  link.sender.setOutSize(320, 240);
  // The size was changed on the codec, but this picture still has the one the encoder was opened
  // with, so it is encoded without reopening. The switch happens at the first 320x240 picture,
  // without waiting for a key frame point.
  link.encode(testPicture(176, 144, 46));  // still the old size: kept
  EXPECT_EQ(link.sender.encoderOpenings(), 2);
  const auto payloads = link.encode(testPicture(320, 240, 47));
  EXPECT_EQ(link.sender.encoderOpenings(), 3);
  ASSERT_FALSE(payloads.empty());
  EXPECT_EQ(payloads[0].type(), h264::kNalSps);
}

TEST(H264Codec, ASizeChangeReachesTheReceiver) {
  H264Link link(176, 144);
  ASSERT_TRUE(link.open());
  ASSERT_EQ(link.deliver(link.encode(testPicture(176, 144, 0))).size(), 1u);
  link.sender.setOutSize(320, 240);
  // The receiver was set up for 176x144 and is not told of the change; it has to take the size
  // from the new parameter sets. The result is then 320 x 240 x 3 / 2 = 115200 bytes.
  const auto results = link.deliver(link.encode(testPicture(320, 240, 1)));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(static_cast<size_t>(results[0]), VideoFrame::byteSize(PixelFormat::kI420, 320, 240));
  EXPECT_EQ(link.decoded.width, 320);
  EXPECT_EQ(link.receiver.inHeight(), 240);
}

TEST(H264Codec, LateChangeWaitsForTheGroupOfPictures) {
  H264Link link(176, 144, 15);
  ASSERT_TRUE(link.open());
  for (int i = 0; i < 70; ++i) link.encode(testPicture(176, 144, i));
  link.sender.setBitrateField(2000);  // noticed at 70; the last IDR was at 45
  int reopenedAt = -1;
  // Forced key frames end after four seconds, that is at picture 60, so only the group of 2 x 15
  // pictures is left to wait for. The loop stops at the first reopening; -1 would mean there was
  // none before picture 100.
  for (int i = 70; i < 100 && reopenedAt < 0; ++i) {
    link.encode(testPicture(176, 144, i));
    if (link.sender.encoderOpenings() == 2) reopenedAt = i;
  }
  EXPECT_EQ(reopenedAt, 75);  // 30 pictures after the IDR at 45
}

TEST(H264Codec, QuantiserActions) {
  H264Codec codec(66);
  EXPECT_EQ(codec.set("action", 1), -1);  // closed
  ASSERT_EQ(codec.open(), 0);
  EXPECT_EQ(codec.qpLevel(), 1);
  struct Case {
    int action;
    int times;
    int level;
  };
  // The cases run on one codec, each starting from the level the last one left: 1 stays at the
  // floor, three steps up give 4, forty more stop at 31, one down gives 30, fifty down end at 1. A
  // step beyond either end still returns 0.
  for (const Case c : {Case{2, 1, 1}, Case{1, 3, 4}, Case{1, 40, 31}, Case{2, 1, 30}, Case{2, 50, 1}}) {
    for (int i = 0; i < c.times; ++i) ASSERT_EQ(codec.set("action", c.action), 0);
    EXPECT_EQ(codec.qpLevel(), c.level) << "action " << c.action << " x" << c.times;
  }
  EXPECT_EQ(codec.set("action", 3), -1);
  EXPECT_EQ(codec.set("rotation", 90), 0);
  EXPECT_EQ(codec.set("bitrate", 1), -1);
}

TEST(H264Codec, QuantiserStepsSpendFewerBits) {
  H264Link link(320, 240, 15);
  ASSERT_TRUE(link.open());
  auto bytesOf = [&](int from, int count) {
    size_t bytes = 0;
    for (int i = from; i < from + count; ++i) {
      // Steps of 3 in the index shift luma by 15 between pictures, so P pictures have a real
      // change to spend bits on.
      for (const auto& p : link.encode(testPicture(320, 240, i * 3))) bytes += p.bytes.size();
    }
    return bytes;
  };
  bytesOf(0, 75);  // past the first seconds' key frames
  // Thirty pictures are one full group at 15 frames/s, so the window includes the cost of a key
  // frame wherever it starts.
  const size_t fine = bytesOf(75, 30);
  // Twelve steps take the quantiser level from 1 to 13.
  for (int i = 0; i < 12; ++i) ASSERT_EQ(link.sender.set("action", 1), 0);
  bytesOf(105, 15);  // the rate control settles
  const size_t coarse = bytesOf(120, 30);
  EXPECT_LT(coarse * 2, fine) << fine << " -> " << coarse;
}

TEST(H264Codec, PPictureFirstAsksForAKeyFrameOnce) {
  H264Link link(176, 144);
  ASSERT_TRUE(link.open());
  link.encode(testPicture(176, 144, 0));  // the IDR picture never reaches the receiver
  // encode does not touch seq, so it is moved by hand to stand for packets that were sent but
  // never arrived.
  link.seq += 40;
  for (int i = 1; i < 4; ++i) link.encode(testPicture(176, 144, i));
  std::vector<int> results;
  for (int i = 4; i < 8; ++i) {
    for (int r : link.deliver(link.encode(testPicture(176, 144, i)))) results.push_back(r);
  }
  // Four P pictures are delivered but only one request is made; the others return 0, which deliver
  // leaves out. Repeating the request per picture would flood the sender.
  EXPECT_EQ(results, (std::vector<int>{-1}));
  ASSERT_EQ(link.sender.set("action", 0), 0);
  const auto afterIdr = link.deliver(link.encode(testPicture(176, 144, 8)));
  ASSERT_EQ(afterIdr.size(), 1u);
  EXPECT_GT(afterIdr[0], 0);
}

TEST(H264Codec, ALostPictureStopsDecodingUntilAKeyFrameAndAsksOnce) {
  H264Link link(176, 144);
  ASSERT_TRUE(link.open());
  ASSERT_EQ(link.deliver(link.encode(testPicture(176, 144, 0))).size(), 1u);
  ASSERT_EQ(link.deliver(link.encode(testPicture(176, 144, 1))).size(), 1u);
  // The payloads are dropped, yet deliver still advances sequence and timestamp, so picture 3
  // arrives with a visible gap in front of it.
  link.deliver(link.encode(testPicture(176, 144, 2)), [](size_t) { return true; });  // whole picture lost
  std::vector<int> results;
  for (int i = 3; i < 7; ++i) {
    for (int r : link.deliver(link.encode(testPicture(176, 144, i)))) results.push_back(r);
  }
  EXPECT_EQ(results, (std::vector<int>{-1}));
  ASSERT_EQ(link.sender.set("action", 0), 0);
  const auto after = link.deliver(link.encode(testPicture(176, 144, 7)));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_GT(after[0], 0);
  // A P picture directly after the key frame must decode too, which shows that normal decoding has
  // resumed.
  ASSERT_EQ(link.deliver(link.encode(testPicture(176, 144, 8))).size(), 1u);
}

TEST(H264Codec, ParameterSetsOnTheirOwnTimestampsAsTheHardwareSendsThem) {
  H264Link link(176, 144);
  ASSERT_TRUE(link.open());
  auto payloads = link.encode(testPicture(176, 144, 0));
  ASSERT_GE(payloads.size(), 4u);
  // From a clock of 5000, SPS and PPS go out at 5000, the SEI at 11006 and the picture at 17012.
  // The receiver must keep the parameter sets across these timestamps and not take each marker for
  // a finished picture.
  payloads[1].duration = payloads[2].duration = 6006;  // PPS and SEI advance the clock
  const auto results = link.deliver(payloads);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_GT(results[0], 0);
}

TEST(H264Codec, ABacklogInTheJitterBufferSkipsToTheNextKeyFrame) {
  H264Link link(176, 144);
  size_t backlog = 0;
  // The probe reads backlog by reference, so the assignments below take effect at the next decode.
  link.receiver.setPendingProbe([&] { return backlog; });
  ASSERT_TRUE(link.open());
  ASSERT_EQ(link.deliver(link.encode(testPicture(176, 144, 0))).size(), 1u);
  backlog = 16;  // more than the 15 pictures of a second
  // An empty list means the picture was skipped without a key frame request: a -1 would have been
  // listed.
  EXPECT_TRUE(link.deliver(link.encode(testPicture(176, 144, 1))).empty());
  backlog = 0;
  // The backlog is gone, but this P picture refers to the one skipped before it, so decoding has
  // to wait for an IDR.
  EXPECT_TRUE(link.deliver(link.encode(testPicture(176, 144, 2))).empty());  // no key frame yet
  ASSERT_EQ(link.sender.set("action", 0), 0);
  EXPECT_EQ(link.deliver(link.encode(testPicture(176, 144, 3))).size(), 1u);
}

TEST(H264Codec, LossInsideAnIdrPictureThrowsItAway) {
  H264Link link(640, 480);
  ASSERT_TRUE(link.open());
  const auto payloads = link.encode(testPicture(640, 480, 0));
  // Find the IDR picture's second payload and lose it.
  size_t idrStart = 0;
  while (idrStart < payloads.size() && payloads[idrStart].unitType() != h264::kNalIdr) ++idrStart;
  // At least three payloads are needed from the start of the IDR picture, so that the lost one has
  // a received payload on both sides.
  ASSERT_LT(idrStart + 2, payloads.size());
  const auto results = link.deliver(payloads, [&](size_t i) { return i == idrStart + 1; });
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results[0], -1);
  // No positive value may follow the request, as that would be a picture put together from
  // incomplete data.
  for (int r : results) EXPECT_LE(r, 0);
}

TEST(H264Codec, ReceiverDropsDuplicatesForbiddenUnitsAndForeignPackets) {
  H264Link link(176, 144);
  ASSERT_TRUE(link.open());
  const auto payloads = link.encode(testPicture(176, 144, 0));
  // Each payload twice: duplicates are ignored and the picture still decodes.
  std::vector<SentPayload> doubled;
  for (const auto& p : payloads) {
    doubled.push_back(p);
    doubled.push_back(p);
  }
  int pictures = 0;
  for (size_t i = 0; i < doubled.size(); ++i) {
    RtpHeader h;
    // Dividing by 2 gives both copies the same number: 0 and 1 become 2000, 2 and 3 become 2001.
    // The receiver can thus recognise the second as a duplicate.
    h.sequence = static_cast<uint16_t>(2000 + i / 2);
    h.timestamp = 9000;
    h.marker = doubled[i].marker;
    const int r = link.receiver.decode(doubled[i].bytes.data(), doubled[i].bytes.size(), h, &link.decoded);
    EXPECT_GE(r, 0);
    if (r > 0) ++pictures;
  }
  EXPECT_EQ(pictures, 1);

  RtpHeader h;
  // This is the number right after the last one used above, so the packets below are judged by
  // their content and not as loss.
  h.sequence = static_cast<uint16_t>(2000 + payloads.size());
  h.timestamp = 9000 + 6006;
  h.marker = true;
  // 0xE1 has the top bit set, which H.264 forbids in a NAL header; the type in its low five bits
  // would otherwise be an ordinary slice.
  const uint8_t forbidden[] = {0xE1, 0x88, 0x80};
  EXPECT_EQ(link.receiver.decode(forbidden, sizeof forbidden, h, &link.decoded), 0);
  ++h.sequence;
  // 0x18 is type 24, a STAP-A packet, here holding one unit of 2 bytes. The receiver passes over
  // this packet type with 0 and does not ask for a key frame.
  const uint8_t stapA[] = {0x18, 0x00, 0x02, 0x09, 0x10};
  EXPECT_EQ(link.receiver.decode(stapA, sizeof stapA, h, &link.decoded), 0);
  ++h.sequence;
  const auto badSei = [] {
    auto s = h264::rotationSei(90);
    // The uuid in bytes 3 to 18 stays intact and only the content behind it is altered. The
    // message was built for 90 degrees, so a receiver that accepted it would report 1 below.
    s[20] = 7;
    return s;
  }();
  EXPECT_EQ(link.receiver.decode(badSei.data(), badSei.size(), h, &link.decoded), 0);
  EXPECT_EQ(link.receiver.receivedRotation(), 0);
}

TEST(H264Codec, PackedAndSemiPlanarPicturesAreEncoded) {
  for (PixelFormat format : {PixelFormat::kNV12, PixelFormat::kUYVY, PixelFormat::kBGRA}) {
    SCOPED_TRACE(static_cast<int>(format));
    H264Link link(161, 121);
    ASSERT_TRUE(link.open());
    VideoFrame picture = VideoFrame::make(format, 161, 121);
    ASSERT_FALSE(picture.data.empty());
    // The cast keeps the low eight bits, so the pattern wraps: index 20 gives 260, stored as 4.
    // Only the size of the decoded picture is checked, not its colours.
    for (size_t i = 0; i < picture.data.size(); ++i) picture.data[i] = static_cast<uint8_t>(i * 13);
    const auto results = link.deliver(link.encode(picture));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(link.decoded.width, 161);
  }
}

TEST(H264Codec, RefusesPicturesOfTheWrongSizeAndWorkWhileClosed) {
  H264Link link(176, 144);
  VideoFrame picture = testPicture(176, 144, 0);
  EXPECT_TRUE(link.encode(picture).empty());  // not open
  ASSERT_TRUE(link.open());
  EXPECT_TRUE(link.encode(testPicture(160, 120, 0)).empty());
  // Width and height still match here, but the buffer is far too short for them, so encode must
  // check the data size as well or it would read past the end.
  picture.data.resize(10);
  EXPECT_TRUE(link.encode(picture).empty());
}

TEST(H264Codec, PluginsAndSdp) {
  const auto& base = codecs::h264Base();
  const auto& main = codecs::h264Main();
  EXPECT_STREQ(base.name, "H264");
  EXPECT_EQ(base.payloadType, 104);
  EXPECT_EQ(main.payloadType, 105);
  EXPECT_EQ(base.profile, 66);
  EXPECT_EQ(main.profile, 77);
  EXPECT_EQ(base.rtpClockRate, 90000);
  auto codec = base.create();
  ASSERT_TRUE(codec);
  EXPECT_TRUE(codec->signalsRotation());
  // The first two hex digits of profile-level-id are the profile: 42 is 66 and 4d is 77. A codec
  // accepts its own profile only, and a line without the parameter is judged by the packetization
  // mode alone.
  EXPECT_TRUE(codec->sdpAttMatch("fmtp", "profile-level-id=42e01f; packetization-mode=1"));
  EXPECT_EQ(static_cast<H264Codec*>(codec.get())->packetizationMode(), 1);
  EXPECT_TRUE(codec->sdpAttMatch("fmtp", "packetization-mode=0"));
  EXPECT_FALSE(codec->sdpAttMatch("fmtp", "profile-level-id=42e01f; packetization-mode=2"));
  EXPECT_FALSE(codec->sdpAttMatch("fmtp", "profile-level-id=4d401f"));
  EXPECT_TRUE(main.create()->sdpAttMatch("fmtp", "profile-level-id=4d401f"));
  EXPECT_NE(codec->sdpAttGet("fmtp").find("profile-level-id=42e01f"), std::string::npos);
  // 90090 / rate: true to the rate also where 30 is no multiple of it, and
  // never 0 above 30 frames/s (the clock would stand still).
  EXPECT_EQ(H264Codec::pictureDuration(30), 3003u);
  // The division rounds down: 90090 / 25 is 3603.6 and gives 3603, and 90090 / 60 is 1501.5 and
  // gives 1501.
  EXPECT_EQ(H264Codec::pictureDuration(25), 3603u);
  EXPECT_EQ(H264Codec::pictureDuration(20), 4504u);
  EXPECT_EQ(H264Codec::pictureDuration(60), 1501u);
}

}  // namespace
}  // namespace media
