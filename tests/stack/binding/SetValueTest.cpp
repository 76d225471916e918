#include <gtest/gtest.h>

#include <climits>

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
  stack::setDebugCallback(nullptr);
  stack::setDebugLevel(3);
  EXPECT_EQ(SipStack::getValue("denoiser"), 3);
  EXPECT_EQ(SipStack::getValue("KeepAlivesInterval"), 15);
  EXPECT_EQ(SipStack::getValue("video_jitterbuffer"), 1);
  EXPECT_EQ(SipStack::getValue("no-such-switch"), 0);
  EXPECT_NE(logged.find("*INFO: Set value DENOISER to 3\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("*INFO: Set value no-such-switch to 9\n"), std::string::npos) << logged;
  SipStack::setValue("KeepAlivesInterval", 30);
}

TEST(SetValueTest, KeepAliveIntervalIsClampedNotOverflowed) {
  stack::setDebugLevel(2);
  SipStack::setValue("KeepAlivesInterval", INT_MAX);
  EXPECT_EQ(SipStack::getValue("KeepAlivesInterval"), INT_MAX / 1000);
  SipStack::setValue("KeepAlivesInterval", -5);
  EXPECT_EQ(SipStack::getValue("KeepAlivesInterval"), 0);
  SipStack::setValue("KeepAlivesInterval", 30);
  stack::setDebugLevel(3);
}

}  // namespace
