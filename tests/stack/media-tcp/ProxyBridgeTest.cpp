// The media proxy's bridge to a far end on plain UDP, and the SIP relay's
// description rewrites that put calls' TCP media onto it.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "stack/media/RtpTcpFraming.h"
#include "stack/media/SocketUtil.h"
#include "tests/support/WaitFor.h"
#include "tools/media-proxy/MediaProxy.h"
#include "tools/media-proxy/SipRelay.h"

namespace {

using namespace std::chrono_literals;
using testsupport::waitFor;

// Only the video section asks for tcp/proxy, and neither section has a c= line of its own, so both
// fall under the session's 10.0.0.5. Moving the video alone therefore means giving it a c= line
// and leaving the session's address to the audio.
const char kOffer[] =
    "v=0\r\no=- 1 2 IN IP4 10.0.0.5\r\ns=-\r\nc=IN IP4 10.0.0.5\r\nt=0 0\r\n"
    "m=audio 4000 RTP/AVP 0\r\na=kdcand:H 1 UDP 2130706430 10.0.0.5\r\na=sendrecv\r\n"
    "m=video 4002 tcp/proxy 96\r\na=rtpmap:96 H264/90000\r\na=sendrecv\r\n";

// Each case runs one rewrite with a callback fed from its table row, then searches the returned
// text for fragments. An expected fragment may span several lines, which also pins their order:
// the new c= must come straight after m= and before a=rtpmap.
TEST(SipRelaySdp, MovedSectionsGetTheirOwnAddressAndTheRestStays) {
  struct Case {
    const char* name;
    std::string sdp;
    bool offer;
    // For an answer only the keys count: the callback tests membership, and the port written into
    // the description is the 7070 passed to the call.
    std::map<std::string, uint16_t> ports;   // bridges (offer) or far ends found (answer)
    // Left empty, it means the rewrite must return an empty string, which is how "unchanged" is
    // reported; absentLines and farEnds are then not looked at.
    std::vector<std::string> expectedLines;  // present in the result
    std::vector<std::string> absentLines;
    std::map<std::string, std::string> farEnds;  // media -> "ip:port" told to the bridge
  };
  const Case cases[] = {
      {"offer: video onto its bridge, audio left",
       kOffer,
       true,
       {{"video", 31000}},
       {"c=IN IP4 10.0.0.5", "m=audio 4000 RTP/AVP 0", "m=video 31000 RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96"},
       {"tcp/proxy"},
       {}},
      {"offer without a bridge to have: unchanged", kOffer, true, {}, {}, {}, {}},
      {"answer: the far end's media-level address wins over the session's",
       "v=0\r\no=- 3 4 IN IP4 192.168.1.9\r\ns=-\r\nc=IN IP4 192.168.1.9\r\nt=0 0\r\n"
       "m=audio 5000 RTP/AVP 0\r\n"
       "m=video 5002 RTP/AVP 96\r\nc=IN IP4 192.168.1.10\r\na=rtpmap:96 H264/90000\r\n",
       false,
       {{"video", 1}},
       {"c=IN IP4 192.168.1.9", "m=audio 5000 RTP/AVP 0",
        "m=video 7070 tcp/proxy 96\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96"},
       {"192.168.1.10"},
       {{"video", "192.168.1.10:5002"}}},
      {"answer refusing the video (port 0): unchanged",
       "v=0\r\no=- 3 4 IN IP4 192.168.1.9\r\ns=-\r\nc=IN IP4 192.168.1.9\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n",
       false,
       {{"video", 1}},
       {},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> told;
    std::string out;
    if (c.offer) {
      // Port 0 says there is no bridge for this media. The second case has an empty map, so its
      // video gets 0 and nothing is moved.
      out = tools::SipRelay::offerToUdp(c.sdp, "127.0.0.1", [&](const std::string& media) -> uint16_t {
        auto it = c.ports.find(media);
        return it == c.ports.end() ? 0 : it->second;
      });
    } else {
      out = tools::SipRelay::answerToTcp(c.sdp, "127.0.0.1", 7070,
                                         [&](const std::string& media, const std::string& ip, uint16_t port) {
                                           if (!c.ports.count(media)) return false;
                                           told[media] = ip + ":" + std::to_string(port);
                                           return true;
                                         });
    }
    if (c.expectedLines.empty()) {
      EXPECT_EQ(out, "") << "nothing moved";
      continue;
    }
    for (const auto& l : c.expectedLines) EXPECT_NE(out.find(l), std::string::npos) << l << "\n" << out;
    for (const auto& l : c.absentLines) EXPECT_EQ(out.find(l), std::string::npos) << l << "\n" << out;
    if (!c.offer) {
      EXPECT_EQ(told, c.farEnds);
    }
  }
}

// A UDP socket on loopback standing for the far end.
struct FarEnd {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  uint16_t port = 0;
  FarEnd() {
    sockaddr_storage a{};
    socklen_t len;
    // Port 0 lets the system pick a free port, which getsockname then reads back so the test can
    // name it to the bridge.
    media::net::toSockaddr("127.0.0.1", 0, &a, &len);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    sockaddr_storage b{};
    socklen_t bl = sizeof b;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&b), &bl);
    port = media::net::portOf(b);
  }
  ~FarEnd() { ::close(fd); }
};

// Opens a TCP connection to the proxy and introduces it with the setup message, which has to
// precede any frame because it carries the call id and media. Returns -1 if the connection fails;
// otherwise the caller closes the socket.
int connectLeg(uint16_t port, const std::string& callId, bool audio) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage a{};
  socklen_t len;
  media::net::toSockaddr("127.0.0.1", port, &a, &len);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) return -1;
  auto setup = media::trtp_setup_message(callId, "alice", "bob", audio);
  ::send(fd, setup->data(), setup->size(), MSG_NOSIGNAL);
  return fd;
}

TEST(MediaProxyBridge, CarriesFramesToTheFarEndsUdpAndBack) {
  tools::MediaProxy proxy({"127.0.0.1", 0, false});
  ASSERT_TRUE(proxy.start());
  FarEnd far;
  uint16_t bridge = proxy.openBridge("call-1", "video");
  ASSERT_NE(bridge, 0);
  EXPECT_EQ(proxy.openBridge("call-1", "video"), bridge) << "one bridge per call and media";
  EXPECT_NE(proxy.openBridge("call-1", "audio"), bridge);
  EXPECT_FALSE(proxy.setBridgePeer("call-2", "video", "127.0.0.1", far.port)) << "no such bridge";
  ASSERT_TRUE(proxy.setBridgePeer("call-1", "video", "127.0.0.1", far.port));

  // Passing false for audio makes this a video leg, matching the bridge opened for call-1's video.
  int leg = connectLeg(proxy.port(), "call-1", false);
  ASSERT_GE(leg, 0);
  // The leg's send returns before the proxy has necessarily read the setup, so wait until it is
  // recorded.
  ASSERT_TRUE(waitFor([&] { return proxy.setups().size() == 1; }, 5s));

  // Leg to far end: the frame's packet alone, from the bridge's port.
  const uint8_t packet[] = {0x80, 96, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 0xAA, 0xBB};
  // The packet is a 12-byte RTP header and 2 bytes of payload; with the 4-byte frame header that
  // makes 18 bytes on the TCP side and 14 on the UDP side.
  uint8_t frame[media::kTcpFrameHeaderSize + sizeof packet];
  media::trtp_tcp_frame_header(sizeof packet, frame);
  std::memcpy(frame + media::kTcpFrameHeaderSize, packet, sizeof packet);
  ASSERT_EQ(::send(leg, frame, sizeof frame, MSG_NOSIGNAL), ssize_t(sizeof frame));
  // Bounds the blocking reads on both sockets, so a packet that never arrives fails the test
  // instead of hanging it.
  timeval tv{5, 0};
  ::setsockopt(far.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Larger than the packet, so a frame header wrongly left on would show as 18 bytes received
  // rather than be cut off unnoticed.
  uint8_t got[64];
  sockaddr_storage from{};
  socklen_t fromLen = sizeof from;
  ssize_t n = ::recvfrom(far.fd, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
  ASSERT_EQ(n, ssize_t(sizeof packet));
  EXPECT_EQ(std::memcmp(got, packet, sizeof packet), 0);
  EXPECT_EQ(media::net::portOf(from), bridge);

  // Far end to leg: framed.
  ASSERT_EQ(::sendto(far.fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), fromLen),
            ssize_t(sizeof packet));
  ::setsockopt(leg, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  uint8_t back[sizeof frame];
  size_t have = 0;
  // TCP keeps no message boundaries, so the 18 bytes may come in pieces. A close, an error or the
  // timeout ends the loop early, and the length check below then fails.
  while (have < sizeof back) {
    ssize_t r = ::recv(leg, back + have, sizeof back - have, 0);
    if (r <= 0) break;
    have += size_t(r);
  }
  ASSERT_EQ(have, sizeof back);
  // The returned frame must equal the one sent, header included, since the far end echoed the same
  // packet.
  EXPECT_EQ(std::memcmp(back, frame, sizeof frame), 0);
  // The proxy counts a packet once its write returns, which may be after the leg has read it.
  EXPECT_TRUE(waitFor([&] { return proxy.bridgedToPeer() == 1u && proxy.bridgedFromPeer() == 1u; }, 5s))
      << proxy.bridgedToPeer() << " to the far end, " << proxy.bridgedFromPeer() << " from it";
  ::close(leg);
  proxy.stop();
}

}  // namespace
