/*
 * Sets the stack's named integer switches through static calls and checks them by reading them
 * back, from captured log text or from the media layer. No SipStack object is made, so a value set
 * in one test outlives it within the process. The tests therefore put the keep-alive interval back
 * to 30 and the debug level to 3.
 */
#include <gtest/gtest.h>

#include <climits>

#include "stack-extensions/media/MediaSwitches.h"
#include "stack/binding/SipStack.h"
#include "stack/sip/StackLog.h"

namespace {

TEST(SetValueTest, KeysIgnoreCaseAndUnknownOnesOnlyLog) {
  std::string logged;
  stack::setDebugLevel(4);
  stack::setDebugCallback([&](stack::LogKind, const std::string& text) { logged += text; });
  SipStack::setValue("DENOISER", 3);
  SipStack::setValue("keepalivesinterval", 15);
  SipStack::setValue("Video_JitterBuffer", 1);
  SipStack::setValue("no-such-switch", 9);
  // The callback refers to the local `logged`, so it has to be removed before that string is
  // destroyed.
  stack::setDebugCallback(nullptr);
  stack::setDebugLevel(3);
  EXPECT_EQ(SipStack::getValue("denoiser"), 3);
  EXPECT_EQ(SipStack::getValue("KeepAlivesInterval"), 15);
  EXPECT_EQ(SipStack::getValue("video_jitterbuffer"), 1);
  // An unknown key reads as 0: the 9 was logged but not kept.
  EXPECT_EQ(SipStack::getValue("no-such-switch"), 0);
  EXPECT_NE(logged.find("*INFO: Set value DENOISER to 3\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("*INFO: Set value no-such-switch to 9\n"), std::string::npos) << logged;
  SipStack::setValue("KeepAlivesInterval", 30);
}

TEST(SetValueTest, KeepAliveIntervalIsClampedNotOverflowed) {
  stack::setDebugLevel(2);
  SipStack::setValue("KeepAlivesInterval", INT_MAX);
  // The ceiling is the largest value that still fits an int once multiplied by 1000: with 32 bits
  // 2147483, which gives 2147483000.
  EXPECT_EQ(SipStack::getValue("KeepAlivesInterval"), INT_MAX / 1000);
  SipStack::setValue("KeepAlivesInterval", -5);
  EXPECT_EQ(SipStack::getValue("KeepAlivesInterval"), 0);
  SipStack::setValue("KeepAlivesInterval", 30);
  stack::setDebugLevel(3);
}

TEST(SetValueTest, MediaSwitchesAndCodecsReachTheMediaLayer) {
  stack::setDebugLevel(2);
  SipStack::setValue("jitterbuffer", 1);
  EXPECT_EQ(media::tdav_jitterbuffer_switch(), 1);
  SipStack::setValue("JitterBuffer", 8);
  EXPECT_EQ(media::tdav_jitterbuffer_switch(), 8);
  SipStack::setValue("denoiser", 0);
  EXPECT_EQ(media::tdav_denoiser_switch(), 0);
  SipStack::setValue("denoiser", 1);
  EXPECT_EQ(media::tdav_denoiser_switch(), 1);

  auto table = media::tdav_codec_table();
  ASSERT_FALSE(table.empty());
  const int64_t first = table.front().id;
  // Priority is the index in the table: 1 puts the front codec second, and 0 below brings it back
  // to the front.
  EXPECT_TRUE(SipStack::setCodecPriority(static_cast<int>(first), 1));
  EXPECT_EQ(media::tdav_codec_table().at(1).id, first);
  EXPECT_TRUE(SipStack::setCodecPriority(static_cast<int>(first), 0));
  EXPECT_EQ(media::tdav_codec_table().front().id, first);
  EXPECT_FALSE(SipStack::setCodecPriority(static_cast<int>(first), -1));
  EXPECT_TRUE(SipStack::setCodecs(first));
  stack::setDebugLevel(3);
}

}  // namespace
