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
