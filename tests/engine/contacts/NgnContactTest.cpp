/*
 * Checks a single contact object: how its id, index letter, number lists and avatar follow from
 * the data it is given, and how it is archived and restored. Contacts are built straight from
 * service fields, so no contact service runs here. Setting a picture URL queues a download through
 * the fixture, which counts it and, unless runDownloads_ is off, has run it by the time the call
 * returns. Avatar events need a run of the main loop before they can be counted. Tests with
 * unreachable picture hosts therefore switch downloads off before creating the contact.
 */
#include "engine/services/impl/NgnContact.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/services/impl/NgnFileUtils.h"
#include "platform/Files.h"
#include "tests/engine/contacts/ContactsTestSupport.h"

namespace {

using contactstest::ContactEvents;
using contactstest::ContactsTest;
namespace fs = std::filesystem;

class NgnContactTest : public ContactsTest {};

// An id gets one zero in front unless it already starts with one, so converting twice changes
// nothing: "4567" becomes "04567" and stays so. An empty or missing id is passed through, and
// letters are not rejected ("a1" becomes "0a1").
TEST_F(NgnContactTest, UserIdsGetALeadingZero) {
  struct Case {
    std::optional<std::string> in, out;
  } cases[] = {{"4567", "04567"}, {"04567", "04567"}, {"", ""}, {std::nullopt, std::nullopt}, {"a1", "0a1"}};
  for (const auto& c : cases) EXPECT_EQ(NgnContact::covertToZEVRIId(c.in), c.out) << c.in.value_or("(null)");
}

// Latin-1 letters whose capital lies outside Latin-1, or who have none, keep
// their own form; a character outside the basic plane is read whole, and a
// malformed first byte as the replacement character.
TEST_F(NgnContactTest, IndexLetters) {
  // Latin letters are capitalised and Chinese names go by the first letter of their pinyin, so 张
  // files under Z. Digits and punctuation share "~"; "[" and "_" matter because they sit just
  // after the capitals in ASCII. A missing or empty name has no letter at all, which is different
  // from "~".
  struct Case {
    std::optional<std::string> name;
    const char* pin;
  } cases[] = {
      {"bob", "B"},
      {"Bob", "B"},
      {"张三", "Z"},
      {"李四", "L"},
      {"王", "W"},
      {"1800 flowers", "~"},
      {"_admin", "~"},
      {"[x]", "~"},
      {"~tilde", "~"},
      {std::nullopt, ""},
      {"", ""},
      {"élise", "É"},
      {"Øystein", "Ø"},
      {"ÿvonne", "ÿ"},
      {"ßx", "ß"},
      {"\xF0\x9F\x98\x80 smile", "\xF0\x9F\x98\x80"},
      {"\xFF!x", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(NgnContact::namePin(c.name), c.pin) << c.name.value_or("(null)");
}

TEST_F(NgnContactTest, OrderingByIndexLetterThenNameIgnoringCase) {
  auto make = [](const char* id, const char* name) { return NgnContact::initWithZEVRIUser(id, "", name, "", ""); };
  std::vector<std::shared_ptr<NgnContact>> list = {make("1", "zoe"), make("2", "张三"),  make("3", "Adam"),
                                                   make("4", "_x"),  make("5", "adele"), make("6", "Anna")};
  std::stable_sort(list.begin(), list.end(), NgnContact::lessByName);
  std::vector<std::string> names;
  for (const auto& c : list) names.push_back(*c->displayName());
  // The index letter decides first. Adam, adele and Anna share A and are then compared without
  // case; a case-sensitive comparison would put adele last of the three. 张三 files under Z together
  // with zoe but follows it by name, and "_x" has "~", which sorts after the letters.
  EXPECT_EQ(names, (std::vector<std::string>{"Adam", "adele", "Anna", "zoe", "张三", "_x"}));
  // Names that differ only in case compare as equal, so it takes a stable sort to keep such
  // contacts in their given order.
  EXPECT_EQ(make("7", "bob")->compareName(*make("8", "BOB")), 0);
}

// Searching folds case and accents in every script, as a person expects;
// what is not there is not found.
TEST_F(NgnContactTest, SearchFoldsCaseAndAccents) {
  // The keyword may match anywhere in the text, but must be there as a whole: "bobby" is not found
  // in "Bob". Folding can change the length, as ß becomes "ss", so positions in the folded text do
  // not map onto the original. An empty keyword matches any text.
  struct Case {
    const char* text;
    const char* keyword;
    bool found;
  };
  for (const Case& c : std::vector<Case>{
           {"Jos\u00e9 Garc\u00eda", "jose", true},
           {"jose garcia", "JOS\u00c9", true},
           {"\u00c5sa \u00d6berg", "asa ob", true},
           {"Stra\u00dfe", "STRASSE", true},
           {"\u0391\u03bb\u03ad\u03be\u03b7\u03c2", "\u03b1\u03bb\u03b5\u03be", true},  // Greek, accent and case
           {"\u5f20\u4f1f", "\u4f1f", true},
           {"Dave Dunn", "555", false},
           {"Bob", "bobby", false},
           {"", "a", false},
           {"anything", "", true},
       }) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.keyword);
    EXPECT_EQ(NgnContact::searchMatches(c.text, c.keyword), c.found);
  }
}

TEST_F(NgnContactTest, ServiceContactEntries) {
  // With neither name nor e-mail, the converted id "042" serves as display name, as presence id
  // and as the only number. The index letter follows the displayed id, hence "~".
  auto plain = NgnContact::initWithZEVRIUser("42", "acc", "", "", std::nullopt);
  EXPECT_EQ(plain->zevriId(), "042");
  EXPECT_EQ(plain->displayName(), "042");  // an empty name falls back to the id
  EXPECT_EQ(plain->name_pin(), "~");
  ASSERT_EQ(plain->allNumbers().size(), 1u);
  EXPECT_EQ(plain->allNumbers()[0]->type(), NgnPhoneNumberType_Tulvex);
  EXPECT_EQ(plain->presenceId(), "042");
  EXPECT_EQ(plain->getMainEmail(), nullptr);

  auto mail = NgnContact::initWithZEVRIUser("042", "acc", "Zed", "z@example.test", std::nullopt);
  ASSERT_EQ(mail->allNumbers().size(), 2u);
  // The e-mail address is listed among allNumbers but not among phoneNumbers, which holds just the
  // id here.
  EXPECT_EQ(mail->phoneNumbers().size(), 1u);
  ASSERT_TRUE(mail->getMainEmail());
  EXPECT_EQ(mail->getMainEmail()->number(), "z@example.test");
  EXPECT_EQ(mail->contactEmail(), "z@example.test");
  EXPECT_TRUE(mail->isZEVRIContact());
  EXPECT_EQ(mail->lastName(), std::nullopt);

  // Updating keeps the e-mail given at creation and rebuilds the lists.
  mail->updateWithZEVRIInfo("043", "acc", "Zed", "", std::nullopt);
  // The empty e-mail passed to the update drops the address from the list, although contactEmail()
  // still returns the first one.
  EXPECT_EQ(mail->allNumbers().size(), 1u);
  EXPECT_EQ(mail->contactEmail(), "z@example.test");
  // Without an id the update is ignored, so the contact keeps 043.
  mail->updateWithZEVRIInfo(std::nullopt, "x", "y", "z", "w");
  EXPECT_EQ(mail->zevriId(), "043");

  // Creation without an id still returns an object, but one with no numbers, even though an e-mail
  // was passed.
  auto empty = NgnContact::initWithZEVRIUser(std::nullopt, "a", "b", "c", "d");
  EXPECT_EQ(empty->zevriId(), std::nullopt);
  EXPECT_TRUE(empty->allNumbers().empty());
}

TEST_F(NgnContactTest, CookieOfAvatarUrls) {
  // The parameter name is matched without regard to case and the fragment is cut off. A cookie
  // without a value gives an empty string while a URL with no cookie gives nothing, and callers
  // can tell the two apart.
  struct Case {
    const char* url;
    std::optional<std::string> cookie;
  } cases[] = {
      {"http://h/a.jpg?a=1&COOKIE=7&cookie=9", "9"},
      {"http://h/a.jpg?cookie=5", "5"},
      {"http://h/a.jpg?cookie&x=1", ""},
      {"http://h/a.jpg?x=1", std::nullopt},
      {"http://h/a.jpg", std::nullopt},
      {"http://h/a.jpg?Cookie=v2#frag", "v2"},
  };
  for (const auto& c : cases) EXPECT_EQ(NgnContact::cookieOfUrl(c.url), c.cookie) << c.url;
}

TEST_F(NgnContactTest, AvatarUrlWithoutCookieGetsANewRandomCookieEachChange) {
  // The host in these URLs is a dummy, so downloads are only counted: one for the creation, one
  // for the change.
  runDownloads_ = false;
  auto c = NgnContact::initWithZEVRIUser("01002", "bob", "Bob", "", "http://h/a.jpg");
  auto first = c->pictureCookie();
  ASSERT_TRUE(first && !first->empty());
  c->setRemotePictureUrl("http://h/b.jpg");
  EXPECT_NE(c->pictureCookie(), first);
  EXPECT_EQ(queuedDownloads_, 2);
}

TEST_F(NgnContactTest, DownloadsOnceKeepsOneCopyAndAnnouncesChanges) {
  ContactEvents events;
  // Set before the contact exists, because creating it already downloads. The reply belongs to the
  // path, so the v1 and v2 URLs both get it.
  standin_.setPathReply("/m/bob.jpg", standin::Reply{200, "JPEGBYTES", "image/jpeg"});
  std::string url = standin_.baseUrl() + "/m/bob.jpg?cookie=v1";
  auto c = NgnContact::initWithZEVRIUser("01002", "bob", "Bob", "", url);
  std::string file = c->getLocalAvatarFile();
  // The local copy is named after the id and the cookie. A new cookie therefore means a new file,
  // and the old one has to be deleted separately.
  EXPECT_EQ(fs::path(file).filename(), "01002.v1");
  EXPECT_EQ(platform::files::readAll(file).value_or(""), "JPEGBYTES");
  EXPECT_EQ(queuedDownloads_, 1);

  c->setRemotePictureUrl(url);  // the same URL: nothing queued
  EXPECT_EQ(queuedDownloads_, 1);

  c->setRemotePictureUrl(standin_.baseUrl() + "/m/bob.jpg?cookie=v2");
  EXPECT_FALSE(fs::exists(file));  // the old version's copy is gone
  EXPECT_TRUE(fs::exists(c->getLocalAvatarFile()));
  EXPECT_EQ(queuedDownloads_, 2);

  std::string second = c->getLocalAvatarFile();
  c->setRemotePictureUrl("");  // removed: copy deleted, event posted
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(c->getLocalAvatarFile(), "");
  // The events wait for the main loop; counting before this run would miss them.
  env.runUntilIdle();
  // Setting the unchanged URL adds no event.
  EXPECT_EQ(events.count(2), 3);  // two downloads and the removal
  for (const auto& user : events.users()) EXPECT_EQ(user, "01002");
}

TEST_F(NgnContactTest, FailedDownloadWritesNothingButStillAnnounces) {
  ContactEvents events;
  // No reply is set for this path, so the download fails, yet listeners are still told that the
  // attempt is over.
  auto c = NgnContact::initWithZEVRIUser("01002", "bob", "Bob", "", standin_.baseUrl() + "/missing.jpg?cookie=1");
  EXPECT_FALSE(fs::exists(c->getLocalAvatarFile()));
  env.runUntilIdle();
  EXPECT_EQ(events.count(2), 1);
}

TEST_F(NgnContactTest, ServerSuppliedIdAndCookieStayInsideTheAvatarFolder) {
  runDownloads_ = false;
  auto c = NgnContact::initWithZEVRIUser("../../etc", "x", "X", "", "http://h/a?cookie=/../../passwd");
  fs::path file = c->getLocalAvatarFile();
  fs::path folder = NgnFileUtils::generateFilePathFromFileOrDirectory("avatar");
  // If a slash from the id or the cookie reached the path, the parent would be some other folder.
  EXPECT_EQ(file.parent_path(), folder);
  EXPECT_EQ(file.filename().string().find('/'), std::string::npos);
}

TEST_F(NgnContactTest, TelephoneNormalisation) {
  // The carrier's country supplies the prefix for numbers without one. "030 123456" loses its
  // spaces and its leading zero and gets +49, while "0049 (30) 123-456" already has a country code
  // and only changes form. Types 2 and 3 are not treated as telephone numbers and stay as they
  // are, even with a leading zero.
  platform::region::setCarrierIsoCountryCode(std::string("de"));
  struct Case {
    const char* number;
    int type;
    const char* out;
  } cases[] = {
      {"0049 (30) 123-456", 1, "+4930123456"},
      {"030 123456", 1, "+4930123456"},
      {"+1 555 0100", 1, "+15550100"},
      {"000", 1, "+0"},  // "00" becomes "+" before zeros are dropped
      {"a@b.c", 2, "a@b.c"},
      {"01001", 3, "01001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NgnPhoneNumber(c.number, "x", c.type).real_number(), c.out) << c.number;
  }
  // Without a carrier the locale's country applies; an unknown one adds
  // nothing.
  platform::region::setCarrierIsoCountryCode(std::nullopt);
  platform::region::setLocaleCountryCode(std::string("CN"));
  EXPECT_EQ(NgnPhoneNumber::normalizePhoneNumber("0755 1234", 1), "+867551234");
  platform::region::setLocaleCountryCode(std::string("ZZ"));
  // The leading zero is dropped even when no prefix can be added.
  EXPECT_EQ(NgnPhoneNumber::normalizePhoneNumber("0755 1234", 1), "7551234");
}

TEST_F(NgnContactTest, DirectoryObjects) {
  auto tree = NgnGroupTree::initWithGroupId("7", std::nullopt, "Root");
  // A missing group name becomes an empty string.
  EXPECT_EQ(tree->groupName, "");
  EXPECT_EQ(tree->parentGroupId, "Root");

  NgnGroupUser::Fields f;
  f.userId = "1005";
  f.userName = "Dave";
  f.userEmail = "dave@example.test";
  f.accountName = "dave";
  f.gender = 1;
  runDownloads_ = false;
  auto user = NgnGroupUser::initWithUserId(f);
  EXPECT_EQ(user->zevriId(), "01005");
  // The user keeps the directory's own id next to the converted one, so "1005" and "01005" must
  // not be mixed up in lookups.
  EXPECT_EQ(user->userId(), "1005");
  EXPECT_EQ(user->displayName(), "Dave");
  EXPECT_EQ(user->accountName(), "dave");
  EXPECT_EQ(user->fields().gender, 1);
  EXPECT_EQ(user->allNumbers().size(), 2u);
}

}  // namespace

namespace {

TEST_F(NgnContactTest, ArchiveRoundTrip) {
  runDownloads_ = false;
  auto c = NgnContact::initWithZEVRIUser("1002", "bob", "Bob", "bob@example.test", "http://h/b.jpg?cookie=3");
  platform::Value archive = c->encodeWithCoder();
  EXPECT_EQ(archive["zevriId"].asString(), "01002");
  EXPECT_EQ(archive["allNumbers"].size(), 2u);
  EXPECT_EQ(archive["phoneNumbers"][0]["tulvex"].asBool(), true);
  EXPECT_EQ(archive["emails"][0]["emailAddress"].asBool(), true);
  // The account name is left out of the archive, which is why the restored contact below has none.
  EXPECT_FALSE(archive.contains("accountName"));

  int before = queuedDownloads_;
  auto back = NgnContact::initWithCoder(archive);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->zevriId(), "01002");
  EXPECT_EQ(back->displayName(), "Bob");
  EXPECT_EQ(back->name_pin(), "B");
  EXPECT_TRUE(back->isZEVRIContact());
  EXPECT_EQ(back->accountName(), std::nullopt);
  EXPECT_EQ(back->pictureCookie(), "3");  // the avatar rules ran again
  // Restoring sets the picture URL again, which queues a download just as creation does.
  EXPECT_EQ(queuedDownloads_, before + 1);
  ASSERT_EQ(back->allNumbers().size(), 2u);
  // Compares pointers: the archive lists the number in both places, and restoring must turn the
  // two entries back into one object.
  EXPECT_EQ(back->allNumbers()[0], back->phoneNumbers()[0]);  // shared again
  EXPECT_EQ(back->getMainEmail()->number(), "bob@example.test");
  // A value that is not an archive gives null instead of an empty contact.
  EXPECT_EQ(NgnContact::initWithCoder(platform::Value("junk")), nullptr);
}

}  // namespace
