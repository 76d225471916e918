// The TCP framing of RTP: frame header, setup message, and the reassembly
// queue cutting a byte stream back into packets however the reads split it.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <string>
#include <vector>

#include "platform/LogRateLimit.h"
#include "stack/media/RtpTcpFraming.h"
#include "stack/media/Sdp.h"
#include "stack/sip/StackLog.h"

namespace media {
namespace {

using Bytes = std::vector<uint8_t>;

// A payload of `size` bytes that never contains 'N', tagged by `tag`.
Bytes payload(size_t size, uint8_t tag) {
  Bytes p(size);
  // The values stay within 0x80 to 0xBF, clear of 'N' (0x4E), so a search for the next frame
  // cannot stop inside a payload. payload(3, 1) gives 0x81, 0x82, 0x83.
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(0x80 + (tag + i) % 64);
  return p;
}

// The length field has 16 bits, so a payload over 65535 bytes would be framed with a truncated
// length. An empty payload gives the bare header.
Bytes frame(const Bytes& p) {
  Bytes f(kTcpFrameHeaderSize);
  trtp_tcp_frame_header(static_cast<uint16_t>(p.size()), f.data());
  f.insert(f.end(), p.begin(), p.end());
  return f;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Takes the half-open range from `from` up to but not including `to`, so slices that share a bound
// join without gap or overlap. `to` must not exceed the size.
Bytes slice(const Bytes& b, size_t from, size_t to) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

// Stops when next() has no packet, not when a packet is empty, so a zero-length packet is still
// collected. Each one is copied, which keeps the result valid after later appends.
std::vector<Bytes> drain(TcpReassembly& q) {
  std::vector<Bytes> out;
  while (auto p = q.next()) out.emplace_back(p->begin(), p->end());
  return out;
}

TEST(TcpFrameHeader, CarriesMagicLittleEndianLengthAndCheckByte) {
  uint8_t h[4];
  trtp_tcp_frame_header(0x0102, h);
  EXPECT_EQ(h[0], 'N');
  EXPECT_EQ(h[1], 0x02);
  EXPECT_EQ(h[2], 0x01);
  // 0x0102 + 0x4E is 0x0150, so the check byte is 0x50: the carry is dropped.
  EXPECT_EQ(h[3], (0x0102 + 0x4E) & 0xFF);
  trtp_tcp_frame_header(1400, h);
  // 1400 is 0x0578, sent as 0x78 then 0x05.
  EXPECT_EQ(h[1] | h[2] << 8, 1400);
}

struct StreamCase {
  const char* name;
  std::vector<Bytes> reads;
  // Packets expected after each read.
  std::vector<std::vector<Bytes>> delivered;
  // Total over all reads of the case, counting the bytes dropped while looking for a frame.
  uint64_t skipped = 0;
};

class Reassembly : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Reassembly, DeliversEachPacketOnceInOrder) {
  const StreamCase& c = GetParam();
  TcpReassembly q;
  // The loop indexes both lists with one counter, so a case with uneven lists must stop here.
  ASSERT_EQ(c.reads.size(), c.delivered.size());
  for (size_t i = 0; i < c.reads.size(); ++i) {
    ASSERT_TRUE(q.append(c.reads[i].data(), c.reads[i].size()));
    // Draining after each read checks when a packet comes out as well as its content: one
    // delivered a read late fails.
    EXPECT_EQ(drain(q), c.delivered[i]) << "after read " << i;
  }
  EXPECT_EQ(q.skippedBytes(), c.skipped);
}

const Bytes kA = payload(160, 1), kB = payload(33, 2), kC = payload(1, 3);
// Built from the payloads above, so they must stay below them. With the header of four bytes they
// are 164, 37 and 5 bytes long.
const Bytes kFA = frame(kA), kFB = frame(kB), kFC = frame(kC);
// 1400 bytes is the longest payload delivered; tooLong() below is one byte over.
const Bytes kMax = payload(1400, 4);
Bytes wrongCheck() {
  Bytes f = kFB;
  // Turns the right check byte, 33 + 0x4E = 0x6F, into 0x35. The packet is still expected, since
  // the receiver goes by the magic and the length alone.
  f[3] ^= 0x5A;
  return f;
}
// 'N' with P = 1401 (refused) and its 1401 bytes, none of them 'N'.
Bytes tooLong() {
  Bytes f(4);
  f[0] = 'N';
  // 1401 is 0x0579, giving 0x79 and 0x05, and the check byte is 0xC7. As none of these is 'N'
  // either, the search passes over the entire frame and skips 4 + 1401 = 1405 bytes.
  f[1] = 1401 & 0xFF;
  f[2] = 1401 >> 8;
  f[3] = (1401 + 0x4E) & 0xFF;
  Bytes p = payload(1401, 5);
  f.insert(f.end(), p.begin(), p.end());
  return f;
}

// The skip counts follow from dropping the refused 'N' and then everything up to the next one. A
// length of 0xFFFF thus costs its four header bytes, and five stray bytes cost five. In the last
// case, 'N', 1 and then 0, 0x4F complete a header for one byte, so 0xAA is the packet.
INSTANTIATE_TEST_SUITE_P(
    Streams, Reassembly,
    ::testing::Values(
        StreamCase{"OneFrameOneRead", {kFA}, {{kA}}},
        StreamCase{"FrameSplitOverThreeReads",
                   {slice(kFA, 0, 2), slice(kFA, 2, 50), slice(kFA, 50, kFA.size())},
                   {{}, {}, {kA}}},
        StreamCase{"HeaderSplitByteByByte",
                   {slice(kFB, 0, 1), slice(kFB, 1, 2), slice(kFB, 2, 3), slice(kFB, 3, 4), slice(kFB, 4, kFB.size())},
                   {{}, {}, {}, {}, {kB}}},
        StreamCase{"SeveralFramesInOneRead", {cat({kFA, kFB, kFC})}, {{kA, kB, kC}}},
        StreamCase{
            "FrameAndAHalfThenTheRest", {cat({kFA, slice(kFB, 0, 10)}), slice(kFB, 10, kFB.size())}, {{kA}, {kB}}},
        StreamCase{"CheckByteIsNotChecked", {wrongCheck()}, {{kB}}},
        StreamCase{"LargestFrameIsDelivered", {frame(kMax)}, {{kMax}}},
        StreamCase{"EmptyPacket", {frame({})}, {{Bytes{}}}},
        StreamCase{"TooLongFrameIsSkippedToTheNextN", {cat({tooLong(), kFC})}, {{kC}}, 1405},
        StreamCase{"StrayBytesBeforeTheFirstFrame", {cat({Bytes{1, 2, 3, 0x4F, 9}, kFA})}, {{kA}}, 5},
        StreamCase{"LengthBeyondTheRingDropsOneByte", {cat({Bytes{'N', 0xFF, 0xFF, 7}, kFC})}, {{kC}}, 4},
        StreamCase{"FewerThanFourBytesWait", {Bytes{'N', 1}, Bytes{0, 0x4F, 0xAA}}, {{}, {Bytes{0xAA}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame that starts `before` bytes ahead of the ring's end: its header,
// or its payload, wraps to the ring's start.
class RingEdge : public ::testing::TestWithParam<int> {};

TEST_P(RingEdge, WrappedFrameIsDeliveredWhole) {
  const int before = GetParam();
  TcpReassembly q;
  // Fill and drain frames up to `before` bytes short of the ring's end.
  int32_t left = TcpReassembly::kInitialCapacity - before;
  uint8_t tag = 0;
  while (left > 0) {
    // A 1000-byte payload is used only while at least 1008 bytes are left. After its 1004-byte
    // frame at least four remain, enough for a closing header, so the last size never turns
    // negative.
    int32_t size = left >= 1004 + 4 ? 1000 : left - 4;
    Bytes f = frame(payload(static_cast<size_t>(size), tag++));
    ASSERT_TRUE(q.append(f.data(), f.size()));
    ASSERT_EQ(drain(q).size(), 1u);
    left -= size + 4;
  }
  // Confirms the setup: draining the queue empty does not move its start back to zero, so the next
  // frame really begins `before` bytes ahead of the end.
  ASSERT_EQ(q.begin(), TcpReassembly::kInitialCapacity - before);
  Bytes p = payload(300, 42);
  Bytes f = frame(p);
  // Split in two reads so the first one stops short of the frame's end.
  ASSERT_TRUE(q.append(f.data(), 7));
  // Seven bytes are the header and three payload bytes, so the length is known but the packet is
  // incomplete.
  EXPECT_TRUE(drain(q).empty());
  ASSERT_TRUE(q.append(f.data() + 7, f.size() - 7));
  EXPECT_EQ(drain(q), std::vector<Bytes>{p});
  EXPECT_EQ(q.size(), 0);
  // The start moved on by the 304-byte frame and wrapped: with 150 bytes before the end it is now
  // 304 - 150 = 154.
  EXPECT_EQ(q.begin(), static_cast<int32_t>(f.size()) - before);
  // An unchanged capacity shows that the frame wrapped, rather than the ring growing to hold it in
  // one piece.
  EXPECT_EQ(q.capacity(), TcpReassembly::kInitialCapacity);
  EXPECT_EQ(q.skippedBytes(), 0u);
}

// 1 to 3 split the header, 4 puts the whole payload at the ring's start, 5 leaves one payload byte
// before the end, and 150 splits the payload into 146 and 154 bytes.
INSTANTIATE_TEST_SUITE_P(HeaderOrPayloadWraps, RingEdge, ::testing::Values(1, 2, 3, 4, 5, 150));

TEST(TcpReassemblyGrowth, ChunkLargerThanTheRoomGrowsToStoredPlusChunk) {
  TcpReassembly q;
  std::vector<Bytes> packets;
  Bytes stream;
  // Frames of 1004 bytes pass 60000 at the 60th, so the stream has 60240 bytes. The changing tag
  // makes every packet different, so a swapped or repeated one would show.
  for (uint8_t i = 0; stream.size() < 60000; ++i) {
    packets.push_back(payload(1000, i));
    Bytes f = frame(packets.back());
    stream.insert(stream.end(), f.begin(), f.end());
  }
  ASSERT_TRUE(q.append(stream.data(), 3));  // a header's first bytes wait
  ASSERT_TRUE(q.append(stream.data() + 3, stream.size() - 3));
  // The new capacity is exactly the 3 stored bytes plus the 60237 appended, with no rounding up.
  EXPECT_EQ(q.capacity(), static_cast<int32_t>(stream.size()));
  EXPECT_EQ(drain(q), packets);
}

TEST(TcpReassemblyGrowth, BoundedToTheLargestFramePlus64KiB) {
  TcpReassembly q;
  // Nothing is drained before the size check, so the noise stays stored: append only stores, and
  // next() is what discards bytes that start no frame.
  Bytes noise(static_cast<size_t>(TcpReassembly::kMaxStored), 'x');
  EXPECT_TRUE(q.append(noise.data(), noise.size()));
  EXPECT_EQ(q.size(), TcpReassembly::kMaxStored);
  uint8_t one = 'x';
  EXPECT_FALSE(q.append(&one, 1));  // nothing appended past the bound
  EXPECT_EQ(q.size(), TcpReassembly::kMaxStored);
  // A reader that drains after each read of 64 KiB never reaches it.
  q.clear();
  // 1000 bytes of a 1404-byte frame have to stay queued. With a full 64 KiB read on top, 66536
  // bytes must fit.
  Bytes partial = slice(frame(kMax), 0, 1000);
  ASSERT_TRUE(q.append(partial.data(), partial.size()));
  EXPECT_TRUE(drain(q).empty());
  Bytes read(65536, 'x');
  EXPECT_TRUE(q.append(read.data(), read.size()));
}

// A peer (or a broken proxy) sending garbage reaches the resync paths on
// every read: the log gets a few reports, not one per read.
struct GarbageCase {
  const char* name;
  Bytes read;
};

// GoogleTest finds this by overload and prints the case name instead of dumping the bytes.
void PrintTo(const GarbageCase& c, std::ostream* os) { *os << c.name; }

class ReassemblyGarbage : public ::testing::TestWithParam<GarbageCase> {};

TEST_P(ReassemblyGarbage, AFloodLogsABoundedNumberOfReports) {
  std::atomic<int> reports{0};
  stack::setDebugCallback([&](stack::LogKind kind, const std::string&) {
    // Only error lines count, so other log output cannot use up the limit checked below.
    if (kind == stack::LogKind::kError) ++reports;
  });
  TcpReassembly q;
  for (int i = 0; i < 5000; ++i) {
    // 5000 reads keep fitting only because each drain discards the garbage: the 64-byte case alone
    // sends 320000 bytes, far past the queue's bound.
    ASSERT_TRUE(q.append(GetParam().read.data(), GetParam().read.size()));
    EXPECT_TRUE(drain(q).empty());
  }
  // The callback holds a reference to the local counter, so it is removed before the counter is
  // read and goes out of scope.
  stack::setDebugCallback({});
  // The lower limit matters too: a cap that silenced the fault completely would pass the upper
  // one.
  EXPECT_GE(reports.load(), 1) << "the fault is still reported";
  // The reassembly reports bad data from three places, each capped.
  EXPECT_LE(reports.load(), 3 * platform::log::RateLimit::kDefaultBurst);
  // The stream recovers at the next good frame.
  q.clear();
  Bytes good = frame(payload(100, 7));
  ASSERT_TRUE(q.append(good.data(), good.size()));
  EXPECT_EQ(drain(q), std::vector<Bytes>{payload(100, 7)});
}

// One read for each way of failing: no 'N' at all, a length of 0x1000 = 4096 over the 1400
// allowed, and a length of 65535.
INSTANTIATE_TEST_SUITE_P(Floods, ReassemblyGarbage,
                         ::testing::Values(GarbageCase{"NoFrameMagic", Bytes(64, 'x')},
                                           GarbageCase{"LengthOverTheLargestFrame",
                                                       Bytes{'N', 0x00, 0x10, 0x5E, 'x', 'x', 'x', 'x'}},
                                           GarbageCase{"LengthOverTheQueue", Bytes{'N', 0xFF, 0xFF, 0x4C}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SetupCase {
  const char* name;
  std::string callId, from, to;
  bool audio;
  const char* xml;  // null: refused
};

class SetupMessage : public ::testing::TestWithParam<SetupCase> {};

TEST_P(SetupMessage, LengthPrefixedEscapedXmlOrRefused) {
  const SetupCase& c = GetParam();
  auto m = trtp_setup_message(c.callId, c.from, c.to, c.audio);
  // A refused message has no value at all, so there is no prefix or text left to compare.
  if (!c.xml) {
    EXPECT_FALSE(m);
    return;
  }
  ASSERT_TRUE(m);
  std::string xml(m->begin() + 4, m->end());
  EXPECT_EQ(xml, c.xml);
  // The little-endian prefix counts the XML without its own four bytes. The top byte is widened to
  // unsigned before the shift, since 0x80 or more moved up 24 bits does not fit a signed int.
  uint32_t len = (*m)[0] | (*m)[1] << 8 | (*m)[2] << 16 | static_cast<uint32_t>((*m)[3]) << 24;
  EXPECT_EQ(len, xml.size());
}

// Fills the call ID so that the XML with from "a" and to "b" is exactly 995 bytes: the limit less
// the length of the same text with an empty ID. Changing the template means changing this copy as
// well.
const std::string kLongest(995 - std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><root callID=\"\" from=\"a\" "
                                             "to=\"b\" media=\"audio\" channel=\"0\"></root>")
                                     .size(),
                           'c');

// The limit applies after escaping. OneTooManyOnceEscaped has as many raw characters as kLongest,
// but its '&' becomes five characters, making 995 - 1 + 5 = 999. A control character is refused,
// not escaped.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupMessage,
    ::testing::Values(
        SetupCase{"Audio", "abc@host", "1001", "1002", true,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root callID=\"abc@host\" from=\"1001\" to=\"1002\" "
                  "media=\"audio\" channel=\"0\"></root>"},
        SetupCase{"Video", "x", "a", "b", false,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root callID=\"x\" from=\"a\" to=\"b\" media=\"video\" "
                  "channel=\"0\"></root>"},
        SetupCase{"ValuesAreEscaped", "a\"b", "<me>", "you&'i'", true,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root callID=\"a&quot;b\" from=\"&lt;me&gt;\" "
                  "to=\"you&amp;&apos;i&apos;\" media=\"audio\" channel=\"0\"></root>"},
        SetupCase{"MissingCallId", "", "a", "b", true, nullptr}, SetupCase{"MissingFrom", "x", "", "b", true, nullptr},
        SetupCase{"MissingTo", "x", "a", "", true, nullptr},
        SetupCase{"ControlCharacter", "x\r\ny", "a", "b", true, nullptr},
        SetupCase{"TooLong", std::string(996, 'c'), "a", "b", true, nullptr},
        SetupCase{"OneTooManyOnceEscaped", kLongest.substr(1) + "&", "a", "b", true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetupMessageSize, TheLongestThatFitsIsBuilt) {
  auto m = trtp_setup_message(kLongest, "a", "b", true);
  ASSERT_TRUE(m);
  // Ties the 995 written out in kLongest to kSetupMaxXml, so changing only one of them fails here.
  EXPECT_EQ(m->size(), 4 + kSetupMaxXml);
  EXPECT_FALSE(trtp_setup_message(kLongest + "c", "a", "b", true));
}

TEST(Kdcand, LocalSdpCarriesExactlyOneOnTheFirstMediaLine) {
  auto sdp = SdpMessage::parse(
      "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
      "m=audio 4000 RTP/AVP 0\r\na=kdcand:H 1 UDP 2130706430 1.2.3.4\r\na=kdcand:old\r\n"
      "m=video 4002 RTP/AVP 96\r\n");
  ASSERT_TRUE(sdp);
  // Both old attributes, the well-formed one and "old", are replaced by a single one carrying the
  // address passed in. The video line must stay without any.
  EXPECT_EQ(sdpSetKdcand(&*sdp, "10.0.0.1"), "H 1 UDP 2130706430 10.0.0.1");
  EXPECT_EQ(sdp->media[0].attributes("kdcand"), std::vector<std::string>{"H 1 UDP 2130706430 10.0.0.1"});
  EXPECT_TRUE(sdp->media[1].attributes("kdcand").empty());
  SdpMessage empty;
  // Without a media line there is nowhere to put the attribute, and the empty result says so.
  EXPECT_EQ(sdpSetKdcand(&empty, "10.0.0.1"), "");
}

struct KdcandCase {
  const char* name;
  std::vector<const char*> values;  // kdcand attributes of the first m= line
  const char* expected;             // null: no override
};

class KdcandRemote : public ::testing::TestWithParam<KdcandCase> {};

TEST_P(KdcandRemote, OverrideIsAnIpLiteralAfterTheMarker) {
  const KdcandCase& c = GetParam();
  std::string text =
      "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio 4000 tcp/proxy 0\r\n";
  // Appended after the m= line, so the attributes belong to that media section and not to the
  // session.
  for (const char* v : c.values) text += std::string("a=kdcand:") + v + "\r\n";
  auto sdp = SdpMessage::parse(text);
  ASSERT_TRUE(sdp);
  EXPECT_TRUE(sdpIsTcpProxy(sdp->media[0]));
  auto ip = sdpKdcandRemoteIp(*sdp);
  if (!c.expected) {
    EXPECT_FALSE(ip) << *ip;
  } else {
    ASSERT_TRUE(ip);
    EXPECT_EQ(*ip, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KdcandRemote,
    ::testing::Values(KdcandCase{"Ipv4", {"H 1 UDP 8888706430 192.168.1.5"}, "192.168.1.5"},
                      KdcandCase{"TrimmedOnBothSides", {"H 1 UDP 8888706430   10.1.2.3  "}, "10.1.2.3"},
                      KdcandCase{"Ipv6", {"H 1 UDP 8888706430 2001:db8::7"}, "2001:db8::7"},
                      KdcandCase{"WithoutMarkerOnlyLogs", {"H 1 UDP 2130706430 10.0.0.9"}, nullptr},
                      KdcandCase{"HostNameRefused", {"H 1 UDP 8888706430 proxy.example.com"}, nullptr},
                      KdcandCase{"InjectedTextRefused", {"H 1 UDP 8888706430 10.0.0.1 extra"}, nullptr},
                      KdcandCase{
                          "LastValidWins",
                          {"H 1 UDP 8888706430 10.0.0.1", "H 1 UDP 8888706430 10.0.0.2", "H 1 UDP 8888706430 bad"},
                          "10.0.0.2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace media
