// A quick meeting joined for real: the operator's stand-in creates it, the
// room is dialled through kamailio as "<mcu>#<meeting>#<own id>", baresip
// registered as the MCU's user answers; when the call ends the meeting's
// local row is marked ended. Then the same against the peers' room server.
#include <gtest/gtest.h>

#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/sip/NgnAVSession.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "iPad/UI/meetings/CreateMeeting.h"
#include "iPad/UI/app/shared/MCUdata.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"
#include "tests/iPad/UI/calls/CallPeerFixture.h"
#include "stack/media/MediaSessionMgr.h"
#include "tests/stack/support/BaresipPeer.h"
#include "tools/operator-standin/OperatorStandin.h"
#include "tools/room-standin/RoomServer.h"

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
    // The callbacks capture copies, because the environment keeps them after SetUp has returned
    // and its locals are gone.
    web.ownId = [id] { return id; };
    // The digest is made from the same text as account.password above; a change to one has to be
    // made to the other.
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
  // The MCU's user must be there before the form sends anything, since the meeting is dialled as
  // soon as it has been created.
  ASSERT_TRUE(startBaresip(kMcuUser, true));
  auto list = std::make_shared<MeetingParticipantList>();
  list->push_back({{"name", platform::Value("Bob")}, {"id", platform::Value("bob")}, {"rollUser", platform::Value("0")}});
  // setMeetingList takes the participants from the shared record, not from the form, so the
  // selection is stored there first.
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
  // With the row gone, only the end of the call can bring it back, so the check at the end cannot
  // pass on the row stored at creation.
  db->deleteHitory(meeting);  // removed from the history meanwhile

  auto page = ConferencePageViewManager::getActiveConferencePageView();
  ASSERT_TRUE(page);
  ASSERT_TRUE(run([&] { return page->isShown(); }, 5));
  baresip_->command("/hangup");
  ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED)) << baresip_->log();
  // Polled, because the row may be written after the terminated event has been seen. The check for
  // an empty list comes first, since front() needs an element.
  ASSERT_TRUE(run([&] { return !db->loadHistoryDataBuddy().value_or(std::vector<MeetingInfoPtr>{}).empty() &&
                               db->loadHistoryDataBuddy()->front()->meeting_status() == "2"; },
                  5))
      << "the ended call puts the meeting back into the history";
}

}  // namespace

// The peers' own room server (tools/room-standin) as the MCU: kamailio hands
// it the calls to the MCU's number, which no user registers. A meeting made
// on the stand-in is joined into its room, and the room's audio flows both
// ways; a join the room refuses tells the user on the call page.
namespace {

constexpr char kMcu[] = "800";
constexpr int kAudio = 1;

// Here the MCU is a room server and not a registered user. Kamailio has to know its address when
// it starts, so the port is chosen once for the suite, and each test then starts a room server on
// it for the MCU number it needs.
class MeetingRoomServerPeerTest : public callstest::CallPeerFixture {
 public:
  static void SetUpTestSuite() {
    roomPort_ = stacktest::freeLoopbackPort();
    stacktest::KamailioOptions options = kamailioOptions();
    options.rooms = "127.0.0.1:" + std::to_string(roomPort_);
    std::string error;
    // release() hands ownership to peer_, which outlives this function and serves the whole suite;
    // error_ keeps the text of a failed start.
    peer_ = stacktest::KamailioPeer::start(options, &error).release();
    error_ = error;
  }

 protected:
  void SetUp() override {
    SipPeerFixture::SetUp();
    // 0 is the port's initial value, so it means that no port was obtained.
    ASSERT_NE(roomPort_, 0);
    registerAs("alice");
    me_ = sip_->getZEVRIID().value_or("");
    ASSERT_TRUE(standin_.start());
    standin::Account account;
    account.id = me_;
    account.accountName = "alice";
    account.password = "secret";
    account.name = "Alice";
    standin_.addAccount(account);
    standin_.setMcuId(std::atol(kMcu));
    NgnWebServiceEnvironment web;
    std::string hostPort = standin_.hostPort();
    std::string id = me_;
    web.ownId = [id] { return id; };
    web.passwordDigest = [] { return standin::md5Hex("secret"); };
    web.webUrl = [hostPort](const std::string& path) {
      return NgnWebAddress::xWebUrl(hostPort, "127.0.0.1", "http://unused.invalid", path);
    };
    NgnWebServiceUtils::setEnvironment(web);
    MCUdata::resetInstance();
  }

  void TearDown() override {
    closePages();
    platform::ui::ProgressOverlay::reset();
    NgnWebServiceUtils::resetEnvironment();
    MCUdata::resetInstance();
    SipPeerFixture::TearDown();
    // Only startRoom creates the room server, so a test that ended before that call has none to
    // stop.
    if (room_) room_->stop();
    standin_.stop();
  }

  void startRoom(const std::string& mcu) {
    room_ = std::make_unique<rooms::RoomServer>(rooms::RoomServer::Options{"127.0.0.1", roomPort_, mcu, ""},
                                                rooms::RoomServer::Reports{});
    std::string error;
    // A failed assertion leaves only this helper, not the test that called it, which then runs on
    // with the failure recorded.
    ASSERT_TRUE(room_->start(&error)) << error;
  }

  // A meeting that starts now with bob, made and joined as the form does.
  void createAndJoin() {
    auto list = std::make_shared<MeetingParticipantList>();
    list->push_back({{"name", platform::Value("Bob")}, {"id", platform::Value("0102")}, {"rollUser", platform::Value("0")}});
    MCUdata::getInstance()->setSelectedListID(list);
    // The form is a member and not a local because the join goes on after this helper has
    // returned.
    form_ = std::make_shared<CreateMeeting>("CreateMeeting");
    form_->setMeetingList();
  }

  static inline uint16_t roomPort_ = 0;
  std::string me_;
  standin::OperatorStandin standin_;
  std::unique_ptr<rooms::RoomServer> room_;
  std::shared_ptr<CreateMeeting> form_;
};

TEST_F(MeetingRoomServerPeerTest, AJoinReachesTheMeetingsRoomAndItsAudioFlowsBothWays) {
  startRoom(kMcu);
  createAndJoin();
  auto connected = waitInvite(INVITE_EVENT_CONNECTED);
  ASSERT_TRUE(connected) << peer_->log();
  ASSERT_EQ(standin_.meetings().size(), 1u);
  std::string meeting = standin_.meetings().begin()->first;
  EXPECT_EQ(MeetingRoomsController::lastDialledParty(), std::string(kMcu) + "#" + meeting + "#" + me_);
  std::vector<rooms::RoomServer::Member> members = room_->members();
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].room, "meeting " + meeting);
  EXPECT_EQ(members[0].user, "alice");
  auto call = NgnAVSession::getSessionWithId(connected->sessionId());
  ASSERT_TRUE(call && call->getMediaSessionMgr());
  // Both directions in one condition: at least ten packets from the member counted by the room,
  // and a received sequence number above 0 in the member's own audio session. The members are read
  // anew on each try, with the empty check before m[0].
  ASSERT_TRUE(run([&] {
    auto m = room_->members();
    return !m.empty() && m[0].packetsIn >= 10 && call->getMediaSessionMgr()->sessionGetInt32(kAudio, "last_receive_seq") > 0;
  })) << "the member's audio reaches the room and the room's reaches the member";
  // Hung up from this side, so the room learns of the end from the signalling alone and must drop
  // the member itself.
  ASSERT_TRUE(call->hangUpCall());
  ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED));
  EXPECT_TRUE(run([&] { return room_->members().empty(); }, 5)) << "the BYE takes the member out of the room";
}

TEST_F(MeetingRoomServerPeerTest, AJoinTheRoomRefusesIsToldOnTheCallPage) {
  startRoom("801");  // the room server hosts another MCU: the call is refused
  createAndJoin();
  // The refused call is not expected to connect, so the test waits for the terminated event
  // straight away.
  ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED)) << peer_->log();
  auto page = ConferencePageViewManager::getActiveConferencePageView();
  ASSERT_TRUE(page);
  ASSERT_TRUE(run([&] { return platform::ui::ProgressOverlay::kind() == platform::ui::ProgressOverlay::Kind::Error; },
                  3))
      << "the failure stays on screen after the page drew the ended call";
  EXPECT_EQ(ui_.overlayStatus(), "The peer is offline!");
}

}  // namespace
