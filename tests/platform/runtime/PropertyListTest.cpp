/*
 * Checks the property list reader and writer against themselves, against libplist, and against
 * damaged or hostile input. A sample dictionary goes through file, XML and binary forms and must
 * come back equal. Tables of bad input pair bytes or values with a piece of the error they must
 * produce. The quick XML check is held to one rule: whatever it accepts, the strict check accepts
 * too. The last part builds binary lists by hand to reach the limits on depth, value count and
 * size, which must refuse the input before the costly work starts.
 */
#include "platform/PropertyList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/PropertyListXml.h"
#include "platform/UserDefaults.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform {
namespace {

using test::PlatformTest;
namespace fs = std::filesystem;

// Covers the value types with awkward members: markup and non-ASCII text, an integer beyond 32
// bits, a real with no exact binary form, bytes that are not text, and empty containers. The date
// is the start of 2026 in UTC. The writer, reader and quick check tests share it, so a changed
// entry affects them all.
Value sample() {
  return Dictionary{
      {"string", "a<b>&\"c\" é"},
      {"empty", ""},
      {"int", 5088},
      {"negative", -42},
      {"big", int64_t{1} << 40},
      {"real", 0.1},
      {"yes", true},
      {"no", false},
      {"data", Data{0, 1, 2, 0xfe, 0xff}},
      {"date", Date{1767225600}},
      {"list", Array{1, "two", Array{}, Dictionary{}}},
      {"nested", Dictionary{{"realm", "example.org"}}},
  };
}

TEST_F(PlatformTest, RoundTripThroughOurReaderAndLibplist) {
  const fs::path file = env.home() / "servers.dat";
  std::string error;
  ASSERT_TRUE(plist::writeFile(file, sample(), &error)) << error;
  auto back = plist::readFile(file, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(*back, sample()) << back->debugDescription();

  // libplist itself reads what we wrote, with the types we meant.
  auto xml = files::readAll(file);
  ASSERT_TRUE(xml);
  plist_t root = nullptr;
  // libplist serves as an independent reader here: a mistake made alike in our writer and our
  // reader would pass the comparison above.
  plist_from_memory(xml->data(), static_cast<uint32_t>(xml->size()), &root);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(plist_get_node_type(root), PLIST_DICT);
  plist_t port = plist_dict_get_item(root, "int");
  ASSERT_EQ(plist_get_node_type(port), PLIST_UINT);
  uint64_t v = 0;
  plist_get_uint_val(port, &v);
  EXPECT_EQ(v, 5088u);
  plist_t date = plist_dict_get_item(root, "date");
  ASSERT_EQ(plist_get_node_type(date), PLIST_DATE);
  int32_t sec = 0, usec = 0;
  plist_get_date_val(date, &sec, &usec);
  // libplist counts from 2001, our Date from 1970, so the expected number is 1767225600 -
  // 978307200 = 788918400.
  EXPECT_EQ(sec, 1767225600 - 978307200);  // seconds since 2001
  char* s = nullptr;
  plist_get_string_val(plist_dict_get_item(root, "string"), &s);
  EXPECT_STREQ(s, "a<b>&\"c\" é");
  // libplist hands out a copy of the string that the caller must free.
  std::free(s);

  // And a binary list made by libplist reads back here.
  char* bin = nullptr;
  uint32_t binLength = 0;
  plist_to_bin(root, &bin, &binLength);
  ASSERT_NE(bin, nullptr);
  // The length is passed along because binary lists contain zero bytes, which would cut a plain C
  // string short.
  auto fromBinary = plist::parse(std::string(bin, binLength), &error);
  plist_to_bin_free(bin);
  // The port and date nodes belong to the root and go with it, so this has to follow their last
  // use.
  plist_free(root);
  ASSERT_TRUE(fromBinary) << error;
  EXPECT_EQ(*fromBinary, sample());
}

// The errors are matched by a piece of their text. Where a value sits inside a container the
// message starts with its path, a key or an array index: "/port" for the entry of a dictionary,
// "/0" for the first item of an array.
TEST(PropertyListTest, WrongTypesAreRefusedWithAnError) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  const std::string tail = "</plist>";
  struct Case {
    const char* body;
    const char* mentions;
  };
  const Case cases[] = {
      {"<dict><key>port</key><integer>abc</integer></dict>", "/port: <integer> holds \"abc\""},
      {"<dict><key>a</key><string>x</string><key>b</key></dict>", "/b: key without a value"},
      {"<dict><string>x</string></dict>", "where a <key> belongs"},
      {"<array><real>fast</real></array>", "/0: <real>"},
      {"<date>yesterday</date>", "<date> holds"},
      {"<array><data>!!!</data></array>", "not base64"},
      {"<dict><key>k</key><widget/></dict>", "unknown element <widget>"},
      {"<true>1</true>", "<true> is not empty"},
      {"<integer>99999999999999999999</integer>", "<integer>"},
      {"", "empty property list"},
      {"<string>a</string><string>b</string>", "more than one value"},
      {"<array>loose<string>a</string></array>", "stray text"},
      {"<dict><key>a</key><string>x</string>", "malformed XML"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto v = plist::parse(head + c.body + tail, &error);
    EXPECT_FALSE(v) << c.body;
    EXPECT_THAT(error, ::testing::HasSubstr(c.mentions)) << c.body;
  }
  struct Raw {
    std::string bytes;
    const char* mentions;
  };
  // Input that fails before any value is looked at. The binary case has the right header but is 8
  // + 2 + 7 = 17 bytes long, less than the 32 byte trailer that such a file ends with.
  const Raw raws[] = {
      {"", "empty input"},
      {"not xml at all", "malformed XML"},
      {"<html><body/></html>", "no <plist> root"},
      {std::string("bplist00\x01\x02garbage", 17), "binary"},
  };
  for (const Raw& r : raws) {
    std::string error;
    EXPECT_FALSE(plist::parse(r.bytes, &error)) << r.bytes;
    EXPECT_THAT(error, ::testing::HasSubstr(r.mentions)) << r.bytes;
  }
  EXPECT_FALSE(plist::parse("<plist><integer>x</integer></plist>"));  // no error pointer: fine
}

TEST(PropertyListTest, ValuesWithoutAPropertyListFormAreRefused) {
  struct Case {
    Value value;
    const char* mentions;
  };
  // "/a/1" names the second item of the array under "a". The string with a NUL is given its
  // length, since the constructor would otherwise stop after "a". 1e12 seconds lie more than
  // 31,000 years past 1970. The bytes c0 af are a two-byte spelling of "/", which UTF-8 forbids,
  // and ef bf bf is U+FFFF: valid UTF-8, but outside what XML allows.
  const Case cases[] = {
      {Value(), "/: null"},
      {Dictionary{{"a", Array{1, Value()}}}, "/a/1: null"},
      {Value(std::string("a\0b", 3)), "NUL"},
      {Date{1e12}, "date out of range"},
      {Value("bad \xff utf-8"), "not valid UTF-8"},
      {Value("overlong \xc0\xaf"), "not valid UTF-8"},
      {Value("bell \x07"), "XML cannot carry"},
      {Value("noncharacter \xef\xbf\xbf"), "XML cannot carry"},
      {Dictionary{{"key\x01", 1}}, "key holds a character"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(plist::toXml(c.value, &error)) << c.value.debugDescription();
    EXPECT_THAT(error, ::testing::HasSubstr(c.mentions));
  }
}

TEST_F(PlatformTest, FailedWriteKeepsTheOldFile) {
  const fs::path file = env.home() / "keep.plist";
  ASSERT_TRUE(plist::writeFile(file, Dictionary{{"v", 1}}));
  std::string error;
  // The null sits inside the dictionary, so the write fails on its contents and not on the disk.
  // The value read next must still be the 1 from the first write.
  EXPECT_FALSE(plist::writeFile(file, Dictionary{{"v", Value()}}, &error));
  EXPECT_EQ((*plist::readFile(file))["v"], Value(1));
  EXPECT_FALSE(plist::readFile(env.home() / "missing.plist", &error));
  // The message must name the file, as the caller may have nothing else to tell which read failed.
  EXPECT_THAT(error, ::testing::HasSubstr("missing.plist"));
}

TEST(PropertyListTest, AcceptsTheFormsOfOtherWriters) {
  // Whitespace, comments, hex and signed integers, ISO dates and special reals.
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\"><!-- settings -->\n<dict>\n"
      "  <key>hex</key> <integer>0x10</integer>\n"
      "  <key>plus</key> <integer>+7</integer>\n"
      "  <key>when</key> <date>2001-01-01T00:01:00Z</date>\n"
      "  <key>inf</key> <real>inf</real>\n"
      "  <key>empty</key> <dict/>\n"
      "  <key>text</key> <string><![CDATA[<raw>]]></string>\n"
      "</dict></plist>\n";
  std::string error;
  auto v = plist::parse(xml, &error);
  ASSERT_TRUE(v) << error;
  // The sign must not change the type: "+7" compares equal to the integer 7.
  EXPECT_EQ((*v)["plus"], Value(7));
  // One minute after the start of 2001: 978307200 + 60.
  EXPECT_EQ((*v)["when"].date()->secondsSince1970, 978307260.0);
  EXPECT_TRUE(std::isinf((*v)["inf"].asReal()));
  // The text inside CDATA is taken literally, so the angle brackets are part of the string and no
  // element.
  EXPECT_EQ((*v)["text"], Value("<raw>"));
  EXPECT_EQ((*v)["empty"], Value(Dictionary{}));
}

// The quick look at the XML form answers "valid" for what this application
// writes (so its settings load without libxml2) and never for what the full
// check refuses.
TEST(PropertyListQuickCheckTest, VouchesForOurOwnFormAndNothingTheFullCheckRefuses) {
  auto ours = plist::toXml(sample());
  ASSERT_TRUE(ours);
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  const std::string tail = "</plist>";
  struct Case {
    const char* what;
    std::string bytes;
    bool quick;  // what the quick look must answer
  };
  // The expected answer is that of the quick check alone. False does not mean that the document is
  // bad, just that the quick check does not vouch for it.
  const Case cases[] = {
      {"what the writer makes", *ours, true},
      {"comments, single quotes, spaced end tags, empty values",
       "<!-- a --><!DOCTYPE plist SYSTEM 'x.dtd'><plist version='1.0' ><dict ><key>a</key><string/><key>b</key>"
       "<data/><key/><dict/><key>c</key><array><true/><false></false><real>-1.5e3</real></array ></dict></plist>"
       "<!-- b -->\n",
       true},
      {"references", head + "<array><string>&lt;&amp;&#38;&#x10FFFF;&quot;&apos;&gt;</string></array>" + tail, true},
      {"standalone, carriage returns",
       "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<plist>\r\n<integer>\r\n12\r\n</integer>\r\n</plist>", true},
      // Well-formed, yet not read here: the full check decides (and accepts).
      {"CDATA", head + "<string><![CDATA[<raw>]]></string>" + tail, false},
      {"a character reference in a number", head + "<integer>&#49;2</integer>" + tail, false},
      {"an internal subset", "<!DOCTYPE plist [<!ENTITY e \"v\">]><plist><string>&e;</string></plist>", false},
      {"a byte-order mark", "\xEF\xBB\xBF" + head + "<true/>" + tail, false},
      {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>\xE9</string></plist>", false},
      {"a processing instruction", head + "<?pi x?><true/>" + tail, false},
      {"a namespace", "<plist xmlns:a=\"urn:a\"><a:true/></plist>", false},
      {"a blank made by a reference", head + "<array>&#32;<true/></array>" + tail, false},
      // Refused by the full check; the quick look must not vouch for them.
      {"a bad number", head + "<integer>12a</integer>" + tail, false},
      {"a key without a value", head + "<dict><key>a</key></dict>" + tail, false},
      {"an unknown element", head + "<widget/>" + tail, false},
      {"two values", head + "<true/><false/>" + tail, false},
      {"stray text", head + "<array>x<true/></array>" + tail, false},
      {"a bare ampersand", head + "<string>a & b</string>" + tail, false},
      {"an unknown entity", head + "<string>&nbsp;</string>" + tail, false},
      {"a reference to NUL", head + "<string>&#0;</string>" + tail, false},
      {"a form feed", head + "<string>\f</string>" + tail, false},
      {"a surrogate in UTF-8", head + "<string>\xED\xA0\x80</string>" + tail, false},
      {"\"]]>\" in text", head + "<string>]]></string>" + tail, false},
      {"\"--\" in a comment", head + "<!-- a -- b --><true/>" + tail, false},
      {"a mismatched end tag", head + "<array></dict>" + tail, false},
      {"a duplicate attribute", "<plist a=\"1\" a=\"2\"><true/></plist>", false},
      {"'<' in an attribute", "<plist a=\"<\"><true/></plist>", false},
      {"an element after the root", head + "<true/>" + tail + "<plist/>", false},
      {"a declaration not at the start", " " + head + "<true/>" + tail, false},
      {"a truncated file", ours->substr(0, ours->size() / 2), false},
  };
  // Built apart from the table because it needs loops. The array tags are balanced, so depth is
  // the one thing that sets this document apart.
  std::string deep = head;
  for (int i = 0; i < 150; ++i) deep += "<array>";
  for (int i = 0; i < 150; ++i) deep += "</array>";
  deep += tail;
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({"150 levels of arrays", deep, false});
  for (const Case& c : all) {
    SCOPED_TRACE(c.what);
    bool quick = plist::detail::plainXmlIsValid(c.bytes);
    EXPECT_EQ(quick, c.quick);
    std::string error;
    bool strict = plist::detail::checkXmlStrictly(c.bytes, &error);
    // The rule runs one way. A quick no with a strict yes costs time, while a quick yes with a
    // strict no would let bad input through.
    if (quick) {
      EXPECT_TRUE(strict) << error;
    }
  }

  // Each byte of our own form dropped or replaced by a character that
  // matters to XML: whatever the quick look still vouches for, the full check
  // accepts, and libplist reads it as it would have anyway.
  const std::string base = *ours;
  // The empty string drops the byte. NUL is built with a count, since the literal "\0" would turn
  // into an empty string and repeat the first entry.
  const std::string swaps[] = {"", "<", ">", "&", "\"", "'", ";", "#", "x", "-", "!", "?", "/", "]", "\r", std::string(1, '\0'), "\xFF", " "};
  int vouched = 0;
  for (size_t at = 0; at < base.size(); ++at) {
    for (const std::string& swap : swaps) {
      // Starts from the intact text each time, so a variant differs from it in one position at
      // most.
      std::string bytes = base;
      bytes.replace(at, 1, swap);
      // A refusal needs no further look: the strict check has the last word on such input.
      if (!plist::detail::plainXmlIsValid(bytes)) continue;
      ++vouched;
      std::string error;
      ASSERT_TRUE(plist::detail::checkXmlStrictly(bytes, &error)) << "at " << at << ": " << error << "\n" << bytes;
    }
  }
  EXPECT_GT(vouched, 100);  // the loop looked at vouched-for input, not only at refusals
}

// A settings file's problems are found as before: through the full check,
// worded by it, and the file is moved aside.
TEST_F(PlatformTest, SettingsFilesStillMoveAsideWhenTheFullCheckRefusesThem) {
  // The place where UserDefaults looks for its domains, below the home of the test environment.
  const fs::path folder = paths::library() / "Preferences";
  fs::create_directories(folder);
  struct Case {
    const char* domain;
    std::string bytes;
    const char* logged;
  };
  // The first two fail in the parser. The third is a valid property list with an array at the top,
  // which settings cannot use, and it must be treated the same way.
  const Case cases[] = {
      {"bad-number", "<plist><dict><key>port</key><integer>80a</integer></dict></plist>", "<integer> holds"},
      {"truncated", "<?xml version=\"1.0\"?><plist><dict><key>a</key><string>x</str", "malformed XML"},
      {"not-a-dictionary", "<plist><array/></plist>", "root is not a dictionary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    // Has to be on disk before the suite is created below, which is when it gets read. Each case
    // has its own domain and so its own file and its own ".corrupt" copy.
    ASSERT_TRUE(files::writeAtomically(folder / (std::string(c.domain) + ".plist"), c.bytes));
    // Drops what earlier cases logged, so that a message found later belongs to this one.
    env.clearLog();
    auto defaults = UserDefaults::suite(c.domain);
    EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
    auto kept = files::readAll(folder / (std::string(c.domain) + ".plist.corrupt"));
    ASSERT_TRUE(kept);
    // Moving aside must not alter the contents: the user's bytes are kept for a later rescue.
    EXPECT_EQ(*kept, c.bytes);
    EXPECT_TRUE(env.logContains(c.logged));
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Appends the low `width` bytes of `v`, highest first: 0x0102 with width 4 gives 00 00 01 02.
// Higher bytes are dropped, so the value must fit the width.
void putBigEndian(std::string& out, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A binary list of `n` arrays, each holding the next one (`refs` times: the
// same object again and again), the last one empty. `selfLoop` makes the last
// array hold the first instead. The first `single` arrays hold the next one
// once, whatever `refs` says.
std::string binaryChain(uint64_t n, int refs, bool selfLoop = false, uint64_t single = 0) {
  // Writes header, objects, offset table and trailer in that order. With n = 2 and refs = 1 the
  // first array takes bytes 8 to 12 (a1 00 00 00 01), the empty one byte 13 (a0), the table starts
  // at 14 and the trailer at 22, which makes 54 bytes.
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (uint64_t i = 0; i < n; ++i) {
    // Taken before the object is written, as the table has to hold the start of each object.
    offsets.push_back(out.size());
    bool last = i + 1 == n;
    // The last array is decided first: empty unless it closes the loop. Otherwise an index below
    // `single` gives one reference and the rest give `refs`.
    int count = last && !selfLoop ? 0 : i < single ? 1 : refs;
    // The high half of the byte marks an array and the low half holds its count. The value 15
    // there announces a separate length, so `refs` must stay below 15.
    out.push_back(static_cast<char>(0xA0 | count));
    for (int r = 0; r < count; ++r) putBigEndian(out, last ? 0 : i + 1, 4);
  }
  uint64_t table = out.size();
  for (uint64_t o : offsets) putBigEndian(out, o, 4);
  // Six zero bytes, two size bytes and three numbers of eight bytes make up the 32 byte trailer.
  // The reader finds everything from there, so it must come last.
  out.append(6, '\0');
  out.push_back(4);  // offset size
  out.push_back(4);  // reference size
  putBigEndian(out, n, 8);
  putBigEndian(out, 0, 8);  // top object
  putBigEndian(out, table, 8);
  return out;
}

// Follows the first item of each array down and counts the arrays, the empty one at the end
// included. It returns 0 for a value that is no array. Later items are not looked at, which is
// enough for chains whose items are all the same.
int arrayDepth(const Value& v) {
  int depth = 0;
  for (const Array* a = v.array(); a != nullptr; a = a->empty() ? nullptr : (*a)[0].array()) ++depth;
  return depth;
}

TEST(PropertyListLimitsTest, HostileNestingAndSharingAreRefusedQuickly) {
  std::string deepXml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < 18000; ++i) deepXml += "<array>";
  // The inputs are sized to hit one limit at a time. The wide share has 200 single arrays, then 16
  // that double: 65,535 + 200 = 65,735 values at 216 levels, below both 100,000 values and 256
  // levels. Just the sum of levels over the values, about 65,535 times 200, is too large.
  struct Case {
    const char* what;
    std::string bytes;
    const char* mentions;
  } cases[] = {
      {"binary, 20,000 levels", binaryChain(20000, 1), "nested deeper than 256"},
      // 2^60 values from a few hundred bytes, if references were followed blindly.
      {"binary, shared references", binaryChain(60, 2), "expands to more than"},
      // 2^18 values: slow enough for libplist to take seconds.
      {"binary, 262,143 values", binaryChain(18, 2), "expands to more than 100000"},
      {"binary, a reference cycle", binaryChain(3, 1, true), "cycle"},
      // 65,535 values under 200 levels: 13 million levels of indented text,
      // minutes in libplist's writer and the XML reader.
      {"binary, a wide share at the bottom of a deep chain", binaryChain(216, 2, false, 200),
       "more than 250000 value levels"},
      {"XML, 18,000 unclosed levels", deepXml, "malformed XML"},
      {"over the size limit", "<plist>" + std::string(33 * 1024 * 1024, ' '), "over the limit"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(plist::parse(c.bytes, &error)) << c.what;
    EXPECT_THAT(error, ::testing::HasSubstr(c.mentions)) << c.what;
    // A correct refusal that comes late is a failure too: the limits must act before the list is
    // expanded. Five seconds leave room for slow machines.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.what;
  }

  // Nesting and sharing within the limits read as before.
  std::string error;
  // Stays under the 256 levels. The depth includes the empty array at the end, so it equals the
  // number of objects.
  auto nested = plist::parse(binaryChain(200, 1), &error);
  ASSERT_TRUE(nested) << error;
  EXPECT_EQ(arrayDepth(*nested), 200);
  // The last ten arrays double from 1 to 512, which gives the 1,023. Their levels add up to
  // roughly 39,000, well below the 250,000 allowed.
  auto deepThenWide = plist::parse(binaryChain(40, 2, false, 30), &error);  // 1,023 values 30 levels down
  ASSERT_TRUE(deepThenWide) << error;
  EXPECT_EQ(arrayDepth(*deepThenWide), 40);
  auto shared = plist::parse(binaryChain(10, 2), &error);
  ASSERT_TRUE(shared) << error;
  EXPECT_EQ(arrayDepth(*shared), 10);
  ASSERT_TRUE(shared->array());
  // Both references to the shared array must appear as items of their own; a reader that dropped
  // repeats would give 1.
  EXPECT_EQ(shared->array()->size(), 2u);
}

}  // namespace
}  // namespace platform
