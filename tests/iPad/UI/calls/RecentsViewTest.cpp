// The recents screen and the dial pad against the engine's real history
// (entries stored in the account database): grouping, filters, durations,
// modes, sheets, the key pads' long presses on the virtual clock, the
// registration switch and the call badge. Pictures of both screens are kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnHistoryAVCallEvent.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnStorageService.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "iPad/UI/app/RegistrationStatusView.h"
#include "iPad/UI/calls/DialKeys.h"
#include "iPad/UI/calls/NumpadViewController.h"
#include "iPad/UI/app/shared/MCUdata.h"
#include "iPad/UI/app/shared/MeetingDatabase.h"
#include "iPad/UI/calls/RecentCell.h"
#include "iPad/UI/calls/RecentsViewController.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "iPad/UI/contacts/ContactDetailsController.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"
#include "tests/iPad/UI/app/ShellFixture.h"

namespace {

using namespace platform::ui;

// Positions in the shell's tab bar, counted from 0. Tests index viewControllers() with them
// directly, so both must change when the shell's tabs are reordered. showDialPad() checks index 4
// by its title; index 2 has no such check, and a wrong screen there makes showTab()'s cast yield
// null.
constexpr int kRecentsTab = 2;
constexpr int kDialPadTab = 4;

// What a row shows.
struct Shown {
  // The icon is the image's name, or empty when the row shows no image, so a missing icon fails a
  // comparison by name instead of crashing.
  std::string name, duration, icon;
  bool red = false;
  bool centred = false;  // the name is centred in its row
};

// Runs the whole shell and feeds it through the engine's history: addCall() stores entries, the
// screens react to them, and rows() reads back what the table cells show. Tests therefore compare
// visible text and icons rather than the screens' own lists, except where two rows look alike.
class RecentsTest : public shelltest::ShellTest {
 protected:
  // The order matters: the base fixture comes first, and the launch must precede the first
  // addCall(). A failed ASSERT here keeps the test body from running, so tests can use history_
  // without checking it.
  void SetUp() override {
    ShellTest::SetUp();
    // The account's own database is opened at launch; entries go there.
    launch();
    showMainScreen();
    history_ = engine_->getHistoryService();
    ASSERT_TRUE(history_->start());
  }

  // Seconds since the epoch, read from the run loop's clock rather than straight from the system,
  // so entries are dated on the clock the app's main loop runs by.
  double now() const {
    return std::chrono::duration<double>(platform::RunLoop::main().clock().wallNow().time_since_epoch()).count();
  }

  // A call entry `ago` seconds back, lasting `seconds`.
  std::shared_ptr<NgnHistoryEvent> addCall(const std::string& party, int status, double ago, double seconds = 30,
                                           bool video = false) {
    // The end is the start plus the length, so ago 100 with 59.9 seconds ends 40.1 s before now.
    // When the length exceeds ago the end lies ahead of now: ago 10 with the default 30 ends 20 s
    // later. Only the length and the order of the starts matter to the tests.
    auto call = NgnHistoryEvent::createAudioVideoEventWithRemoteParty(party, video);
    call->setStatus(status);
    call->setStart(now() - ago);
    call->setEnd(now() - ago + seconds);
    EXPECT_TRUE(history_->addEvent(call));
    return call;
  }

  // The registration the SIP service reports now announced, as the
  // registrar's answer is: the screens and the shell's line follow it.
  void registered() {
    // The state is set before the post, so an observer that asks the SIP service while it handles
    // the event already finds it connected.
    sip_->state = CONN_STATE_CONNECTED;
    platform::NotificationCenter::defaultCenter().post(
        kNgnRegistrationEventArgs_Name, nullptr,
        std::make_shared<NgnRegistrationEventArgs>(0, REGISTRATION_OK, 200, "OK"));
    ui_.settle();
  }

  // The shell on its main screen with the tab shown.
  template <typename Screen>
  Screen* showTab(int index) {
    // Returns the root screen of the tab's navigation stack, not the one on top, so the result is
    // the same even when another screen has been pushed over it. The pointer is not owning, and is
    // null when the root is of another type than Screen.
    auto tabs = shell_->tabBarController();
    EXPECT_TRUE(ui_.selectTab(tabs.get(), index));
    ui_.settle();
    auto* nav = dynamic_cast<NavigationController*>(tabs->viewControllers()[index].get());
    return dynamic_cast<Screen*>(nav->viewControllers().front().get());
  }
  RecentsViewController* showRecents() { return showTab<RecentsViewController>(kRecentsTab); }
  // The dial pad as a person finds it: the tab bar's "Dial Pad".
  NumpadViewController* showDialPad() {
    auto tabs = shell_->tabBarController();
    const auto& screens = tabs->viewControllers();
    EXPECT_GT(screens.size(), size_t(kDialPadTab));
    // EXPECT_GT only records the failure and goes on, so this return is what keeps the index below
    // within range. Callers get null and have to stop there.
    if (screens.size() <= size_t(kDialPadTab)) return nullptr;
    EXPECT_EQ(screens[kDialPadTab]->tabBarItem().title, "Dial Pad") << "the shell keeps the dial pad's tab";
    auto* numpad = showTab<NumpadViewController>(kDialPadTab);
    EXPECT_TRUE(numpad);
    return numpad;
  }

  // Settling first lets entries just added reach the table before it is read, which is why tests
  // can call addCall() and then rows() directly. It suits lists that fit the screen: a row without
  // a cell adds a failure and is left out, which shifts the indices of the rows after it.
  std::vector<Shown> rows(TableView* table) {
    ui_.settle();
    std::vector<Shown> shown;
    for (int i = 0; i < table->numberOfRows(0); ++i) {
      auto* cell = dynamic_cast<RecentCell*>(table->cellForRow({0, i}));
      if (!cell) {
        ADD_FAILURE() << "row " << i << " is not on screen";
        continue;
      }
      auto icon = cell->sate_call()->image();
      shown.push_back({cell->scrollLabel()->text(), cell->labelType()->text(), icon ? icon->name() : "",
                       cell->scrollLabel()->textColor() == Color::red(),
                       cell->scrollLabel()->textAlignment() == TextAlignment::Center});
    }
    return shown;
  }
  // Keeps the order of the rows, so comparing with a list of names checks grouping and sorting in
  // one step.
  static std::vector<std::string> names(const std::vector<Shown>& shown) {
    std::vector<std::string> out;
    for (const auto& s : shown) out.push_back(s.name);
    return out;
  }

  // Looks only at direct subviews. A view that has the tag but is no button is passed over and the
  // search goes on, so the tag need only be unique among the pad's buttons.
  Button* key(View* pad, int tag) {
    for (auto& v : pad->subviews())
      if (v->tag() == tag && dynamic_cast<Button*>(v.get())) return static_cast<Button*>(v.get());
    return nullptr;
  }
  // For keys found by what the user reads. The title must match exactly, and the result is null
  // when no key has it.
  Button* keyTitled(View* pad, const std::string& title) {
    for (auto& v : pad->subviews())
      if (auto* b = dynamic_cast<Button*>(v.get()); b && b->titleLabel()->text() == title) return b;
    return nullptr;
  }
  // A finger put on the key and kept there; lift() lets go.
  void press(View* v) {
    // The touch goes down at the middle of the view, converted to window coordinates because it is
    // handed to the window. Location and previous location are equal, so the touch carries no
    // movement.
    Touch t;
    t.location = t.previousLocation = v->convertPoint(Point{v->bounds().size.width / 2, v->bounds().size.height / 2},
                                                      nullptr);
    // The touch and its window are kept so that lift() can end the same touch at the same place.
    // Between the two calls a test advances the clock to let hold timers fire.
    held_ = t;
    v->window()->sendTouch(t);
    heldWindow_ = v->window();
  }
  void lift() {
    // Needs an earlier press(): heldWindow_ is null until then. Only the phase changes; the
    // location stays where the finger went down.
    held_.phase = Touch::Phase::Ended;
    heldWindow_->sendTouch(held_);
    ui_.settle();
  }

  // Writes the screen into the test's own directory and checks that the file exists. With the
  // environment variable set, the picture is also copied to that directory, replacing one of the
  // same name; the directory must exist already, since copy_file creates none and throws instead.
  // Names must differ within a test, or a later picture replaces an earlier one.
  platform::ui::ImagePtr picture(const std::string& name) {
    auto png = env_.root() / (name + ".png");
    auto shot = ui_.screenshot(png);
    EXPECT_TRUE(std::filesystem::exists(png));
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(png, std::filesystem::path(keep) / (name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
    return shot;
  }

  // Belongs to the engine; set in SetUp() once the shell has launched.
  NgnHistoryService* history_ = nullptr;
  Touch held_;
  Window* heldWindow_ = nullptr;
};

// ---- Rows ---------------------------------------------------------------------------

TEST_F(RecentsTest, CallsGroupPerPartyAndStatusAndRoomsAreNeverListed) {
  // Parties ending in "-group" are the rooms left out; "Group" alone is an ordinary party and
  // keeps its row. The two missed calls from bob form one group although an incoming one lies
  // between them, and the group stands where its newest call does: missed at 1000 s, incoming at
  // 2000 s, Group at 9000 s.
  addCall("Group", HistoryEventStatus_Outgoing, 9000);
  addCall("bob", HistoryEventStatus_Missed, 3000);
  addCall("bob", HistoryEventStatus_Incoming, 2000);
  addCall("bob", HistoryEventStatus_Missed, 1000);
  addCall("friends-group", HistoryEventStatus_Incoming, 500);
  history_->addEvent(NgnHistoryEvent::createSMSEventWithStatus(2, "bob", "hello"));
  auto* recents = showRecents();
  EXPECT_EQ(names(rows(recents->tableView)), (std::vector<std::string>{"bob (2)", "bob (1)", "Group (1)"}));

  // Entries arriving while the screen is up take the same road.
  addCall("bob", HistoryEventStatus_Incoming, 10);
  // This room entry is newer than bob's latest call, so if it were listed it would show up right
  // below carol.
  addCall("room-group", HistoryEventStatus_Incoming, 5);
  addCall("carol", HistoryEventStatus_Outgoing, 1);
  EXPECT_EQ(names(rows(recents->tableView)),
            (std::vector<std::string>{"carol (1)", "bob (2)", "bob (2)", "Group (1)"}));
  // Both of bob's rows now read "bob (2)", so the text cannot tell them apart. The incoming group,
  // with its new call 10 s ago, must have moved above the missed one, whose newest is 1000 s old.
  EXPECT_EQ(recents->histories()[1]->_status(), HistoryEventStatus_Incoming);
}

// The first appearance lists the rows its view's load read; what changed
// between the load and the tap must still be there.
TEST_F(RecentsTest, CallsLoggedOrDeletedBetweenLoadingAndShowingAreListedAsTheyAre) {
  // The handle is kept because deleteEvent() takes the entry itself.
  auto gone = addCall("dave", HistoryEventStatus_Outgoing, 4000);
  addCall("bob", HistoryEventStatus_Missed, 3000);
  auto tabs = shell_->tabBarController();
  auto* nav = dynamic_cast<NavigationController*>(tabs->viewControllers()[kRecentsTab].get());
  ASSERT_NE(nav, nullptr);
  auto* loaded = dynamic_cast<RecentsViewController*>(nav->viewControllers().front().get());
  ASSERT_NE(loaded, nullptr);
  // Asking for the view makes it load while its tab is not yet selected. This opens the gap the
  // test is about: what follows happens after the load and before the first appearance.
  ASSERT_NE(loaded->view(), nullptr);
  addCall("carol", HistoryEventStatus_Incoming, 2000);
  addCall("bob", HistoryEventStatus_Missed, 1000);
  ASSERT_TRUE(history_->deleteEvent(gone));
  // Lets the screen handle the three changes while it is still hidden, before the tab is tapped.
  ui_.settle();
  auto* recents = showRecents();
  // Makes sure the screen shown is the one loaded above; a freshly made one would read the history
  // anew and prove nothing.
  ASSERT_EQ(recents, loaded);
  // dave was read at load and deleted since, so he must be gone. bob's new call joins his old one
  // and moves the group to 1000 s, ahead of carol at 2000 s.
  EXPECT_EQ(names(rows(recents->tableView)), (std::vector<std::string>{"bob (2)", "carol (1)"}));
  // A later appearance reads the history again.
  ASSERT_NE(showDialPad(), nullptr);
  // Logged while the dial pad is in front, so the recents screen has to pick it up when it appears
  // again.
  addCall("erin", HistoryEventStatus_Outgoing, 10);
  recents = showRecents();
  EXPECT_EQ(names(rows(recents->tableView)), (std::vector<std::string>{"erin (1)", "bob (2)", "carol (1)"}));
}

TEST_F(RecentsTest, EmptyOrChatOnlyHistoryShowsNoRowsInEitherFilter) {
  auto* recents = showRecents();
  EXPECT_TRUE(rows(recents->tableView).empty());
  // Chat entries share the history with calls, so the table has to pick by media type and not
  // merely list what is stored.
  history_->addEvent(NgnHistoryEvent::createSMSEventWithStatus(2, "bob", "hello"));
  history_->addEvent(NgnHistoryEvent::createSMSEventWithStatus(1, "bob", "hi"));
  EXPECT_TRUE(rows(recents->tableView).empty());
  ASSERT_TRUE(ui_.tapBarButton(recents->barButtonItemMissed));
  EXPECT_TRUE(rows(recents->tableView).empty());
}

TEST_F(RecentsTest, MissedFilterShowsMissedAndFailedInRedWithTheirIcons) {
  // Each status gets its own party and a falling age, so no two entries group and the expected
  // order is the reverse of insertion: failed at 100 s comes first, out at 400 s last.
  addCall("out", HistoryEventStatus_Outgoing, 400);
  addCall("in", HistoryEventStatus_Incoming, 300);
  addCall("missed", HistoryEventStatus_Missed, 200);
  addCall("failed", HistoryEventStatus_Failed, 100);
  auto* recents = showRecents();
  auto all = rows(recents->tableView);
  ASSERT_EQ(all.size(), 4u);
  struct Case {
    std::string name, icon;
    bool red;
  };
  // A failed call keeps the outgoing icon, so only the red name sets it apart from one that went
  // through.
  const std::vector<Case> expected = {{"failed (1)", "call_outgoing", true},
                                      {"missed (1)", "missed_call", true},
                                      {"in (1)", "call_incoming", false},
                                      {"out (1)", "call_outgoing", false}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(all[i].name, expected[i].name);
    EXPECT_EQ(all[i].icon, expected[i].icon) << expected[i].name;
    EXPECT_EQ(all[i].red, expected[i].red) << expected[i].name;
  }

  ASSERT_TRUE(ui_.tapBarButton(recents->barButtonItemMissed));
  EXPECT_EQ(recents->statusFilter(), CallHistory::kFilterMissed);
  // The Done style marks the active filter and Bordered the other one, so both buttons have to
  // change together.
  EXPECT_EQ(recents->barButtonItemMissed->style(), BarButtonItem::Style::Done);
  EXPECT_EQ(recents->barButtonItemAll->style(), BarButtonItem::Style::Bordered);
  auto missed = rows(recents->tableView);
  ASSERT_EQ(missed.size(), 2u);
  EXPECT_EQ(missed[0].name, "failed (1)");
  EXPECT_EQ(missed[0].icon, "call_outgoing");
  EXPECT_EQ(missed[1].name, "missed (1)");
  EXPECT_TRUE(missed[0].red && missed[1].red);
  ASSERT_TRUE(ui_.tapBarButton(recents->barButtonItemAll));
  EXPECT_EQ(rows(recents->tableView).size(), 4u);
}

TEST_F(RecentsTest, DurationsAndNamesReadAsMinutesSecondsAndContactText) {
  // 7500 s reads "125:00" because minutes run past 59 without turning into hours. 59.9 s reads
  // "00:59" because the fraction is cut off, not rounded up to a minute. The short call is the
  // newer one and so comes first below.
  addCall("long", HistoryEventStatus_Outgoing, 20000, 125 * 60);
  addCall("short", HistoryEventStatus_Outgoing, 100, 59.9);
  auto* recents = showRecents();
  auto shown = rows(recents->tableView);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].duration, "00:59");
  EXPECT_EQ(shown[1].duration, "125:00");

  struct Case {
    std::optional<std::string> in, out;
  };
  // Contact text is a list of "id,name" pairs split by ";", of which the names are kept and joined
  // by ",". Text without a separator passes unchanged, and no text stays no text. In the last case
  // "q" has no name, so it adds an empty one and the result ends in a comma.
  for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt},
                                         {"alice", "alice"},
                                         {"x,Alice;y,Bob", "Alice,Bob"},
                                         {"ab,Carol;q", "Carol,"}})
    EXPECT_EQ(RecentCell::setDisplayName(c.in), c.out) << c.in.value_or("nil");
}

// ---- Modes, sheets, badge ----------------------------------------------------------------

TEST_F(RecentsTest, DetailModeShowsOneGroupAndReturnsToTheListWhenItsLastCallGoes) {
  addCall("carol", HistoryEventStatus_Outgoing, 5000);
  addCall("bob", HistoryEventStatus_Missed, 3000, 0);
  addCall("bob", HistoryEventStatus_Missed, 1000, 0);
  auto* recents = showRecents();
  auto* table = recents->tableView;
  ASSERT_EQ(rows(table).size(), 2u);
  auto* cell = table->cellForRow({0, 0});
  auto* accessory = dynamic_cast<Button*>(cell->accessoryView().get());
  ASSERT_TRUE(accessory);
  // Row 0 carries tag 35 and row 1 tag 36, so the tag follows the row's position in the table.
  EXPECT_EQ(accessory->tag(), 35);
  EXPECT_EQ(table->cellForRow({0, 1})->accessoryView()->tag(), 36);
  ASSERT_TRUE(ui_.tap(accessory));
  // The two toolbars trade places: the filter bar hides while the one with the back button shows.
  // Both are checked on the way in and again on the way out, as a half-done switch would leave the
  // user without the right buttons.
  EXPECT_TRUE(recents->isDetail());
  EXPECT_TRUE(recents->toolbar->isHidden());
  EXPECT_FALSE(recents->toolbarBack->isHidden());
  EXPECT_TRUE(recents->barButtonItemBack->isEnabled());
  auto detail = rows(table);
  ASSERT_EQ(detail.size(), 2u);
  EXPECT_EQ(detail[0].name, "bob") << "single calls show no count";
  EXPECT_TRUE(detail[0].centred);
  // A single call has nothing further to open, so the button that leads into a group is hidden
  // here.
  EXPECT_TRUE(table->cellForRow({0, 0})->accessoryView()->isHidden());
  picture("recents-detail");

  // Row 0 is deleted twice because the remaining call moves up. The first delete leaves one call
  // and the mode stays; the second empties the group, and the screen goes back to the list by
  // itself.
  ASSERT_TRUE(ui_.swipeDelete(table, {0, 0}));
  EXPECT_TRUE(recents->isDetail());
  EXPECT_EQ(rows(table).size(), 1u);
  ASSERT_TRUE(ui_.swipeDelete(table, {0, 0}));
  EXPECT_FALSE(recents->isDetail());
  EXPECT_FALSE(recents->toolbar->isHidden());
  EXPECT_TRUE(recents->toolbarBack->isHidden());
  EXPECT_FALSE(recents->barButtonItemBack->isEnabled());
  EXPECT_EQ(names(rows(table)), (std::vector<std::string>{"carol (1)"}));

  // A group deleted from the list takes all its calls.
  addCall("dave", HistoryEventStatus_Incoming, 10);
  addCall("dave", HistoryEventStatus_Incoming, 5);
  // dave's two calls form one row above carol's, so the single swipe on row 0 has to remove two
  // entries from the history.
  ASSERT_EQ(rows(table).size(), 2u);
  ASSERT_TRUE(ui_.swipeDelete(table, {0, 0}));
  EXPECT_EQ(names(rows(table)), (std::vector<std::string>{"carol (1)"}));
  // The row could vanish while its entries stay stored and come back at the next load, so the
  // history itself is asked too.
  EXPECT_TRUE(history_->partyEvents("dave").empty());
}

TEST_F(RecentsTest, ClearSheetEmptiesTheLogOrEntersEditing) {
  addCall("bob", HistoryEventStatus_Missed, 100);
  // Put in beside the call to show that clearing the log is limited to calls.
  history_->addEvent(NgnHistoryEvent::createSMSEventWithStatus(2, "bob", "kept"));
  auto* recents = showRecents();
  EXPECT_TRUE(recents->labelEmpty->isHidden()) << "a call is listed";
  ASSERT_TRUE(ui_.tapBarButton(recents->barButtonItemClear));
  ASSERT_TRUE(ui_.topSheet());
  EXPECT_EQ(ui_.topSheet()->tag(), RecentsViewController::kClearSheetTag);
  EXPECT_EQ(ui_.topSheet()->buttonTitles(), (std::vector<std::string>{"Clear All Recents", "Edit", "Cancel"}));
  EXPECT_EQ(ui_.topSheet()->title(), "Clear recent calls") << "a sheet of bare buttons says nothing";
  ASSERT_TRUE(ui_.tapSheetButton("Edit"));
  EXPECT_TRUE(recents->tableView->isEditing());
  EXPECT_EQ(recents->barButtonItemClear->title(), "Finish");
  // While the table is being edited the same button ends the editing and opens no sheet, so its
  // title and its action change together.
  ASSERT_TRUE(ui_.tapBarButton(recents->barButtonItemClear));
  EXPECT_FALSE(recents->tableView->isEditing());
  EXPECT_EQ(recents->barButtonItemClear->title(), "Clear");

  ASSERT_TRUE(ui_.tapBarButton(recents->barButtonItemClear));
  ASSERT_TRUE(ui_.tapSheetButton("Clear All Recents"));
  EXPECT_TRUE(rows(recents->tableView).empty());
  EXPECT_EQ(history_->events().size(), 1u) << "the chat entry stays";
  // An emptied log says so instead of leaving a blank panel.
  EXPECT_FALSE(recents->labelEmpty->isHidden());
  EXPECT_EQ(recents->labelEmpty->text(), "No recent calls");
}

TEST_F(RecentsTest, RowSheetOffersCallsChatAndAddsAnUnknownParty) {
  // No contact has this number, which is what brings "Add Contact" onto the sheet.
  addCall("5550101", HistoryEventStatus_Missed, 100);
  auto* recents = showRecents();
  ASSERT_EQ(rows(recents->tableView).size(), 1u);
  ASSERT_TRUE(ui_.tapRow(recents->tableView, {0, 0}));
  auto* sheet = ui_.topSheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->tag(), RecentsViewController::kRowSheetTag);
  EXPECT_EQ(sheet->title(), "Choice actions");
  EXPECT_EQ(sheet->buttonTitles(),
            (std::vector<std::string>{"Voice call", "Video call", "Messages", "Add Contact", "Cancel"}));
  // The expected anchor is an empty rectangle at the centre of the tab bar's view, in window
  // coordinates. An anchor taken from the tapped row would lie elsewhere.
  View* tabsView = shell_->tabBarController()->view();
  Rect whole = tabsView->convertRect(tabsView->bounds(), nullptr);
  EXPECT_EQ(sheet->anchor(), Rect(whole.midX(), whole.midY(), 0, 0))
      << "shown in the tab bar's view";
  ASSERT_TRUE(ui_.tapSheetButton("Add Contact"));
  // Gives the sheet and the change of screens time to finish before the top screen is read.
  ui_.advance(1.0);
  auto* add = dynamic_cast<AddUser*>(recents->navigationController()->topViewController());
  ASSERT_TRUE(add);
  EXPECT_EQ(add->userId(), "5550101");
}

// A meeting's call ("<mcu>#<meeting>" in the log) is named by the meeting,
// and its row offers to join it again, not to write to it.
TEST_F(RecentsTest, AMeetingCallIsNamedByItsMeeting) {
  // The meeting is stored before the recents screen is shown, so its topic can be looked up when
  // the rows are built. The id "42" is what follows "#" in the first call's party.
  auto stored = std::make_shared<MCUdata>();
  stored->setMeeting_id("42");
  stored->setStrTopic("Design review");
  stored->setSecondDuration("3600");
  stored->setIsStartNow("1");
  stored->setIsSendSMS("1");
  MeetingDatabase().insertToDatabase(*stored);
  addCall("800#42", HistoryEventStatus_Outgoing, 200, 60);
  addCall("800#77", HistoryEventStatus_Outgoing, 100, 60);
  auto* recents = showRecents();
  // Meeting 77 was called 100 s ago and 42 was called 200 s ago, so the one without a topic is row
  // 0. The stored meeting is row 1, which is the row tapped below.
  EXPECT_EQ(names(rows(recents->tableView)), (std::vector<std::string>{"Meeting Room (1)", "Design review (1)"}))
      << "a meeting not stored here is still no number";
  ASSERT_TRUE(ui_.tapRow(recents->tableView, {0, 1}));
  ASSERT_TRUE(ui_.topSheet());
  EXPECT_EQ(ui_.topSheet()->buttonTitles(), (std::vector<std::string>{"Voice call", "Video call", "Cancel"}));
}

TEST_F(RecentsTest, LeavingTheScreenMarksCallsSeenAndClearsTheBadge) {
  // The screen is shown once and then left, so the calls below arrive while it exists but is
  // hidden. Were it in front, they would not be arriving unseen.
  auto* recents = showRecents();
  ASSERT_TRUE(ui_.selectTab(shell_->tabBarController().get(), 0));
  addCall("bob", HistoryEventStatus_Missed, 20);
  addCall("carol", HistoryEventStatus_Missed, 10);
  ui_.settle();
  // The badge counts missed calls that have not been seen; two parties with one each give 2.
  EXPECT_EQ(ui_.badge(shell_->tabBarController().get(), kRecentsTab), std::optional<std::string>("2"));
  ASSERT_TRUE(ui_.selectTab(shell_->tabBarController().get(), kRecentsTab));
  EXPECT_EQ(rows(recents->tableView).size(), 2u);
  ASSERT_TRUE(ui_.selectTab(shell_->tabBarController().get(), 0));
  ui_.settle();
  // Leaving is the step under test, so the count is read only after another tab is selected. The
  // badge must be gone altogether, not show "0".
  EXPECT_EQ(history_->getUnSeenCount(MediaType_AudioVideo), 0);
  EXPECT_EQ(ui_.badge(shell_->tabBarController().get(), kRecentsTab), std::nullopt);
}

// ---- Key pads ---------------------------------------------------------------------------

TEST_F(RecentsTest, RecentsKeyPadHoldsOneForPlusAndStarForAtAndRepeatsDelete) {
  auto* recents = showRecents();
  View* pad = recents->numView;
  auto* field = recents->labelNumber;
  struct Case {
    int tag;
    double hold;
    std::string typed;
  };
  // Tag 10 is the star key. Keys 1 and star have a second character that replaces their own: a 1.2
  // s hold on key 1 gives "55+", not "551+". At 0.3 s both still type their own, and key 2 has no
  // second character however long it is held.
  for (const Case& c : std::vector<Case>{{1, 1.2, "+"}, {10, 1.2, "@"}, {1, 0.3, "1"}, {10, 0.3, "*"}, {2, 1.2, "2"}}) {
    field->setText("55");
    ASSERT_TRUE(ui_.longPress(key(pad, c.tag), c.hold));
    ui_.advance(1.5);  // a check still pending finds the key released
    EXPECT_EQ(field->text(), "55" + c.typed) << "key " << c.tag << " held " << c.hold << " s";
  }

  field->setText("123456789");
  Button* del = recents->deleteInputText;
  // The advances stop between the repeats rather than on them: 0.45 s is before the first repeat,
  // 0.55 s just after it, 0.65 s after the one at 0.6 s, and 0.85 s after those at 0.7 and 0.8 s.
  // Nine digits are enough for some to be left when the finger lifts.
  press(del);
  EXPECT_EQ(field->text(), "12345678") << "one at once";
  ui_.advance(0.45);
  EXPECT_EQ(field->text(), "12345678");
  ui_.advance(0.1);
  EXPECT_EQ(field->text(), "1234567") << "the second after 0.5 s";
  ui_.advance(0.1);
  EXPECT_EQ(field->text(), "123456");
  ui_.advance(0.2);
  EXPECT_EQ(field->text(), "1234") << "then one every 0.1 s";
  lift();
  ui_.advance(1.0);
  EXPECT_EQ(field->text(), "1234") << "stops when the finger leaves";
}

TEST_F(RecentsTest, DialPadHoldsZeroForPlusAndRepeatsDeleteOnTime) {
  auto* numpad = showDialPad();
  View* pad = numpad->numView;
  auto* field = numpad->labelNumber;
  // A short tap followed by a full second: a hold check that outlived the release would turn this
  // "0" into "+".
  ASSERT_TRUE(ui_.tap(key(pad, 0)));
  ui_.advance(1.0);  // the released key's check was cancelled
  EXPECT_EQ(field->text(), "0");
  // On this pad the plus sits on key 0. The hold gives a single "+" after the earlier "0", and its
  // own zero does not stay. The tap on 1 then shows that typing goes on normally after a hold.
  ASSERT_TRUE(ui_.longPress(key(pad, 0), 0.6));
  EXPECT_EQ(field->text(), "0+");
  ASSERT_TRUE(ui_.tap(key(pad, 1)));
  EXPECT_EQ(field->text(), "0+1");

  field->setText("12345");
  press(numpad->deleteKey);
  std::vector<std::string> seen = {field->text()};
  // Here the clock stops exactly on each repeat, so a timer due at that very moment must have
  // fired. Five digits and five deletions, the first at the press itself, end in an empty field.
  for (double step : {0.5, 0.1, 0.1, 0.1}) {
    ui_.advance(step);
    seen.push_back(field->text());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1234", "123", "12", "1", ""})) << "at 0, 0.5, 0.6, 0.7 and 0.8 s";
  lift();
}

// ---- Dial pad ---------------------------------------------------------------------------

// Chat needs a number: the key is off while there is none, whether the
// number came from the keys, the keyboard or was cleared by a call.
TEST_F(RecentsTest, DialPadsChatKeyIsOnlyOnWithANumberAndOpensItsChat) {
  auto* numpad = showDialPad();
  View* pad = numpad->numView;
  Button* chat = keyTitled(pad, "Chat");
  ASSERT_NE(chat, nullptr);
  // The key found by its title must be the one the screen enables and disables; otherwise the
  // checks below could watch the wrong button.
  ASSERT_EQ(chat, numpad->chatKey);
  EXPECT_FALSE(chat->isEnabled()) << "no number yet";
  ASSERT_TRUE(ui_.tap(key(pad, 7)));
  EXPECT_TRUE(chat->isEnabled());
  // The tap removes the only digit. The second that follows gives a repeat left over from the
  // press time to show itself on the empty field.
  ASSERT_TRUE(ui_.tap(numpad->deleteKey));
  ui_.advance(1.0);
  EXPECT_EQ(numpad->labelNumber->text(), "");
  EXPECT_FALSE(chat->isEnabled()) << "deleted again";
  ASSERT_TRUE(ui_.typeText(numpad->labelNumber, "0102"));
  EXPECT_TRUE(chat->isEnabled()) << "typed on the keyboard";
  ASSERT_TRUE(ui_.tap(chat));
  ui_.settle();
  // The number arrives as typed, with its leading zero, so it is handled as text and not as a
  // value.
  EXPECT_EQ(shell_->chatViewController()->remoteParty(), "0102");
}

// The Recents tab's pad the same: its Chat, Call, Video and Delete are off
// with no number, on once a key gave one.
TEST_F(RecentsTest, RecentsPadsKeysNeedANumber) {
  auto* recents = showRecents();
  View* pad = recents->numView;
  Button* chat = keyTitled(pad, "Chat");
  ASSERT_NE(chat, nullptr);
  ASSERT_EQ(chat, recents->chatKey);
  // All four are checked before and after one digit, so a key that is left out of the shared
  // update shows up by itself.
  const std::vector<Button*> keys{recents->chatKey, recents->buttonMakeAudioCall, recents->videoKey,
                                  recents->deleteInputText};
  for (Button* k : keys) {
    ASSERT_NE(k, nullptr);
    EXPECT_FALSE(k->isEnabled()) << "no number yet";
  }
  ASSERT_TRUE(ui_.tap(key(pad, 7)));
  for (Button* k : keys) EXPECT_TRUE(k->isEnabled());
}

TEST_F(RecentsTest, DialPadListsSingleCallsAndClearsThroughTheResetEvent) {
  addCall("bob", HistoryEventStatus_Missed, 3000);
  addCall("bob", HistoryEventStatus_Missed, 2000);
  addCall("ops-group", HistoryEventStatus_Missed, 1500);
  addCall("carol", HistoryEventStatus_Outgoing, 1000);
  auto* numpad = showDialPad();
  // Without grouping or counts bob has two rows, newest first, where the recents list would show
  // "bob (2)". The room's call is left out here as well.
  EXPECT_EQ(names(rows(numpad->tableView)), (std::vector<std::string>{"carol", "bob", "bob"}));
  addCall("dave", HistoryEventStatus_Incoming, 10);
  EXPECT_EQ(names(rows(numpad->tableView)).front(), "dave") << "a new entry on top";
  ASSERT_TRUE(ui_.tapBarButton(numpad->barButtonItemMissed));
  EXPECT_EQ(names(rows(numpad->tableView)), (std::vector<std::string>{"bob", "bob"}));
  // Back to all calls before clearing, so that the empty table at the end speaks for the whole log
  // and not just for the missed ones.
  ASSERT_TRUE(ui_.tapBarButton(numpad->barButtonItemAll));

  // Counts only the reset event. The whole log must go in one step and be announced once, not once
  // for each deleted entry. The observer writes to this local, so it is removed while the local
  // still exists.
  int resets = 0;
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kNgnHistoryEventArgs_Name, [&](const platform::Notification& n) {
        if (auto args = n.objectAs<NgnHistoryEventArgs>(); args && args->eventType() == HISTORY_EVENT_RESET) ++resets;
      });
  ASSERT_TRUE(ui_.tapBarButton(numpad->barButtonItemClear));
  EXPECT_EQ(ui_.topSheet()->buttonTitles(), (std::vector<std::string>{"Clear All Recents", "Clear", "Cancel"}));
  EXPECT_EQ(ui_.topSheet()->title(), "Clear recent calls");
  ASSERT_TRUE(ui_.tapSheetButton("Clear All Recents"));
  ui_.settle();
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(numpad->events().empty());
  EXPECT_TRUE(rows(numpad->tableView).empty());
}

TEST_F(RecentsTest, DialPadSignsOutWhenTheRegistrationIsReplaced) {
  // Starts signed in with automatic login on, so the later checks show that the event turned these
  // off and not that they were off to begin with.
  sip_->state = CONN_STATE_CONNECTED;
  engine_->getConfigurationService()->setStringWithKey(IDENTITY_IMPI, "alice");
  engine_->getConfigurationService()->setBoolWithKey(AUTO_LOGIN, true);
  auto* numpad = showDialPad();
  numpad->updateStatus();
  EXPECT_TRUE(numpad->loginStatus->isOn());
  EXPECT_EQ(numpad->labelStatus->text(), "alice");

  // The service already reports no connection when the event arrives, so the switch, if it reads
  // the state then, goes off.
  sip_->state = CONN_STATE_NONE;
  platform::NotificationCenter::defaultCenter().post(
      kNgnRegistrationEventArgs_Name, nullptr,
      std::make_shared<NgnRegistrationEventArgs>(0, REGISTRATION_REPLACED, 200, "replaced"));
  ui_.settle();
  EXPECT_FALSE(numpad->loginStatus->isOn());
  EXPECT_FALSE(engine_->getConfigurationService()->getBoolWithKey(AUTO_LOGIN));
  // Both ways of logging in again have to be off. If one stayed on, the app could sign in by
  // itself and push the other device out in turn.
  EXPECT_FALSE(sip_->isAllowAutoLoginAfterOffline());
  // Looks through every open alert, since others may be up at the same time; title and text have
  // to belong to the same one.
  bool lost = false;
  for (auto* alert : ui_.alerts())
    lost |= alert->title() == "Login lost" &&
            alert->message() == "The same ID login at the other place.\nYou are offline forcely by the server!";
  EXPECT_TRUE(lost);
}

TEST_F(RecentsTest, RecentsSwitchShowsTheIdentityAndSignsOut) {
  // State, identity and both login flags are in place before the screen appears, so its first
  // update shows them without updateStatus() being called.
  sip_->state = CONN_STATE_CONNECTED;
  engine_->getConfigurationService()->setStringWithKey(IDENTITY_IMPI, "alice");
  engine_->getConfigurationService()->setBoolWithKey(AUTO_LOGIN, true);
  sip_->setAllowAutoLoginAfterOffline(true);
  auto* recents = showRecents();
  EXPECT_TRUE(recents->loginStatus->isOn());
  EXPECT_EQ(recents->labelStatus->text(), "alice");
  EXPECT_EQ(recents->labelLogin->text(), "Online");
  ASSERT_TRUE(ui_.toggle(recents->loginStatus));
  // The toggle itself is judged by the stored setting and the service's flag. The state of the
  // connection is changed by the test further down, standing for the service's answer.
  EXPECT_FALSE(engine_->getConfigurationService()->getBoolWithKey(AUTO_LOGIN));
  EXPECT_FALSE(sip_->isAllowAutoLoginAfterOffline());

  // The switch follows the next registration event; the label keeps its text.
  sip_->state = CONN_STATE_NONE;
  platform::NotificationCenter::defaultCenter().post(
      kNgnRegistrationEventArgs_Name, nullptr, std::make_shared<NgnRegistrationEventArgs>(0, UNREGISTRATION_OK, 200, "OK"));
  ui_.settle();
  EXPECT_FALSE(recents->loginStatus->isOn());
  EXPECT_EQ(recents->labelLogin->text(), "Offline");
  // The identity stays visible after signing out, so the user still sees which account the switch
  // belongs to.
  EXPECT_EQ(recents->labelStatus->text(), "alice");
}

// Every key's title fits its key on both key pads, in either orientation,
// and the function keys beside the digits share one type size: a long
// title ("Messages") is not set smaller than its neighbours.
TEST_F(RecentsTest, KeyTitlesFitTheirKeysAndFunctionKeysShareOneSize) {
  auto* recents = showRecents();
  auto* dialPad = showDialPad();
  for (auto [screen, name] : {std::pair<CallLogScreen*, const char*>{recents, "recents"}, {dialPad, "dialpad"}}) {
    // Fetching both screens above left the dial pad in front, so each pad's tab is selected before
    // it is measured.
    ui_.selectTab(shell_->tabBarController().get(), screen == recents ? kRecentsTab : kDialPadTab);
    for (auto orientation : {Orientation::Portrait, Orientation::LandscapeLeft}) {
      ui_.rotate(orientation);
      ui_.settle();
      SCOPED_TRACE(std::string(name) + (isLandscape(orientation) ? " landscape" : " portrait"));
      // Started afresh for each pad and orientation: the function keys must match one another on
      // one layout, while the size may differ between layouts.
      std::optional<Font> functionFont;
      int keys = 0;
      for (auto& v : screen->numView->subviews()) {
        auto* key = dynamic_cast<Button*>(v.get());
        if (!key) continue;
        ++keys;
        Label* title = key->titleLabel();
        const Font font = title->effectiveFont();
        // Measured with the font the label really uses, so a title that was shrunk to fit is
        // compared at its shrunken size.
        EXPECT_LE(measureText(title->text(), font).width, key->bounds().width()) << title->text();
        // The call key spans the pad's width, with a title of its own size.
        if (key->tag() <= dialkeys::kHash || key->tag() == dialkeys::kVoiceCall) continue;
        // The first function key sets the size and the later ones are held against it.
        if (!functionFont) functionFont = font;
        EXPECT_EQ(font.size, functionFont->size) << title->text();
      }
      // Keeps the loop from passing without having checked anything, for example if the keys were
      // moved into a nested view.
      EXPECT_EQ(keys, 17);
      for (const char* title : {"Chat", "Messages", "Delete", "Video"}) EXPECT_TRUE(keyTitled(screen->numView, title)) << title;
    }
  }
}

// ---- Pictures ---------------------------------------------------------------------------

TEST_F(RecentsTest, AnEmptyLogRendersItsNoteAndSwitchCaption) {
  auto* recents = showRecents();
  EXPECT_FALSE(recents->labelEmpty->isHidden());
  EXPECT_EQ(recents->labelLogin->text(), "Offline");
  for (auto [orientation, name] : {std::pair{Orientation::LandscapeLeft, "recents-empty-landscape"},
                                   std::pair{Orientation::Portrait, "recents-empty-portrait"}}) {
    ui_.rotate(orientation);
    ui_.settle();
    picture(name);
    // The note sits inside the list, the caption left of the switch, clear of the identity.
    Rect list = recents->tableView->frame(), note = recents->labelEmpty->frame();
    EXPECT_TRUE(list.contains(note)) << name;
    EXPECT_LE(recents->labelLogin->frame().maxX(), recents->loginStatus->frame().x()) << name;
    EXPECT_LE(recents->labelStatus->frame().maxX(), recents->labelLogin->frame().x()) << name;
  }
}

// The account shows whole in the status area of both call-log screens, in
// either orientation: on one line or, when long, on two; never under the
// spinner, the caption or the switch.
TEST_F(RecentsTest, TheAccountShowsWholeBesideTheSwitchInBothOrientations) {
  // Puts the service into the connected state before either screen is measured.
  registered();
  // Ordered from short to long: the short one has to fit on one line, the longer ones may take
  // two. The last is still on the label when the picture is taken.
  const std::vector<std::string> accounts = {"alice", "bob.marley@itulvex.example",
                                             "bob.marley.and.the.wailers@itulvex.example",
                                             "christopher.columbus.navigator@conference.itulvex.example"};
  auto* recents = showRecents();
  auto* dialPad = showDialPad();
  const std::vector<std::pair<CallLogScreen*, const char*>> screens = {{recents, "recents"}, {dialPad, "dialpad"}};
  for (auto [screen, screenName] : screens) {
    ui_.selectTab(shell_->tabBarController().get(), screen == recents ? kRecentsTab : kDialPadTab);
    for (auto orientation : {Orientation::Portrait, Orientation::LandscapeLeft}) {
      ui_.rotate(orientation);
      ui_.settle();
      for (const auto& account : accounts) {
        SCOPED_TRACE(std::string(screenName) + (orientation == Orientation::Portrait ? " portrait " : " landscape ") +
                     account);
        engine_->getConfigurationService()->setStringWithKey(IDENTITY_IMPI, account);
        if (screen == recents) recents->updateStatus();
        else dialPad->updateStatus();
        ui_.settle();
        Label* identity = screen->labelStatus;
        ASSERT_EQ(identity->text(), account);
        const Rect frame = identity->frame();
        const Font font = identity->effectiveFont();
        // Shrinking is allowed only down to 10, so a long account cannot pass by becoming too
        // small to read.
        EXPECT_GE(font.size, 10);
        if (identity->numberOfLines() == 1) {
          EXPECT_LE(measureText(account, font).width, frame.width());
        } else {
          EXPECT_EQ(identity->numberOfLines(), 2);
          // A line limit of 0 measures the text wrapped without limit. If that is higher than the
          // same text held to two lines, a third line would be needed and part of the account
          // would be cut off.
          const Size all = measureText(account, font, frame.width(), LineBreakMode::WordWrap, 0);
          EXPECT_LE(all.height, measureText(account, font, frame.width(), LineBreakMode::WordWrap, 2).height)
              << "more than two lines";
          EXPECT_LE(all.height, frame.height());
        }
        EXPECT_TRUE(screen->viewStatus->bounds().contains(frame));
        // The casts give the three different view types one common type, which the braced list
        // needs.
        for (View* other : {static_cast<View*>(screen->activityIndicator), static_cast<View*>(screen->labelLogin),
                            static_cast<View*>(screen->loginStatus)})
          EXPECT_FALSE(frame.intersects(other->frame())) << other->className();
      }
      // The longest, to look at.
      picture(std::string(screenName) + "-long-account-" +
              (orientation == Orientation::Portrait ? "portrait" : "landscape"));
    }
  }
}

TEST_F(RecentsTest, ScreensRenderWithARealisticLog) {
  // Eight calls in five groups: alice's three outgoing calls make one, 5550123's two missed ones
  // another, and the remaining three parties have one each. The recents list therefore shows 5
  // rows and the dial pad 8.
  addCall("alice", HistoryEventStatus_Outgoing, 200000, 312);
  addCall("5550123", HistoryEventStatus_Missed, 90000, 0);
  addCall("bob.marley@example.com", HistoryEventStatus_Incoming, 80000, 1520, true);
  addCall("carol", HistoryEventStatus_Failed, 7000, 0);
  addCall("alice", HistoryEventStatus_Outgoing, 3600, 65);
  addCall("5550123", HistoryEventStatus_Missed, 1800, 0);
  addCall("dave", HistoryEventStatus_Incoming, 600, 7500);
  addCall("alice", HistoryEventStatus_Outgoing, 60, 42);
  sip_->state = CONN_STATE_CONNECTED;
  engine_->getConfigurationService()->setStringWithKey(IDENTITY_IMPI, "alice@itulvex.example");
  auto* recents = showRecents();
  // Announced after the screen is up, so its caption has to follow the event; the shell's line is
  // then compared for the same state.
  registered();
  recents->labelNumber->setText("+4930555");
  ui_.rotate(Orientation::LandscapeLeft);
  ui_.settle();
  auto shown = rows(recents->tableView);
  EXPECT_EQ(shown.size(), 5u);
  for (const auto& row : shown) EXPECT_TRUE(row.centred) << row.name;
  // The screen's caption and the shell's line tell the same state.
  EXPECT_EQ(recents->labelLogin->text(), "Online");
  EXPECT_EQ(shell_->registrationStatusView->text(), "Registered as alice@itulvex.example");
  picture("recents-landscape");
  ui_.rotate(Orientation::Portrait);
  ui_.settle();
  picture("recents-portrait");
  auto* numpad = showDialPad();
  EXPECT_EQ(rows(numpad->tableView).size(), 8u);
  numpad->labelNumber->setText("5550123");
  picture("dialpad-portrait");
  ui_.rotate(Orientation::LandscapeLeft);
  ui_.settle();
  picture("dialpad-landscape");
}

// A hundred parties called: the list is built and drawn at once (the time
// is printed), every party has its row, newest first, and scrolling to the
// end shows the oldest whole, rows stacked without overlap, in both
// orientations.
TEST_F(RecentsTest, AHundredRecentsListNewestFirstAndScrollToTheOldest) {
  constexpr int kParties = 100;
  // Party 7000 + i called 600 * (i + 1) s ago, so 7000 is the newest at ten minutes and 7099 the
  // oldest at 60000 s. Names and ages rise together, which lets the checks below tell the order
  // from the name alone.
  for (int i = 0; i < kParties; ++i) addCall(std::to_string(7000 + i), HistoryEventStatus_Outgoing, 600.0 * (i + 1), 42);
  // Real time, not the run loop's clock, since the cost of the work is wanted. It starts after the
  // entries are stored, and the screenshot makes the drawing part of it. The result is only
  // reported; no limit is set, so a slow machine does not fail the test.
  auto start = std::chrono::steady_clock::now();
  auto* recents = showRecents();
  ASSERT_TRUE(ui_.screenshot());
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("100 recents built and drawn in %.0f ms\n", ms);
  RecordProperty("first_draw_ms", static_cast<int>(ms));

  // Not rows(): that one reports a failure for each row without a cell on screen, and a hundred do
  // not fit.
  auto all = ui_.tableRows(recents->tableView);
  ASSERT_EQ(all.size(), size_t(kParties));
  // rfind with position 0 tests for a prefix, so whatever follows the number, such as the count,
  // does not matter.
  EXPECT_EQ(all.front().rfind("7000", 0), 0u) << all.front();
  EXPECT_EQ(all.back().rfind("7099", 0), 0u) << all.back();
  for (Orientation o : {Orientation::LandscapeLeft, Orientation::Portrait}) {
    const std::string turned = isLandscape(o) ? "landscape" : "portrait";
    SCOPED_TRACE(turned);
    ui_.rotate(o);
    ui_.settle();
    // Done again after each turn, because the visible rows depend on the height of the new layout.
    recents->tableView->scrollToRow({0, kParties - 1}, TableView::ScrollPosition::Bottom, false);
    ui_.settle();
    auto cells = recents->tableView->visibleCells();
    ASSERT_FALSE(cells.empty());
    // Sorted from top to bottom, so the overlap check compares real neighbours and back() is the
    // lowest cell whatever order the table returns them in.
    std::sort(cells.begin(), cells.end(), [](auto* a, auto* b) { return a->frame().y() < b->frame().y(); });
    // Half a point of overlap is let through for rounding in the layout.
    for (size_t i = 1; i < cells.size(); ++i)
      EXPECT_LE(cells[i - 1]->frame().maxY(), cells[i]->frame().y() + 0.5) << "rows overlap";
    auto* last = dynamic_cast<RecentCell*>(cells.back());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->scrollLabel()->text().rfind("7099", 0), 0u) << last->scrollLabel()->text();
    // Having a cell is not enough for the oldest row: its name must lie within the screen after
    // the scroll.
    EXPECT_TRUE(ui_.isOnScreen(last->scrollLabel()));
    picture("recents-100-end-" + turned);
  }
}

}  // namespace
