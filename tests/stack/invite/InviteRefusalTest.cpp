// A call refused by the far end ends with the refusal's own status and
// phrase (what the call page turns into the user's text), the INVITE is
// not sent again by itself, whatever the refusal says about retrying, and
// the next call on the same stack goes out.
//
// The far end is a bare agent that refuses each INVITE as the case says.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "stack/binding/CallMedia.h"
#include "stack/binding/CallSession.h"
#include "stack/binding/SipSession.h"
#include "stack/binding/SipStack.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/LoopbackParty.h"
#include "tests/stack/support/RawPeer.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
using stacktest::LoopbackParty;
using stacktest::RawPeer;
using stacktest::RecordedEvent;

struct Refusal {
  int status;
  const char* phrase;
  std::vector<std::pair<std::string, std::string>> headers;
};

TEST(InviteRefusalTest, EachRefusalEndsTheCallWithItsReasonAndNoRetry) {
  binding::setCallMediaFactory(binding::standInCallMedia);
  const Refusal refusals[] = {{486, "Busy Here", {}},
                              {603, "Decline", {}},
                              {480, "Temporarily Unavailable", {{"Retry-After", "5"}}},
                              {404, "Not Found", {}},
                              {503, "Service Unavailable", {{"Retry-After", "1"}}}};
  RawPeer bob;
  ASSERT_TRUE(bob.start());
  LoopbackParty alice{"alice"};
  ASSERT_TRUE(alice.start());
  const Refusal* current = nullptr;
  bob.setCustom([&bob, &current](int id, const stack::Message& request) {
    if (request.method() != "INVITE") return false;
    auto refusal = stack::Message::newResponse(request, current->status, current->phrase);
    for (const auto& [name, value] : current->headers) refusal->addHeader(name, value);
    refusal->touched();
    bob.agent.transactions().respond(id, std::move(refusal));
    return true;
  });
  std::string target = "sip:bob@127.0.0.1:" + std::to_string(bob.port);
  size_t invites = 0;
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.status);
    bob.agent.runSync([&] { current = &refusal; });
    CallSession call(alice.stack.get());
    ASSERT_TRUE(call.callAudio(target.c_str()));
    auto ended = alice.recorder.waitFor([&](const RecordedEvent& e) {
      return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == call.getId();
    });
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, refusal.status);
    EXPECT_EQ(ended->phrase, refusal.phrase);
    ++invites;
    // The refusal is the call's end: no INVITE follows by itself, even
    // past a Retry-After.
    EXPECT_FALSE(testsupport::waitFor([&] { return bob.received("INVITE").size() > invites; }, 1200ms));
  }
  binding::setCallMediaFactory(nullptr);
}

}  // namespace
