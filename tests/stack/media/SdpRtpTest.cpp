// The SDP line model and the RTP, RTCP and telephone-event formats.
#include <gtest/gtest.h>

#include "stack/media/Codec.h"
#include "stack/media/Dtmf.h"
#include "stack/media/Rtcp.h"
#include "stack/media/Rtp.h"
#include "stack/media/Sdp.h"

namespace media {
namespace {

// The audio section has no c= line and takes the session's, while the video section has its own
// with a /127 suffix. Payload type 0 is listed without an rtpmap, and the fmtp for 101 stands
// before its rtpmap, so a writer that sorted or regrouped attributes would fail the round trip.
const char kOffer[] =
    "v=0\r\n"
    "o=alice 2890844526 2890844527 IN IP4 10.0.0.1\r\n"
    "s=-\r\n"
    "c=IN IP4 10.0.0.1\r\n"
    "t=0 0\r\n"
    "m=audio 49170 RTP/AVP 0 97 101\r\n"
    "a=rtpmap:97 SPEEX/16000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=kdcand:H 1 UDP 8888706430 192.168.1.5\r\n"
    "a=sendonly\r\n"
    "m=video 0 RTP/AVPF 125\r\n"
    "c=IN IP4 10.0.0.2/127\r\n"
    "a=rtpmap:125 VP8/90000\r\n";

TEST(Sdp, ParsesAndWritesBackUnchanged) {
  std::string error;
  auto sdp = SdpMessage::parse(kOffer, &error);
  ASSERT_TRUE(sdp) << error;
  EXPECT_EQ(sdp->toString(), kOffer);
  ASSERT_EQ(sdp->media.size(), 2u);
  const SdpMedia& audio = sdp->media[0];
  EXPECT_EQ(audio.port, 49170);
  EXPECT_EQ(audio.formats, (std::vector<std::string>{"0", "97", "101"}));
  EXPECT_EQ(sdp->connectionAddress(audio), "10.0.0.1");
  // A section's own c= line wins over the session's, and the suffix after the slash is not part of
  // the address.
  EXPECT_EQ(sdp->connectionAddress(sdp->media[1]), "10.0.0.2");
  EXPECT_EQ(audio.direction(), "sendonly");
  // The video section has no direction attribute, and sendrecv is the default.
  EXPECT_EQ(sdp->media[1].direction(), "sendrecv");
  auto map = audio.rtpmap(97);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->name, "SPEEX");
  EXPECT_EQ(map->clockRate, 16000);
  // Only rtpmap lines in the text count: format 0 is offered, but no mapping is made up for it.
  EXPECT_FALSE(audio.rtpmap(0));
  EXPECT_EQ(audio.fmtp(101), "0-15");
  // The second number of the o= line. It is above 2147483647, so it does not fit a signed 32-bit
  // integer.
  EXPECT_EQ(sdp->originVersion(), 2890844527LL);
}

TEST(Sdp, EditsProtocolAndAttributesInPlace) {
  auto sdp = SdpMessage::parse(kOffer);
  ASSERT_TRUE(sdp);
  // A reference into the message, so the edits below show up in toString(). It stays valid as long
  // as the media list itself is not changed.
  SdpMedia& audio = sdp->media[0];
  audio.protocol = "tcp/proxy";
  // Attribute names are matched without regard to case.
  EXPECT_EQ(audio.attribute("KDCAND"), "H 1 UDP 8888706430 192.168.1.5");
  EXPECT_EQ(audio.removeAttributes("kdcand"), 1);
  audio.addAttribute("kdcand", "H 1 UDP 2130706430 127.0.0.1");
  audio.addAttribute("rtcp-mux");
  std::string text = sdp->toString();
  EXPECT_NE(text.find("m=audio 49170 tcp/proxy 0 97 101\r\n"), std::string::npos);
  // New attributes go to the end of their own section, in the order added and ahead of the next m=
  // line.
  EXPECT_NE(text.find("a=kdcand:H 1 UDP 2130706430 127.0.0.1\r\na=rtcp-mux\r\nm=video"), std::string::npos);
  EXPECT_EQ(text.find("8888706430"), std::string::npos);
  // An attribute without a value reads as an empty string.
  EXPECT_EQ(sdp->media[0].attribute("rtcp-mux"), "");
}

// Each text breaks one rule: nothing at all, no v= line first, a line without an equals sign, an
// m= line cut short, a port that is no number, a port above 65535, and an upper-case type letter.
// Each must also leave a message in the error string.
TEST(Sdp, RefusesMalformedText) {
  struct Case {
    const char* text;
  } cases[] = {
      {""},
      {"o=- 1 1 IN IP4 1.2.3.4\r\n"},
      {"v=0\r\nbad line\r\n"},
      {"v=0\r\nm=audio\r\n"},
      {"v=0\r\nm=audio x RTP/AVP 0\r\n"},
      {"v=0\r\nm=audio 70000 RTP/AVP 0\r\n"},
      {"v=0\r\nA=x\r\n"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(SdpMessage::parse(c.text, &error)) << c.text;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_FALSE(SdpMessage::parse(std::string(70000, 'a')));
  // LF line ends are accepted and written back as CRLF.
  auto lf = SdpMessage::parse("v=0\ns=-\nm=audio 1 RTP/AVP 0\n");
  ASSERT_TRUE(lf);
  EXPECT_EQ(lf->toString(), "v=0\r\ns=-\r\nm=audio 1 RTP/AVP 0\r\n");
}

TEST(Rtp, RoundTripsWithCsrcAndExtension) {
  RtpPacket p;
  p.header.marker = true;
  p.header.payloadType = 97;
  p.header.sequence = 65535;
  p.header.timestamp = 0xDEADBEEF;
  p.header.ssrc = 0x01020304;
  p.header.csrc = {7, 8};
  p.hasExtension = true;
  p.extensionProfile = 0xBEDE;
  p.extension = {1, 2, 3, 4};
  p.payload = {9, 9, 9};
  auto bytes = p.serialize();
  // 12 bytes of fixed header, two CSRCs of 4 bytes, 4 bytes of extension header with 4 of data,
  // and 3 of payload: 31 in all.
  ASSERT_EQ(bytes.size(), 12u + 8 + 8 + 3);
  auto q = RtpPacket::parse(bytes.data(), bytes.size());
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->header.marker);
  EXPECT_EQ(q->header.payloadType, 97);
  EXPECT_EQ(q->header.sequence, 65535);
  EXPECT_EQ(q->header.timestamp, 0xDEADBEEFu);
  EXPECT_EQ(q->header.csrc, (std::vector<uint32_t>{7, 8}));
  EXPECT_EQ(q->extension, p.extension);
  EXPECT_EQ(q->payload, p.payload);
  uint8_t small[10];
  // The packet needs 31 bytes; a buffer that is too small gives 0, not a part of the packet.
  EXPECT_EQ(p.serialize(small, sizeof small), 0u);
}

// One packet object parses a stream of different packets, as the receive
// loop does: nothing of a packet before (its CSRCs, extension, longer
// payload) shows in the next.
TEST(Rtp, ParsesIntoOneReusedPacketAsIntoAFreshOne) {
  RtpPacket full;
  full.header.marker = true;
  full.header.payloadType = 97;
  full.header.csrc = {7, 8, 9};
  full.hasExtension = true;
  full.extensionProfile = 0xBEDE;
  full.extension = {1, 2, 3, 4};
  full.payload.assign(1200, 5);
  RtpPacket plain;
  plain.header.payloadType = 0;
  plain.header.sequence = 4;
  plain.payload = {1, 2, 3};
  RtpPacket empty;
  empty.header.payloadType = 8;
  std::vector<uint8_t> padded = plain.serialize();
  // Sets the padding bit, and the last byte then becomes the padding count. With a count of 1 only
  // that byte goes, so the payload 1, 2, 3 shrinks to 1, 2.
  padded[0] |= 0x20;
  padded.back() = 1;
  std::vector<uint8_t> truncated = full.serialize();
  // The header still claims three CSRCs, which need 24 bytes, so parsing has to fail after the
  // fixed header has been read.
  truncated.resize(14);
  // The order matters: fuller packets come before barer ones so that leftovers would show, and a
  // good packet follows the refused one to show that a failure does not spoil the object for the
  // next parse.
  const std::vector<uint8_t> stream[] = {full.serialize(), plain.serialize(), truncated, full.serialize(),
                                         empty.serialize(), padded};
  RtpPacket reused;
  for (const auto& bytes : stream) {
    SCOPED_TRACE(bytes.size());
    auto fresh = RtpPacket::parse(bytes.data(), bytes.size());
    ASSERT_EQ(RtpPacket::parseInto(bytes.data(), bytes.size(), &reused), fresh.has_value());
    // After a refusal only the result is compared; what the reused packet then holds is left open.
    if (!fresh) continue;
    EXPECT_EQ(reused.header.marker, fresh->header.marker);
    EXPECT_EQ(reused.header.payloadType, fresh->header.payloadType);
    EXPECT_EQ(reused.header.sequence, fresh->header.sequence);
    EXPECT_EQ(reused.header.csrc, fresh->header.csrc);
    EXPECT_EQ(reused.hasExtension, fresh->hasExtension);
    EXPECT_EQ(reused.extensionProfile, fresh->extensionProfile);
    EXPECT_EQ(reused.extension, fresh->extension);
    EXPECT_EQ(reused.payload, fresh->payload);
  }
}

TEST(Rtp, RefusesTruncatedAndBadPadding) {
  RtpPacket p;
  p.payload = {1, 2, 3, 4};
  auto bytes = p.serialize();
  // One byte short of the fixed header.
  EXPECT_FALSE(RtpPacket::parse(bytes.data(), 11));
  auto v1 = bytes;
  // The version is in the top two bits: 0x40 says version 1, while RTP is version 2.
  v1[0] = 0x40;
  EXPECT_FALSE(RtpPacket::parse(v1.data(), v1.size()));
  auto cc = bytes;
  cc[0] |= 0x0F;  // 15 CSRCs that are not there
  EXPECT_FALSE(RtpPacket::parse(cc.data(), cc.size()));
  auto pad = bytes;
  pad[0] |= 0x20;
  // The count includes its own byte, so a 2 takes off the last two of the four payload bytes.
  pad.back() = 2;  // two bytes of padding
  auto q = RtpPacket::parse(pad.data(), pad.size());
  ASSERT_TRUE(q);
  EXPECT_EQ(q->payload, (std::vector<uint8_t>{1, 2}));
  // More padding than the packet has bytes. The 0 tried next is refused as well, because the count
  // byte itself is already one byte of padding.
  pad.back() = 200;
  EXPECT_FALSE(RtpPacket::parse(pad.data(), pad.size()));
  pad.back() = 0;
  EXPECT_FALSE(RtpPacket::parse(pad.data(), pad.size()));
}

TEST(Rtcp, CompoundRoundTrip) {
  std::vector<uint8_t> bytes;
  RtcpPacket sr;
  sr.type = kRtcpSR;
  sr.ssrc = 11;
  // Eight different bytes, so swapped halves or a wrong byte order would show.
  sr.ntp = 0x0102030405060708ull;
  sr.rtpTimestamp = 5;
  sr.packetCount = 6;
  sr.octetCount = 7;
  RtcpReportBlock b;
  b.ssrc = 22;
  b.fractionLost = 25;
  // The field is a signed 24-bit number on the wire, here 0xFFFFFD. Without sign extension it
  // would come back as 16777213.
  b.cumulativeLost = -3;
  // One wrap of the sequence number and 4464 beyond it (65536 + 4464), so the upper half of the
  // field is in use too.
  b.extendedHighestSequence = 70000;
  b.jitter = 12;
  sr.reports = {b};
  appendRtcp(&bytes, sr);
  RtcpPacket sdes;
  sdes.type = kRtcpSDES;
  // Names of different lengths need different padding to the next 32-bit boundary, which the
  // parser must skip to find the second chunk.
  sdes.cnames = {{11, "alice@host"}, {12, "x"}};
  appendRtcp(&bytes, sdes);
  RtcpPacket app;
  app.type = kRtcpAPP;
  app.count = 1;
  app.ssrc = 11;
  app.name = "KDST";
  app.data = {1, 2, 3, 4};
  appendRtcp(&bytes, app);
  RtcpPacket pli;
  pli.type = kRtcpPSFB;
  pli.count = 1;
  pli.ssrc = 11;
  pli.mediaSsrc = 22;
  appendRtcp(&bytes, pli);
  RtcpPacket bye;
  bye.type = kRtcpBYE;
  bye.byeSsrcs = {11};
  bye.reason = "done";
  appendRtcp(&bytes, bye);

  auto parsed = parseRtcp(bytes.data(), bytes.size());
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 5u);
  const auto& p0 = (*parsed)[0];
  EXPECT_EQ(p0.ntp, sr.ntp);
  ASSERT_EQ(p0.reports.size(), 1u);
  EXPECT_EQ(p0.reports[0].cumulativeLost, -3);
  EXPECT_EQ(p0.reports[0].fractionLost, 25);
  EXPECT_EQ(p0.reports[0].extendedHighestSequence, 70000u);
  EXPECT_EQ((*parsed)[1].cnames, sdes.cnames);
  EXPECT_EQ((*parsed)[2].count, 1);
  // RTCP gives the length in 32-bit words minus one: header, SSRC, name and data are 4 words, so
  // 3.
  EXPECT_EQ((*parsed)[2].length, 3);
  EXPECT_EQ((*parsed)[2].name, "KDST");
  EXPECT_EQ((*parsed)[3].type, kRtcpPSFB);
  EXPECT_EQ((*parsed)[3].mediaSsrc, 22u);
  EXPECT_EQ((*parsed)[4].byeSsrcs, bye.byeSsrcs);
  EXPECT_EQ((*parsed)[4].reason, "done");
}

TEST(Rtcp, RefusesLengthsBeyondTheDatagram) {
  std::vector<uint8_t> bytes;
  RtcpPacket rr;
  rr.type = kRtcpRR;
  rr.reports.resize(1);
  appendRtcp(&bytes, rr);
  auto longer = bytes;
  // The low byte of the length field: the packet now claims one word more than the datagram holds.
  longer[3] += 1;
  EXPECT_FALSE(parseRtcp(longer.data(), longer.size()));
  auto moreReports = bytes;
  moreReports[0] = 0x82;  // two blocks claimed, one present
  EXPECT_FALSE(parseRtcp(moreReports.data(), moreReports.size()));
  EXPECT_FALSE(parseRtcp(bytes.data(), 3));
  // The unchanged bytes parse, so the refusals above come from the changes made to them.
  EXPECT_TRUE(parseRtcp(bytes.data(), bytes.size()));
}

TEST(Dtmf, EncodesRfc4733Payload) {
  DtmfEvent e{11, true, 10, 480};
  auto bytes = encodeDtmf(e);
  // The second byte is the end bit 0x80 with the volume 10 (0x0A), giving 0x8A; the duration 480
  // is 0x01E0, high byte first.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{11, 0x8A, 0x01, 0xE0}));
  auto d = decodeDtmf(bytes.data(), bytes.size());
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->end);
  EXPECT_EQ(d->duration, 480);
  EXPECT_EQ(dtmfChar(d->event), '#');
  EXPECT_FALSE(decodeDtmf(bytes.data(), 3));
}

TEST(G711, CompandingIsCloseToLinear) {
  // The counter is an int so that it can step past 32767 and end the loop; an int16_t could not.
  for (int v = -32768; v <= 32767; v += 37) {
    int16_t s = static_cast<int16_t>(v);
    int u = ulawToLinear(linearToUlaw(s));
    int a = alawToLinear(linearToAlaw(s));
    // The companding steps grow with the level, so the allowed error does too: 2048 at -32768, and
    // never less than 16, which covers the values near zero.
    int tolerance = std::max(16, std::abs(v) / 16);
    EXPECT_NEAR(u, v, tolerance) << v;
    EXPECT_NEAR(a, v, tolerance) << v;
  }
}

}  // namespace
}  // namespace media
