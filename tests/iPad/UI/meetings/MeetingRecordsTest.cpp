// The meeting records: the archive of a listed meeting, the shared record's
// reset, and the participant text sent with a create request.
#include <gtest/gtest.h>

#include "iPad/UI/meetings/CreateMeeting.h"
#include "iPad/UI/app/shared/MCUdata.h"
#include "iPad/UI/app/shared/MeetingInfo.h"

namespace {

// Seven fields set give seven archive entries. With one key taken out, decoding leaves that field
// unset and still restores the others.
TEST(MeetingRecords, AnArchiveWithoutPasswordDecodesTheOtherFields) {
  MeetingInfo m;
  m.setMeeting_id("m-1");
  m.setMeeting_status("2");
  m.setTopic("Budget \"Q3\"");
  m.setStart_time("1700000000");
  m.setDuration("3600");
  m.setMcu_id("5");
  m.setPassword("secret");
  platform::Dictionary archive = m.encodeWithCoder();
  EXPECT_EQ(archive.size(), 7u);
  archive.erase("password");
  auto back = MeetingInfo::initWithCoder(archive);
  EXPECT_EQ(back->meeting_id(), "m-1");
  EXPECT_EQ(back->topic(), "Budget \"Q3\"");
  EXPECT_EQ(back->start_time(), "1700000000");
  EXPECT_EQ(back->mcu_id(), "5");
  EXPECT_FALSE(back->password().has_value());
}

// Reply fields come as text or as numbers and are all kept as text. The double 1700000000.0 must
// read "1700000000", without fraction or exponent, and a field the reply lacks stays unset.
TEST(MeetingRecords, AReplyEntryKeepsTextsAndWritesNumbersInDecimal) {
  platform::Value entry(platform::Dictionary{{"topic", platform::Value("Sync")},
                                             {"mcu_id", platform::Value(5)},
                                             {"meeting_id", platform::Value("77")},
                                             {"meeting_status", platform::Value(1)},
                                             {"start_time", platform::Value(1700000000.0)}});
  auto m = MeetingInfo::fromReply(entry);
  EXPECT_EQ(m->mcu_id(), "5");
  EXPECT_EQ(m->meeting_status(), "1");
  EXPECT_EQ(m->start_time(), "1700000000");
  EXPECT_FALSE(m->password().has_value());
}

TEST(MeetingRecords, AResetLeavesOldHoldersTheirOwnRecord) {
  MCUdata::resetInstance();
  auto old = MCUdata::getInstance();
  old->setStrTopic("before");
  old->setIsStartNow("1");
  MCUdata::resetInstance();
  auto fresh = MCUdata::getInstance();
  // A reset swaps in a new record and does not clear the old one in place. The old record is still
  // held here, so the new one cannot have taken over its address.
  EXPECT_NE(old, fresh);
  EXPECT_FALSE(fresh->isStartNow().has_value());
  EXPECT_FALSE(fresh->isSendSMS().has_value());
  EXPECT_FALSE(fresh->secondDuration().has_value());
  old->setStrTopic("after");
  EXPECT_EQ(old->strTopic(), "after");
  EXPECT_FALSE(fresh->strTopic().has_value());
  EXPECT_EQ(MCUdata::getInstance(), fresh);
  // The record is shared by the whole process, so a new one is left for whatever runs next.
  MCUdata::resetInstance();
}

// Blanks, hyphens and brackets go, a leading plus stays, and each id is followed by the role 0:
// "45-67" and "(89) 10" become "4567,0,8910,0". No comma trails, and an empty list gives an empty
// text.
TEST(MeetingRecords, ParticipantTextDropsPhoneFormattingAndAddsTheRole) {
  struct Case {
    std::vector<std::string> ids;
    std::string text;
  } cases[] = {
      {{"45-67", "(89) 10"}, "4567,0,8910,0"},
      {{"+1 (4) 7", "56"}, "+147,0,56,0"},
      {{"0900"}, "0900,0"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    MeetingParticipantList list;
    for (const auto& id : c.ids) list.push_back({{"id", platform::Value(id)}, {"name", platform::Value("x")}});
    EXPECT_EQ(CreateMeeting::participantText(list), c.text);
  }
}

}  // namespace
