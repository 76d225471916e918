// What a board takes from its peers: counts and ports read as integers
// within a range, page counts held to the bound, picture frames held to
// theirs, and the addresses a member may have the board fetch.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "whiteboard/WhiteboardFetches.h"
#include "whiteboard/WhiteboardLimits.h"

namespace {

// Runs the readers of peer-supplied numbers, the picture frame check and the fetch address filter
// over hand-written inputs and compares each answer with the expected one. The three tests share
// no state; the last one fills a server list before it asks about addresses. Number and address
// cases are table rows, and a failure is labelled with the input that caused it.
TEST(WhiteboardLimits, NumbersFromPeersAreReadWithinTheirRange) {
  // A nullopt means the text is refused, which is not the same as being cut to a bound:
  // "2147483648" is refused as an integer and as a port, yet gives wb::kMaxPages pages. Reading
  // stops where the number does, so "1e10" gives 1 and "5555.9" gives 5555.
  const struct {
    const char* field;
    std::optional<int64_t> integer;  // within [-10, 2147483647]
    std::optional<int> port;
    std::optional<int> pages;
  } cases[] = {
      {"3", 3, 3, 3},
      {" 42>", 42, 42, 42},
      {"+7", 7, 7, 7},
      {"-5", -5, std::nullopt, std::nullopt},
      {"2147483647", 2147483647, std::nullopt, wb::kMaxPages},
      {"2147483648", std::nullopt, std::nullopt, wb::kMaxPages},
      {"99999999999999999999", std::nullopt, std::nullopt, std::nullopt},
      {"5555.9", 5555, 5555, 5555 > wb::kMaxPages ? wb::kMaxPages : 5555},
      {"1e10", 1, std::nullopt, 1},
      {"nan", std::nullopt, std::nullopt, std::nullopt},
      {"inf", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"x1", std::nullopt, std::nullopt, std::nullopt},
      {"65535", 65535, 65535, wb::kMaxPages},
      {"65536", 65536, std::nullopt, wb::kMaxPages},
      {"0", 0, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(wb::integerIn(c.field, -10, 2147483647), c.integer);
    EXPECT_EQ(wb::portOf(c.field), c.port);
    EXPECT_EQ(wb::pageCountOf(c.field, "doc"), c.pages);
  }
}

TEST(WhiteboardLimits, PictureFramesStayWithinTheirBounds) {
  EXPECT_TRUE(wb::pictureFrameFits(0, 0, 40, 30));
  // The limit itself is still accepted, for either sign of the origin and for a side; one more, as
  // in the height below, is refused.
  EXPECT_TRUE(wb::pictureFrameFits(-wb::kMaxPictureSide, wb::kMaxPictureSide, wb::kMaxPictureSide, 1));
  EXPECT_FALSE(wb::pictureFrameFits(0, 0, 0, 30));
  EXPECT_FALSE(wb::pictureFrameFits(0, 0, 40, wb::kMaxPictureSide + 1));
  EXPECT_FALSE(wb::pictureFrameFits(0, 0, 2147483647, 2147483647));
  EXPECT_FALSE(wb::pictureFrameFits(-2147483647, 0, 40, 30));
}

// Only addresses whose host is plainly one of the group's servers are
// fetched: every other form is refused, however a reader might take it.
TEST(WhiteboardLimits, OnlyTheGroupsOwnServersAreFetchedFrom) {
  WhiteboardFetches fetches;
  fetches.setServers({"wb.example.com", "127.0.0.1:53232", "", "Ex.Example.COM"});
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://wb.example.com/Vizero_Dovaradavu/temp/a.png", true},
      {"https://WB.example.com:8443/docs/a.pdf?x=1", true},
      {"http://127.0.0.1:8080/page-data.txt", true},
      {"http://ex.example.com", true},
      {"http://wb.example.com.evil.net/a", false},
      {"http://evil.net/wb.example.com", false},
      {"http://wb.example.com@evil.net/a", false},
      {"http://evil.net#@wb.example.com/", false},
      {"http://evil.net\\@wb.example.com/", false},
      {"http://wb.example.com\\@evil.net/", false},
      {"http://wb.example.com:80@evil.net/", false},
      {"http://10.0.0.1/admin", false},
      {"http://127.0.0.2/", false},
      {"http://2130706433/", false},
      {"http://[::1]/", false},
      {"http://wb.example.com:/a", false},
      {"http://wb.example.com:99999999/a", false},
      {"http://wb .example.com/", false},
      {"ftp://wb.example.com/a.pdf", false},
      {"file:///etc/passwd", false},
      {"wb.example.com/a.pdf", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fetches.allows(c.url), c.allowed) << c.url;
  // Adds to the servers already set. This has to come after the loop, whose table expects the same
  // IPv6 host to be refused while it is not listed.
  fetches.addServer("[::1]:53232");
  EXPECT_TRUE(fetches.allows("http://[::1]:8000/x"));
  EXPECT_FALSE(fetches.allows("http://[::1/x"));
}

}  // namespace
