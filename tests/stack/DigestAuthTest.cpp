#include "stack/sip/DigestAuth.h"

#include <gtest/gtest.h>

namespace stack {
namespace {

TEST(DigestAuthTest, AnswersTheRfc2617Example) {
  auto challenge = parseDigestChallenge(
      "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
  ASSERT_TRUE(challenge);
  EXPECT_TRUE(challenge->qopAuth);
  auto answer = digestAnswer(*challenge, "GET", "/dir/index.html", {"Mufasa", "Circle Of Life"}, 1, "0a4f113b");
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos) << *answer;
  EXPECT_NE(answer->find("nc=00000001"), std::string::npos);
  EXPECT_NE(answer->find("qop=auth"), std::string::npos);
  EXPECT_NE(answer->find("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""), std::string::npos);
}

TEST(DigestAuthTest, WithoutQopUsesTheOldForm) {
  auto challenge = parseDigestChallenge("Digest realm=\"r\", nonce=\"n\", algorithm=MD5");
  ASSERT_TRUE(challenge);
  EXPECT_FALSE(challenge->qopAuth);
  auto answer = digestAnswer(*challenge, "REGISTER", "sip:r", {"u", "p"}, 1, "c");
  ASSERT_TRUE(answer);
  std::string expected = md5Hex(md5Hex("u:r:p") + ":n:" + md5Hex("REGISTER:sip:r"));
  EXPECT_NE(answer->find("response=\"" + expected + "\""), std::string::npos);
  EXPECT_EQ(answer->find("qop"), std::string::npos);
}

TEST(DigestAuthTest, RefusesWhatItCannotAnswer) {
  EXPECT_FALSE(parseDigestChallenge("Basic realm=\"r\""));
  EXPECT_FALSE(parseDigestChallenge("Digest nonce=\"n\""));
  EXPECT_FALSE(parseDigestChallenge(""));
  auto sha = parseDigestChallenge("Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256");
  ASSERT_TRUE(sha);
  EXPECT_FALSE(digestAnswer(*sha, "REGISTER", "sip:r", {"u", "p"}, 1, "c"));
  auto stale = parseDigestChallenge("Digest realm=\"r\", nonce=\"n\", stale=TRUE");
  ASSERT_TRUE(stale);
  EXPECT_TRUE(stale->stale);
}

}  // namespace
}  // namespace stack
