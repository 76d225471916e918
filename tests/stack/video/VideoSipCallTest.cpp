// A video call between two stacks on loopback (no proxy): each side's media
// is its MediaSessionMgr; pictures cross, a receiver that lacks a key frame
// asks for one by SIP INFO "picture_fast_update", the sender's encoder
// answers with a key frame, and the held side sends no pictures.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "stack/binding/CallSession.h"
#include "stack/binding/SipStack.h"
#include "stack/binding/StackCore.h"
#include "stack/media/MediaSessionMgr.h"
#include "stack/sip/SipAgent.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/LoopbackParty.h"
#include "tests/stack/video/VideoLoopback.h"

using namespace media;
using namespace videotest;
using stacktest::RecordedEvent;

namespace {

using Party = stacktest::LoopbackParty;

class VideoSipCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(alice_.start());
    ASSERT_TRUE(bob_.start());
    // After the stacks' media set-up: the test codec is offered first.
    saved_ = video_codec_registry::all();
    video_codec_registry::add(&testPlugin(), 0);
    counters().reset();
  }
  void TearDown() override {
    video_codec_registry::clear();
    for (auto* p : saved_) video_codec_registry::add(p);
  }
  std::vector<const VideoCodecPlugin*> saved_;
  // Counted by the sessions' frame handlers, so they outlive the calls.
  std::atomic<int> pictures{0}, atAlice{0};
  Party alice_{"alice"};
  Party bob_{"bob"};
};

TEST_F(VideoSipCallTest, AMissingKeyFrameIsAskedForByInfoAndTheSenderMakesOne) {
  bob_.recorder.setOnIncoming([](SipSession*, const RecordedEvent&) {});
  CallSession call(alice_.stack.get());
  ASSERT_TRUE(call.callAudioVideo(bob_.uri("bob").c_str()));
  ASSERT_TRUE(
      bob_.recorder.waitFor([](const RecordedEvent& e) { return e.kind == "invite" && e.type == tsip_i_newcall; }));
  auto* answered = static_cast<CallSession*>(bob_.recorder.taken(0));
  ASSERT_TRUE(answered);
  ASSERT_TRUE(answered->accept());
  ASSERT_TRUE(alice_.dialog(tsip_event_code_dialog_connected));
  ASSERT_TRUE(bob_.dialog(tsip_event_code_dialog_connected));

  ASSERT_TRUE(call.getMediaMgr() && answered->getMediaMgr());
  VideoSession* sender = call.getMediaMgr()->videoSession();
  VideoSession* receiver = answered->getMediaMgr()->videoSession();
  ASSERT_TRUE(sender && receiver);
  ASSERT_TRUE(waitFor([&] { return sender->started() && receiver->started(); }));
  EXPECT_EQ(sender->sendCodec(), &testPlugin());
  receiver->setFrameHandler([&](const VideoFrame&) { pictures++; });
  // Bob misses the first picture: his stream starts with a P picture.
  receiver->setDirection(true, false);
  sender->sendFrame(pattern(64, 48, 0));
  ASSERT_TRUE(waitFor([&] { return receiver->rtpStats().packetsReceived >= 6; }));
  receiver->setDirection(true, true);
  sender->sendFrame(pattern(64, 48, 1));
  // Bob's INFO crosses the dialog and reaches Alice's encoder.
  ASSERT_TRUE(waitFor([&] { return sender->keyFramesForced() == 1; }));
  EXPECT_EQ(receiver->keyFramesAsked(), 1u);
  EXPECT_EQ(pictures, 0);
  int keys = counters().keyFramesEncoded;
  sender->sendFrame(pattern(64, 48, 2));
  EXPECT_EQ(counters().keyFramesEncoded, keys + 1);
  ASSERT_TRUE(waitFor([&] { return pictures == 1; }));

  // Alice holds the call: Bob sends nothing and Alice shows nothing until
  // she resumes.
  ASSERT_TRUE(call.hold());
  ASSERT_TRUE(alice_.recorder.waitFor(
      [](const RecordedEvent& e) { return e.kind == "invite" && e.type == tsip_m_local_hold_ok; }));
  ASSERT_TRUE(waitFor([&] { return !receiver->sending(); }));
  EXPECT_FALSE(sender->receiving());
  uint32_t bobSent = receiver->rtpStats().packetsSent;
  receiver->sendFrame(pattern(64, 48, 3));
  EXPECT_EQ(receiver->rtpStats().packetsSent, bobSent);
  ASSERT_TRUE(call.resume());
  ASSERT_TRUE(alice_.recorder.waitFor(
      [](const RecordedEvent& e) { return e.kind == "invite" && e.type == tsip_m_local_resume_ok; }));
  ASSERT_TRUE(waitFor([&] { return receiver->sending() && sender->receiving(); }));
  sender->setFrameHandler([&](const VideoFrame&) { atAlice++; });
  receiver->sendFrame(pattern(64, 48, 4));
  ASSERT_TRUE(waitFor([&] { return atAlice == 1; }));
  EXPECT_TRUE(call.hangup());
  ASSERT_TRUE(alice_.dialog(tsip_event_code_dialog_terminated));
}

}  // namespace
