// The media of a call behind the dialog: offer and answer through two
// media session managers, the direction each side's audio then takes
// (what it sends and what it plays) for every pair of directions, and a
// move to TCP the peer refuses: the media runs on as it was.
#include <gtest/gtest.h>

#include "stack-extensions/media/MediaSwitches.h"
#include "stack/binding/ManagedCallMedia.h"
#include "stack/media/MediaSessionMgr.h"
#include "tests/support/WaitFor.h"

namespace {

using binding::Direction;

struct DirectionCase {
  Direction offer;   // what the offerer asks for
  Direction answer;  // what the answerer answers
  bool offererSends, offererPlays;
};

TEST(ManagedCallMediaTest, AudioFollowsTheAgreedDirection) {
  media::tdav_init();
  const DirectionCase cases[] = {
      {Direction::kSendRecv, Direction::kSendRecv, true, true},
      {Direction::kSendOnly, Direction::kRecvOnly, true, false},
      {Direction::kRecvOnly, Direction::kSendOnly, false, true},
      {Direction::kInactive, Direction::kInactive, false, false},
      {Direction::kSendRecv, Direction::kInactive, false, false},
      {Direction::kSendRecv, Direction::kSendOnly, false, true},
      {Direction::kSendRecv, Direction::kRecvOnly, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(binding::directionName(c.offer)) + " / " + binding::directionName(c.answer));
    binding::ManagedCallMedia a(1, "127.0.0.1"), b(1, "127.0.0.1");
    std::string offer = a.localSdp(c.offer);
    ASSERT_NE(offer.find(std::string("a=") + binding::directionName(c.offer)), std::string::npos) << offer;
    ASSERT_TRUE(b.setRemoteSdp(offer));
    std::string answer = b.localSdp(c.answer);
    ASSERT_TRUE(a.setRemoteSdp(answer));
    media::AudioSession* ours = a.manager()->audioSession();
    media::AudioSession* theirs = b.manager()->audioSession();
    ASSERT_TRUE(ours && theirs);
    EXPECT_EQ(ours->sending(), c.offererSends);
    EXPECT_EQ(ours->receiving(), c.offererPlays);
    // The answerer sends what the offerer plays, and the other way round.
    EXPECT_EQ(theirs->sending(), c.offererPlays);
    EXPECT_EQ(theirs->receiving(), c.offererSends);
  }
}

TEST(ManagedCallMediaTest, OfferVersionMovesWithTheDirectionAndStartStopWork) {
  media::tdav_init();
  binding::ManagedCallMedia a(1, "127.0.0.1"), b(1, "127.0.0.1");
  auto version = [](const std::string& sdp) {
    auto parsed = media::SdpMessage::parse(sdp);
    return parsed ? parsed->originVersion() : -1;
  };
  std::string first = a.localSdp(Direction::kSendRecv);
  EXPECT_EQ(version(a.localSdp(Direction::kSendRecv)), version(first));  // unchanged text, same version
  std::string held = a.localSdp(Direction::kSendOnly);
  EXPECT_GT(version(held), version(first));
  ASSERT_TRUE(b.setRemoteSdp(a.localSdp(Direction::kSendRecv)));
  ASSERT_TRUE(a.setRemoteSdp(b.localSdp(Direction::kSendRecv)));
  EXPECT_EQ(a.manager(), a.manager());
  EXPECT_FALSE(a.sendDtmf(1));  // not started yet
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  EXPECT_TRUE(a.manager()->started());
  EXPECT_TRUE(a.sendDtmf(1));
  EXPECT_FALSE(a.sendDtmf(16));
  EXPECT_FALSE(a.forceKeyFrame());  // no video in an audio call
  a.stop();
  EXPECT_FALSE(a.manager()->started());
  EXPECT_FALSE(a.sendDtmf(1));
  // Nothing usable in a description: refused.
  EXPECT_FALSE(
      a.setRemoteSdp("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                     "m=audio 4000 RTP/AVP 123\r\na=rtpmap:123 NOTACODEC/8000\r\n"));
}

// A move to TCP refused (an error answer), or answered with nothing usable:
// the caller's audio goes back to UDP on the port the peer sends to, with
// the peer's description, and packets flow both ways again; the count of
// received packets goes on (the last sequence number is kept).
TEST(ManagedCallMediaTest, ARefusedMoveToTcpRunsTheMediaAsBefore) {
  media::tdav_init();
  const struct {
    const char* name;
    const char* answer;  // nullptr: refused
  } cases[] = {
      {"refused", nullptr},
      {"answered with no usable stream",
       "v=0\r\no=- 1 9 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 0 RTP/AVP 0\r\n"},
  };
  constexpr int kAudio = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    binding::ManagedCallMedia a(1, "127.0.0.1"), b(1, "127.0.0.1");
    ASSERT_TRUE(b.setRemoteSdp(a.localSdp(Direction::kSendRecv)));
    ASSERT_TRUE(a.setRemoteSdp(b.localSdp(Direction::kSendRecv)));
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    MediaSessionMgr& ours = *a.manager();
    MediaSessionMgr& theirs = *b.manager();
    auto flowing = [](MediaSessionMgr& m) {
      int32_t first = m.sessionGetInt32(kAudio, "last_receive_seq");
      return testsupport::waitFor([&] { return m.sessionGetInt32(kAudio, "last_receive_seq") != first; },
                                  std::chrono::milliseconds(5000));
    };
    ASSERT_TRUE(flowing(ours) && flowing(theirs));
    uint16_t port = ours.audioSession()->rtp().localPort();

    a.saveSession();
    ASSERT_TRUE(ours.sessionSetInt32(kAudio, "tcp", 1));
    ours.markChanged();
    std::string offer = a.localSdp(Direction::kSendRecv);
    ASSERT_NE(offer.find("tcp/proxy"), std::string::npos) << offer;
    ASSERT_FALSE(ours.audioSession()->started()) << "stopped for the move";
    if (c.answer) {
      ASSERT_FALSE(a.setRemoteSdp(c.answer));
    }
    b.stop();  // nothing arrives meanwhile
    int32_t lastSeq = ours.sessionGetInt32(kAudio, "last_receive_seq");
    ASSERT_NE(lastSeq, 0);

    ASSERT_TRUE(a.restoreSession());
    EXPECT_EQ(ours.sessionGetInt32(kAudio, "tcp"), 0);
    EXPECT_TRUE(ours.audioSession()->started());
    EXPECT_EQ(ours.audioSession()->rtp().localPort(), port) << "the port the peer sends to";
    EXPECT_EQ(ours.sessionGetInt32(kAudio, "last_receive_seq"), lastSeq) << "no packet came meanwhile";
    std::string again = a.localSdp(Direction::kSendRecv);
    EXPECT_EQ(again.find("tcp/proxy"), std::string::npos) << again;
    EXPECT_NE(again.find("m=audio " + std::to_string(port) + " RTP/AVP"), std::string::npos) << again;
    ASSERT_TRUE(b.start());
    EXPECT_TRUE(flowing(ours) && flowing(theirs));
  }
}

}  // namespace
