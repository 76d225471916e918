// The pure-signalling additions to the INVITE dialog: Reason headers of
// hang-ups and of the peer's BYE, the answer to an INFO.
#include <gtest/gtest.h>

#include "stack-extensions/InviteExtensions.h"

namespace {

// A usable value has exactly three parts split at semicolons, with SIP first in any case and with
// spaces allowed. An unusable value after a good one does not displace it, so "junk" leaves "good"
// standing.
TEST(InviteExtensionsTest, PeerByePhrase) {
  struct Case {
    std::vector<std::string> reasons;
    std::string phrase;
  } cases[] = {
      {{}, "Call Terminated"},
      {{"SIP;cause=200;text=\"Transport error\""}, "The peer transport error"},
      {{"sip ; cause=200 ; text=\"TRANSPORT ERROR\""}, "The peer transport error"},
      {{"SIP;cause=200;text=\"User left\""}, "\"User left\""},                    // quotes kept
      {{"SIP;cause=200"}, "Call Terminated"},                                     // two parts
      {{"SIP;cause=200;text=\"a\";extra=1"}, "Call Terminated"},                  // four parts
      {{"Q.850;cause=16;text=\"Normal\""}, "Call Terminated"},                    // not SIP
      {{"SIP;cause=1;text=\"first\"", "SIP;cause=2;text=\"last\""}, "\"last\""},  // the last wins
      {{"SIP;cause=1;text=\"good\"", "junk"}, "\"good\""},
  };
  for (const auto& c : cases) {
    // The first case has no reasons, so the failure text must check for that before reading
    // element 0.
    EXPECT_EQ(invite_ext::peerByePhrase(c.reasons), c.phrase) << (c.reasons.empty() ? "" : c.reasons[0]);
  }
}

TEST(InviteExtensionsTest, HangupErrorNeedsANonZeroCause) {
  // X-Other is passed over despite its cause of 5, the lowercase header name still counts, and the
  // later cause of 0 does not replace 486.
  auto error = invite_ext::hangupError({{"X-Other", "SIP;cause=5;text=x"},
                                        {"reason", "SIP;cause=486;text=\"Busy\""},
                                        {"Reason", "SIP;cause=0;text=\"ignored\""}});
  // Stops the test here, since the next lines dereference the result.
  ASSERT_TRUE(error);
  EXPECT_EQ(error->cause, 486);
  EXPECT_EQ(error->text, "\"Busy\"");
  EXPECT_FALSE(invite_ext::hangupError({{"Reason", "SIP;cause=0;text=\"none\""}}));
  EXPECT_FALSE(invite_ext::hangupError({{"Reason", "SIP;text=\"two parts\""}}));
}

TEST(InviteExtensionsTest, InfoAnswer) {
  EXPECT_EQ(invite_ext::infoAnswer("application/media_control+xml"), 200);
  // The content type is matched without regard to case.
  EXPECT_EQ(invite_ext::infoAnswer("Application/Media_Control+XML"), 200);
  EXPECT_EQ(invite_ext::infoAnswer("application/dtmf-relay"), 415);
  // An INFO with no content type is refused like an unsupported one.
  EXPECT_EQ(invite_ext::infoAnswer(""), 415);
}

}  // namespace
