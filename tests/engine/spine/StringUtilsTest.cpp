/*
 * Pins down the string helpers: emptiness, searching, conversions, digests, URL escaping, random
 * identifiers, Base64 and localized tables. Most tests are tables of input and expected output,
 * with missing, empty and malformed input given their own rows because the helpers treat them
 * differently. The randomness check launches this same program twice as a child process, and the
 * table lookups need string files written to a resource folder that is set before the first
 * lookup.
 */
#include "engine/services/impl/NgnStringUtils.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/engine/spine/SpineTestEnv.h"

using S = NgnStringUtils;

namespace {

std::string text(const std::optional<S::Bytes>& b) {
  return b ? std::string(b->begin(), b->end()) : std::string("<none>");
}

}  // namespace

TEST(NgnStringUtils, EmptinessTests) {
  EXPECT_TRUE(S::isNullOrEmpty(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(S::isNullOrEmpty(""));
  EXPECT_TRUE(S::isNullOrEmpty(std::optional<std::string>()));
  EXPECT_TRUE(S::isNullOrEmpty(platform::Value()));
  EXPECT_TRUE(S::isNullOrEmpty(platform::Value("")));
  EXPECT_FALSE(S::isNullOrEmpty(" "));
  EXPECT_FALSE(S::isNullOrEmpty(std::string(" ")));
  // Zero is still a value: of the values tried here, only null and empty text count as empty.
  EXPECT_FALSE(S::isNullOrEmpty(platform::Value(0)));

  EXPECT_TRUE(S::isEmptyOrSpaceAndNewline(std::string(" \n")));
  EXPECT_TRUE(S::isEmptyOrSpaceAndNewline(std::nullopt));
  EXPECT_FALSE(S::isEmptyOrSpaceAndNewline(std::string(" a\n")));
}

TEST(NgnStringUtils, SearchAndConversions) {
  EXPECT_TRUE(S::contains(std::nullopt, "x"));  // a missing text matches
  EXPECT_TRUE(S::contains(std::string("abc"), "bc"));
  EXPECT_FALSE(S::contains(std::string("abc"), "d"));

  // The first start mark and the first end mark after it win, so the later [d] is ignored.
  EXPECT_EQ(S::stringBetweenString("a[b]c[d]", "[", "]"), "b");
  EXPECT_EQ(S::stringBetweenString("x<tag>", "<", ">"), "tag");
  EXPECT_EQ(S::stringBetweenString("]a[b", "[", "]"), std::nullopt);  // no end after the start
  EXPECT_EQ(S::stringBetweenString("abc", "(", ")"), std::nullopt);

  // Positions are counted from one, so characters 1, 3 and 5 are kept; an odd length keeps its
  // last character.
  EXPECT_EQ(S::oddString("abcdef"), "ace");
  EXPECT_EQ(S::oddString("abcde"), "ace");
  EXPECT_EQ(S::oddString(""), "");

  // A null C string stays missing, whereas a null value below becomes empty text.
  EXPECT_EQ(S::toNSString(nullptr), std::nullopt);
  EXPECT_EQ(S::toNSString("é"), "é");
  EXPECT_EQ(S::objectToNSString(platform::Value()), "");
  EXPECT_EQ(S::objectToNSString(platform::Value("x")), "x");
  EXPECT_EQ(S::objectToNSString(platform::Value(42)), "42");

  // Red is the high byte: 0xFF gives 255/255 = 1, 0x80 gives 128/255, 0x00 gives 0, and alpha is
  // always opaque here.
  EXPECT_EQ(S::colorFromRGBValue(0xFF8000), (NgnColor{1.0, 128 / 255.0, 0.0, 1.0}));
  EXPECT_EQ(S::nullValue(), "(null)");
  EXPECT_EQ(S::emptyValue(), "");
}

TEST(NgnStringUtils, DigestsAndHex) {
  // A missing text has an empty digest, while an empty text has the real digest of zero bytes, so
  // callers can tell the two apart.
  struct Case {
    std::optional<std::string> in;
    const char* md5;
    const char* sha1;
  } cases[] = {
      {std::nullopt, "", ""},
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
       "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(S::md5(c.in), c.md5) << c.in.value_or("<nil>");
    EXPECT_EQ(S::sha1(c.in), c.sha1) << c.in.value_or("<nil>");
  }
  // Each byte takes two lower-case digits, so a leading zero is kept: 0x00 becomes 00.
  EXPECT_EQ(S::hexString(S::Bytes{0x00, 0xFF, 0x10, 0xab}), "00ff10ab");
}

TEST(NgnStringUtils, UrlEncoding) {
  // Reserved characters are all escaped and a space becomes %20, not a plus sign.
  EXPECT_EQ(S::urlEncodedString("a b!*'();:@&=+$,/?%#[]"),
            "a%20b%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D");
  EXPECT_EQ(S::urlEncodedString("Az09-_.~"), "Az09-_.~");
  // Escaping works on UTF-8 bytes, so the one letter é becomes two escapes, C3 and A9.
  EXPECT_EQ(S::urlEncodedString("é\"<>"), "%C3%A9%22%3C%3E");
  EXPECT_EQ(S::urlEncodedString(""), "");
}

TEST(NgnStringUtils, Identifiers) {
  std::string a = S::generateUuidString(), b = S::generateUuidString();
  ASSERT_EQ(a.size(), 36u);
  // The 36 characters are 32 upper-case hex digits in groups of 8, 4, 4, 4 and 12, which puts the
  // dashes at 8, 13, 18 and 23.
  for (size_t i = 0; i < a.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    char c = a[i];
    EXPECT_TRUE(dash ? c == '-' : (std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))) << a;
  }
  EXPECT_NE(a, b);

  EXPECT_EQ(S::genRandStringLength(0), "");
  EXPECT_EQ(S::genRandStringLength(-3), "");
  std::string r = S::genRandStringLength(200);
  ASSERT_EQ(r.size(), 200u);
  for (char c : r) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  // Reseeding with the same number must replay the same text, which ties the helper to std::rand.
  std::srand(7);
  std::string first = S::genRandStringLength(16);
  std::srand(7);
  EXPECT_EQ(S::genRandStringLength(16), first);  // follows the C library's generator
}

// Run only as the child of FreshProcessesPickDifferentText.
TEST(NgnStringUtils, DISABLED_PrintRandomText) { std::printf("random:%s\n", S::genRandStringLength(32).c_str()); }

// Every launch of the program must ask for a different verify-code image:
// two fresh processes give different text.
TEST(NgnStringUtils, FreshProcessesPickDifferentText) {
  // A C program that never seeds std::rand gets the same sequence on every launch, and a single
  // process cannot show that, so the text is taken from two children.
  std::error_code error;
  // The path of the running test binary, so the child is this very program and can run the
  // disabled printing test.
  std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  ASSERT_FALSE(error) << error.message();
  auto textOfAFreshProcess = [&] {
    std::string command = "'" + self +
                          "' --gtest_also_run_disabled_tests --gtest_filter=NgnStringUtils.DISABLED_PrintRandomText "
                          "2>/dev/null";
    std::string out;
    // If the child cannot be started, `out` stays empty and the length checks below fail.
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        // The test framework prints its own lines to the same output, so only the marked one is
        // taken: 7 characters of mark, then 32 of text.
        if (text.rfind("random:", 0) == 0) out = text.substr(7, 32);
      }
      pclose(pipe);
    }
    return out;
  };
  std::string first = textOfAFreshProcess();
  std::string second = textOfAFreshProcess();
  // Checked before the comparison, because one failed child would give an empty string that
  // differs from the other and would pass.
  ASSERT_EQ(first.size(), 32u);
  ASSERT_EQ(second.size(), 32u);
  EXPECT_NE(first, second);
}

TEST(NgnStringUtils, Base64Encoding) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) EXPECT_EQ(S::base64Encoding(std::string_view(c.in)), c.out) << c.in;
  // The bits of FB FF split into 62, 63 and 60, which are +, / and 8 in the standard alphabet; the
  // two bytes need one pad.
  EXPECT_EQ(S::base64Encoding(S::Bytes{0xFB, 0xFF}), "+/8=");

  // 60 bytes make 20 groups of 4, or 80 characters; one break after 76 gives 81. Finding the same
  // position from both ends proves there is no break at the end.
  std::string sixty(60, 'x');
  std::string wrapped = S::base64EncodingWithLineLength(sixty, 76);
  ASSERT_EQ(wrapped.size(), 81u);
  EXPECT_EQ(wrapped.find('\n'), 76u);
  EXPECT_EQ(wrapped.rfind('\n'), 76u);
  // 57 bytes fill the line exactly: the break follows the last group.
  std::string full = S::base64EncodingWithLineLength(std::string(57, 'x'), 76);
  EXPECT_EQ(full.size(), 77u);
  EXPECT_EQ(full.back(), '\n');
  // A length that is not a multiple of 4 breaks at the next whole group.
  EXPECT_EQ(S::base64EncodingWithLineLength("foobarfoo", 6), "Zm9vYmFy\nZm9v");
}

TEST(NgnStringUtils, Base64Decoding) {
  // Characters outside the alphabet are skipped, the first pad ends the input, and an unpadded
  // partial group at the end is dropped: QUJDQQ gives ABC, and QU alone gives nothing.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"QUJD", "ABC"},     {"QUI=", "AB"},         {"QQ==", "A"},      {"QU", ""},
      {"Q===", ""},        {"QUJDQQ", "ABC"},      {"QU JD\n", "ABC"}, {"QUJD=QUJD", "ABC"},
      {"!Q*U@J#D", "ABC"}, {"Zm9vYmFy", "foobar"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text(S::base64Decoding(std::string(c.in))), c.out) << c.in;
  EXPECT_EQ(S::base64Decoding(std::nullopt), std::nullopt);

  S::Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  // Steps of 37 give lengths 0, 37, 74 and so on up to 222, whose remainders by 3 cover zero, one
  // and two pads. Breaks every 64 characters make the decoder skip them.
  for (size_t n = 0; n <= all.size(); n += 37) {
    S::Bytes part(all.begin(), all.begin() + static_cast<long>(n));
    EXPECT_EQ(S::base64Decoding(S::base64EncodingWithLineLength(
                  std::string_view(reinterpret_cast<const char*>(part.data()), part.size()), 64)),
              part);
  }
}

TEST_F(SpineTest, LocalizedTables) {
  std::filesystem::path resources = env.root() / "resources";
  std::filesystem::create_directories(resources);
  std::ofstream(resources / "countrycode.strings") << "/* calling codes */\n\"US\" = \"1\";\n\"CN\" = \"86\";\n";
  std::ofstream(resources / "agent.strings") << "\"ua\" = \"iTulvex/1.0\";\n";
  // The key exists only in the default table, so the agent lookup below must fall back to it when
  // its own table has no entry.
  std::ofstream(resources / "Localizable.strings") << "\"only_default\" = \"from the default table\";\n";
  env.setResources(resources);

  EXPECT_EQ(S::getTelephoneArea("US"), "1");
  EXPECT_EQ(S::getTelephoneArea("CN"), "86");
  EXPECT_EQ(S::getTelephoneArea("ZZ"), "");  // absent: empty, not the key
  EXPECT_EQ(S::getTelephoneArea(""), "");
  EXPECT_EQ(S::getAgentString("ua"), "iTulvex/1.0");
  EXPECT_EQ(S::getAgentString("only_default"), "from the default table");
}
