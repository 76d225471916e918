#include <gtest/gtest.h>

#include "WebTestSupport.h"
#include "engine/services/impl/NgnWebServiceUtils.h"

namespace {

const char kScripts[] = "/Vizero_Dovaradavu/service/";

std::string script(const char* name) { return std::string(kScripts) + name; }

standin::Json group(bool withExHost) {
  standin::Json g{{"Host", "10.9.8.7"}, {"Port", 5556}, {"group", "g5001"}, {"groupPassword", "pw1"}};
  if (withExHost) g["ExHost"] = "wb.example.test";
  return g;
}

class WhiteboardGroupTest : public webtest::StandinTest {
 protected:
  void SetUp() override {
    webtest::StandinTest::SetUp();
    standin::Meeting m;
    m.id = "5001";
    m.mcuId = 77;
    m.chairman = "01001";
    standin_.addMeeting(m);
  }
};

TEST_F(WhiteboardGroupTest, RepliesWithAndWithoutTheFoundHostPrefixGiveTheSameEntries) {
  for (bool exHost : {false, true}) {
    standin_.setWhiteboardGroup("77", "5001", group(exHost));
    std::optional<NgnWebServiceUtils::WhiteboardGroup> results[2];
    for (bool prefix : {true, false}) {
      standin_.setFoundHostPrefix(prefix);
      // The bool serves as index, so results[1] holds the prefixed reply and results[0] the bare
      // one.
      results[prefix] = NgnWebServiceUtils::requestWhiteboardMCUGroup("5001");
      ASSERT_TRUE(results[prefix].has_value()) << "prefix " << prefix;
    }
    EXPECT_EQ(*results[0], *results[1]);
    const auto& g = *results[1];
    // Entries are read by position: host, port, group, password, then ExHost only if the reply has
    // one, hence 5 or 4.
    ASSERT_EQ(g.size(), exHost ? 5u : 4u);
    EXPECT_EQ(g[0].asString(), "10.9.8.7");
    EXPECT_EQ(g[1].asInteger(), 5556);
    EXPECT_EQ(g[2].asString(), "g5001");
    EXPECT_EQ(g[3].asString(), "pw1");
    if (exHost) {
      EXPECT_EQ(g[4].asString(), "wb.example.test");
    }
  }
  auto seen = standin_.lastRequest(script("requestGroupForMCUClient.php"));
  // The caller passed only 5001; the 77 is the mcuId of the fixture's meeting.
  EXPECT_EQ(seen.body, std::string("cross=") + NgnWebServiceUtils::kWhiteboardCross + "&meeting_id=5001&mcu_id=77");
  EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen.header("Content-Length"), std::to_string(seen.body.size()));
}

TEST_F(WhiteboardGroupTest, AMeetingWithoutAnMcuIdAsksNoGroup) {
  standin_.setReply("750", R"({"err":6080})");
  EXPECT_FALSE(NgnWebServiceUtils::requestWhiteboardMCUGroup("5001").has_value());
  EXPECT_TRUE(standin_.requestsTo(script("requestGroupForMCUClient.php")).empty());
}

TEST_F(WhiteboardGroupTest, AdHocConferenceOpensItsGroupThenAsksForIt) {
  auto g = NgnWebServiceUtils::requestWhiteboardConfenceGroup("conf-42");
  ASSERT_TRUE(g.has_value());
  // No group was set for conf-42, so this one stems from the opening request, whose password 846
  // comes back as entry 3.
  EXPECT_EQ((*g)[2].asString(), "conf_conf-42");
  EXPECT_EQ((*g)[3].asString(), "846");
  auto opened = standin_.lastRequest(script("requestGroupMCU.php"));
  EXPECT_EQ(opened.body, std::string("cross=") + NgnWebServiceUtils::kWhiteboardCross +
                             "&meeting_id=conf-42&mcu_id=118&chairman=01001&password=846&alive=120");
}

TEST_F(WhiteboardGroupTest, TheGroupIsAskedForEvenWhenOpeningGetsNoAnswer) {
  standin_.setPathReply(script("requestGroupMCU.php"), standin::Reply{502, "bad gateway"});
  // Set in advance, since the failed opening creates nothing for the second request to find.
  standin_.setWhiteboardGroup("118", "conf-7", group(false));
  auto g = NgnWebServiceUtils::requestWhiteboardConfenceGroup("conf-7");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->size(), 4u);
  EXPECT_EQ(standin_.requestsTo(script("requestGroupForMCUClient.php")).size(), 1u);
}

TEST_F(WhiteboardGroupTest, IncompleteOrForeignRepliesGiveNoGroup) {
  // The first text lacks groupPassword; the array has four values but no keys to find them by.
  for (const char* text : {"Found host:{\"Host\":\"h\",\"Port\":1,\"group\":\"g\"}", "No group found",
                           "Found host:[1,2,3,4]", "", "Found host:"}) {
    EXPECT_FALSE(NgnWebServiceUtils::parseWhiteboardGroup(text).has_value()) << text;
  }
  standin_.stop();
  EXPECT_FALSE(NgnWebServiceUtils::getWhiteBoardGroup("77", "5001").has_value());
}

TEST_F(WhiteboardGroupTest, ConferenceGroupByNameEncodesItsValues) {
  standin_.setConferenceGroup("room one", "p&w", group(true));
  for (bool prefix : {true, false}) {
    standin_.setFoundHostPrefix(prefix);
    auto g = NgnWebServiceUtils::requestWBGroup("room one", "p&w");
    ASSERT_TRUE(g.has_value()) << "prefix " << prefix;
    EXPECT_EQ(g->size(), 5u);
  }
  // Checked before the wrong password is tried, as that call would become the last request.
  // Unencoded, the & in p&w would end the password field early.
  EXPECT_EQ(standin_.lastRequest(script("requestConferenceGroup.php")).body,
            std::string("cross=") + NgnWebServiceUtils::kWhiteboardCross + "&username=room%20one&password=p%26w");
  EXPECT_FALSE(NgnWebServiceUtils::requestWBGroup("room one", "wrong").has_value());
}

}  // namespace
