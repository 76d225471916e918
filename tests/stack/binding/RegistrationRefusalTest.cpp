// Refusals of a REGISTER and what the registration does with each: 423 is
// asked again at once with the registrar's Min-Expires (once per attempt),
// a stale nonce is answered with the new one, 503 with Retry-After, 403,
// 404 and a wrong password end the attempt with their code and Retry-After
// for the owner to read, and nothing is sent again by itself afterwards.
//
// The registrar is a bare agent on loopback answering from a script.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "stack/binding/SipSession.h"
#include "stack/binding/SipStack.h"
#include "stack/sip/Message.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/RawPeer.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
using stacktest::RawPeer;
using stacktest::RecordedEvent;

struct Reply {
  int status;
  const char* phrase;
  std::vector<std::pair<std::string, std::string>> headers;
};

Reply challenge(const char* nonce, bool stale) {
  std::string value = std::string("Digest realm=\"127.0.0.1\", nonce=\"") + nonce + "\", algorithm=MD5";
  if (stale) value += ", stale=true";
  return {401, "Unauthorized", {{"WWW-Authenticate", value}}};
}
const Reply kOk{200, "OK", {}};

struct Case {
  const char* name;
  std::vector<Reply> replies;  // to the REGISTERs in turn; the last repeats
  int endsWith;                // 200: registered; else the failure's status
  size_t registers;            // REGISTERs the registrar sees in all
  const char* lastExpires;     // of the last REGISTER
  const char* lastNonce;       // in the last REGISTER's Authorization ("" none)
  const char* retryAfter;      // of the failure's message ("" none)
};

class RegistrationRefusalTest : public ::testing::TestWithParam<Case> {};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

TEST_P(RegistrationRefusalTest, EachRefusalIsFollowedAsItSays) {
  const Case& c = GetParam();
  RawPeer registrar;
  ASSERT_TRUE(registrar.start());
  registrar.setCustom([&registrar, &c](int id, const stack::Message& request) {
    if (request.method() != "REGISTER") return false;
    size_t index = registrar.received("REGISTER").size() - 1;
    const Reply& reply = c.replies[std::min(index, c.replies.size() - 1)];
    auto response = stack::Message::newResponse(request, reply.status, reply.phrase);
    for (const auto& [name, value] : reply.headers) response->addHeader(name, value);
    if (reply.status == 200) {
      for (const auto& contact : request.headerValues("Contact")) response->addHeader("Contact", contact);
      response->addHeader("Expires", *request.headerValue("Expires"));
    }
    response->touched();
    registrar.agent.transactions().respond(id, std::move(response));
    return true;
  });

  stacktest::EventRecorder recorder;
  recorder.interestingHeaders.push_back("Retry-After");
  SipStack stack(&recorder, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
  stack.setPassword("secret");
  stack.setProxyCSCF("127.0.0.1", registrar.port, "udp", "ipv4");
  stack.setLocalIP("127.0.0.1");
  ASSERT_TRUE(stack.start());
  auto session = std::make_unique<RegistrationSession>(&stack);
  session->setExpires(600);
  ASSERT_TRUE(session->register_());

  auto outcome = recorder.waitFor([](const RecordedEvent& e) {
    return e.kind == "dialog" &&
           (e.code == tsip_event_code_dialog_connected || e.code == tsip_event_code_dialog_terminated);
  });
  ASSERT_TRUE(outcome);
  if (c.endsWith == 200) {
    EXPECT_EQ(outcome->code, tsip_event_code_dialog_connected);
  } else {
    EXPECT_EQ(outcome->code, tsip_event_code_dialog_terminated);
    EXPECT_EQ(outcome->status, c.endsWith);
    EXPECT_EQ(outcome->headers["Retry-After"], c.retryAfter);
  }
  // Nothing more goes out by itself (a refresh is minutes away).
  EXPECT_FALSE(testsupport::waitFor([&] { return registrar.received("REGISTER").size() > c.registers; }, 1500ms));
  auto registers = registrar.received("REGISTER");
  ASSERT_EQ(registers.size(), c.registers);
  const stack::Message& last = *registers.back();
  EXPECT_EQ(last.headerValue("Expires").value_or(""), c.lastExpires);
  std::string authorization = last.headerValue("Authorization").value_or("");
  if (*c.lastNonce) {
    EXPECT_NE(authorization.find(std::string("nonce=\"") + c.lastNonce + "\""), std::string::npos) << authorization;
  } else {
    EXPECT_EQ(authorization, "");
  }
  session.reset();
  stack.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Registrars, RegistrationRefusalTest,
    ::testing::Values(
        Case{"IntervalTooBriefAskedAgainWithTheMinimum",
             {{423, "Interval Too Brief", {{"Min-Expires", "1800"}}}, kOk},
             200,
             2,
             "1800",
             "",
             ""},
        Case{"IntervalTooBriefTwiceEnds",
             {{423, "Interval Too Brief", {{"Min-Expires", "1800"}}},
              {423, "Interval Too Brief", {{"Min-Expires", "3600"}}}},
             423,
             2,
             "1800",
             "",
             ""},
        Case{"IntervalTooBriefWithoutAGreaterMinimumEnds",
             {{423, "Interval Too Brief", {{"Min-Expires", "300"}}}},
             423,
             1,
             "600",
             "",
             ""},
        Case{"StaleNonceAnsweredWithTheNewOne",
             {challenge("n1", false), challenge("n2", true), kOk},
             200,
             3,
             "600",
             "n2",
             ""},
        Case{"WrongPasswordEnds", {challenge("n1", false), challenge("n2", false)}, 401, 2, "600", "n1", ""},
        Case{"UnavailableWithRetryAfterEnds",
             {{503, "Service Unavailable", {{"Retry-After", "120"}}}},
             503,
             1,
             "600",
             "",
             "120"},
        Case{"ForbiddenEnds", {{403, "Forbidden", {}}}, 403, 1, "600", "", ""},
        Case{"NotFoundEnds", {{404, "Not Found", {}}}, 404, 1, "600", "", ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
