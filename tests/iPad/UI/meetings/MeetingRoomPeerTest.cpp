// A quick meeting joined for real: the operator's stand-in creates it, the
// room is dialled through kamailio as "<mcu>#<meeting>#<own id>", baresip
// registered as the MCU's user answers; when the call ends the meeting's
// local row is marked ended.
#include <gtest/gtest.h>

#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/sip/NgnAVSession.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "iPad/UI/meetings/CreateMeeting.h"
#include "iPad/UI/meetings/MCUdata.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"
#include "tests/iPad/UI/calls/CallPeerFixture.h"
#include "tests/stack/support/BaresipPeer.h"
#include "tools/operator-standin/OperatorStandin.h"

namespace {

// The MCU is a user of the registrar; its identifier comes as a text.
constexpr char kMcuUser[] = "carol";

class MeetingRoomPeerTest : public callstest::CallPeerFixture {
 protected:
  void SetUp() override {
    SipPeerFixture::SetUp();
    if (!stacktest::BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
    registerAs("alice");
    me_ = sip_->getZEVRIID().value_or("");
    ASSERT_FALSE(me_.empty());
    ASSERT_TRUE(standin_.start());
    standin::Account account;
    account.id = me_;
    account.accountName = "alice";
    account.password = "secret";
    account.name = "Alice";
    standin_.addAccount(account);
    NgnWebServiceEnvironment web;
    std::string hostPort = standin_.hostPort();
    std::string id = me_;
    web.ownId = [id] { return id; };
    web.passwordDigest = [] { return standin::md5Hex("secret"); };
    web.webUrl = [hostPort](const std::string& path) {
      return NgnWebAddress::xWebUrl(hostPort, "127.0.0.1", "http://unused.invalid", path);
    };
    NgnWebServiceUtils::setEnvironment(web);
    // Every meeting the stand-in creates sits on the MCU baresip answers for.
    standin_.setOperation("750", [](const standin::RecordedRequest& r, standin::OperatorStandin&) {
      return standin::Json{{"code", 1}, {"mcu_id", kMcuUser}, {"meeting_status", "1"},
                           {"meeting_id", r.field("meeting_id")}};
    });
    MCUdata::resetInstance();
  }

  void TearDown() override {
    closePages();
    platform::ui::ProgressOverlay::reset();
    NgnWebServiceUtils::resetEnvironment();
    MCUdata::resetInstance();
    SipPeerFixture::TearDown();
    standin_.stop();
  }

  std::string me_;
  standin::OperatorStandin standin_;
};

TEST_F(MeetingRoomPeerTest, AQuickMeetingIsDialledOnTheMcuAndEndsInTheHistory) {
  ASSERT_TRUE(startBaresip(kMcuUser, true));
  auto list = std::make_shared<MeetingParticipantList>();
  list->push_back({{"name", platform::Value("Bob")}, {"id", platform::Value("bob")}, {"rollUser", platform::Value("0")}});
  MCUdata::getInstance()->setSelectedListID(list);
  auto form = std::make_shared<CreateMeeting>("CreateMeeting");
  form->setMeetingList();

  auto connected = waitInvite(INVITE_EVENT_CONNECTED);
  ASSERT_TRUE(connected) << baresip_->log();
  auto call = NgnAVSession::getSessionWithId(connected->sessionId());
  ASSERT_TRUE(call);
  ASSERT_EQ(standin_.meetings().size(), 1u);
  std::string meeting = standin_.meetings().begin()->first;
  EXPECT_EQ(call->sessionMeetingId(), meeting);
  EXPECT_EQ(MeetingRoomsController::lastDialledParty(), std::string(kMcuUser) + "#" + meeting + "#" + me_);
  auto db = std::make_shared<CreateMeeting>();
  ASSERT_TRUE(db->checkMeetingExists(meeting));
  db->deleteHitory(meeting);  // removed from the history meanwhile

  auto page = ConferencePageViewManager::getActiveConferencePageView();
  ASSERT_TRUE(page);
  ASSERT_TRUE(run([&] { return page->isShown(); }, 5));
  baresip_->command("/hangup");
  ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED)) << baresip_->log();
  ASSERT_TRUE(run([&] { return !db->loadHistoryDataBuddy().value_or(std::vector<MeetingInfoPtr>{}).empty() &&
                               db->loadHistoryDataBuddy()->front()->meeting_status() == "2"; },
                  5))
      << "the ended call puts the meeting back into the history";
}

}  // namespace
