// The local meeting database and the invitation counters, on a fresh
// documents folder: the copy from the resources, quotes stored as they are,
// the three-day history window, participants of a stored row, counters.
#include <gtest/gtest.h>

#include <filesystem>

#include "iPad/UI/meetings/CreateMeeting.h"
#include "platform/PropertyList.h"
#include "tests/iPad/UI/meetings/MeetingsFixture.h"
#include "tests/support/SmallDisk.h"

namespace {

using meetingstest::MeetingsTest;

constexpr long long kDay = 86400;

// Rows go in through store(), which fills the shared MCUdata record, and are read back through
// db_, so a test that checks loaded values must first reset that record.
class MeetingDatabaseTest : public MeetingsTest {
 protected:
  double now() const { return double(meetings::nowSeconds()); }

  // A stored meeting whose start lies `daysAgo` days back (local = UTC here).
  void store(const std::string& id, double daysAgo, const std::string& topic = "T", const std::string& list = "") {
    // Starting from a new record keeps fields of the previously stored meeting out of this row;
    // insertToDatabase() gets no argument and takes its values from the shared record.
    MCUdata::resetInstance();
    auto d = MCUdata::getInstance();
    // Fractions of a day count: 1.5 gives 129600 seconds back. The date, the time and the interval
    // below all come from this one value, so they agree with each other.
    long long t = static_cast<long long>(now() - daysAgo * kDay);
    d->setMeeting_id(id);
    d->setStrTopic(topic);
    d->setSecondDuration("3600");
    d->setStrStartDate(meetings::localDate(t));
    d->setStrStartTime(meetings::localTime(t));
    d->setTimeInterval(std::to_string(t));
    d->setIsStartNow("0");
    d->setIsSendSMS("1");
    d->setStr_zevriid_list(list);
    db_->insertToDatabase();
  }

  // Meetings passed as ongoing are left out of the result. A load that yields no value becomes an
  // empty list here, so only a comparison with expected ids tells it from an empty history.
  std::vector<std::string> historyIds(const std::vector<MeetingInfoPtr>& ongoing = {}) {
    std::vector<std::string> ids;
    for (auto& m : db_->loadHistoryData(ongoing, {}).value_or(std::vector<MeetingInfoPtr>{}))
      ids.push_back(m->meeting_id().value_or(""));
    return ids;
  }

  std::filesystem::path file() const { return engine_->documentsFolder() / "meetingMCU.db"; }

  // Built together with the fixture, before SetUp runs.
  std::shared_ptr<CreateMeeting> db_ = std::make_shared<CreateMeeting>();
};

TEST_F(MeetingDatabaseTest, TheFileIsCopiedOnFirstUseAndAgainAfterItWasRemoved) {
  // db_ already exists at this point, so constructing a CreateMeeting does not make the copy; the
  // first store does.
  ASSERT_FALSE(std::filesystem::exists(file()));
  store("a", 0);
  ASSERT_TRUE(std::filesystem::exists(file()));
  EXPECT_TRUE(db_->checkMeetingExists("a"));
  std::filesystem::remove(file());
  // The row went with the removed file, and this query itself brings the new copy that the next
  // line looks for.
  EXPECT_FALSE(db_->checkMeetingExists("a"));
  EXPECT_TRUE(std::filesystem::exists(file())) << "copied again";
  store("b", 0);
  EXPECT_TRUE(db_->checkMeetingExists("b"));
}

// A full disk (a small tmpfs as the documents folder) cuts the copy short:
// nothing is left that a later start would take for the database, and the
// copy is made once there is room.
TEST_F(MeetingDatabaseTest, ACopyAFullDiskCutShortIsNotTakenForTheDatabase) {
  itulvex::test::SmallDisk disk(engine_->documentsFolder());
  // Where the small disk cannot be mounted the test is skipped, not failed.
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  ASSERT_TRUE(disk.fill());
  store("a", 0);
  EXPECT_FALSE(db_->checkMeetingExists("a"));
  EXPECT_FALSE(std::filesystem::exists(file()));
  // Neither the final name nor the ".new" one may remain after the failed copy.
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".new"));
  disk.release();
  store("b", 0);
  EXPECT_TRUE(db_->checkMeetingExists("b"));
}

TEST_F(MeetingDatabaseTest, QuotesAreStoredAndComparedExactly) {
  // The list holds an id and a flag by turns, so "11,0,22,0" comes back as the two participants 11
  // and 22.
  store("it's", 0, "Say \"hi\"; DROP TABLE meetingList; --", "11,0,22,0");
  EXPECT_TRUE(db_->checkMeetingExists("it's"));
  EXPECT_FALSE(db_->checkMeetingExists("it"));
  // Pasted into the query text, this id would make the condition true for every row; compared as a
  // value it matches none.
  EXPECT_FALSE(db_->checkMeetingExists("' OR '1'='1"));
  // Without this reset the values checked below could be those store() left in the shared record.
  MCUdata::resetInstance();
  db_->getDataforMeetingid("it's");
  auto d = MCUdata::getInstance();
  EXPECT_EQ(d->strTopic(), "Say \"hi\"; DROP TABLE meetingList; --");
  EXPECT_EQ(d->isSendSMS(), "1");
  EXPECT_EQ(d->isStartNow(), "0");
  EXPECT_EQ(d->secondDuration(), "3600");
  auto list = d->selectedListID();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].at("id").asString(), "11");
  // The stored list carries no names, so the id stands in for the name.
  EXPECT_EQ((*list)[0].at("name").asString(), "11");
  EXPECT_EQ((*list)[1].at("id").asString(), "22");
  EXPECT_EQ((*list)[1].at("name").asString(), "22");
}

TEST_F(MeetingDatabaseTest, HistoryHoldsTheLastThreeDaysNewestFirst) {
  // "three" starts 259200 seconds back and is still inside the window, while "four" is outside it.
  store("today", 0);
  store("three", 3);
  store("four", 4);
  store("removed", 1);
  db_->deleteHitory("removed");
  store("listed", 1.5);
  auto listed = std::make_shared<MeetingInfo>();
  listed->setMeeting_id("listed");
  // "listed" is missing because it is passed as ongoing; the second query passes nothing, and it
  // appears between the one-day and three-day meetings.
  EXPECT_EQ(historyIds({listed}), (std::vector<std::string>{"today", "three"}));
  // A call of the removed meeting ended: it is back in the history.
  db_->updateStatusforMeetingid("removed");
  EXPECT_EQ(historyIds(), (std::vector<std::string>{"today", "removed", "listed", "three"}));
}

TEST_F(MeetingDatabaseTest, AnUnknownMeetingChangesNothingAndLogsNothing) {
  store("a", 0);
  // Cleared after the store, so that the check below sees only what the two calls for the unknown
  // id log.
  env_.clearLog();
  db_->updateStatusforMeetingid("nobody");
  db_->deleteHitory("nobody");
  EXPECT_FALSE(env_.logContains("Failed to update"));
  EXPECT_EQ(historyIds(), (std::vector<std::string>{"a"}));
}

TEST_F(MeetingDatabaseTest, TheContactGridSeesRemovedMeetingsAndOwnStoredOnes) {
  store("mine", 0);
  store("removed", 1);
  db_->deleteHitory("removed");
  std::vector<std::string> ids;
  for (auto& m : db_->loadHistoryDataBuddy().value_or(std::vector<MeetingInfoPtr>{}))
    ids.push_back(m->meeting_id().value_or(""));
  // Unlike loadHistoryData, this query keeps the meeting that was deleted from the history.
  EXPECT_EQ(ids, (std::vector<std::string>{"mine", "removed"}));
}

TEST_F(MeetingDatabaseTest, CountersAddUpSubmissionsAndOrderedPairs) {
  auto list = [](std::vector<std::string> ids) {
    MeetingParticipantList l;
    for (auto& id : ids) l.push_back({{"id", platform::Value(id)}, {"name", platform::Value(id)}});
    return l;
  };
  db_->countInvitations(list({"A", "B", "C"}));
  // A pair's key is the later id followed by the earlier one: A, B, C counts BA, CA and CB, and C,
  // A counts AC, apart from CA. Singles add up over both calls, giving A 2, B 1 and C 2.
  db_->countInvitations(list({"C", "A"}));
  auto singles = platform::plist::readFile(db_->tmpCountNodeFile());
  auto pairs = platform::plist::readFile(db_->tmpCount2NodeFile());
  ASSERT_TRUE(singles && pairs);
  // The counts are kept as strings, so a number in the file would not compare equal.
  EXPECT_EQ(*singles, platform::Value(platform::Dictionary{
                          {"A", platform::Value("2")}, {"B", platform::Value("1")}, {"C", platform::Value("2")}}));
  EXPECT_EQ(*pairs, platform::Value(platform::Dictionary{{"BA", platform::Value("1")},
                                                         {"CA", platform::Value("1")},
                                                         {"CB", platform::Value("1")},
                                                         {"AC", platform::Value("1")}}));
  EXPECT_NE(db_->tmpCountNodeFile().filename().string().find("_countNode3Dmeeting.tmp"), std::string::npos);
}

}  // namespace
