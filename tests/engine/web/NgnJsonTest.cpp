// The bounded JSON reader every remote reply and chat body goes through, and
// the web-service client fed a hostile reply by a live HTTP server.
#include "engine/services/impl/NgnJson.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/web/WebTestSupport.h"

namespace {

std::string arrays(int depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(NgnJsonTest, NestingAndSizeLimits) {
  const int limit = NgnJson::kMaxDepth;
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  } cases[] = {
      {"arrays at the limit", arrays(limit), true},
      {"arrays one deeper", arrays(limit + 1), false},
      {"objects one deeper",
       [&] {
         std::string s;
         for (int i = 0; i <= limit; ++i) s += "{\"k\":";
         return s + "1" + std::string(limit + 1, '}');
       }(),
       false},
      {"200,000 unclosed", std::string(200000, '['), false},
      // Brackets inside strings are text, escaped quotes do not end a string.
      {"brackets in a string", "{\"k\":\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}", true},
      {"deep after a string with an escaped quote", "[\"a\\\"]\"," + arrays(limit) + "]", false},
      {"over the size limit", "\"" + std::string(NgnJson::kMaxBytes, 'x') + "\"", false},
      {"malformed", "{\"a\":", false},
  };
  for (const auto& c : cases) {
    std::string error;
    auto value = NgnJson::parse(c.text, &error);
    EXPECT_EQ(!value.is_discarded(), c.accepted) << c.what << ": " << error;
    EXPECT_EQ(error.empty(), c.accepted) << c.what;
  }
  EXPECT_EQ(NgnJson::parse(R"({"i":"Done","f":["x"]})")["f"][0], "x");
}

// A list longer than the bound keeps the soonest meetings of each status,
// in the reply's order, and says how many it left out.
TEST(NgnMeetingList, PastTheBoundTheSoonestAreKeptAndTheRestCounted) {
  const size_t bound = NgnWebServiceUtils::kMaxListedMeetings, extra = 5;
  std::string reply = R"({"code":1,"meetings":[{"meeting_id":"past","meeting_status":"2","start_time":1})";
  // The service lists the latest first: the soonest come last.
  for (size_t i = 0; i < bound + extra; ++i)
    reply += R"(,{"meeting_id":"u)" + std::to_string(i) + R"(","meeting_status":"0","start_time":)" +
             std::to_string(2000000000 - 60 * i) + "}";
  reply += R"(,{"meeting_id":"now","meeting_status":1,"start_time":"1700000000"}]})";
  auto list = NgnWebServiceUtils::parseMeetingList(reply);
  ASSERT_EQ(list["meetings"].size(), bound + 1);
  EXPECT_EQ(list["meetings"][0]["meeting_id"].asString(), "u" + std::to_string(extra)) << "the latest ones left out";
  EXPECT_EQ(list["meetings"][bound - 1]["meeting_id"].asString(), "u" + std::to_string(bound + extra - 1))
      << "the one about to start kept, in the reply's order";
  EXPECT_EQ(list["meetings"][bound]["meeting_id"].asString(), "now");
  EXPECT_EQ(list["left_out"]["upcoming"].asInteger(), static_cast<int64_t>(extra));
  EXPECT_EQ(list["left_out"]["ongoing"].asInteger(), 0);

  // Within the bound nothing is said to be left out.
  auto short_ = NgnWebServiceUtils::parseMeetingList(
      R"({"code":1,"meetings":[{"meeting_id":"a","meeting_status":"0","start_time":"5"}]})");
  EXPECT_EQ(short_["meetings"].size(), 1u);
  EXPECT_TRUE(short_["left_out"].isNull());
}

class NgnJsonReplyTest : public webtest::StandinTest {};

TEST_F(NgnJsonReplyTest, ADeeplyNestedReplyIsNoReplyAndTheNextOneIsRead) {
  // ~200 KB of nesting from the service: refused without building it, and
  // the client goes on to read the next, ordinary reply.
  standin_.setPathReply("/service/syncx.php", standin::Reply{200, "{\"code\":1,\"x\":" + arrays(100000) + "}"});
  EXPECT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::getMeetings()), 3);
  standin_.setPathReply("/service/syncx.php", standin::Reply{200, "{\"code\":1,\"x\":" + arrays(20) + "}"});
  auto reply = NgnWebServiceUtils::getMeetings();
  EXPECT_EQ(NgnWebServiceUtils::checkResult(reply), 0);
  EXPECT_TRUE(reply["x"].isArray());
}

}  // namespace
