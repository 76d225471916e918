/*
 * Checks the DES-CBC text cipher against the openssl command line, then its refusals, then how
 * OAuthHelper derives the seed and key for a login. The seed serves twice: the key is computed
 * from it, and it is also passed as the vector. Encrypted text travels as base64, while doCipher
 * works on the raw bytes underneath.
 */
#include "engine/services/impl/NgnCryptorHelper.h"

#include <gtest/gtest.h>

#include "WebTestSupport.h"
#include "engine/services/impl/OAuthHelper.h"

namespace {

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps bytes above 127 from giving a negative index. 0xAB gives 10 and 11, so
  // "ab".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The same encipherment by the openssl command line (base64, one line).
std::string opensslDesCbc(const std::string& text, const std::string& key, const std::string& iv) {
  webtest::TempDir dir;
  webtest::writeFile(dir.file("in"), text);
  // DES sits in OpenSSL's legacy provider, which must be named along with the default one. The -A
  // flag keeps the base64 on one line, so it can be compared whole, and the vector is cut to the 8
  // bytes DES takes.
  std::string cmd = "openssl enc -des-cbc -provider legacy -provider default -a -A -K " + hex(key) + " -iv " +
                    hex(iv.substr(0, 8)) + " -in " + dir.file("in") + " -out " + dir.file("out") + " 2>" +
                    dir.file("err");
  EXPECT_EQ(webtest::run(cmd), 0) << webtest::readFile(dir.file("err"));
  return webtest::readFile(dir.file("out"));
}

TEST(NgnCryptorHelper, MatchesOpensslDesCbcForTheLoginKeyAndVector) {
  // Lengths around the block size, and UTF-8 text beyond ASCII.
  const std::string seed = OAuthHelper::seedFor("Xy7Q2");
  const std::string key = OAuthHelper::cipherKeyFor(seed);
  ASSERT_EQ(key.size(), 8u);
  // Padding is added even to whole blocks: 8 bytes become 16, and empty text becomes one block of
  // 8. That is why empty cipher text can be refused in the next test without losing empty
  // messages.
  for (std::string text : {std::string(""), std::string("1234567"), std::string("12345678"), std::string("123456789"),
                           std::string("{\"c\":\"kvdxy7q2\",\"u\":\"Zoë\"}"), std::string(1000, 'z')}) {
    auto ours = NgnCryptorHelper::encrypt(text, key, seed);
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(*ours, opensslDesCbc(text, key, seed)) << "text of " << text.size() << " bytes";
    EXPECT_EQ(NgnCryptorHelper::decrypt(*ours, key, seed), text);
  }
}

TEST(NgnCryptorHelper, RefusesWhatTheCipherCannotTakeWithoutReadingPastIt) {
  const std::string key = "abcdefgh", iv = "12345678";
  auto good = *NgnCryptorHelper::encrypt("payload", key, iv);
  // The results are computed while the table is built. "QUJD" is valid base64 but decodes to 3
  // bytes, less than one 8-byte block.
  struct Case {
    const char* name;
    std::optional<std::string> result;
  } cases[] = {
      {"key of 7 bytes", NgnCryptorHelper::encrypt("x", "abcdefg", iv)},
      {"key of 9 bytes", NgnCryptorHelper::encrypt("x", "abcdefghi", iv)},
      {"vector of 7 bytes", NgnCryptorHelper::encrypt("x", key, "1234567")},
      {"vector of 7 bytes, decipher", NgnCryptorHelper::decrypt(good, key, "1234567")},
      {"not whole blocks", NgnCryptorHelper::decrypt("QUJD", key, iv)},
      {"empty cipher text", NgnCryptorHelper::decrypt("", key, iv)},
      {"wrong key (bad padding)", NgnCryptorHelper::decrypt(good, "hgfedcba", iv)},
  };
  for (const auto& c : cases) EXPECT_FALSE(c.result.has_value()) << c.name;
  // Only the vector's first 8 bytes count.
  EXPECT_EQ(NgnCryptorHelper::decrypt(good, key, "12345678-and-more"), "payload");
}

TEST(NgnCryptorHelper, DecipheredBytesThatAreNotUtf8GiveNothing) {
  const std::string key = "abcdefgh", iv = "12345678";
  // The space ends the \xfe escape; without it the letters of "bad" would be read as more hex
  // digits. The raw round trip succeeds, so the refusal below comes from decrypt's check of the
  // text, not from the cipher.
  auto raw = NgnCryptorHelper::doCipher("\xff\xfe bad", key, iv, NgnCryptorHelper::kEncrypt);
  ASSERT_TRUE(raw.has_value());
  EXPECT_TRUE(NgnCryptorHelper::doCipher(*raw, key, iv, NgnCryptorHelper::kDecrypt).has_value());
  EXPECT_FALSE(NgnCryptorHelper::decrypt(standin::base64Encode(*raw), key, iv).has_value());
}

TEST(OAuthHelperKeys, SeedIgnoresCaseAndKeyTakesEveryOtherMiddleDigit) {
  EXPECT_EQ(OAuthHelper::seedFor("AB12C"), OAuthHelper::seedFor("ab12c"));
  EXPECT_EQ(OAuthHelper::seedFor("AB12C"), std::string(OAuthHelper::kSeedPrefix) + "ab12c");
  std::string digest = standin::md5Hex("kvdab12c");
  std::string expected;
  // Takes positions 8, 10, up to 22 of the 32 hex digits: 8 characters, the length of a DES key.
  for (int i = 8; i < 24; i += 2) expected += digest[i];
  EXPECT_EQ(OAuthHelper::cipherKeyFor("kvdab12c"), expected);
}

}  // namespace
