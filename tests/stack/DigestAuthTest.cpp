/*
 * Checks the digest authentication functions on fixed strings, without a network or an agent. A
 * challenge header is parsed into a DigestChallenge, which then goes with method, URI,
 * credentials, nonce count and cnonce to digestAnswer. The answer is searched as text for the
 * expected parameters, whose hashes are either literal values or built here step by step with
 * md5Hex and sha256Hex. Parsing and answering refuse separately, so a challenge may parse and
 * still get no answer. The later tests cover the choice among several challenges and the random
 * hex source.
 */
#include "stack/sip/DigestAuth.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace stack {
namespace {

TEST(DigestAuthTest, AnswersTheRfc2617Example) {
  auto challenge = parseDigestChallenge(
      "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
  ASSERT_TRUE(challenge);
  EXPECT_TRUE(challenge->qopAuth);
  // The count 1 has to appear as eight digits, nc=00000001, because that exact text is also hashed
  // into the response.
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
  // Without qop the response is H(HA1:nonce:HA2). The count 1 and cnonce "c" passed above stay out
  // of the hash.
  std::string expected = md5Hex(md5Hex("u:r:p") + ":n:" + md5Hex("REGISTER:sip:r"));
  EXPECT_NE(answer->find("response=\"" + expected + "\""), std::string::npos);
  EXPECT_EQ(answer->find("qop"), std::string::npos);
}

TEST(DigestAuthTest, RefusesWhatItCannotAnswer) {
  // Another scheme, a missing realm and an empty header already fail in the parser.
  EXPECT_FALSE(parseDigestChallenge("Basic realm=\"r\""));
  EXPECT_FALSE(parseDigestChallenge("Digest nonce=\"n\""));
  EXPECT_FALSE(parseDigestChallenge(""));
  // An unsupported algorithm still parses, and the refusal comes from digestAnswer. A caller can
  // therefore keep such a challenge in its list and have it passed over.
  auto sha = parseDigestChallenge("Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256, qop=\"auth\"");
  ASSERT_TRUE(sha);
  EXPECT_FALSE(digestAnswer(*sha, "REGISTER", "sip:r", {"u", "p"}, 1, "c"));
  // The upper-case TRUE shows that the value of stale is matched without regard to case.
  auto stale = parseDigestChallenge("Digest realm=\"r\", nonce=\"n\", stale=TRUE");
  ASSERT_TRUE(stale);
  EXPECT_TRUE(stale->stale);
}

// The examples of RFC 7616 3.9.1, which RFC 8760 carries over to SIP.
TEST(DigestAuthTest, AnswersTheRfc7616ExamplesWithMd5AndSha256) {
  struct Case {
    const char* algorithm;
    const char* response;
  };
  const Case cases[] = {
      {"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
      {"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
  };
  for (const Case& c : cases) {
    // The qop list has a space after its comma here, unlike the list in the first test, and auth
    // must be found in both.
    auto challenge = parseDigestChallenge(
        std::string("Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=") + c.algorithm +
        ", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
        "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
    ASSERT_TRUE(challenge) << c.algorithm;
    auto answer = digestAnswer(*challenge, "GET", "/dir/index.html", {"Mufasa", "Circle of Life", {}}, 1,
                               "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
    ASSERT_TRUE(answer) << c.algorithm;
    EXPECT_NE(answer->find(std::string("response=\"") + c.response + "\""), std::string::npos) << *answer;
    // The comma in the search ends the value, so SHA-256-sess would not pass for SHA-256. It also
    // requires the algorithm unquoted and followed by another parameter.
    EXPECT_NE(answer->find(std::string("algorithm=") + c.algorithm + ","), std::string::npos) << *answer;
    EXPECT_NE(answer->find("qop=auth,"), std::string::npos) << *answer;
  }
}

// The -sess variants hash nonce and cnonce into HA1: H(H(u:r:p):n:c) takes the place of H(u:r:p).
// The rest of the calculation is the ordinary qop form, with the same hash throughout.
TEST(DigestAuthTest, SessionKeyOfTheSessVariants) {
  for (const char* algorithm : {"MD5-sess", "SHA-256-sess"}) {
    bool sha = std::string(algorithm).rfind("SHA", 0) == 0;
    auto hash = [sha](const std::string& s) { return sha ? sha256Hex(s) : md5Hex(s); };
    auto challenge =
        parseDigestChallenge(std::string("Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=") + algorithm);
    ASSERT_TRUE(challenge);
    auto answer = digestAnswer(*challenge, "REGISTER", "sip:r", {"u", "p", {}}, 1, "c");
    ASSERT_TRUE(answer) << algorithm;
    std::string ha1 = hash(hash("u:r:p") + ":n:c");
    std::string expected = hash(ha1 + ":n:00000001:c:auth:" + hash("REGISTER:sip:r"));
    EXPECT_NE(answer->find("response=\"" + expected + "\""), std::string::npos) << *answer;
  }
}

TEST(DigestAuthTest, ChoosesTheStrongestChallengeItCanAnswer) {
  struct Case {
    std::vector<const char*> headers;
    // Index into the list of challenges, or nullopt when none of them can be answered.
    std::optional<size_t> chosen;
  };
  // SHA-256 wins over MD5 wherever it stands. Among equals the first one wins: in the second case
  // 0 and 2 both offer SHA-256 and 0 is chosen. A challenge that names no algorithm ranks below
  // SHA-256.
  const Case cases[] = {
      {{"Digest realm=\"r\", nonce=\"a\", qop=\"auth\", algorithm=MD5",
        "Digest realm=\"r\", nonce=\"b\", qop=\"auth\", algorithm=SHA-256"},
       1},
      {{"Digest realm=\"r\", nonce=\"a\", qop=\"auth\", algorithm=SHA-256",
        "Digest realm=\"r\", nonce=\"b\", qop=\"auth\"",
        "Digest realm=\"r\", nonce=\"c\", qop=\"auth\", algorithm=SHA-256"},
       0},
      // Only what is supported counts: SHA-512-256 and auth-int are not.
      {{"Digest realm=\"r\", nonce=\"a\", qop=\"auth\", algorithm=SHA-512-256",
        "Digest realm=\"r\", nonce=\"b\", qop=\"auth-int\", algorithm=SHA-256",
        "Digest realm=\"r\", nonce=\"c\", qop=\"auth\", algorithm=MD5"},
       2},
      // A "-sess" key needs a cnonce, which only the qop form carries.
      {{"Digest realm=\"r\", nonce=\"a\", algorithm=MD5-sess"}, std::nullopt},
      {{"Digest realm=\"r\", nonce=\"a\", qop=\"auth-int\""}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<DigestChallenge> challenges;
    for (const char* header : c.headers) {
      auto parsed = parseDigestChallenge(header);
      // Every header must parse, even those that cannot be answered. Dropping one would shift the
      // indexes that c.chosen refers to.
      ASSERT_TRUE(parsed) << header;
      challenges.push_back(*parsed);
    }
    EXPECT_EQ(strongestChallenge(challenges), c.chosen) << c.headers.front();
  }
}

TEST(DigestAuthTest, RefusesTextsThatWouldBreakTheAnswerHeader) {
  // After C++ unescaping, the headers hold an escaped quote in the realm, an escaped backslash in
  // the nonce, a control character in the nonce, and an empty realm.
  for (const char* header : {"Digest realm=\"r\\\"x\", nonce=\"n\"", "Digest realm=\"r\", nonce=\"n\\\\\"",
                             "Digest realm=\"r\", nonce=\"n\x01\"", "Digest realm=\"\", nonce=\"n\""}) {
    EXPECT_FALSE(parseDigestChallenge(header)) << header;
  }
  auto challenge = parseDigestChallenge("Digest realm=\"r\", nonce=\"n\", qop=\"auth\"");
  ASSERT_TRUE(challenge);
  // The challenge is fine here and the user name is at fault: its quote would close the quoted
  // value, and its CR LF would start a header line of its own.
  EXPECT_FALSE(digestAnswer(*challenge, "REGISTER", "sip:r", {"u\"\r\nX-Evil: 1", "p", {}}, 1, "c"));
}

TEST(DigestAuthTest, RandomHexIsFreshAndOfTheAskedLength) {
  auto a = secureRandomHex(16);
  auto b = secureRandomHex(16);
  ASSERT_TRUE(a && b);
  // The argument counts bytes, and each byte gives two hex digits, so 16 becomes 32.
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace stack
