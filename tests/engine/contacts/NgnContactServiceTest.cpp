/*
 * Exercises loading people from vCard files into the contact service, and the address book
 * underneath it. A typical test writes .vcf files into the environment's AddressBook folder,
 * starts the service, runs the main loop until enough reload events have arrived, then checks the
 * sorted list and the lookup by number. The loads run on other threads, so the main loop has to be
 * run before their results can be relied on. The event recorder is created before the service
 * starts, or the first event could be missed. Exact event counts are checked only after running
 * the loop a while longer.
 */
#include "engine/services/impl/NgnContactService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/addressbook/Person.h"
#include "tests/engine/contacts/ContactsTestSupport.h"
#include "tests/support/ThreadCount.h"
#include "tests/support/WaitFor.h"

namespace {

using contactstest::ContactEvents;
using contactstest::ContactsTest;
namespace ab = platform::addressbook;

// Builds one vCard with the last name first, as the N property wants it: card("Ann", "Lee",
// {"111"}) gives "N:Lee;Ann;;;" and a single TEL line. Values go in unescaped, so callers must not
// pass separators or line breaks.
std::string card(const std::string& first, const std::string& last, const std::vector<std::string>& phones,
                 const std::vector<std::string>& emails = {}) {
  std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + last + ";" + first + ";;;\r\n";
  for (const auto& p : phones) text += "TEL;TYPE=CELL:" + p + "\r\n";
  for (const auto& e : emails) text += "EMAIL;TYPE=INTERNET:" + e + "\r\n";
  return text + "END:VCARD\r\n";
}

class NgnContactServiceTest : public ContactsTest {
 protected:
  std::filesystem::path folder() const { return env.root() / "AddressBook"; }
  // Runs the main loop until `n` reload events arrived (real time: the
  // loads run on other threads).
  bool waitForReloads(ContactEvents& events, int n) {
    // `n` is the total since `events` was created, not the number still to come, so a test waiting
    // for its second reload passes 2. More than `n` also satisfies the wait; a surplus has to be
    // caught by an exact count afterwards.
    return testsupport::waitFor(
        [&] {
          env.runUntilIdle();
          return events.count(3) >= n;
        },
        std::chrono::seconds(10));
  }
  // Runs the main loop for `span`: time on purpose, so a check after it can
  // see that no further reload came.
  void settle(std::chrono::milliseconds span) {
    // The steady clock keeps the span right even if the wall clock is adjusted meanwhile.
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      env.runUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

TEST_F(NgnContactServiceTest, ParsesVCards) {
  // The first card packs in the awkward forms: a group prefix ("item1."), a folded line, several
  // types on one property, a base64 picture and escaped text. Folding drops the line break and
  // exactly one space, so "+49 30" and "123" join to "+49 30123"; the picture too must be joined
  // before it is decoded. INTERNET does not serve as a label, which leaves HOME for the e-mail.
  // ORG keeps its first component only, with the escaped comma restored.
  std::string text =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:M\xC3\xBCller;Hans;;;\r\nFN:Hans M\xC3\xBCller\r\n"
      "item1.TEL;TYPE=WORK,VOICE:+49 30\r\n 123\r\nTEL:555\r\nEMAIL;TYPE=INTERNET,HOME:h@example.test\r\n"
      "PHOTO;ENCODING=b;TYPE=JPEG:SlBF\r\n Rw==\r\nNOTE:a\\, b\\nc\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nORG:Acme\\, Inc;Sales\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:Lost;Card\r\n";
  auto cards = ab::parseVCards(text);
  ASSERT_EQ(cards.size(), 2u);  // the last one has no END
  EXPECT_EQ(cards[0].firstName, "Hans");
  EXPECT_EQ(cards[0].lastName, "M\xC3\xBCller");
  EXPECT_EQ(cards[0].phones, (std::vector<ab::LabeledValue>{{"WORK", "+49 30123"}, {"", "555"}}));
  EXPECT_EQ(cards[0].emails, (std::vector<ab::LabeledValue>{{"HOME", "h@example.test"}}));
  EXPECT_EQ(cards[0].image, "JPEG");
  EXPECT_EQ(cards[1].organization, "Acme, Inc");
}

TEST_F(NgnContactServiceTest, AddressBookContactNames) {
  // Three ways to get a name: both parts, a last name alone, which must not leave a stray space,
  // and a card whose FN "Boss" wins over the parts in N.
  writeFile(folder() / "a.vcf", card("Ann", "Lee", {"111"}) + card("", "Solo", {"222"}) +
                                    "BEGIN:VCARD\r\nFN:Boss\r\nN:X;Y\r\nTEL;TYPE=HOME:333\r\nEND:VCARD\r\n");
  auto book = ab::AddressBook::create();
  auto people = book->copyArrayOfAllPeople();
  ASSERT_EQ(people.size(), 3u);
  auto ann = NgnContact::initWithABRecordRef(people[0]);
  EXPECT_EQ(ann->displayName(), "Ann Lee");
  EXPECT_FALSE(ann->isZEVRIContact());
  EXPECT_EQ(ann->zevriId(), std::nullopt);
  ASSERT_EQ(ann->phoneNumbers().size(), 1u);
  EXPECT_EQ(ann->phoneNumbers()[0]->description(), "mobile");
  // The format is a static setting of the address book, so new contacts are made from the same
  // people to see its effect.
  ab::AddressBook::setCompositeNameFormatLastFirst(true);
  EXPECT_EQ(NgnContact::initWithABRecordRef(people[0])->displayName(), "Lee Ann");
  EXPECT_EQ(NgnContact::initWithABRecordRef(people[1])->displayName(), "Solo");
  EXPECT_EQ(NgnContact::initWithABRecordRef(people[2])->displayName(), "Boss");

  // refreshData reads the person's card again.
  writeFile(folder() / "a.vcf", card("Ann", "Lee", {"999", "888"}));
  // The numbers are replaced, not appended: 111 is gone, and the two new ones keep the order of
  // the card.
  ann->refreshData();
  EXPECT_EQ(ann->phoneNumbers().size(), 2u);
  EXPECT_EQ(ann->phoneNumbers()[0]->number(), "999");
}

TEST_F(NgnContactServiceTest, LoadsIndexesAndAnnouncesOnce) {
  // Zed has the lowest file name but sorts last, so the expected order cannot come from the file
  // names. His number is also Amy's second one, which sets up the shared-number check below.
  writeFile(folder() / "1.vcf", card("Zed", "", {"+1 555"}, {}));
  writeFile(folder() / "2.vcf", card("Amy", "", {"100", "+1 555"}));
  writeFile(folder() / "3.vcf", card("Mail", "Only", {}, {"m@example.test"}));
  writeFile(folder() / "4.vcf", card("No", "Numbers", {}));
  ContactEvents events;
  NgnContactService service;
  EXPECT_TRUE(service.start());
  ASSERT_TRUE(waitForReloads(events, 1));
  auto list = service.contacts();
  ASSERT_EQ(list.size(), 3u);  // the person without numbers is not listed
  EXPECT_EQ(list[0]->displayName(), "Amy");
  EXPECT_EQ(list[1]->displayName(), "Mail Only");
  EXPECT_EQ(list[2]->displayName(), "Zed");
  // A shared number belongs to the person sorting later.
  EXPECT_EQ(service.getContactByPhoneNumber("+1 555")->displayName(), "Zed");
  EXPECT_EQ(service.getContactByPhoneNumber("100")->displayName(), "Amy");
  // Exact text only: no normalisation.
  EXPECT_EQ(service.getContactByPhoneNumber("+1555"), nullptr);
  EXPECT_EQ(service.getContactByPhoneNumber("m@example.test"), nullptr);
  // Three phone entries give two keys, "100" and "+1 555", since the shared number is held once
  // and the e-mail address is not a key.
  EXPECT_EQ(service.numbers2ContactsMapper().size(), 2u);
  EXPECT_EQ(service.contactsWithPredicate([](const NgnContact& c) { return c.getMainEmail() != nullptr; }).size(), 1u);
  // The wait above ended at the first event; this gives a second one time to show.
  settle(std::chrono::milliseconds(300));
  EXPECT_EQ(events.count(3), 1);
  EXPECT_TRUE(service.stop());
  EXPECT_TRUE(service.contacts().empty());
}

// Reading the address book takes two threads (its queue and its folder
// watcher): they start at the main loop's next turn, once for the latest
// start, so an engine start that goes on to register makes neither first.
TEST_F(NgnContactServiceTest, TheFirstLoadWaitsForTheMainLoopsNextTurn) {
  writeFile(folder() / "1.vcf", card("Amy", "", {"100"}));
  // Taken before the service exists, so threads the process already runs cancel out in the
  // comparison.
  const size_t before = testsupport::settledThreadCount();
  ContactEvents events;
  NgnContactService service;
  service.start();
  service.stop();
  service.start();
  // The main loop must not run between the starts and this check, or the deferred load would begin
  // and add its threads.
  EXPECT_EQ(testsupport::threadCount(), before);
  EXPECT_TRUE(service.contacts().empty());
  ASSERT_TRUE(waitForReloads(events, 1));
  ASSERT_TRUE(service.getContactByPhoneNumber("100"));
  EXPECT_EQ(service.getContactByPhoneNumber("100")->displayName(), "Amy");
  settle(std::chrono::milliseconds(300));
  EXPECT_EQ(events.count(3), 1) << "one load for the two starts";
  service.stop();
}

TEST_F(NgnContactServiceTest, EditingTheFolderReloadsOnce) {
  writeFile(folder() / "1.vcf", card("Amy", "", {"100"}));
  ContactEvents events;
  NgnContactService service;
  service.start();
  ASSERT_TRUE(waitForReloads(events, 1));
  // Shows that the number is unknown beforehand, so finding it later proves the reload.
  EXPECT_EQ(service.getContactByPhoneNumber("200"), nullptr);

  // Written the way editors do: a temporary file renamed into place.
  writeFile(folder() / ".new.tmp", card("Ben", "", {"200"}));
  // A rename within one folder puts the finished file in place in one step, so no half-written
  // 2.vcf can be read.
  std::filesystem::rename(folder() / ".new.tmp", folder() / "2.vcf");
  ASSERT_TRUE(waitForReloads(events, 2));
  settle(std::chrono::milliseconds(400));
  // One event for the first load and one for the edit: writing the temporary file and renaming it
  // must not count as two changes.
  EXPECT_EQ(events.count(3), 2);
  auto ben = service.getContactByPhoneNumber("200");
  ASSERT_TRUE(ben);
  EXPECT_EQ(ben->displayName(), "Ben");

  std::filesystem::remove(folder() / "1.vcf");
  ASSERT_TRUE(waitForReloads(events, 3));
  EXPECT_EQ(service.getContactByPhoneNumber("100"), nullptr);
  service.stop();
}

TEST_F(NgnContactServiceTest, RefusedAccessGivesAnEmptyListAndOneEvent) {
  writeFile(folder() / "1.vcf", card("Amy", "", {"100"}));
  ab::AddressBook::setAccessGranted(false);
  ContactEvents events;
  NgnContactService service;
  service.start();
  EXPECT_FALSE(service.isAuthorized());
  // A refused load still posts its event, so a listener waiting for the list gets an answer.
  ASSERT_TRUE(waitForReloads(events, 1));
  settle(std::chrono::milliseconds(200));
  EXPECT_EQ(events.count(3), 1);
  EXPECT_TRUE(service.contacts().empty());

  // Granted later: the next load sees the folder.
  ab::AddressBook::setAccessGranted(true);
  // The test asks for the load itself and does not rely on the grant to start one.
  service.load(true);
  ASSERT_TRUE(waitForReloads(events, 2));
  EXPECT_EQ(service.contacts().size(), 1u);
}

TEST_F(NgnContactServiceTest, StopDuringLoadsIsSafe) {
  for (int i = 0; i < 20; ++i)
    writeFile(folder() / (std::to_string(i) + ".vcf"), card("P" + std::to_string(i), "", {std::to_string(i)}));
  // The main loop never runs inside a round, so the service is destroyed while work from its start
  // and loads may still be pending.
  for (int round = 0; round < 5; ++round) {
    NgnContactService service;
    service.start();
    service.load(true);
    service.load(true);
    service.stop();
  }
  // Runs whatever the five rounds left queued, now that their services are gone. There is nothing
  // to compare: the test passes if no late callback touches a destroyed service.
  settle(std::chrono::milliseconds(50));
}

// A person added through the address book is written as a card of its own
// that reads back field for field, whatever the user typed; the running
// service sees it.
TEST_F(NgnContactServiceTest, AddedPeopleReadBackAndReachTheService) {
  struct Case {
    const char* what;
    ab::PersonRecord record;
  };
  // In the third case the first name and the number carry whole vCard lines; written unescaped
  // they would end the card early and add a person with the number 666. The picture is built with
  // an explicit length because it contains a zero byte, where a plain C string would stop after
  // two bytes.
  const std::vector<Case> cases = {
      {"names and a mobile", {"Zoe", "Quill", "", "", {{"CELL", "555 0101"}}, {}, std::nullopt}},
      {"separators and a backslash",
       {"A;n,n", "L\\ee", "", "", {{"CELL", "+1;2,3"}}, {{"HOME", "a,b@example.test"}}, std::nullopt}},
      {"line breaks cannot start a second card",
       {"Eve\r\nEND:VCARD\nBEGIN:VCARD\nN:Mallory;", "X", "", "", {{"CELL", "1\nTEL:666"}}, {}, std::nullopt}},
      {"e-mail only, no label, a picture", {"", "", "", "", {}, {{"", "m@example.test"}}, std::string("\x01\xFF\x00z", 4)}},
      {"unicode names", {"J\xC3\xBCrgen", "\xE6\x9D\x8E", "", "", {{"WORK", "77"}}, {}, std::nullopt}},
  };
  ContactEvents events;
  NgnContactService service;
  service.start();
  ASSERT_TRUE(waitForReloads(events, 1));
  auto book = ab::AddressBook::create();
  ASSERT_TRUE(book);
  size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    auto person = book->addPerson(c.record, &error);
    ASSERT_TRUE(person) << error;
    ++expected;
    auto people = book->copyArrayOfAllPeople();
    ASSERT_EQ(people.size(), expected) << "one person per addition";
    // Looked up by identifier, so the check does not depend on where the new person lands in the
    // list.
    auto it = std::find_if(people.begin(), people.end(),
                           [&](auto& p) { return p->identifier() == person->identifier(); });
    ASSERT_NE(it, people.end());
    // Compares both the person returned by the addition and the one listed by the book, so neither
    // can differ from what was typed.
    for (const auto& got : {person, *it}) {
      EXPECT_EQ(got->firstName(), c.record.firstName);
      EXPECT_EQ(got->lastName(), c.record.lastName);
      EXPECT_EQ(got->phones(), c.record.phones);
      EXPECT_EQ(got->emails(), c.record.emails);
      EXPECT_EQ(got->imageData(), c.record.image);
    }
  }
  // The folder watcher brings the additions to the service.
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        // These numbers belong to the first and the last case. Once both are found, the cards in
        // between have been written as well, which gives the check that 666 is absent its meaning.
        env.runUntilIdle();
        return service.getContactByPhoneNumber("555 0101") && service.getContactByPhoneNumber("77");
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(service.getContactByPhoneNumber("555 0101")->displayName(), "Zoe Quill");
  EXPECT_EQ(service.getContactByPhoneNumber("666"), nullptr);
  service.stop();
}

TEST_F(NgnContactServiceTest, AddingAPersonIsRefusedWithoutAccessOrContent) {
  auto book = ab::AddressBook::create();
  ASSERT_TRUE(book);
  struct Case {
    const char* what;
    bool access;
    ab::PersonRecord record;
  };
  // Blank names, a number of spaces and a label without an address do not count as content. The
  // last record would be acceptable, so its refusal can only come from the missing access.
  const std::vector<Case> cases = {
      {"empty", true, {}},
      {"blanks only", true, {" ", "\t", "", "", {{"CELL", "  "}}, {{"HOME", ""}}, std::nullopt}},
      {"no access", false, {"Amy", "", "", "", {{"CELL", "100"}}, {}, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Access changes after the book was created, so addPerson has to check it on each call.
    ab::AddressBook::setAccessGranted(c.access);
    std::string error;
    EXPECT_EQ(book->addPerson(c.record, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
  // Granted again before reading, since an empty list under refused access would prove nothing.
  ab::AddressBook::setAccessGranted(true);
  book->revert();
  EXPECT_TRUE(book->copyArrayOfAllPeople().empty());
  std::error_code ec;
  // A folder that was never created is as good as an empty one; is_empty is asked only if the
  // folder exists, and the error code overloads do not throw.
  EXPECT_TRUE(!std::filesystem::exists(folder(), ec) || std::filesystem::is_empty(folder(), ec));
}

}  // namespace
