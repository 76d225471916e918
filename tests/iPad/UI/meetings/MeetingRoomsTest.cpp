// The meetings tab against the operator's stand-in: the reload and its
// sections, the rows stored on the way, the detail pane, joining, cancelling
// and re-creating; pictures of the tab and the form in both orientations.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "iPad/UI/app/RegistrationStatusView.h"
#include "iPad/UI/meetings/CreateMeeting.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/Window.h"
#include "tests/iPad/UI/meetings/MeetingsFixture.h"

namespace {

using namespace platform::ui;
using meetingstest::MeetingsTest;

constexpr int kMeetingsTab = 3;

class MeetingRoomsTest : public MeetingsTest {
 protected:
  void SetUp() override {
    MeetingsTest::SetUp();
    launch();
    showMainScreen();
    rooms_ = shell_->meetingRoomsViewController();
    ASSERT_TRUE(ui_.selectTab(shell_->tabBarController().get(), kMeetingsTab));
    ui_.settle();
  }

  void reload() {
    rooms_->startTheBackgroundJob();
    ASSERT_TRUE(runUntil([&] { return !rooms_->stillOnThread(); }));
    ui_.settle();
  }

  // A meeting the stand-in knows; "1" going on, "0" upcoming.
  void serve(const std::string& id, const std::string& status, long mcu = 5, const std::string& topic = "Weekly") {
    standin::Meeting m;
    m.id = id;
    m.mcuId = mcu;
    m.topic = topic;
    m.chairman = meetingstest::kMe;
    m.status = status;
    m.startTime = std::to_string(meetings::nowSeconds() - 600);
    m.duration = 3600;
    m.participants = {"1001", "2002", "3003"};
    standin_.addMeeting(m);
  }

  // A past meeting in the local database.
  void stored(const std::string& id, const std::string& topic, double hoursAgo) {
    auto d = std::make_shared<MCUdata>();
    long long t = meetings::nowSeconds() - static_cast<long long>(hoursAgo * 3600);
    d->setMeeting_id(id);
    d->setStrTopic(topic);
    d->setSecondDuration("7200");
    d->setStrStartDate(meetings::localDate(t));
    d->setStrStartTime(meetings::localTime(t));
    d->setTimeInterval(std::to_string(t));
    d->setIsStartNow("0");
    d->setIsSendSMS("1");
    d->setStr_zevriid_list("0777,0,0888,0");
    std::make_shared<CreateMeeting>()->insertToDatabase(*d);
  }

  std::vector<std::string> topics(const std::string& title) {
    std::vector<std::string> out;
    for (auto& m : rooms_->meetings(title)) out.push_back(m->topic().value_or(""));
    return out;
  }

  std::shared_ptr<MeetingRoomsController> rooms_;
};

TEST_F(MeetingRoomsTest, AReplyWithoutMeetingsLeavesTheHistoryAndSelectsIt) {
  stored("h1", "Old one", 5);
  standin_.setReply("740", R"({"code":1})");
  reload();
  EXPECT_TRUE(topics("Ongoing").empty());
  EXPECT_TRUE(topics("Upcoming").empty());
  EXPECT_EQ(topics("History"), std::vector<std::string>{"Old one"});
  EXPECT_TRUE(rooms_->viewEmptyMeeting()->isHidden());
  EXPECT_FALSE(rooms_->historyView()->isHidden());
  EXPECT_EQ(rooms_->barCallItem()->title(), "Create");
  EXPECT_EQ(rooms_->lbDuration()->text(), "2 hours");
  EXPECT_FALSE(rooms_->switchSendSMS()->isHidden());
  EXPECT_TRUE(rooms_->switchSendSMS()->isOn());
  EXPECT_EQ(ui_.badge(shell_->tabBarController().get(), kMeetingsTab), std::nullopt);
}

TEST_F(MeetingRoomsTest, ListedMeetingsAreStoredFromTheirOwnDetailsAndOthersSkipped) {
  serve("up1", "0", 5, "Planning");
  standin_.setReply("740", R"({"code":1,"meetings":[
      {"topic":"Gone","mcu_id":5,"meeting_id":"x3","meeting_status":"3","start_time":"1","duration":"60"},
      {"topic":"Planning","mcu_id":5,"meeting_id":"up1","meeting_status":"0","start_time":"1","duration":"3600"},
      {"topic":"Lost","mcu_id":5,"meeting_id":"nodetails","meeting_status":"0","start_time":"1","duration":"60"}]})");
  MCUdata::getInstance()->setMeeting_id("stale");
  MCUdata::getInstance()->setStrTopic("Someone else's");
  reload();
  EXPECT_EQ(topics("Upcoming"), (std::vector<std::string>{"Planning", "Lost"}));
  auto db = std::make_shared<CreateMeeting>();
  EXPECT_TRUE(db->checkMeetingExists("up1"));
  EXPECT_FALSE(db->checkMeetingExists("x3"));
  EXPECT_FALSE(db->checkMeetingExists("nodetails")) << "no row without the meeting's details";
  EXPECT_FALSE(db->checkMeetingExists("stale"));
  std::vector<std::string> asked;
  for (auto& r : requests("760")) asked.push_back(r.field("meeting_id"));
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "x3"), 0);
  // The upcoming meeting is selected: it can be neither joined nor edited.
  EXPECT_EQ(rooms_->barCallItem()->title(), "Edit");
  EXPECT_FALSE(rooms_->barCallItem()->isEnabled());
  EXPECT_EQ(ui_.tableRows(rooms_->inviteTable()), (std::vector<std::string>{"2002 | 02002", "3003 | 03003"}));
}

TEST_F(MeetingRoomsTest, AKnownOngoingMeetingNeedsNoDetailsYetBadgesTheTab) {
  serve("on1", "1");
  stored("on1", "Weekly", 0.1);
  standin_.clearRequests();
  reload();
  EXPECT_EQ(topics("Ongoing"), std::vector<std::string>{"Weekly"});
  EXPECT_TRUE(topics("History").empty()) << "listed as ongoing, not as history";
  // The selection asks for the participants; the reload asked nothing more.
  ASSERT_EQ(requests("760").size(), 1u);
  EXPECT_EQ(ui_.badge(shell_->tabBarController().get(), kMeetingsTab), "M");
  EXPECT_EQ(ui_.overlayStatus(), "You have new meeting...");
  EXPECT_EQ(rooms_->barCallItem()->title(), "Join");
  // The user is left out of the participants; the others get a leading 0.
  EXPECT_EQ(ui_.tableRows(rooms_->inviteTable()), (std::vector<std::string>{"2002 | 02002", "3003 | 03003"}));
  ASSERT_TRUE(ui_.typeText(rooms_->searchListBar(), "30"));
  EXPECT_EQ(ui_.tableRows(rooms_->inviteTable()), (std::vector<std::string>{"3003 | 03003"}));
  ASSERT_TRUE(ui_.tapBarButton(rooms_->barCallItem()));
  EXPECT_EQ(MeetingRoomsController::lastDialledParty(), std::string("5#on1#") + meetingstest::kMe);
}

// Everyone in a meeting sees the others in its participant list: an invitee
// sees who called it with the other invitees, the one who called it sees
// whom she invited; nobody sees himself or anyone twice.
TEST_F(MeetingRoomsTest, TheParticipantListsNameTheOrganizerToTheInvitees) {
  for (auto [id, name] : {std::pair{"0777", "Carol Cooper"}, {"0888", "Bob Baker"}}) {
    standin::Account a;
    a.id = id;
    a.accountName = name;
    a.name = name;
    standin_.addAccount(a);
  }
  struct Case {
    std::string meeting, topic, chairman;
    std::vector<std::string> invited, rows;
  } cases[] = {
      {"inv1", "Board test", "0777", {"01001", "0888"}, {"Carol Cooper | 0777", "Bob Baker | 0888"}},
      {"own1", "My plan", meetingstest::kMe, {"0777", "0888"}, {"Carol Cooper | 0777", "Bob Baker | 0888"}},
      {"both", "Listed twice", "0888", {"888", "1001"}, {"Bob Baker | 0888"}},
  };
  for (const auto& c : cases) {
    standin::Meeting m;
    m.id = c.meeting;
    m.mcuId = 5;
    m.topic = c.topic;
    m.chairman = c.chairman;
    m.startTime = std::to_string(meetings::nowSeconds() - 600);
    m.duration = 3600;
    m.participants = c.invited;
    standin_.addMeeting(m);
  }
  reload();
  ASSERT_EQ(topics("Ongoing").size(), 3u);
  for (int row = 0; row < 3; ++row) {
    ASSERT_TRUE(ui_.tapRow(rooms_->tableView(), {0, row}));
    ui_.settle();
    const std::string topic = rooms_->topic()->text();
    auto c = std::find_if(std::begin(cases), std::end(cases), [&](const Case& k) { return k.topic == topic; });
    ASSERT_NE(c, std::end(cases)) << topic;
    EXPECT_EQ(ui_.tableRows(rooms_->inviteTable()), c->rows) << topic;
  }
}

// A meeting made (by any form) is listed at once, without a Refresh.
TEST_F(MeetingRoomsTest, AMeetingMadeIsListedAtOnce) {
  reload();
  EXPECT_TRUE(topics("Upcoming").empty());
  serve("new1", "0", 5, "Planned");
  NgnNotificationCenter::postNotificationOnMainThreadWithName(
      kPostMCUservices, nullptr, platform::Value(platform::Dictionary{{"code", platform::Value(1)}, {"meeting_id", platform::Value("new1")}}));
  ASSERT_TRUE(runUntil([&] { return topics("Upcoming") == std::vector<std::string>{"Planned"}; }));
  // A failed creation lists nothing anew.
  int reloads = rooms_->backgroundJobs();
  NgnNotificationCenter::postNotificationOnMainThreadWithName(kPostMCUservices, nullptr,
                                                              platform::Value(platform::Dictionary{{"code", platform::Value(0)}}));
  ui_.settle();
  EXPECT_EQ(rooms_->backgroundJobs(), reloads);
}

// Listed while another screen shows (as at start), the meetings come
// without an overlay over that screen; the badge calls the user all the same.
TEST_F(MeetingRoomsTest, AListLoadedBesideAnotherScreenShowsNoOverlayAndBadgesTheTab) {
  ASSERT_TRUE(ui_.selectTab(shell_->tabBarController().get(), 0));
  ui_.settle();
  serve("on2", "1");
  rooms_->loadInBackground();
  ASSERT_TRUE(runUntil([&] { return !rooms_->stillOnThread() && !topics("Ongoing").empty(); }));
  ui_.settle();
  EXPECT_EQ(ui_.overlayStatus(), "");
  EXPECT_EQ(ui_.badge(shell_->tabBarController().get(), kMeetingsTab), "M");
}

// More upcoming meetings than the list keeps: the soonest are listed, and
// the section says how many later ones are not.
TEST_F(MeetingRoomsTest, AListPastItsBoundSaysHowManyLaterMeetingsItLeavesOut) {
  std::string reply = R"({"code":1,"meetings":[)";
  const size_t count = NgnWebServiceUtils::kMaxListedMeetings + 3;
  for (size_t i = 0; i < count; ++i) {
    std::string id = "m" + std::to_string(i);
    reply += std::string(i ? "," : "") + R"({"topic":"Row )" + std::to_string(i) + R"(","mcu_id":5,"meeting_id":")" + id +
             R"(","meeting_status":"0","duration":"60","start_time":")" + std::to_string(2000000000 - i * 60) + "\"}";
  }
  standin_.setReply("740", reply + "]}");
  reload();
  auto upcoming = topics("Upcoming");
  ASSERT_EQ(upcoming.size(), NgnWebServiceUtils::kMaxListedMeetings);
  EXPECT_EQ(upcoming.back(), "Row " + std::to_string(count - 1)) << "the soonest one listed";
  EXPECT_EQ(rooms_->tableView()->dataSource()->titleForFooter(*rooms_->tableView(), 1), "3 later meetings not listed");
}

// The web service does not answer: the lists stay as they were, the empty
// panel says they could not be loaded (not that there are none), the next
// appearance asks again, and so does a quiet retry (no overlay of its own)
// until the service answers.
TEST_F(MeetingRoomsTest, AnUnansweredReloadSaysSoAndIsTriedAgainUntilAnswered) {
  standin_.setPathReply("/service/syncx.php", standin::Reply{503, "down for maintenance"});
  reload();
  EXPECT_TRUE(rooms_->loadFailed());
  EXPECT_TRUE(rooms_->needRefresh()) << "the next appearance asks again";
  EXPECT_FALSE(rooms_->viewEmptyMeeting()->isHidden());
  EXPECT_EQ(rooms_->emptyLabel()->text(), MeetingRoomsController::kNotLoadedText);
  picture("meetings-not-loaded");

  const int shown = ProgressOverlay::showCount();
  const size_t asked = requests("740").size();
  env_.advance(platform::seconds(5));
  ASSERT_TRUE(runUntil([&] { return requests("740").size() == asked + 1 && !rooms_->stillOnThread(); }));
  EXPECT_TRUE(rooms_->loadFailed());
  EXPECT_EQ(ProgressOverlay::showCount(), shown) << "a retry shows no overlay";
  EXPECT_EQ(rooms_->emptyLabel()->text(), MeetingRoomsController::kNotLoadedText);

  // Answered again: the next retry (10 s later) loads the list.
  standin_.setPathReply("/service/syncx.php", std::nullopt);
  serve("up1", "0", 5, "Planning");
  env_.advance(platform::seconds(10));
  ASSERT_TRUE(runUntil([&] { return !rooms_->loadFailed() && !rooms_->stillOnThread(); }));
  EXPECT_EQ(topics("Upcoming"), std::vector<std::string>{"Planning"});
  EXPECT_TRUE(rooms_->viewEmptyMeeting()->isHidden());
  EXPECT_FALSE(rooms_->historyView()->isHidden());
  EXPECT_EQ(rooms_->emptyLabel()->text(), MeetingRoomsController::kNoMeetingsText);
  // Loaded: nothing more is asked until something asks for it.
  const size_t loaded = requests("740").size();
  env_.advance(platform::seconds(60));
  ui_.settle();
  EXPECT_EQ(requests("740").size(), loaded);
}

TEST_F(MeetingRoomsTest, AReloadDuringAReloadDoesNothing) {
  standin_.setPathHang("/service/syncx.php", true);
  rooms_->startTheBackgroundJob();
  ASSERT_TRUE(runUntil([&] { return standin_.requestsTo("/service/syncx.php").size() == 1; }));
  rooms_->setNeedRefresh(true);
  int shown = ProgressOverlay::showCount();
  rooms_->startTheBackgroundJob();
  EXPECT_TRUE(rooms_->needRefresh());
  EXPECT_EQ(ProgressOverlay::showCount(), shown);
  // What the application waits for before it stops the engine at exit.
  EXPECT_FALSE(MeetingRoomsController::waitForReloadThreads(std::chrono::milliseconds(100)));
  standin_.setPathHang("/service/syncx.php", false);
  EXPECT_TRUE(MeetingRoomsController::waitForReloadThreads(std::chrono::seconds(30)));
  ASSERT_TRUE(runUntil([&] { return !rooms_->stillOnThread(); }));
  EXPECT_EQ(requests("740").size(), 1u);
}

// The list reloads when a meeting call ends. An ordinary end (terminated
// right behind terminating) reloads it once. A far end that vanished
// answers no BYE, and the terminated event comes only when that BYE times
// out, half a minute after the call screen closed: the list reloads a
// moment after the terminating event instead. A call the call screen let go
// of before its terminated event is read still reloads it. Other calls leave
// it alone.
TEST_F(MeetingRoomsTest, AMeetingCallsEndReloadsTheListAlsoWhenTheFarEndVanished) {
  ASSERT_TRUE(runUntil([&] { return !rooms_->stillOnThread(); }));
  standin_.setReply("740", R"({"code":1,"meetings":[]})");
  engine_->getConfigurationService()->setStringWithKey(NETWORK_REALM, std::string("127.0.0.1"));
  auto stack = unstartedStack();
  struct Case {
    const char* what;
    bool meeting;
    bool terminated;  // the BYE answered: terminated right behind terminating
    bool released;    // nothing holds the session by its terminated event
    size_t reloads;
  } cases[] = {
      {"a meeting call ended as usual", true, true, false, 1},
      {"a meeting call whose far end vanished", true, false, false, 1},
      {"a meeting call let go before its terminated event", true, true, true, 1},
      {"a call without a meeting", false, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto call = NgnAVSession::makeAudioCallWithRemoteParty(c.meeting ? "5#m1#01001" : "bob", stack);
    ASSERT_TRUE(call);
    if (c.meeting) call->setSessionMeetingId(std::string("m1"));
    size_t before = requests("740").size();
    const NgnSessionId id = call->getId();
    const auto media = call->getMediaType();
    for (NgnInviteEventType type : {INVITE_EVENT_TERMINATING, INVITE_EVENT_TERMINATED}) {
      if (type == INVITE_EVENT_TERMINATED && !c.terminated) continue;
      if (type == INVITE_EVENT_TERMINATED && c.released) {
        call->keepAlive(false);
        call.reset();
        ASSERT_FALSE(NgnAVSession::getSessionWithId(id));
      }
      NgnNotificationCenter::postNotificationOnMainThreadWithName(
          kNgnInviteEventArgs_Name, std::make_shared<NgnInviteEventArgs>(id, type, media, "Call Terminated"));
      ui_.settle();
    }
    // A few seconds on, well before a BYE's time-out.
    env_.advance(platform::seconds(3));
    ui_.settle();
    ASSERT_TRUE(runUntil([&] { return !rooms_->stillOnThread(); }));
    EXPECT_EQ(requests("740").size() - before, c.reloads);
  }
}

TEST_F(MeetingRoomsTest, TheMcuIdIsReadAsNumberOrTextElseTheNoticeShows) {
  sip_->state = CONN_STATE_CONNECTED;  // signed in: the calls go out
  struct Case {
    std::string reply, dialled;
  } cases[] = {
      {R"({"code":1,"mcu_id":5})", "5#m1#01001"},
      {R"({"code":1,"mcu_id":"5"})", "5#m1#01001"},
      {R"({"code":1,"mcu_id":"mcu-a"})", "mcu-a#m1#01001"},
      {R"({"code":1})", ""},
      {R"({"code":1,"mcu_id":[5]})", ""},
      {R"({"err":6080})", ""},
  };
  for (const auto& c : cases) {
    standin_.setReply("750", c.reply);
    auto throwaway = std::make_shared<MeetingRoomsController>();
    std::string before = MeetingRoomsController::lastDialledParty();
    throwaway->callRoom("m1", "pw");
    ui_.settle();
    if (c.dialled.empty()) {
      EXPECT_EQ(MeetingRoomsController::lastDialledParty(), before) << c.reply;
      ASSERT_EQ(ui_.alerts().size(), 1u) << c.reply;
      EXPECT_EQ(ui_.topAlert()->title(), "Notice");
      EXPECT_EQ(ui_.topAlert()->message(), "This meeting does not exist or we can not connect the server!\n\nPlease try again.");
      ui_.tapAlertButton("OK");
    } else {
      EXPECT_EQ(MeetingRoomsController::lastDialledParty(), c.dialled) << c.reply;
      EXPECT_TRUE(ui_.alerts().empty()) << c.reply;
    }
  }
  // Join by identifier asks for the meeting's MCU the same way.
  standin_.setReply("750", R"({"code":1,"mcu_id":7})");
  rooms_->joinMeeting();
  ui_.settle();
  ASSERT_TRUE(ui_.topAlert());
  ASSERT_TRUE(ui_.typeText(ui_.topAlert()->textFieldAtIndex(0), "m9"));
  ASSERT_TRUE(ui_.tapAlertButton("Join now"));
  EXPECT_EQ(MeetingRoomsController::lastDialledParty(), "7#m9#01001");
}

TEST_F(MeetingRoomsTest, CancellingAnswersPerCode) {
  serve("on1", "1");
  reload();
  ASSERT_EQ(topics("Ongoing").size(), 1u);
  struct Case {
    std::string reply, overlay, alert;
    bool reloads;
  } cases[] = {
      {R"({"err":6080})", "This conference has been closed!", "", true},
      {R"({"err":6060})", "", "You can not cancel this conference because you are not the chairman of this conference!",
       false},
      {R"({"err":9})", "", "Error happened when you cancel this conference, please try later!", false},
      {R"({"code":1})", "Cancel this conference successfully.", "", true},
  };
  for (const auto& c : cases) {
    standin_.setReply("190", c.reply);
    size_t lists = requests("740").size();
    ASSERT_TRUE(ui_.swipeDelete(rooms_->tableView(), {0, 0})) << c.reply;
    if (!c.overlay.empty()) {
      EXPECT_EQ(ui_.overlayStatus(), c.overlay);
    }
    if (c.alert.empty()) {
      EXPECT_TRUE(ui_.alerts().empty());
    } else {
      ASSERT_EQ(ui_.alerts().size(), 1u);
      EXPECT_EQ(ui_.topAlert()->message(), c.alert);
      ui_.tapAlertButton("OK");
    }
    ASSERT_TRUE(runUntil([&] { return !rooms_->stillOnThread(); }));
    EXPECT_EQ(requests("740").size() > lists, c.reloads) << c.reply;
    ProgressOverlay::reset();
  }
}

TEST_F(MeetingRoomsTest, AnotherAccountOnTheSameHomeSeesNoneOfTheLastOnesMeetingsAndEachGetsHisOwnBack) {
  engine_->setProfile(std::string("alice"));
  stored("a1", "Alice's review", 5);
  standin_.setReply("740", R"({"code":1,"meetings":[]})");
  reload();
  ASSERT_EQ(topics("History"), std::vector<std::string>{"Alice's review"});
  ASSERT_FALSE(ui_.tableRows(rooms_->inviteTable()).empty()) << "her invitees shown";

  // Dan signs in on the same home; his first reload is not answered: the
  // panel says so, and nothing of Alice's stays on show or in the store.
  engine_->setProfile(std::string("dan"));
  standin_.setPathReply("/service/syncx.php", standin::Reply{503, "down for maintenance"});
  reload();
  EXPECT_TRUE(rooms_->loadFailed());
  for (const char* section : {"Ongoing", "Upcoming", "History"}) EXPECT_TRUE(topics(section).empty()) << section;
  EXPECT_TRUE(ui_.tableRows(rooms_->tableView()).empty());
  EXPECT_TRUE(ui_.tableRows(rooms_->inviteTable()).empty()) << "nor her invitees";
  EXPECT_TRUE(rooms_->historyView()->isHidden());
  EXPECT_FALSE(rooms_->viewEmptyMeeting()->isHidden());
  EXPECT_FALSE(std::make_shared<CreateMeeting>()->checkMeetingExists("a1"));
  EXPECT_TRUE(MeetingDatabase().recentParticipantTexts(10).empty());

  standin_.setPathReply("/service/syncx.php", std::nullopt);
  stored("d1", "Dan's sync", 1);
  reload();
  EXPECT_EQ(topics("History"), std::vector<std::string>{"Dan's sync"});

  // Alice back: her own history, not Dan's.
  engine_->setProfile(std::string("alice"));
  reload();
  EXPECT_EQ(topics("History"), std::vector<std::string>{"Alice's review"});
  engine_->setProfile(std::string("dan"));
  reload();
  EXPECT_EQ(topics("History"), std::vector<std::string>{"Dan's sync"});
}

TEST_F(MeetingRoomsTest, HistoryRowsAreRemovedLocallyAndPastStartsRefused) {
  stored("h1", "First", 2);
  stored("h2", "Second", 1);
  standin_.setReply("740", R"({"code":1,"meetings":[]})");
  reload();
  EXPECT_EQ(topics("History"), (std::vector<std::string>{"Second", "First"}));
  // Re-creating with a fixed start that has passed.
  auto data = MCUdata::getInstance();
  data->setIsStartNow("0");
  data->setTimeInterval(std::to_string(meetings::nowSeconds() - 60));
  ASSERT_TRUE(ui_.tapBarButton(rooms_->barCallItem()));
  ASSERT_EQ(ui_.alerts().size(), 1u);
  EXPECT_EQ(ui_.topAlert()->message(), "Please choose feature date time!");
  ui_.tapAlertButton("OK");
  EXPECT_TRUE(requests("190").empty());

  size_t asked = standin_.requestsTo("/service/syncx.php").size();
  ASSERT_TRUE(ui_.swipeDelete(rooms_->tableView(), {2, 0}));
  EXPECT_EQ(topics("History"), std::vector<std::string>{"First"});
  EXPECT_EQ(standin_.requestsTo("/service/syncx.php").size(), asked) << "nothing sent";
  reload();
  EXPECT_EQ(topics("History"), std::vector<std::string>{"First"}) << "status 3 stays out";
}

TEST_F(MeetingRoomsTest, TheDetailFormStandsAboveTheKeyboardWhileItsFieldsAreEdited) {
  // A past meeting: its form can be edited to hold it again.
  stored("h1", "Customer call", 20);
  standin_.setReply("740", R"({"code":1,"meetings":[]})");
  reload();
  ProgressOverlay::reset();
  ASSERT_TRUE(ui_.tapRow(rooms_->tableView(), {2, 0}));
  ui_.settle();
  ASSERT_TRUE(rooms_->topic()->isEnabled());
  ASSERT_FALSE(rooms_->viewContent()->superview()->isHidden());
  // Below the participants' search bar.
  double barBottom = rooms_->topic()->superview()->superview()->convertRect({0, 0, 1, 88}, nullptr).maxY();
  expectFormClearsTheKeyboard(rooms_->viewContent(), {rooms_->topic(), rooms_->password(), rooms_->description()},
                              barBottom, "meeting-detail");
}

// The tab was first shown without meetings, so without its detail bar; the
// first meeting brings that bar with its items and title, and the
// registration line moves clear of them at once, not at the next turn.
TEST_F(MeetingRoomsTest, TheRegistrationLineKeepsClearOfTheDetailBarTheFirstMeetingBrings) {
  // A title long enough to leave the indicator no room at all.
  serve("on1", "1", 5, "Quarterly review");
  reload();
  ProgressOverlay::reset();
  ASSERT_TRUE(ui_.tapRow(rooms_->tableView(), {0, 0}));
  ui_.settle();
  auto* line = dynamic_cast<app::RegistrationStatusView*>(ui_.findByAccessibilityLabel("registration-status"));
  ASSERT_TRUE(line);
  const Rect shown = line->shownFrame();
  std::vector<NavigationBar*> bars;
  std::function<void(View*)> collect = [&](View* at) {
    if (auto* bar = dynamic_cast<NavigationBar*>(at)) bars.push_back(bar);
    for (const auto& c : at->subviews()) collect(c.get());
  };
  collect(rooms_->view());
  int items = 0;
  for (NavigationBar* bar : bars) {
    if (bar->isHidden()) continue;
    for (const auto& item : bar->subviews()) {
      if (item->isHidden() || std::string(item->className()) == "RegistrationStatusWatcher") continue;
      Rect f = item->convertRect(item->bounds(), nullptr);
      if (auto* title = dynamic_cast<Label*>(item.get())) {
        double text = std::min(f.width(), title->sizeThatFits({}).width);
        f = Rect(f.midX() - text / 2, f.y(), text, f.height());
      }
      ++items;
      EXPECT_FALSE(f.intersects(shown)) << item->className() << " " << item->describe();
    }
  }
  EXPECT_GE(items, 5) << "both bars' items: +, Refresh, Edit, Guide, Join by ID, Join";
}

TEST_F(MeetingRoomsTest, PicturesOfTheTabTheFormAndTheChoosers) {
  serve("on1", "1", 5, "Design review");
  serve("up1", "0", 5, "Quarterly planning of the northern region's customer support and field service teams");
  stored("h1", "Customer call", 20);
  reload();
  ProgressOverlay::reset();
  for (auto [orientation, name] : {std::pair{Orientation::LandscapeLeft, "landscape"}, {Orientation::Portrait, "portrait"}}) {
    ui_.rotate(orientation);
    ui_.settle();
    picture(std::string("meetings-tab-") + name);
    // The registration line keeps clear of the tab's own bars' items.
    auto* line = dynamic_cast<app::RegistrationStatusView*>(ui_.findByAccessibilityLabel("registration-status"));
    ASSERT_TRUE(line);
    const Rect shown = line->shownFrame();
    std::vector<View*> bars;
    std::function<void(View*)> collect = [&](View* at) {
      if (dynamic_cast<NavigationBar*>(at)) bars.push_back(at);
      for (const auto& c : at->subviews()) collect(c.get());
    };
    collect(rooms_->view());
    int items = 0;
    for (View* bar : bars)
      for (const auto& item : bar->subviews()) {
        if (item->isHidden() || std::string(item->className()) == "RegistrationStatusWatcher") continue;
        ++items;
        EXPECT_FALSE(item->convertRect(item->bounds(), nullptr).intersects(shown))
            << name << " " << item->className() << " " << item->describe();
      }
    EXPECT_GT(items, 0);
    rooms_->duration();
    ui_.settle();
    picture(std::string("meetings-duration-") + name);
    rooms_->actionCancel();
    rooms_->showCreateMeeting();
    ui_.settle();
    auto* form = dynamic_cast<CreateMeeting*>(rooms_->presentedViewController());
    ASSERT_TRUE(form);
    // Its bar is at the top of the window, level with the tab's own bars,
    // across the whole width: no strip of the form above it.
    NavigationBar* bar = nullptr;
    for (const auto& v : form->view()->subviews())
      if (auto* b = dynamic_cast<NavigationBar*>(v.get())) bar = b;
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->convertRect(bar->bounds(), nullptr), Rect(0, 0, form->view()->window()->bounds().width(), 44)) << name;
    ui_.typeText(form->textSearch(), "0777");
    ui_.pressReturn(form->textSearch());
    ui_.typeText(form->topic(), "Design review");
    ui_.settle();
    picture(std::string("meetings-create-") + name);
    form->dismissViewController(false);
    ui_.settle();
  }
}

// The guide: two pages, each its picture with the sub-title under it, inside
// the sheet in both orientations; the pages turn on their own until the user
// drags them.
TEST_F(MeetingRoomsTest, TheGuideShowsItsTwoPicturedPagesAndTurnsThemUntilDragged) {
  for (auto [orientation, name] : {std::pair{Orientation::LandscapeLeft, "landscape"}, {Orientation::Portrait, "portrait"}}) {
    SCOPED_TRACE(name);
    ui_.rotate(orientation);
    ui_.settle();
    rooms_->InitTutoriuosMCU();
    ui_.settle();
    MeetingGuide* guide = rooms_->MCUController.get();
    ASSERT_TRUE(guide);
    ASSERT_EQ(shell_->tabBarController()->presentedViewController(), guide);
    ASSERT_EQ(guide->pictures.size(), 2u);
    EXPECT_EQ(guide->pageControl()->numberOfPages(), 2);
    const Rect sheet = guide->view()->convertRect(guide->view()->bounds(), nullptr);
    const char* files[] = {"MCUGuipage1.png", "MCUGuipage2.png"};
    const char* subTitles[] = {"Picture 1", "Picture 2"};
    for (size_t i = 0; i < 2; ++i) {
      ImageView* picture = guide->pictures[i];
      ASSERT_TRUE(picture->image()) << files[i] << " is among the resources";
      EXPECT_EQ(picture->image()->name(), files[i]);
      EXPECT_EQ(guide->subTitles[i]->text(), subTitles[i]);
      // Each page's parts in its page, the picture clear of the texts.
      ASSERT_TRUE(picture->superview());
      const Rect page = picture->superview()->frame();
      const Rect shown = picture->convertRect(picture->bounds(), guide->scrollView());
      EXPECT_TRUE(page.contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
      EXPECT_GT(shown.height(), 200);
      EXPECT_LE(shown.maxY(), guide->subTitles[i]->convertRect(guide->subTitles[i]->bounds(), guide->scrollView()).y());
      EXPECT_LE(guide->subTitles[i]->frame().maxY(), guide->descriptions[i]->frame().y());
    }
    for (View* v : {static_cast<View*>(guide->pageControl()), static_cast<View*>(guide->closeButton())})
      EXPECT_TRUE(sheet.contains(v->convertRect(v->bounds(), nullptr))) << v->describe();
    picture(std::string("meetings-guide-") + name);

    EXPECT_EQ(guide->currentPage(), 0);
    env_.advance(platform::seconds(MeetingGuide::kAutoScrollInterval + 0.5));
    ui_.settle();
    EXPECT_EQ(guide->currentPage(), 1);
    EXPECT_EQ(guide->pageControl()->currentPage(), 1);
    picture(std::string("meetings-guide-2-") + name);
    ASSERT_TRUE(ui_.swipe(guide->scrollView(), 200, 0));
    ui_.settle();
    EXPECT_FALSE(guide->isScrolling()) << "the user's drag stops the turning";
    ASSERT_TRUE(ui_.tap(guide->closeButton()));
    ui_.advance(0.5);
    EXPECT_EQ(shell_->tabBarController()->presentedViewController(), nullptr);
  }
}

}  // namespace

// A meeting made through the creation path and listed back by the operator's
// service: at the start the form chose (now, or a chosen local time in the
// user's zone), with exactly the participants picked, their ids shown once
// in the service's own form.
TEST_F(MeetingRoomsTest, AMeetingMadeIsListedAtItsStartWithExactlyItsParticipants) {
  standin::Account bob;
  bob.id = "0222";
  bob.accountName = "bob";
  bob.password = "pw-bob";
  bob.name = "Bob Baker";
  standin_.addAccount(bob);
  const struct {
    const char* zone;
    bool startNow;
    long long hoursAhead;
    const char* section;
  } cases[] = {
      // Scheduled first: the service makes no meeting beside a going one.
      {"Asia/Tokyo", false, 20, "Upcoming"},
      {"America/New_York", false, 3, "Upcoming"},
      {"UTC", true, 0, "Ongoing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    meetingstest::TimeZone zone(c.zone);
    MCUdata::resetInstance();
    std::shared_ptr<MCUdata> data = MCUdata::getInstance();
    long long start = meetings::nowSeconds() + c.hoursAhead * 3600;
    start -= start % 60;  // the picker chooses whole minutes
    data->setStrTopic(std::string("Review ") + c.zone);
    data->setSecondDuration("3600");
    data->setIsSendSMS("0");
    data->setIsStartNow(c.startNow ? "1" : "0");
    data->setStrStartDate(meetings::localDate(start));
    data->setStrStartTime(meetings::localTime(start));
    data->setTimeInterval(std::to_string(start));
    auto picked = std::make_shared<MeetingParticipantList>();
    picked->push_back(
        {{"id", platform::Value("0222")}, {"name", platform::Value("Bob Baker")}, {"rollUser", platform::Value("0")}});
    data->setSelectedListID(picked);
    size_t made = requests("190").size();
    auto form = std::make_shared<CreateMeeting>();
    form->setMeetingList();
    ASSERT_TRUE(runUntil([&] { return requests("190").size() == made + 1 && ui_.overlayStatus() == "Meeting Created!"; }))
        << ui_.overlayStatus();
    // A start-now meeting starts when it is sent: read back what was sent.
    if (c.startNow) start = std::stoll(data->timeInterval().value_or("0"));
    standin_.clearRequests();
    reload();

    std::vector<MeetingInfoPtr> listed = rooms_->meetings(c.section);
    auto it = std::find_if(listed.begin(), listed.end(),
                           [&](const MeetingInfoPtr& m) { return m->topic() == data->strTopic(); });
    ASSERT_NE(it, listed.end());
    EXPECT_EQ((*it)->start_time(), std::to_string(start));
    int section = c.startNow ? 0 : 1;
    int row = static_cast<int>(it - listed.begin());
    // One starting now would be dialled: nobody is registered here, which is said.
    if (c.startNow) ASSERT_TRUE(ui_.tapAlertButton("OK"));
    ASSERT_TRUE(ui_.tapRow(rooms_->tableView(), {section, row}));
    ui_.settle();
    EXPECT_EQ(rooms_->lbStarts()->text(), meetings::localStartText(std::to_string(start)));
    EXPECT_EQ(rooms_->lbStarts()->text().substr(0, 10), meetings::localDate(start)) << "the start's own day";
    EXPECT_EQ(ui_.tableRows(rooms_->inviteTable()), std::vector<std::string>{"Bob Baker | 0222"});
  }
}
