// The text, Base64 and disk helpers and the list categories, as tables of
// inputs and what the screens rely on getting back.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "iPad/UI/app/shared/NSArrayAlphabet.h"
#include "iPad/UI/app/shared/NSDataVQBase64.h"
#include "iPad/UI/app/shared/NSMutableArrayDuplicates.h"
#include "iPad/UI/app/shared/NSObjectRecordID.h"
#include "iPad/UI/app/shared/NSStringCharacter.h"
#include "iPad/UI/app/shared/NSStringHelper.h"
#include "iPad/UI/app/shared/diskInfo.h"
#include "platform/addressbook/AddressBook.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

// Feeds the helpers tables of inputs with expected results and labels most failures with the input
// concerned. Some helpers depend on state the whole process shares: the web fetcher and its hosts,
// the injected disk figures and the address book. Tests that change such state use a fixture whose
// teardown resets it, so nothing leaks into the next test. Text with non-ASCII letters is written
// as UTF-8 bytes, split into adjoining literals where a following letter would otherwise be read
// as part of the hex escape.
platform::Data bytes(const std::string& s) { return platform::Data(s.begin(), s.end()); }

TEST(NSStringHelperTest, IndexesCountSixteenBitCharacters) {
  struct Case {
    std::string s, text;
    // The result is the index just past the match, not its start: "cd" is found at 2 in "abcdcd"
    // and gives 2 + 2 = 4, and from 3 it is found at 4 and gives 6. No match gives -1.
    long from, expected;
  } cases[] = {
      {"abcdcd", "cd", 0, 4},
      {"abcdcd", "cd", 3, 6},
      {"abcdcd", "xy", 0, -1},
      {"abcdcd", "cd", 5, -1},
      {"abcdcd", "cd", 7, -1},  // past the end
      {"\xC3\xB1"
       "ab",
       "ab", 0, 3},  // ñ is one character
      {"\xF0\x9F\x98\x80"
       "ab",
       "ab", 0, 4},  // an emoji is two
  };
  for (const auto& c : cases)
    EXPECT_EQ(NSStringHelper::indexOf(c.s, c.text, c.from), c.expected) << c.s << " " << c.from;
}

TEST(NSStringHelperTest, SubstringOutOfRangeIsEmptyNotACrash) {
  struct Case {
    // `to` is exclusive. The text has 6 characters, so {2, 6} reaches its end, while {2, 7} gives
    // nothing at all instead of being cut to fit.
    long from, to;
    std::string expected;
  } cases[] = {{0, 3, "abc"}, {2, 6, "cdcd"}, {3, 3, ""}, {4, 2, ""}, {-1, 2, ""}, {2, 7, ""}, {7, 9, ""}};
  for (const auto& c : cases) EXPECT_EQ(NSStringHelper::substringFrom("abcdcd", c.from, c.to), c.expected) << c.from;
  // Two characters but three bytes, since ñ takes two in UTF-8; cutting by bytes would lose the
  // "a".
  EXPECT_EQ(NSStringHelper::substringFrom("\xC3\xB1"
                                          "ab",
                                          0, 2),
            "\xC3\xB1"
            "a");
}

TEST(NSStringHelperTest, TextTests) {
  EXPECT_EQ(NSStringHelper::trim(" \t\n Ann Lee \r\n"), "Ann Lee");
  EXPECT_EQ(NSStringHelper::trim(" \n "), "");
  EXPECT_FALSE(NSStringHelper::startsWith("ab", "abc"));
  EXPECT_TRUE(NSStringHelper::startsWith("abc", "ab"));
  EXPECT_FALSE(NSStringHelper::startsWith("Abc", "ab"));                // case-sensitive
  EXPECT_TRUE(NSStringHelper::containsString("Hello World", "WORLD"));  // case-blind
  EXPECT_FALSE(NSStringHelper::containsString("Hello", "Help"));
  // Digits, "+", "#" and "*" stay, while blanks, brackets and hyphens go.
  EXPECT_EQ(NSStringHelper::reformatTelephone("+1 (555) 123-4567"), "+15551234567");
  EXPECT_EQ(NSStringHelper::reformatTelephone("0042#7*"), "0042#7*");
  // The word is searched for anywhere in the text and in any case, but it must be unbroken.
  EXPECT_TRUE(NSStringHelper::containsNullString("NuLl user"));
  EXPECT_FALSE(NSStringHelper::containsNullString("nul l"));
  // Only "~", ".", "_" and "-" pass unescaped among these signs. A blank becomes %20, not "+", and
  // ñ is escaped byte by byte as %C3%B1.
  EXPECT_EQ(NSStringHelper::urlEncodeCopy("a b!*'();:@&=+$,/?%#[]~._-\xC3\xB1"),
            "a%20b%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D~._-%C3%B1");
}

class WebLookupTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The installed fetcher captures this fixture, so it has to be dropped before the fixture is
    // destroyed.
    NSStringHelper::setWebFetcher({});
    NSStringHelper::setServiceHosts("https://maps.google.com", "https://to.ly");
  }
  std::vector<std::string> asked;
  // Installs a fetcher that notes each address and gives `reply` every time; nullopt plays a
  // failed fetch. A later call replaces the reply but keeps what was already asked.
  void answer(std::optional<std::string> reply) {
    NSStringHelper::setWebFetcher([this, reply](const std::string& url) {
      asked.push_back(url);
      return reply;
    });
  }
};

TEST_F(WebLookupTest, ShortUrlEscapesTheAddressInItsQuery) {
  NSStringHelper::setServiceHosts("http://geo.test", "http://short.test");
  answer("http://s.test/x1");
  auto shortened = NSStringHelper::shortURL("http://example.org/a?b=1&c=2#top");
  ASSERT_EQ(asked.size(), 1u);
  // The inner "&" and "#" must arrive as %26 and %23; left raw they would end the longurl value
  // early.
  EXPECT_EQ(asked[0], "http://short.test/api.php?longurl=http%3A%2F%2Fexample.org%2Fa%3Fb%3D1%26c%3D2%23top");
  EXPECT_EQ(shortened, "http://s.test/x1");
  answer(std::nullopt);
  EXPECT_EQ(NSStringHelper::shortURL("http://example.org"), std::nullopt);
}

TEST_F(WebLookupTest, GeocodeReadsTheFirstPlacemark) {
  NSStringHelper::setServiceHosts("http://geo.test", "http://short.test");
  // Only the first placemark counts. Its first two coordinates come out in the order given, with
  // ten decimals, and the third is ignored. Failed fetches, unexpected JSON and a lone coordinate
  // all give an empty string.
  struct Case {
    std::optional<std::string> reply;
    std::string expected;
  } cases[] = {
      {R"({"Placemark":[{"Point":{"coordinates":[13.4,52.52,0]}},{"Point":{"coordinates":[1,2]}}]})",
       "13.4000000000,52.5200000000"},
      {"[]", ""},
      {std::nullopt, ""},
      {R"({"Placemark":[]})", ""},
      {R"({"Placemark":[{"Point":{"coordinates":[1]}}]})", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    answer(c.reply);
    EXPECT_EQ(NSStringHelper::reverseGeocode("Unter den Linden 1, Berlin"), c.expected) << c.reply.value_or("none");
  }
  ASSERT_FALSE(asked.empty());
  // The first entry belongs to the first case; the address asked for does not depend on the reply.
  EXPECT_EQ(asked[0], "http://geo.test/maps/geo?q=Unter%20den%20Linden%201%2C%20Berlin&hl=language&oe=UTF8");
}

TEST(NSDataVQBase64Test, EncodesWithLineBreaks) {
  struct Case {
    std::string data;
    // 0 means no line breaks. Otherwise a break follows every line, the last one included, and a
    // length of 6 becomes 8 because groups of four symbols are not split.
    unsigned lineLength;
    std::string expected;
  } cases[] = {
      {"", 0, ""},
      {"M", 0, "TQ=="},
      {"Ma", 0, "TWE="},
      {"Man", 0, "TWFu"},
      {"Many hands", 0, "TWFueSBoYW5kcw=="},
      {"Many hands", 8, "TWFueSBo\nYW5kcw==\n"},
      {"Many hands", 6, "TWFueSBo\nYW5kcw==\n"},  // lines rounded up to 8 symbols
      {"Man", 4, "TWFu\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NSDataVQBase64::base64EncodingWithLineLength(bytes(c.data), c.lineLength), c.expected) << c.data;
  // 57 bytes are 19 groups of three and give 19 * 4 = 76 symbols, which fill exactly one line;
  // with its break that makes 77.
  platform::Data raw57(57);
  for (size_t i = 0; i < raw57.size(); ++i) raw57[i] = uint8_t(i * 7);
  std::string lined = NSDataVQBase64::base64EncodingWithLineLength(raw57, 76);
  ASSERT_EQ(lined.size(), 77u);
  EXPECT_EQ(lined.back(), '\n');
  EXPECT_EQ(NSDataVQBase64::base64Encoding(raw57).find('\n'), std::string::npos);
  EXPECT_EQ(NSDataVQBase64::dataWithBase64EncodedString(lined), raw57);
}

TEST(NSDataVQBase64Test, Decodes) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"TWFu", "Man"},
      {"TWFueSBoYW5kcw==", "Many hands"},
      {"TW Fu\r\neSBo\tYW5k cw==", "Many hands"},  // blanks and breaks skipped
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"TWE", "Ma"},  // unpadded final group decoded, not dropped
      {"TQ", "M"},
      {"TWFueSBoYW5kcw", "Many hands"},
      {"TWFuT", "Man"},      // a lone final symbol carries no whole byte
      {"TWFu=TWFu", "Man"},  // the first "=" ends the text
      {"T=", ""},
      {"", ""},
      {"TWFu\xC3\xB1", ""},  // not ASCII
  };
  // Padding is optional and blanks are skipped, but one non-ASCII character empties the whole
  // result, even after a valid group.
  for (const auto& c : cases)
    EXPECT_EQ(NSDataVQBase64::dataWithBase64EncodedString(c.text), bytes(c.expected)) << c.text;
  EXPECT_TRUE(NSDataVQBase64::initWithBase64EncodedString(std::nullopt).empty());
  EXPECT_EQ(NSDataVQBase64::initWithString(std::string("TWE=")), bytes("Ma"));
  // Every length round-trips, with and without its padding.
  for (size_t n = 0; n < 20; ++n) {
    platform::Data data(n);
    for (size_t i = 0; i < n; ++i) data[i] = uint8_t(255 - i * 13);
    std::string text = NSDataVQBase64::base64Encoding(data);
    EXPECT_EQ(NSDataVQBase64::dataWithBase64EncodedString(text), data) << n;
    // Without any "=" find() returns npos and substr keeps the whole text, so lengths divisible by
    // three pass here too.
    EXPECT_EQ(NSDataVQBase64::dataWithBase64EncodedString(text.substr(0, text.find('='))), data) << n;
  }
}

TEST(DiskInfoTest, FormatsByteCounts) {
  struct Case {
    int64_t bytes;
    std::string expected;
  } cases[] = {
      {0, "0.00 bytes"},          {1048575, "1048575.00 bytes"}, {1048576, "1.00 MB"},          {1572864, "1.50 MB"},
      {1073741823, "1024.00 MB"}, {1073741824, "1.00 GB"},       {int64_t(5) << 30, "5.00 GB"},
  };
  // The unit is chosen before rounding, with no step for kilobytes: 1048575 is still shown in
  // bytes, and 1073741823 is one byte short of a gigabyte, so it stays in MB and rounds to
  // 1024.00.
  for (const auto& c : cases) EXPECT_EQ(diskInfo::memoryFormatter(c.bytes), c.expected) << c.bytes;
}

class DiskInfoFigures : public platform::test::PlatformTest {
 protected:
  // With nullopt the figures come from the file system again.
  void TearDown() override { diskInfo::setFiguresForTesting(std::nullopt); }
};

TEST_F(DiskInfoFigures, InjectedFiguresKeepEveryByte) {
  // The start-up check alerts below 250,000,000 free bytes: one byte less
  // must still read as less.
  diskInfo::setFiguresForTesting(diskInfo::Figures{uint64_t(64) << 30, 249999999});
  EXPECT_LT(diskInfo::freeDiskSpaceInBytes(), 250000000.0);
  // A double holds this value exactly; a float would round it to 250000000 and the check for low
  // space would miss it.
  EXPECT_EQ(diskInfo::freeDiskSpaceInBytes(), 249999999.0);
  diskInfo::setFiguresForTesting(diskInfo::Figures{uint64_t(64) << 30, 250000000});
  EXPECT_FALSE(diskInfo::freeDiskSpaceInBytes() < 250000000.0);
  EXPECT_EQ(diskInfo::totalDiskSpace(), "64.00 GB");
  // 250000000 / 1048576 is about 238.419, hence 238.42.
  EXPECT_EQ(diskInfo::freeDiskSpace(), "238.42 MB");
  EXPECT_EQ(diskInfo::usedDiskSpaceInBytes(), double((uint64_t(64) << 30) - 250000000));
}

TEST_F(DiskInfoFigures, RealFileSystemIsRead) {
  double total = diskInfo::totalDiskSpaceInBytes();
  double free = diskInfo::freeDiskSpaceInBytes();
  // Nothing is injected here, so the numbers belong to the machine running the test and only their
  // relations can be checked.
  EXPECT_GT(total, 0);
  EXPECT_LE(free, total);
  EXPECT_EQ(diskInfo::usedDiskSpaceInBytes(), total - free);
}

TEST(CategoriesTest, Alphabets) {
  const auto& spanish = NSArrayAlphabet::spanishAlphabet();
  // The 26 English letters plus Ñ, which sorts between N at 13 and O at 15.
  ASSERT_EQ(spanish.size(), 27u);
  EXPECT_EQ(spanish[13], "N");
  EXPECT_EQ(spanish[14], "\xC3\x91");
  EXPECT_EQ(spanish[15], "O");
  auto list = NSArrayAlphabet::createList(NSArrayAlphabet::englishAlphabet());
  // Also 27, but for another reason: createList adds "#" after the 26 letters.
  ASSERT_EQ(list.size(), 27u);
  EXPECT_EQ(list.front(), "A");
  EXPECT_EQ(list[25], "Z");
  EXPECT_EQ(list.back(), "#");
  platform::Array names{"a", "b"};
  // The flag alone decides here: the same array gives nullopt with false and comes back unchanged
  // with true.
  EXPECT_EQ(NSArrayAlphabet::castToArray(names, false), std::nullopt);
  EXPECT_EQ(NSArrayAlphabet::castToArray(names, true), names);
  EXPECT_EQ(NSArrayAlphabet::castToMutableArray(names), names);
}

TEST(CategoriesTest, StringTests) {
  struct Case {
    std::string s;
    bool letter;
  } cases[] = {{"\xC3\xB1"
                "andu",
                true},
               {"\xC3\x91"
                "andu",
                true},
               {"bob", true},
               {"Zed", true},
               {"9lives", false},
               {"#tag", false},
               {"", false},
               {"\xC3\xA9"
                "mile",
                false}};
  // Only the first character matters. Ñ counts in both cases, other accented letters such as é do
  // not, and empty text is no letter.
  for (const auto& c : cases) EXPECT_EQ(NSStringCharacter::isLetter(c.s), c.letter) << c.s;
  EXPECT_TRUE(NSStringCharacter::isRecordInArray("042", {"041", "042"}));
  // The match is exact, including case.
  EXPECT_FALSE(NSStringCharacter::isRecordInArray("Ann", {"ann"}));
  EXPECT_FALSE(NSStringCharacter::isRecordInArray("Ann", {}));
}

// The id shows which of several records with equal names was kept.
platform::Value named(const char* name, int id) { return platform::Dictionary{{"name", name}, {"id", id}}; }

TEST(CategoriesTest, ArrayCleanUps) {
  // Names are compared with outer blanks removed, so 1, 2 and 4 are the same person; the first is
  // kept and the order stays.
  platform::Array people{named("Ann", 1), named(" Ann", 2), named("Bob", 3), named("Ann\t", 4)};
  auto unique = NSMutableArrayDuplicates::removeDuplicateObjects(people);
  ASSERT_EQ(unique.size(), 2u);
  EXPECT_EQ(unique[0]["id"].asInteger(), 1);
  EXPECT_EQ(unique[1]["id"].asInteger(), 3);
  EXPECT_EQ(people.size(), 4u);  // left as it was

  // Records without a name count as equal to each other, so 3 is dropped as a repeat of 1.
  platform::Array nameless{platform::Dictionary{{"id", 1}}, named("Ann", 2), platform::Dictionary{{"id", 3}}};
  auto one = NSMutableArrayDuplicates::removeDuplicateObjects(nameless);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0]["id"].asInteger(), 1);
  EXPECT_EQ(one[1]["id"].asInteger(), 2);

  // A name that merely contains "null", in any case, removes its record, whereas a record with no
  // name at all stays.
  platform::Array withNulls{named("Ann", 1), named("NULL user", 2), named("null", 3), named("Bob", 4),
                            platform::Dictionary{{"id", 5}}};
  auto clean = NSMutableArrayDuplicates::removeNullValues(withNulls);
  ASSERT_EQ(clean.size(), 3u);
  EXPECT_EQ(clean[0]["id"].asInteger(), 1);
  EXPECT_EQ(clean[1]["id"].asInteger(), 4);
  EXPECT_EQ(clean[2]["id"].asInteger(), 5);

  auto reversed = NSMutableArrayDuplicates::reverse(people);
  ASSERT_EQ(reversed.size(), 4u);
  EXPECT_EQ(reversed[0]["id"].asInteger(), 4);
  EXPECT_EQ(reversed[3]["id"].asInteger(), 1);
}

class RecordIdTest : public platform::test::PlatformTest {
 protected:
  // Folder and access setting belong to the address book itself, not to this fixture, and would
  // otherwise reach later tests.
  void TearDown() override { platform::addressbook::AddressBook::reset(); }
};

TEST_F(RecordIdTest, PeopleByRecordId) {
  using platform::addressbook::AddressBook;
  auto folder = env.root() / "book";
  std::filesystem::create_directories(folder);
  AddressBook::setFolder(folder);
  EXPECT_TRUE(NSObjectRecordID::getAllRecordIDs().empty());
  // Asked before the file exists; the same id is found later, so this empty answer must not be
  // remembered.
  EXPECT_EQ(NSObjectRecordID::infoWithRecordID(1), nullptr);
  // The unnamed stream closes at the end of this statement, so both cards are on disk before the
  // next lookup.
  std::ofstream(folder / "people.vcf")
      << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ortiz;Bob;;;\r\nFN:Bob Ortiz\r\nEND:VCARD\r\n";
  // Ids count the cards from 1 in file order.
  EXPECT_EQ(NSObjectRecordID::getAllRecordIDs(), (std::vector<int32_t>{1, 2}));
  auto bob = NSObjectRecordID::infoWithRecordID(2);
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->firstName(), "Bob");
  // Below the first id, negative, and one past the last.
  for (int32_t nobody : {0, -1, 3}) EXPECT_EQ(NSObjectRecordID::infoWithRecordID(nobody), nullptr) << nobody;
  AddressBook::setAccessGranted(false);
  // Id 1 exists, so the null comes from the refused access alone.
  EXPECT_EQ(NSObjectRecordID::infoWithRecordID(1), nullptr);
  EXPECT_TRUE(NSObjectRecordID::getAllRecordIDs().empty());
}

}  // namespace
