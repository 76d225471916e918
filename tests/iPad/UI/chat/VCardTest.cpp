// The card writer: the lines a peer receives for a person, the numbering of
// custom-labelled entries and addresses across a card, and the escaping of
// values that would otherwise shift a receiver's fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iPad/UI/app/shared/VCard.h"
#include "platform/addressbook/Person.h"

namespace {

// Compares the text of the card writer with exact expected lines, either for a whole card built
// from a VCardPerson or for a single list through toVcardField. This helper cuts a card at its
// line feeds and keeps an empty last piece, so a stray final line feed would show up as an extra
// line. The number in "itemN." comes from a static counter shared by all calls: a whole card
// starts it afresh, while a test that calls toVcardField directly must set it to 0 first.
std::vector<std::string> lines(const std::string& card) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = card.find('\n', start);
    out.push_back(card.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

VCardPerson named(const std::string& first) {
  VCardPerson p;
  p.firstName = first;
  // The FN line is written from the composite name and not assembled from the first and last
  // names, so it has to be filled in as well.
  p.compositeName = first;
  return p;
}

TEST(VCardTest, OnlyAFirstNameGivesTheNameLinesAndNoFinalLineFeed) {
  std::string card = VCard::generateVCardStringWithRec(named("Given"));
  // The N value has the last name before the first, so a missing last name leaves a leading
  // semicolon and the first name stays in second place.
  EXPECT_EQ(card, "BEGIN:VCARD\nVERSION:3.0\nN;CHARSET=utf-8:;Given;;;\nFN;CHARSET=utf-8:Given\nEND:VCARD");
}

TEST(VCardTest, FixedLabelsAreTypesAndOtherLabelsNumberedItemsAcrossTheCard) {
  VCardPerson p = named("Ann");
  p.phones.add("0901", "_$!<Mobile>!$_");
  // "Office" has no fixed type, so the entry takes a number and a second line with the same number
  // carries the label.
  p.phones.add("0902", "Office");
  // An address takes a number even with a fixed label, because its country code goes on a separate
  // X-ABADR line tied to it by that number.
  p.addresses.add(std::map<std::string, std::string>{{"Street", "1 Main St"}, {"City", "Hanoi"}, {"CountryCode", "vn"}},
                  "_$!<Home>!$_");
  p.emails.add("a@home.example", "_$!<Home>!$_");  // no number: the next stays 1
  auto l = lines(VCard::generateVCardStringWithRec(p));
  // The order is the writer's and not the order of the add calls: the email was added last but
  // comes before the phone numbers and the address.
  std::vector<std::string> expected = {"BEGIN:VCARD",
                                       "VERSION:3.0",
                                       "N;CHARSET=utf-8:;Ann;;;",
                                       "FN;CHARSET=utf-8:Ann",
                                       "EMAIL;type=INTERNET;type=HOME:a@home.example",
                                       "TEL;type=CELL:0901",
                                       "item1.TEL:0902",
                                       "item1.X-ABLabel;CHARSET=utf-8:Office",
                                       "item2.ADR;CHARSET=utf-8;type=HOME:;;1 Main St;Hanoi;;;",
                                       "item2.X-ABADR;CHARSET=utf-8:vn",
                                       "END:VCARD"};
  EXPECT_EQ(l, expected);
  // The counter keeps the last number used: 1 for the Office phone and 2 for the address.
  EXPECT_EQ(VCard::itemCounter(), 2);
}

TEST(VCardTest, EntryFormsOfEveryList) {
  struct Case {
    // Selects the format of the list; a kind the writer does not know, such as "fax", gives an
    // empty string.
    const char* kind;
    VCardValue value;
    const char* label;
    // The exact output, in which each line ends with a line feed. An address with a custom label,
    // such as "Cottage", gets type=HOME as well as its label line.
    const char* text;
  } cases[] = {
      {"email", "w@x.example", "_$!<Work>!$_", "EMAIL;type=INTERNET;type=WORK:w@x.example\n"},
      {"email", "o@x.example", "Club", "item1.EMAIL;type=INTERNET:o@x.example\nitem1.X-ABLabel;CHARSET=utf-8:Club\n"},
      {"phone", "1", "iPhone", "TEL;type=IPHONE:1\n"},
      {"phone", "2", "_$!<HomeFAX>!$_", "TEL;type=HOME;type=FAX:2\n"},
      {"phone", "3", "_$!<WorkFAX>!$_", "TEL;type=WORK;type=FAX:3\n"},
      {"phone", "4", "_$!<Pager>!$_", "TEL;type=PAGER:4\n"},
      {"phone", "5", "_$!<Main>!$_", "TEL;type=MAIN:5\n"},
      {"url", "http://h", "_$!<Home>!$_", "URL;type=HOME:http://h\n"},
      {"url", "http://b", "blog", "item1.URL:http://b\nitem1.X-ABLabel;CHARSET=utf-8:blog\n"},
      {"im", std::map<std::string, std::string>{{"service", "jabber"}, {"username", "ann"}}, "_$!<Work>!$_",
       "X-JABBER;type=WORK:ann\n"},
      {"im", std::map<std::string, std::string>{{"service", "skype"}, {"username", "ann"}}, "gaming",
       "item1.X-SKYPE:ann\nitem1.X-ABLabel;CHARSET=utf-8:gaming\n"},
      {"address", std::map<std::string, std::string>{{"City", "Hue"}}, "Cottage",
       "item1.ADR;CHARSET=utf-8;type=HOME:;;;Hue;;;\nitem1.X-ABLabel;CHARSET=utf-8:Cottage\n"
       "item1.X-ABADR;CHARSET=utf-8:\n"},
      {"address", std::map<std::string, std::string>{{"Street", "Line one\nLine two"}}, "_$!<Work>!$_",
       "item1.ADR;CHARSET=utf-8;type=WORK:;;Line one\\nLine two;;;;\nitem1.X-ABADR;CHARSET=utf-8:\n"},
      {"fax", "9", "x", ""},
  };
  for (const auto& c : cases) {
    // Without this the numbers would run on from row to row, and the second custom label would
    // come out as item2.
    VCard::setItemCounter(0);
    EXPECT_EQ(VCard::toVcardField(c.kind, {c.value}, {c.label}), c.text) << c.kind << " " << c.label;
  }
  // Empty lists are valid input and produce no text.
  EXPECT_EQ(VCard::toVcardField("phone", {}, {}), "");
}

TEST(VCardTest, TwoCardsInARowBothStartAtItemOne) {
  VCardPerson p = named("Bo");
  // A custom label is needed here, since an entry with a fixed phone label takes no number and
  // would not show where counting starts.
  p.phones.add("77", "Boat");
  std::string first = VCard::generateVCardStringWithRec(p);
  std::string second = VCard::generateVCardStringWithRec(p);
  EXPECT_EQ(first, second);
  // Equal cards alone could both start at a wrong number, so the number itself is checked too.
  EXPECT_NE(second.find("item1.TEL:77\n"), std::string::npos);
}

TEST(VCardTest, ValuesAreEscapedSoFieldsDoNotShift) {
  VCardPerson p;
  // Unescaped, the line would read "Smith; Jr;A,B;;;" and a receiver would take " Jr" as the first
  // name and push "A,B" into the third field.
  p.lastName = "Smith; Jr";
  p.firstName = "A,B";
  p.compositeName = "A\\B";
  p.organization = "Acme; Inc";
  // The carriage return and line feed together must become one escaped \n; a raw break would end
  // the line in the middle of the address.
  p.addresses.add(std::map<std::string, std::string>{{"Street", "Flat 2;\r\nBlock C"}, {"City", "Ha Noi, VN"}}, "");
  auto l = lines(VCard::generateVCardStringWithRec(p));
  // The C++ literal doubles each backslash: "\\;" stands for one backslash and a semicolon in the
  // card.
  EXPECT_EQ(l[2], "N;CHARSET=utf-8:Smith\\; Jr;A\\,B;;;");
  EXPECT_EQ(l[3], "FN;CHARSET=utf-8:A\\\\B");
  // The last semicolon is the separator before the empty department, so it is not escaped.
  EXPECT_EQ(l[4], "ORG;CHARSET=utf-8:Acme\\; Inc;");
  EXPECT_EQ(l[5], "item1.ADR;CHARSET=utf-8;type=HOME:;;Flat 2\\;\\nBlock C;Ha Noi\\, VN;;;");
  EXPECT_EQ(l[6], "item1.X-ABADR;CHARSET=utf-8:") << "no label: no label line";
}

TEST(VCardTest, OptionalLinesBirthdayAndPhoto) {
  VCardPerson p = named("Cy");
  p.nickname = "C";
  p.phoneticFirstName = "Sai";
  p.phoneticLastName = "Do";
  // With a department but no organization, the ORG value starts with an empty field: ";R&D".
  p.department = "R&D";
  p.jobTitle = "Lead";
  // The last second of the day in UTC, so a conversion in a zone east of UTC would write
  // 2000-01-03.
  p.birthday = 946771200 + 86399;  // 2000-01-02 23:59:59 UTC
  // The explicit length makes exactly four bytes, 89 50 4E 47, which are "iVBORw==" in Base64.
  p.imageData = std::string("\x89PNG", 4);
  auto l = lines(VCard::generateVCardStringWithRec(p));
  std::vector<std::string> expected = {"BEGIN:VCARD",
                                       "VERSION:3.0",
                                       "N;CHARSET=utf-8:;Cy;;;",
                                       "FN;CHARSET=utf-8:Cy",
                                       "NICKNAME;CHARSET=utf-8:C",
                                       "X-PHONETIC-FIRST-NAME;CHARSET=utf-8:Sai",
                                       "X-PHONETIC-LAST-NAME;CHARSET=utf-8:Do",
                                       "ORG;CHARSET=utf-8:;R&D",
                                       "TITLE;CHARSET=utf-8:Lead",
                                       "BDAY;value=date:2000-01-02",
                                       "PHOTO;BASE64:iVBORw==",
                                       "END:VCARD"};
  EXPECT_EQ(l, expected);
}

TEST(VCardTest, AnAddressBookPersonKeepsItsLabelsAsTokens) {
  platform::addressbook::PersonRecord r;
  r.firstName = "Dee";
  r.lastName = "Lu";
  // CELL and WORK come out as fixed types. The empty label turns into the Other token, which has
  // no type of its own and so gets a number and a label line.
  r.phones = {{"CELL", "0903"}, {"WORK", "0904"}, {"", "0905"}};
  platform::addressbook::Person person("book.vcf", 0, r);
  auto l = lines(VCard::generateVCardStringWithRec(VCardPerson::fromPerson(person)));
  std::vector<std::string> expected = {"BEGIN:VCARD",
                                       "VERSION:3.0",
                                       "N;CHARSET=utf-8:Lu;Dee;;;",
                                       "FN;CHARSET=utf-8:" + person.compositeName(),
                                       "TEL;type=CELL:0903",
                                       "TEL;type=WORK:0904",
                                       "item1.TEL:0905",
                                       "item1.X-ABLabel;CHARSET=utf-8:_$!<Other>!$_",
                                       "END:VCARD"};
  EXPECT_EQ(l, expected);
}

}  // namespace
