// Creating meetings against the operator's stand-in: the one submission
// path (its request body, the local row, the join), the failure codes, and
// the form's own behaviour on screen.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/services/impl/NgnStringUtils.h"
#include "engine/services/impl/NgnURLConnection.h"
#include "iPad/UI/app/RegistrationStatusView.h"
#include "iPad/UI/contacts/BuddylistTableViewController.h"
#include "iPad/UI/meetings/CreateMeeting.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"
#include "iPad/UI/meetings/RecentMCU.h"
#include "platform/Dispatch.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/Window.h"
#include "tests/iPad/UI/meetings/MeetingsFixture.h"

namespace {

using namespace platform::ui;
using meetingstest::MeetingsTest;

class CreateMeetingTest : public MeetingsTest {
 protected:
  void SetUp() override {
    MeetingsTest::SetUp();
    launch();
    showMainScreen();
  }

  // A quick meeting for the picked ids, as the contact screens make one.
  void quickMeeting(const std::vector<std::pair<std::string, std::string>>& people) {
    MCUdata::resetInstance();
    auto list = std::make_shared<MeetingParticipantList>();
    for (auto& [id, name] : people)
      list->push_back({{"name", platform::Value(name)}, {"id", platform::Value(id)}, {"rollUser", platform::Value("0")}});
    MCUdata::getInstance()->setSelectedListID(list);
    auto form = std::make_shared<CreateMeeting>("CreateMeeting");
    form->setMeetingList();
  }

  // The meetings tab's new-meeting form, as its button opens it.
  CreateMeeting* openForm() {
    auto rooms = shell_->meetingRoomsViewController();
    EXPECT_TRUE(ui_.selectTab(shell_->tabBarController().get(), 3));
    ui_.settle();
    rooms->showCreateMeeting();
    ui_.settle();
    auto* form = dynamic_cast<CreateMeeting*>(rooms->presentedViewController());
    if (!form) ADD_FAILURE() << "no new-meeting form";
    return form;
  }

  bool waitOverlay(const std::string& text) {
    return runUntil([&] { return ui_.overlayStatus() == text; });
  }

  std::vector<std::string> alertMessages() const {
    std::vector<std::string> out;
    for (auto* a : ui_.alerts()) out.push_back(a->title() + "|" + a->message());
    return out;
  }
};

TEST_F(CreateMeetingTest, AQuickMeetingPostsTheFormStoresTheRowAndJoinsWithoutAScreen) {
  ViewController* top = ui_.topScreen();
  long long before = meetings::nowSeconds();
  quickMeeting({{"+1 (4) 7", "Four Seven"}, {"56", "Fifty Six"}});
  ASSERT_TRUE(waitOverlay("Meeting Created!"));
  ASSERT_TRUE(runUntil([&] { return !requests("750").empty(); }));

  auto create = requests("190");
  ASSERT_EQ(create.size(), 1u);
  const auto& r = create[0];
  EXPECT_EQ(r.field("act"), "create");
  EXPECT_EQ(r.field("topic"), "Maria's meeting");
  EXPECT_EQ(r.field("description"), "");
  EXPECT_EQ(r.field("chairman_zevriid"), meetingstest::kMe);
  EXPECT_EQ(r.field("password"), NgnStringUtils::md5(std::string()));
  EXPECT_EQ(r.field("duration"), "14400");
  EXPECT_EQ(r.field("timezone"), "0");
  EXPECT_EQ(r.field("start_now"), "1");
  EXPECT_EQ(r.field("send_sms"), "1");
  EXPECT_EQ(r.field("start_time"), meetings::localDate(before) + " " + meetings::localTime(before));
  EXPECT_EQ(r.field("zevriid_list"), "+147,0,56,0");
  EXPECT_NE(r.body.find("zevriid_list=%2B147,0,56,0"), std::string::npos) << r.body;

  std::string id = standin_.meetings().begin()->first;
  EXPECT_EQ(requests("750")[0].field("meeting_id"), id);
  EXPECT_EQ(MCUdata::getInstance()->meeting_id(), id);
  EXPECT_FALSE(MCUdata::getInstance()->isCallMCUNow()) << "joined at once";
  EXPECT_TRUE(std::make_shared<CreateMeeting>()->checkMeetingExists(id));
  EXPECT_EQ(ui_.topScreen(), top) << "no screen shown";
}

// The request carries the record as it was when the submission was made: a
// flow that resets and refills the shared record before the request job runs
// does not change which meeting is created.
TEST_F(CreateMeetingTest, ASubmissionSendsTheRecordAsItWasWhenSubmitted) {
  // Every thread of the global pool held, so the request job waits its turn.
  std::mutex gate;
  std::condition_variable opened;
  bool open = false;
  for (int i = 0; i < 4; ++i)
    platform::dispatch::globalAsync([&] {
      std::unique_lock<std::mutex> lock(gate);
      opened.wait(lock, [&] { return open; });
    });
  auto release = [&] {
    {
      std::lock_guard<std::mutex> lock(gate);
      open = true;
    }
    opened.notify_all();
  };
  MCUdata::resetInstance();
  auto data = MCUdata::getInstance();
  data->setStrTopic(std::string("Budget review"));
  data->setStr_zevriid_list(std::string("0777,0"));
  auto form = std::make_shared<CreateMeeting>();
  form->actionSubmit();
  // Another flow starts over with the record meanwhile.
  MCUdata::resetInstance();
  MCUdata::getInstance()->setStrTopic(std::string("Someone else's meeting"));
  MCUdata::getInstance()->setStr_zevriid_list(std::string("0888,0"));
  form.reset();
  release();
  ASSERT_TRUE(runUntil([&] { return !requests("190").empty(); }));
  auto create = requests("190");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0].field("topic"), "Budget review");
  EXPECT_EQ(create[0].field("zevriid_list"), "0777,0");
  platform::dispatch::drainGlobal();
}

TEST_F(CreateMeetingTest, EachFailureCodeHasItsAlertAndNothingIsStored) {
  struct Case {
    std::string reply;
    std::string alert;
    bool meetingsTab;
  } cases[] = {
      {R"({"err":200})", "|The current account does not exist!", false},
      {R"({"err":6050})",
       "iTulvex|You have conference now. Please join this meeting or try again after cancel this meeting.", true},
      {R"({"err":7})", "iTulvex|Failed to create meeting, please try again!", false},
      // The service cannot be reached at all (last: it stays stopped).
      {"", "iTulvex|Fail to connect server!", false},
  };
  auto tabs = shell_->tabBarController();
  for (const auto& c : cases) {
    tabs->setSelectedIndex(0);
    if (c.reply.empty()) {
      standin_.stop();
    } else {
      standin_.setReply("190", c.reply);
    }
    quickMeeting({{"56", "Fifty Six"}});
    ASSERT_TRUE(waitOverlay("Failed to create meeting!")) << c.reply;
    ASSERT_TRUE(runUntil([&] { return !shell_->meetingRoomsViewController()->stillOnThread(); }));
    auto shown = alertMessages();
    ASSERT_EQ(shown.size(), 1u) << c.reply;
    // The shell's alerts carry the application's name as their title.
    std::string message = shown[0].substr(shown[0].find('|'));
    EXPECT_EQ(message, c.alert.substr(c.alert.find('|'))) << c.reply;
    if (c.alert[0] == '|') {
      EXPECT_EQ(shown[0][0], '|') << "no title";
    }
    EXPECT_EQ(tabs->selectedIndex() == 3, c.meetingsTab) << c.reply;
    EXPECT_TRUE(requests("750").empty());
    EXPECT_FALSE(MCUdata::getInstance()->isCallMCUNow());
    ui_.tapAlertButton("OK");
    standin_.setPathReply("/service/syncx.php", std::nullopt);
    ProgressOverlay::reset();
  }
  EXPECT_TRUE(std::make_shared<CreateMeeting>()->loadHistoryDataBuddy().value_or(std::vector<MeetingInfoPtr>{}).empty());
}

// A create request the service did not answer (frozen past the time-out,
// or an answer that cannot be read) may have been carried out: the person
// is told so, never that it failed; the form keeps what was typed, and the
// meetings list shows the meeting once the service has it.
TEST_F(CreateMeetingTest, ACreateLeftUnansweredIsNotCalledFailedAndTheListShowsWhatWasMade) {
  struct Deadline {
    Deadline() { NgnURLConnection::setDefaultDeadline(std::chrono::seconds(2)); }
    ~Deadline() { NgnURLConnection::setDefaultDeadline(NgnURLConnection::kDefaultDeadline); }
  } shortDeadline;
  const std::string said =
      "The server did not answer in time: the meeting may have been created. The meeting list is refreshed.";
  struct Case {
    const char* name;
    bool frozen;  // else the answer is unreadable
  } cases[] = {{"unreadable answer", false}, {"frozen service", true}};
  auto rooms = shell_->meetingRoomsViewController();
  ASSERT_TRUE(ui_.selectTab(shell_->tabBarController().get(), 3));
  ASSERT_TRUE(runUntil([&] { return !rooms->stillOnThread(); }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressOverlay::reset();
    ASSERT_TRUE(ui_.tapBarButton(rooms->addItem()));
    ui_.settle();
    auto* form = dynamic_cast<CreateMeeting*>(rooms->presentedViewController());
    ASSERT_TRUE(form);
    ASSERT_TRUE(ui_.typeText(form->textSearch(), "0888"));
    ASSERT_TRUE(ui_.pressReturn(form->textSearch()));
    ASSERT_TRUE(ui_.typeText(form->topic(), "Board test"));
    form->topic()->resignFirstResponder();
    ui_.settle();
    if (c.frozen)
      standin_.setPathHang("/service/syncx.php", true);
    else
      standin_.setPathReply("/service/syncx.php", standin::Reply{200, "no json here"});
    size_t listsAsked = requests("740").size();
    ASSERT_TRUE(ui_.tapBarButton(form->btnCreate()));
    ASSERT_TRUE(runUntil([&] { return !ui_.alerts().empty(); }, 20));
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"iTulvex|" + said});
    EXPECT_NE(ui_.overlayStatus(), "Failed to create meeting!");
    EXPECT_NE(ui_.overlayStatus(), "Creating Meeting...");
    EXPECT_EQ(rooms->presentedViewController(), form) << "what was typed stays";
    EXPECT_EQ(form->topic()->text(), "Board test");
    EXPECT_TRUE(requests("750").empty()) << "nothing joined";

    // The service wakes: the list asked again shows what it holds.
    standin_.setPathHang("/service/syncx.php", false);
    standin_.setPathReply("/service/syncx.php", std::nullopt);
    ASSERT_TRUE(ui_.tapAlertButton("OK"));
    ASSERT_TRUE(runUntil([&] { return requests("740").size() > listsAsked; }, 20));
    if (c.frozen) {
      ASSERT_TRUE(runUntil(
          [&] {
            auto on = rooms->meetings("Ongoing");
            return !on.empty() && on[0]->topic() == std::string("Board test") && !rooms->stillOnThread();
          },
          20));
    }
    ASSERT_TRUE(ui_.tapBarButton(form->btnCancel()));
    ASSERT_TRUE(runUntil([&] { return !rooms->presentedViewController(); }));
  }
}

// Typed as a person types, Tab going from field to field: each field keeps
// its own text (none goes to the meetings tab's fields behind the form), the
// request carries it, and the host's meeting shows its description.
TEST_F(CreateMeetingTest, TheFieldsTypedWithTabBetweenReachTheServiceAndTheMeetingsDetails) {
  // A past meeting selected behind the form: its fields can be edited there.
  auto past = std::make_shared<MCUdata>();
  long long then = meetings::nowSeconds() - 3600;
  past->setMeeting_id("old");
  past->setStrTopic("Old");
  past->setSecondDuration("600");
  past->setStrStartDate(meetings::localDate(then));
  past->setStrStartTime(meetings::localTime(then));
  past->setTimeInterval(std::to_string(then));
  past->setIsStartNow("0");
  past->setIsSendSMS("0");
  past->setStrDescription("Last week's notes");
  std::make_shared<CreateMeeting>()->insertToDatabase(*past);
  auto rooms = shell_->meetingRoomsViewController();
  ASSERT_TRUE(ui_.selectTab(shell_->tabBarController().get(), 3));
  rooms->startTheBackgroundJob();
  ASSERT_TRUE(runUntil([&] { return !rooms->stillOnThread(); }));
  ui_.settle();
  ASSERT_TRUE(rooms->description()->isEnabled());
  EXPECT_EQ(rooms->description()->text(), "Last week's notes") << "a past meeting shows its description";

  CreateMeeting* form = openForm();
  ASSERT_TRUE(form);
  ASSERT_TRUE(ui_.typeText(form->textSearch(), "0777"));
  ASSERT_TRUE(ui_.pressReturn(form->textSearch()));
  ASSERT_TRUE(ui_.tap(form->topic()));
  ASSERT_TRUE(ui_.typeKeys("Plan"));
  for (auto [field, text] : {std::pair{form->password(), "pw1"}, {form->description(), "Budget and dates"}}) {
    ASSERT_TRUE(ui_.pressKey(Key::Tab));
    ui_.settle();
    ASSERT_TRUE(field->isFirstResponder()) << field->placeholder();
    ASSERT_TRUE(ui_.typeKeys(text));
  }
  EXPECT_EQ(form->topic()->text(), "Plan");
  EXPECT_EQ(form->password()->text(), "pw1");
  EXPECT_EQ(form->description()->text(), "Budget and dates");
  EXPECT_EQ(rooms->description()->text(), "Last week's notes") << "nothing typed behind the form";
  ASSERT_TRUE(ui_.pressKey(Key::Tab));
  ui_.settle();
  auto* focused = dynamic_cast<View*>(Responder::currentFirstResponder());
  ASSERT_TRUE(focused);
  EXPECT_TRUE(focused->isDescendantOf(form->view())) << "Tab stays on the form: " << focused->describe();
  form->description()->resignFirstResponder();
  ui_.settle();

  ASSERT_TRUE(ui_.tapBarButton(form->btnCreate()));
  ASSERT_TRUE(waitOverlay("Meeting Created!"));
  ASSERT_EQ(requests("190").size(), 1u);
  EXPECT_EQ(requests("190")[0].field("topic"), "Plan");
  EXPECT_EQ(requests("190")[0].field("description"), "Budget and dates");
  EXPECT_EQ(requests("190")[0].field("password"), NgnStringUtils::md5("pw1"));
  ASSERT_TRUE(runUntil([&] { return !rooms->presentedViewController() && !rooms->stillOnThread(); }));
  ASSERT_TRUE(runUntil([&] { return !rooms->meetings("Ongoing").empty() && !rooms->stillOnThread(); }));
  ui_.settle();
  // Starting now, it would be dialled: nobody is registered here, which is said.
  ASSERT_TRUE(ui_.tapAlertButton("OK"));
  ASSERT_TRUE(ui_.tapRow(rooms->tableView(), {0, 0}));
  EXPECT_EQ(rooms->description()->text(), "Budget and dates") << "the host sees the description he typed";
  ASSERT_TRUE(ui_.tapRow(rooms->tableView(), {2, 0}));
  EXPECT_EQ(rooms->description()->text(), "Last week's notes");
}

TEST_F(CreateMeetingTest, TheFormTakesATypedIdAndASecondCreateIsHandledOnce) {
  auto rooms = shell_->meetingRoomsViewController();
  CreateMeeting* form = openForm();
  ASSERT_TRUE(form);
  EXPECT_TRUE(form->isMine());
  EXPECT_FALSE(form->btnCreate()->isEnabled());
  ASSERT_TRUE(ui_.typeText(form->textSearch(), "0777"));
  ASSERT_TRUE(ui_.pressReturn(form->textSearch()));
  ASSERT_EQ(form->arrayList()->size(), 1u);
  EXPECT_EQ(form->arrayList()->front(),
            (MeetingParticipant{{"id", platform::Value("0777")}, {"name", platform::Value("0777")}}));
  EXPECT_TRUE(form->btnCreate()->isEnabled());
  EXPECT_EQ(ui_.tableRows(form->inviteTable()), (std::vector<std::string>{"0777 | 0777"}));
  ASSERT_TRUE(ui_.typeText(form->topic(), "Plan"));

  standin_.setReply("190", R"({"err":9})");
  form->topic()->resignFirstResponder();
  ui_.settle();
  ASSERT_TRUE(ui_.tapBarButton(form->btnCreate())) << ui_.dump();
  ASSERT_TRUE(waitOverlay("Failed to create meeting!"));
  ASSERT_TRUE(ui_.tapAlertButton("OK"));
  ProgressOverlay::reset();
  ASSERT_TRUE(ui_.tapBarButton(form->btnCreate()));
  ASSERT_TRUE(waitOverlay("Failed to create meeting!"));
  runUntil([] { return false; }, 0.5);
  EXPECT_EQ(ui_.alerts().size(), 1u) << "the second reply is handled once";
  EXPECT_EQ(requests("190").size(), 2u);
  EXPECT_EQ(requests("190")[1].field("topic"), "Plan");
  EXPECT_EQ(requests("190")[1].field("zevriid_list"), "0777,0");
  EXPECT_EQ(rooms->presentedViewController(), form) << "the form stays";
  ui_.tapAlertButton("OK");

  // Another screen over the form and away again: the choices start over.
  form->actionDone(0, 0);
  EXPECT_EQ(form->secondDuration(), "900");
  EXPECT_EQ(form->lbDuration()->text(), "15 minutes");
  form->presentViewController(std::make_shared<ViewController>(), false);
  ui_.settle();
  form->dismissViewController(false);
  ui_.settle();
  EXPECT_EQ(form->secondDuration(), "14400");
  EXPECT_EQ(form->lbDuration()->text(), "4 hours");
  EXPECT_EQ(form->isStartNow(), "1");
  EXPECT_EQ(form->isSendSMS(), "1");
  EXPECT_EQ(form->lbStarts()->text(), "At time of creation");

  // Success: the form goes, and the meetings tab joins when it shows again.
  standin_.setReply("190", R"({"code":1,"meeting_id":"m-42"})");
  standin::Meeting m;
  m.id = "m-42";
  m.mcuId = 5;
  m.chairman = meetingstest::kMe;
  standin_.addMeeting(m);
  ASSERT_TRUE(ui_.tapBarButton(form->btnCreate()));
  ASSERT_TRUE(waitOverlay("Meeting Created!"));
  ASSERT_TRUE(runUntil([&] { return !rooms->presentedViewController() && !requests("750").empty(); }));
  EXPECT_EQ(requests("750").back().field("meeting_id"), "m-42");
}

// The creator joins the meeting she just made, whatever the meetings tab
// selects meanwhile: here an older meeting going on, listed first, that a
// reload (a meeting push, the application becoming active) selects while
// the form is still going away.
TEST_F(CreateMeetingTest, TheCreatorJoinsTheMeetingJustCreatedNotTheOneTheTabSelects) {
  standin::Meeting older;
  older.id = "4999580";
  older.mcuId = 5;
  older.topic = "Plan Q1";
  older.chairman = "0777";
  older.startTime = std::to_string(meetings::nowSeconds() - 1800);
  older.duration = 14400;
  older.participants = {"1001", "0888"};
  standin_.addMeeting(older);
  standin_.setNextMeetingId(4999582);
  standin_.setMcuId(5);

  auto rooms = shell_->meetingRoomsViewController();
  ASSERT_TRUE(ui_.selectTab(shell_->tabBarController().get(), 3));
  ASSERT_TRUE(ui_.tapBarButton(rooms->refreshItem()));
  ASSERT_TRUE(runUntil([&] { return !rooms->meetings("Ongoing").empty() && !rooms->stillOnThread(); }));
  ASSERT_TRUE(ui_.tapBarButton(rooms->addItem()));
  ui_.settle();
  auto* form = dynamic_cast<CreateMeeting*>(rooms->presentedViewController());
  ASSERT_TRUE(form);
  ASSERT_TRUE(ui_.typeText(form->textSearch(), "0888"));
  ASSERT_TRUE(ui_.pressReturn(form->textSearch()));
  ASSERT_TRUE(ui_.typeText(form->topic(), "Board test"));
  form->topic()->resignFirstResponder();
  ui_.settle();
  ASSERT_TRUE(ui_.tapBarButton(form->btnCreate()));

  // The main loop turns without moving its clock, so the form's dismissal
  // is still under way when the reload ends.
  auto turnUntil = [&](const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until) {
      env_.runUntil(done, platform::Duration::zero());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  ASSERT_TRUE(turnUntil([&] { return ui_.overlayStatus() == "Meeting Created!"; }));
  rooms->startTheBackgroundJob();  // as the shell does for a meeting push
  ASSERT_TRUE(turnUntil([&] { return rooms->meetings("Ongoing").size() == 2u && !rooms->stillOnThread(); }));
  ASSERT_TRUE(runUntil([&] { return !rooms->presentedViewController() && !requests("750").empty(); }));
  EXPECT_EQ(requests("750").back().field("meeting_id"), "4999582");
  EXPECT_EQ(MeetingRoomsController::lastDialledParty(), "5#4999582#" + std::string(meetingstest::kMe));
  EXPECT_EQ(requests("750").size(), 1u) << "one join";
}

TEST_F(CreateMeetingTest, TheFormStandsAboveTheKeyboardWhileItsFieldsAreEdited) {
  CreateMeeting* form = openForm();
  ASSERT_TRUE(form);
  View* content = form->topic()->superview();
  View* invitees = content->superview();
  // Below the invitees' search bar, the pane's first 44 points.
  double barBottom = invitees->convertRect({0, 0, 1, 44}, nullptr).maxY();
  expectFormClearsTheKeyboard(content, {form->topic(), form->password(), form->description()}, barBottom,
                              "meeting-create");
}

// The form is presented over the meetings tab: the registration line sits in
// the form's bar then, and must keep clear of its Create button as of the
// tab's own bar items.
TEST_F(CreateMeetingTest, TheRegistrationLineKeepsClearOfTheFormsBarItems) {
  for (auto [orientation, name] : {std::pair{Orientation::LandscapeLeft, "landscape"}, {Orientation::Portrait, "portrait"}}) {
    SCOPED_TRACE(name);
    ui_.rotate(orientation);
    ui_.settle();
    CreateMeeting* form = openForm();
    ASSERT_TRUE(form);
    ui_.tap(form->topic());
    ui_.settle();
    auto* line = dynamic_cast<app::RegistrationStatusView*>(ui_.findByAccessibilityLabel("registration-status"));
    ASSERT_TRUE(line);
    const Rect shown = line->shownFrame();
    int items = 0;
    for (const auto& v : form->view()->subviews()) {
      auto* bar = dynamic_cast<NavigationBar*>(v.get());
      if (!bar) continue;
      for (const auto& item : bar->subviews()) {
        if (item->isHidden() || std::string(item->className()) == "RegistrationStatusWatcher") continue;
        ++items;
        EXPECT_FALSE(item->convertRect(item->bounds(), nullptr).intersects(shown))
            << item->className() << " " << item->describe() << " line " << shown.x() << "," << shown.width();
      }
    }
    EXPECT_GE(items, 3) << "Cancel, Refresh, the title and Create";
    form->dismissViewController(false);
    ui_.settle();
  }
}

TEST_F(CreateMeetingTest, AChosenStartIsSentAsItsLocalWallClock) {
  meetingstest::TimeZone tz("America/New_York");
  auto form = std::make_shared<CreateMeeting>("CreateMeeting");
  shell_->window()->rootViewController()->presentViewController(form, false);
  ui_.settle();
  ASSERT_TRUE(ui_.tapButton("Starts"));
  ASSERT_TRUE(form->datePicker());
  // 2030-07-01 16:30:00 UTC is 12:30 in New York (summer time once).
  ASSERT_TRUE(ui_.pickDate(form->datePicker(), 1909153800));
  ASSERT_TRUE(ui_.tapButton("Done"));
  EXPECT_EQ(form->isStartNow(), "0");
  EXPECT_EQ(form->timeInterval(), "1909153800");
  EXPECT_EQ(form->strStartDate(), "2030-07-01");
  EXPECT_EQ(form->strStartTime(), "12:30:00");
  EXPECT_EQ(form->lbStarts()->text(), "2030-07-01 12:30");
  form->dismissViewController(false);
}

TEST_F(CreateMeetingTest, RecentParticipantsCallAtOnceOrOpenTheForm) {
  sip_->state = CONN_STATE_CONNECTED;  // signed in: the calls go out
  auto recent = std::make_shared<RecentMCU>();
  recent->setStrParticipants("0777,Ann Lee;0888,Bob");
  shell_->window()->rootViewController()->presentViewController(recent, false);
  ui_.settle();
  EXPECT_EQ(ui_.tableRows(recent->tableView()), (std::vector<std::string>{"Ann Lee | 0777", "Bob | 0888"}));
  ASSERT_TRUE(ui_.tap(recent->buttonCallMCU()));
  ASSERT_TRUE(waitOverlay("Meeting Created!"));
  ASSERT_TRUE(runUntil([&] { return !requests("750").empty(); }));
  EXPECT_EQ(requests("190")[0].field("zevriid_list"), "0777,0,0888,0");
  EXPECT_EQ(recent->presentedViewController(), nullptr);

  ASSERT_TRUE(ui_.tap(recent->buttonSettingMCU()));
  ui_.settle();
  auto* form = dynamic_cast<CreateMeeting*>(recent->presentedViewController());
  ASSERT_TRUE(form);
  EXPECT_EQ(ui_.tableRows(form->inviteTable()), (std::vector<std::string>{"Ann Lee | 0777", "Bob | 0888"}));
  EXPECT_TRUE(form->btnCreate()->isEnabled());
  form->dismissViewController(false);
  ui_.settle();
  recent->dismissViewController(false);
}

// The buddy list's meeting entries, as the main window joins them up: ticked
// people start a meeting at once, a long press opens the form for one person.
TEST_F(CreateMeetingTest, TheBuddyListsMeetingEntriesReachMeetingCreation) {
  auto entry = [](const std::string& id, const std::string& name) {
    platform::Dictionary d{{"name", platform::Value(name)}, {"rollUser", platform::Value(std::string("0"))},
                           {"id", platform::Value(id)}};
    return platform::Value(std::move(d));
  };
  auto& handOver = BuddylistTableViewController::meetingHandOver();
  ASSERT_TRUE(handOver.startMeeting && handOver.openMeetingCreation);

  handOver.startMeeting({entry("0777", "Ann Lee"), entry("0888", "Bob")});
  ASSERT_TRUE(waitOverlay("Meeting Created!"));
  ASSERT_EQ(requests("190").size(), 1u);
  EXPECT_EQ(requests("190")[0].field("zevriid_list"), "0777,0,0888,0");

  ViewController* root = shell_->window()->rootViewController();
  handOver.openMeetingCreation(*root, {entry("0999", "Cy")}, {"0999"});
  ui_.settle();
  auto* form = dynamic_cast<CreateMeeting*>(root->presentedViewController());
  ASSERT_NE(form, nullptr);
  auto data = MCUdata::getInstance();
  ASSERT_TRUE(data->selectedListID() && data->selectedListName());
  ASSERT_EQ(data->selectedListID()->size(), 1u);
  EXPECT_EQ(data->selectedListID()->at(0).at("id").asString(), "0999");
  EXPECT_EQ(*data->selectedListName(), std::vector<std::string>{"0999"});
  form->dismissViewController(false);
  ui_.settle();
}

}  // namespace
