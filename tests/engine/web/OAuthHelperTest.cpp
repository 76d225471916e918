#include "engine/services/impl/OAuthHelper.h"

#include <gtest/gtest.h>

#include "WebTestSupport.h"

namespace {

class OAuthHelperTest : public webtest::StandinTest {
 protected:
  OAuthHelper helper() { return OAuthHelper(standin_.baseUrl()); }
};

TEST_F(OAuthHelperTest, SignsInAndReturnsServerTokenAndId) {
  auto oauth = helper();
  // The screen lower-cases what was typed; the helper copes with either.
  platform::Value record = oauth.auth("alice", "s3cret", "AB12C");
  ASSERT_TRUE(record.isDictionary()) << "lastError " << oauth.lastError();
  EXPECT_EQ(record["sip_svr"].asString(), "sip.example.test");
  EXPECT_EQ(record["token"].asString(), "tok-01001");
  EXPECT_EQ(record["zevri_id"].asString(), "01001");
  EXPECT_EQ(oauth.lastError(), 0);
  EXPECT_FALSE(oauth.urlLastError().has_value());

  auto seen = standin_.lastRequest("/oauth/x.php");
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body.rfind("x=", 0), 0u);
  // The search starts after "x=", so a +, / or = found there is base64 left raw. In a form a raw +
  // would be read as a space and spoil the value.
  EXPECT_EQ(seen.body.find_first_of("+/=", 2), std::string::npos);  // base64 URL-encoded
  EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(OAuthHelperTest, PasswordsWithQuotesAndNonAsciiStillSignIn) {
  for (const std::string password : {"he said \"hi\"", "back\\slash", "Pässwörd ✓", "a&b=c+d"}) {
    standin::Account a = webtest::alice();
    a.password = password;
    // This account takes the place of Alice's earlier one, so a sign-in that succeeds must have
    // carried exactly this password.
    standin_.addAccount(a);
    auto oauth = helper();
    platform::Value record = oauth.auth("alice", password, "ab12c");
    EXPECT_TRUE(record.isDictionary()) << password << " lastError " << oauth.lastError();
  }
}

TEST_F(OAuthHelperTest, RefusalsSetLastError) {
  struct Case {
    const char* name;
    std::string user, password, code;
    int lastError;
  } cases[] = {
      {"wrong verify code", "alice", "s3cret", "zzzzz", 100},
      {"unknown user", "carol", "s3cret", "ab12c", 300},
      {"wrong password", "alice", "nope", "ab12c", 400},
  };
  for (const auto& c : cases) {
    // A new helper for each case, so that a code left by one cannot satisfy the next.
    auto oauth = helper();
    EXPECT_TRUE(oauth.auth(c.user, c.password, c.code).isNull()) << c.name;
    EXPECT_EQ(oauth.lastError(), c.lastError) << c.name;
  }
}

TEST_F(OAuthHelperTest, UnusableRepliesFailOnTheClientSide) {
  // A c other than 0 becomes lastError, even as text: "200" gives 200. When c is 0 but x is
  // missing or does not decipher, the result is -1, as it is for a reply that is not JSON or has
  // an error status. A reply without c leaves 0, so callers have to judge by the null record, not
  // by lastError alone.
  struct Case {
    const char* name;
    standin::Reply reply;
    int lastError;
  } cases[] = {
      {"error code", {200, R"({"c":100})"}, 100},
      {"no c", {200, R"({"x":"abc"})"}, 0},
      {"not JSON", {200, "<html>oops</html>"}, -1},
      {"c as text", {200, R"({"c":"200"})"}, 200},
      {"x that does not decipher", {200, R"({"c":0,"x":"AAAAAAAAAAA="})"}, -1},
      {"no x", {200, R"({"c":0})"}, -1},
      {"error page", {500, R"({"c":0})"}, -1},
  };
  for (const auto& c : cases) {
    standin_.setPathReply("/oauth/x.php", c.reply);
    auto oauth = helper();
    EXPECT_TRUE(oauth.auth("alice", "s3cret", "ab12c").isNull()) << c.name;
    EXPECT_EQ(oauth.lastError(), c.lastError) << c.name;
  }
}

TEST_F(OAuthHelperTest, NoServerLeavesTheTransportError) {
  standin_.stop();
  auto oauth = helper();
  EXPECT_TRUE(oauth.auth("alice", "s3cret", "ab12c").isNull());
  EXPECT_EQ(oauth.lastError(), OAuthHelper::kErrorClient);
  ASSERT_TRUE(oauth.urlLastError().has_value());
  // lastError says just that the failure was on the client's side; the cause is kept here.
  EXPECT_EQ(oauth.urlLastError()->code, NgnURLError::kCannotConnectToHost);
}

TEST_F(OAuthHelperTest, AVerifyCodeTooShortForTheVectorIsRefusedBeforeSending) {
  auto oauth = helper();
  EXPECT_TRUE(oauth.auth("alice", "s3cret", "ab1").isNull());
  EXPECT_EQ(oauth.lastError(), OAuthHelper::kErrorVerifyCodeTooShort);
  // Three characters are refused before a request is made; the five of "ab12c" in the other tests
  // are enough.
  EXPECT_TRUE(standin_.requestsTo("/oauth/x.php").empty());
}

TEST_F(OAuthHelperTest, VerifyCodeImagesUseANewQueryEachTime) {
  auto oauth = helper();
  auto first = oauth.requireVerifyCodeImage();
  auto second = oauth.requireVerifyCodeImage();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  auto seen = standin_.requestsTo("/oauth/x.php");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].query.size(), 6u);
  // A different query makes a different URL, so a cache cannot answer with an earlier image.
  EXPECT_NE(seen[0].query, seen[1].query);
  standin_.setPathReply("/oauth/x.php", standin::Reply{200, "not an image", "text/plain"});
  // Status 200 is not enough: a reply that is no image gives no value.
  EXPECT_FALSE(oauth.requireVerifyCodeImage().has_value());
}

}  // namespace
