/*
 * Checks how the chat service keeps room participants, room details and the saved-room list as
 * plain text in the user defaults. No test signs in: they call the service directly, hand it
 * server answers through iqReceived and capture outgoing stanzas at its stream. Results are read
 * back both through the service's getters and as raw stored strings, so the stored format itself
 * is under test.
 */
#include <gtest/gtest.h>

#include "messaging/xmpp/XMPPService.h"
#include "platform/UserDefaults.h"
#include "tests/messaging/xmpp/XMPPTestSupport.h"
#include "tests/support/PlatformTestEnv.h"

using platform::test::PlatformTest;
using xmpptest::parse;

namespace {

constexpr const char* kRoom = "grp@conference.sip";

class XMPPRoomRecordsTest : public PlatformTest {
 protected:
  void SetUp() override {
    env.echoLog(false);
    service = XMPPService::create();
    service->setMyJID("0911");
    service->setServer("chat.test");
  }
  // Queued background work runs out while the service still exists; only then is it released.
  void TearDown() override {
    platform::dispatch::drainGlobal();
    service.reset();
  }
  std::string list() { return service->getParticipantsName(kRoom); }
  std::string savedList() {
    return platform::UserDefaults::standard().stringForKey("0911_chat.test_groups").value_or("<none>");
  }

  std::shared_ptr<XMPPService> service;
};

}  // namespace

TEST_F(XMPPRoomRecordsTest, MergeKeepsTheFirstNameOfEachId) {
  service->addParticipantsName(kRoom, "a,A;b,B");
  EXPECT_EQ(list(), "a,A;b,B");
  service->addParticipantsName(kRoom, ";c,C");
  EXPECT_EQ(list(), "a,A;b,B;c,C");
  // Id a is already listed, so the new name X is dropped. The creator check below holds for a, the
  // first entry, and not for b.
  service->addParticipantsName(kRoom, "a,X");
  EXPECT_EQ(list(), "a,A;b,B;c,C");
  EXPECT_EQ(service->getRoomParticipantsCount(kRoom), 3);
  EXPECT_TRUE(service->isRoomCreatedByMe(kRoom, "a"));
  EXPECT_FALSE(service->isRoomCreatedByMe(kRoom, "b"));
  EXPECT_TRUE(service->hasParticipant(kRoom, "c"));
  // Membership goes by id: "C" is only the name of c.
  EXPECT_FALSE(service->hasParticipant(kRoom, "C"));
}

TEST_F(XMPPRoomRecordsTest, AddAndRemoveOneLeaveSeparatorsAndNeverMatchATail) {
  struct Step {
    bool add;
    const char* id;
    const char* expected;
  };
  // An id added without a name serves as its own name. Removing an entry keeps its separator, so
  // "a,a;b,b" becomes "a,a;" and then ";".
  const Step steps[] = {
      {true, "a", "a,a"},   {true, "a", "a,a"},    {true, "b", "a,a;b,b"},
      {false, "b", "a,a;"}, {false, "zz", "a,a;"}, {false, "a", ";"},
  };
  for (const auto& s : steps) {
    if (s.add)
      service->addParticipantReplaceOld(kRoom, s.id);
    else
      service->removeParticipantReplaceOld(kRoom, s.id);
    EXPECT_EQ(list(), s.expected) << (s.add ? "add " : "remove ") << s.id;
  }

  service->setParticipantsName(kRoom, "a,A;b,B;c,C");
  service->removeParticipantReplaceOld(kRoom, "b");
  EXPECT_EQ(list(), "a,A;;c,C");
  // Empty entries are not counted: "a,A;;c,C" holds two participants.
  EXPECT_EQ(service->getRoomParticipantsCount(kRoom), 2);
  service->removeParticipantReplaceOld(kRoom, "a");
  EXPECT_EQ(list(), ";;c,C");

  // The text "2,Bo" must be found as a whole entry; a plain search for "2," would hit inside
  // "12,Al" first.
  service->setParticipantsName(kRoom, "12,Al;2,Bo");
  service->removeParticipantReplaceOld(kRoom, "2");
  EXPECT_EQ(list(), "12,Al;");

  service->setParticipantsName(kRoom, std::nullopt);
  service->removeParticipantReplaceOld(kRoom, "a");
  EXPECT_EQ(list(), "");
  EXPECT_EQ(service->getRoomParticipantsCount(kRoom), 0);
}

TEST_F(XMPPRoomRecordsTest, SeparatorsInIdsOrNamesCannotCorruptTheList) {
  // Each separator in the name turns into a space; the one after "Smith" joins the space already
  // there, hence two.
  service->addParticipantsName(kRoom, XMPPService::participantEntry("a", "Smith; Jo,hn"));
  EXPECT_EQ(list(), "a,Smith  Jo hn");
  // An id containing separators is not added, and one that spans id and name removes nothing.
  service->addParticipantReplaceOld(kRoom, "b;c,d");
  service->removeParticipantReplaceOld(kRoom, "a,Smith");
  EXPECT_EQ(list(), "a,Smith  Jo hn");
  EXPECT_EQ(service->getRoomParticipantsCount(kRoom), 1);
}

// The records live in the process's one store: two services edit the same
// room's list.
TEST_F(XMPPRoomRecordsTest, ConcurrentUpdatesOfOneRoomLoseNoParticipant) {
  constexpr int kPerThread = 40;
  auto second = XMPPService::create();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Even threads use the fixture's service and odd ones the second, so a lock held per service
    // object would not be enough to pass.
    XMPPService* editor = t % 2 ? second.get() : service.get();
    threads.emplace_back([&, t, editor] {
      // Thread t adds ids from t * 1000 to t * 1000 + 39, so none overlap and all 160 must
      // survive.
      for (int i = 0; i < kPerThread; ++i) editor->addParticipantReplaceOld(kRoom, std::to_string(t * 1000 + i));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(service->getRoomParticipantsCount(kRoom), 4 * kPerThread);
}

TEST_F(XMPPRoomRecordsTest, SubjectOwnerAndFlagsAreKeptPerRoomName) {
  service->saveRoomSubject(kRoom, "Team");
  service->saveRoomAdmin(kRoom, "0911");
  // The flags are looked up by the bare room name, while subject and owner take the full address
  // and are stored under its user part.
  service->saveKickedByAdmin("grp", true);
  EXPECT_EQ(service->getRoomSubject(kRoom), "Team");
  EXPECT_EQ(service->getRoomAdmin(kRoom), "0911");
  EXPECT_TRUE(service->isKickedFromRoom("grp"));
  EXPECT_FALSE(service->isBannedFromRoom("grp"));
  EXPECT_EQ(platform::UserDefaults::standard().stringForKey("grp_subject"), "Team");
  // A record of another type reads as empty.
  platform::UserDefaults::standard().set("grp_admin", platform::Value(int64_t{7}));
  EXPECT_EQ(service->getRoomAdmin(kRoom), "");
  // Without an "@" there is no user part to build a key from, so nothing may land under the bare
  // suffix.
  service->saveRoomSubject("no-user-part", "x");
  EXPECT_FALSE(platform::UserDefaults::standard().hasStoredValue("_subject"));
}

TEST_F(XMPPRoomRecordsTest, SavingRoomsPutsTheNewestFirstAndStoresEachChangeOnTheServer) {
  xmpptest::SentStanzas sent(service->xmppStream());
  EXPECT_TRUE(service->addJoinedRoomToBackup("r1"));
  EXPECT_EQ(savedList(), "r1,");
  EXPECT_TRUE(service->addJoinedRoomToBackup("r2"));
  EXPECT_EQ(savedList(), "r2,r1,");
  // A room already saved returns false and sends nothing, which is why only two stanzas are
  // expected below.
  EXPECT_FALSE(service->addJoinedRoomToBackup("r1"));
  // The store stanzas go out from the background queue, so it must be drained before they are
  // compared.
  platform::dispatch::drainGlobal();
  EXPECT_EQ(sent.xml(),
            (std::vector<std::string>{"<iq type=\"set\" id=\"1001\"><query xmlns=\"jabber:iq:private\">"
                                      "<groups xmlns=\"tulvex/rooms\"><ids>r1,</ids></groups></query></iq>",
                                      "<iq type=\"set\" id=\"1001\"><query xmlns=\"jabber:iq:private\">"
                                      "<groups xmlns=\"tulvex/rooms\"><ids>r2,r1,</ids></groups></query></iq>"}));
  sent.clear();
  service->removeJoinedRoomFromBackup("r2");
  // The comma may stand at either end, so readers of this string have to skip empty pieces.
  EXPECT_EQ(savedList(), ",r1");
  EXPECT_FALSE(service->hasJoinedRoomInBackup("r2"));
  service->removeJoinedRoomFromBackup("r1");
  EXPECT_EQ(savedList(), "");
  platform::dispatch::drainGlobal();
  ASSERT_EQ(sent.all().size(), 2u);
  // The emptied list is still sent, as an empty ids element, so the server's copy is cleared too.
  EXPECT_EQ(sent.all()[1]->XMLString().find("<ids/>") != std::string::npos, true);
}

TEST_F(XMPPRoomRecordsTest, ServerAnswerIsMergedWithoutDuplicatesAndNotSentBack) {
  platform::UserDefaults::standard().set("0911_chat.test_groups", platform::Value("r1,"));
  service->loadSavedRooms();
  EXPECT_EQ(service->joinedRoomsSnapshot(), std::vector<std::string>{"r1"});
  // Capturing starts after the load, so only what the server's answer triggers is counted.
  xmpptest::SentStanzas sent(service->xmppStream());
  service->iqReceived(
      parse("<iq type='result' id='1002'><query xmlns='jabber:iq:private'>"
            "<groups xmlns='tulvex/rooms'><ids>r3,r1,,r3</ids></groups></query></iq>"));
  // From "r3,r1,,r3" the known r1 keeps its place, r3 is appended once and the empty piece is
  // skipped.
  EXPECT_EQ(service->joinedRoomsSnapshot(), (std::vector<std::string>{"r1", "r3"}));
  EXPECT_EQ(savedList(), "r1,r3");
  // An answer without the rooms element, or an error, changes nothing.
  service->iqReceived(parse("<iq type='error' id='1002'><query xmlns='jabber:iq:private'/></iq>"));
  EXPECT_EQ(savedList(), "r1,r3");
  platform::dispatch::drainGlobal();
  EXPECT_TRUE(sent.all().empty());
  // No room has been joined here, so the first saved one is the next to join.
  EXPECT_EQ(service->searchRoomNotJoin(), "r1");
}
