// The conversation list and its rows: previews, drafts, days, badges, the
// unseen counts against the history, search, deletion, "chatautoerase",
// composing and the forward mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/services/impl/NgnDateTimeUtils.h"
#include "engine/services/impl/NgnHistoryEventArgs.h"
#include "iPad/UI/chat/MessageCell.h"
#include "iPad/UI/contacts/BuddyListContact.h"
#include "messaging/iTulvexMessageManager.h"
#include "messaging/xmpp/XMPPElement.h"
#include "messaging/xmpp/XMPPNotificationObjects.h"
#include "platform/UserDefaults.h"
#include "platform/ui/ReadyMade.h"
#include "platform/ui/TabBar.h"
#include "tests/iPad/UI/chat/ConversationTestFixture.h"

using namespace platform::ui;

namespace {

// The part before the "@" in kRoom, "4711", is also what the tests pass when they start a
// push-to-talk call in this room or announce leaving it. The ages given to addMessage are in
// seconds, and so is kDay.
constexpr char kBob[] = "0922";
constexpr char kCarol[] = "0933";
constexpr char kRoom[] = "4711@conference.sip";
constexpr double kDay = 24 * 3600;

// Tests run at two levels. The row tests build one MessageCell by hand with drawn() and entryOf()
// and look at its parts, while the list tests add messages to the history, settle the UI and read
// the screen through rowParties() and tabBadge(). Messages added before list() is called and
// messages added while the list shows take different ways into it, so the order of those calls is
// part of what a test checks.
class ConversationListTest : public chattest::ConversationTest {
 protected:
  // A cell drawing `entry`, as wide as the list.
  std::shared_ptr<MessageCell> drawn(const MessageHistoryEntryPtr& entry,
                                     std::shared_ptr<MessageCell> cell = nullptr) {
    // Passing an existing cell draws the new entry over the old one, as a table does when it
    // reuses a row. Without one, each call starts from a fresh cell.
    if (!cell) cell = make<MessageCell>();
    cell->setFrame(Rect(0, 0, 768, MessageCell::height()));
    cell->setEntry(entry);
    return cell;
  }
  // The message is stored in the history as well, but the entry is made straight from the event.
  // Its unseenCount is therefore whatever the test sets on it, not a count taken from the history.
  MessageHistoryEntryPtr entryOf(const std::string& party, const std::string& text, double ago = 0) {
    auto e = addMessage(party, text, ago);
    return MessageHistoryEntry::initWithEvent(*e);
  }
  static int badgesOn(MessageCell& cell) {
    int n = 0;
    // Counts every BadgeView under the avatar instead of asking the cell for its number, so a
    // badge left over from an earlier entry shows up as a second one.
    for (auto& v : cell.imageViewAvatar->subviews()) n += dynamic_cast<BadgeView*>(v.get()) != nullptr;
    return n;
  }
  static std::string pushToTalkBadge(MessageCell& cell) {
    auto* icon = cell.pushttIcon();
    // An empty result stands for three cases: no icon, an icon not placed directly on the cell, or
    // an icon without an image. Tests that expect "" accept each of them.
    if (!icon || icon->superview() != &cell || !icon->image()) return "";
    return icon->image()->name();
  }
  std::vector<std::string> rowParties() {
    std::vector<std::string> out;
    for (auto& e : list().messages()) out.push_back(e->remoteParty);
    return out;
  }
  std::optional<std::string> tabBadge() {
    auto tabs = shell_->tabBarController();
    const auto& screens = tabs->viewControllers();
    // The tab is found by identity, as the screen that is the list's parent controller, so the
    // result does not depend on the order of the tabs. If none matches, the test is marked failed
    // and the empty optional also differs from every expected badge text.
    for (size_t i = 0; i < screens.size(); ++i)
      if (screens[i].get() == list().parentViewController()) return ui_.badge(tabs.get(), int(i));
    ADD_FAILURE() << "no Chats tab";
    return std::nullopt;
  }
};

// ---- Rows ---------------------------------------------------------------------

TEST_F(ConversationListTest, ARowShowsTheDraftOrTheMessageUpToItsSenderMarker) {
  struct Case {
    std::string party, text, draft, preview;
  };
  // Each case has its own party, so no draft carries over to the next. 1003 is cut where
  // "<sender>" begins, and 1004 shows that the marker needs no closing tag: it starts at position
  // 0, so the preview is empty.
  const std::vector<Case> cases = {
      {"1001", "see you", "", "see you"},
      {"1002", "see you", "half-written", "[Draft] half-written"},
      {"1003", "photo for you<sender>0922</sender>", "", "photo for you"},
      {"1004", "<sender>0922", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.party);
    // The draft is stored under the bare party id. Cases without a draft store an empty string,
    // which must count as no draft and leave the message text showing.
    platform::UserDefaults::standard().set(c.party, platform::Value(c.draft));
    auto cell = drawn(entryOf(c.party, c.text));
    EXPECT_EQ(cell->labelContent->text(), c.preview);
    EXPECT_EQ(cell->labelDisplayName->text(), c.party) << "a party without a contact shows itself";
    EXPECT_EQ(cell->imageViewAvatar->image()->name(), "noavatar_icon_48.png");
  }
}

// The expected texts are worked out from the fixture's clock and the local time zone, with each
// message placed relative to the start of the current day.
TEST_F(ConversationListTest, TodayShowsTheTimeYesterdayTheWordOlderTheShortDate) {
  // The "this->" is needed because the new variable hides the method of the same name within its
  // own initializer.
  const double now = this->now();
  // The start of today in local time, so "today" and "yesterday" do not
  // depend on when the test runs.
  const auto& dayFormat = NgnDateTimeUtils::historyEventDate();
  // Walks back a minute at a time while the minute before still formats as today. It stops within
  // the first minute of the day, not exactly at its start: from 10:30:20 it takes 630 steps and
  // ends at 00:00:20.
  double midnight = now;
  while (dayFormat.stringFromSeconds(midnight - 60) == dayFormat.stringFromSeconds(now)) midnight -= 60;
  static const NgnDateFormatter shortTime =
      NgnDateFormatter::withStyles(NgnDateFormatter::Style::None, NgnDateFormatter::Style::Short);
  struct Case {
    double ago;
    std::string shown;
  };
  // With midnight found as 00:00:20, the second case lies an hour before it, at 23:00:20
  // yesterday, whatever the hour is now. The third lies three days before it, and its expected
  // date simplifies to midnight - 3 * kDay.
  const std::vector<Case> cases = {
      {0, shortTime.stringFromSeconds(now)},
      {now - midnight + 3600, "Yesterday"},
      {now - midnight + 3 * kDay, dayFormat.stringFromSeconds(now - (now - midnight + 3 * kDay))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(drawn(entryOf(kBob, "hi", c.ago))->labelDate->text(), c.shown);
  }
}

// One cell is drawn three times, with 3, 5 and no unseen messages. Anything setEntry adds or
// changes for unseen messages must be taken back by the next call, including the bold name and the
// black preview.
TEST_F(ConversationListTest, AReusedCellCarriesOneBadgeForItsNewEntry) {
  auto first = entryOf(kBob, "one");
  first->unseenCount = 3;
  auto cell = drawn(first);
  ASSERT_EQ(badgesOn(*cell), 1);
  EXPECT_EQ(cell->number()->text(), "3");
  EXPECT_TRUE(cell->labelDisplayName->font().bold);
  EXPECT_EQ(cell->labelContent->textColor(), Color::black());

  auto second = entryOf(kCarol, "two");
  second->unseenCount = 5;
  drawn(second, cell);
  EXPECT_EQ(badgesOn(*cell), 1) << "the old badge went with the old entry";
  EXPECT_EQ(cell->number()->text(), "5");

  // This entry's unseenCount is left untouched, so the row must fall back to its read look: no
  // badge, a plain name and a dark grey preview.
  drawn(entryOf(kCarol, "three"), cell);
  EXPECT_EQ(badgesOn(*cell), 0);
  EXPECT_FALSE(cell->labelDisplayName->font().bold);
  EXPECT_EQ(cell->labelContent->textColor(), Color::darkGray());
}

// Counts of any length show whole inside their badge: a circle for one or
// two digits, a pill as wide as the number beyond, on the avatar's corner.
TEST_F(ConversationListTest, LongUnseenCountsAreDrawnWhole) {
  // One count for each length from one to five digits, so both the circle and the pill are drawn.
  for (uint32_t count : {7u, 42u, 300u, 4096u, 12345u}) {
    SCOPED_TRACE(count);
    auto entry = entryOf(kBob, "many");
    entry->unseenCount = count;
    auto cell = drawn(entry);
    BadgeView* badge = cell->number();
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->text(), std::to_string(count));
    // The width is measured with the 13 point bold system font, so a change of the badge's font
    // has to be made here too. The 8 points added below leave room for 4 on either side of the
    // number.
    const double needed = measureText(badge->text(), Font::boldSystem(13)).width;
    EXPECT_GE(badge->bounds().width(), needed + 8) << "the number inside its badge";
    EXPECT_GE(badge->bounds().width(), badge->bounds().height()) << "never narrower than a circle";
    const Rect avatar = cell->imageViewAvatar->bounds();
    // The badge is a subview of the avatar, so its frame and the avatar's bounds share one
    // coordinate system. The right edge stays 10 points outside the avatar for every count, which
    // means that longer numbers grow to the left.
    EXPECT_NEAR(badge->frame().maxX(), avatar.maxX() + 10, 0.5) << "its right edge where the circle's is";
  }
}

// Takes one cell through the combinations of room flag and running call. The entry stays the same
// throughout, so every change of the badge must come from setEntry reading the flag and the call
// afresh.
TEST_F(ConversationListTest, ARoomRowShowsThePushToTalkBadgeOnlyWhileItsFlagIsOn) {
  auto service = shell_->xmppService();
  service->saveRoomSubject(kRoom, "Team");
  auto cell = drawn(entryOf(kRoom, "hello room"));
  EXPECT_EQ(cell->labelDisplayName->text(), "Team");
  EXPECT_EQ(cell->imageViewAvatar->image()->name(), "muc_avatar.png");
  EXPECT_EQ(pushToTalkBadge(*cell), "") << "flag off";

  service->setRoomPTTFlag(kRoom, true);
  drawn(cell->entry(), cell);
  EXPECT_EQ(pushToTalkBadge(*cell), "pushtt_off") << "flag on, no call of ours";

  // The call is started with the bare number while the row holds the full room address, so the
  // match has to be made on the part before the "@".
  startPushToTalkCall("4711");
  drawn(cell->entry(), cell);
  EXPECT_EQ(pushToTalkBadge(*cell), "pushtt_on") << "our call runs in this room";

  startPushToTalkCall("5000");
  drawn(cell->entry(), cell);
  EXPECT_EQ(pushToTalkBadge(*cell), "pushtt_off") << "our call runs in another room";

  // The call in the other room is still the current one here. The flag alone decides whether there
  // is a badge at all, and the call only chooses between its two images.
  service->setRoomPTTFlag(kRoom, false);
  drawn(cell->entry(), cell);
  EXPECT_EQ(pushToTalkBadge(*cell), "");
}

// ---- The list -----------------------------------------------------------------

// Renamed by another member, a room's row shows the new name at once (not
// only once the list is rebuilt); another room's new name leaves it be.
TEST_F(ConversationListTest, ARoomRowTakesTheRoomsNewNameAtOnce) {
  // The name is saved before the message arrives, so the row has "Team" from its first drawing and
  // the later change can only come from the rename.
  shell_->xmppService()->saveRoomSubject(kRoom, "Team");
  addMessage(kRoom, "hello room");
  auto& screen = list();
  ui_.settle();
  // Reads the name off the cell on screen, not from the entry, because the point is what the
  // person sees. There is one conversation, so the first MessageCell is its row, and "(no row)"
  // tells a missing row from an empty name.
  auto shownName = [&]() -> std::string {
    for (auto& cell : screen.tableView->visibleCells())
      if (auto* row = dynamic_cast<MessageCell*>(cell)) return row->labelDisplayName->text();
    return "(no row)";
  };
  ASSERT_EQ(shownName(), "Team");
  // Builds the subject message a group chat sends to its members. The part of the sender address
  // after the slash is the member who renamed the room, and the part before it is the room.
  auto renamed = [](const std::string& room, const std::string& subject) {
    return XMPPElement::parse("<message type='groupchat' from='" + room + "/0922'><subject>" + subject +
                              "</subject></message>");
  };
  // The other room's rename comes first, while the row still says "Team", so a row that took any
  // new name would be caught here.
  iTulvexMessageManager::renameRoomSubject(*renamed("9999@conference.sip", "Elsewhere"));
  ui_.settle();
  EXPECT_EQ(shownName(), "Team") << "another room's name";
  iTulvexMessageManager::renameRoomSubject(*renamed(kRoom, "Budget"));
  ui_.settle();
  EXPECT_EQ(shownName(), "Budget");
}

// Follows one set of counts through arrival, reading and a rebuild. Three unseen messages of bob
// and one of carol make 4 in the title and on the tab, and once two are read 1 + 1 leaves 2.
TEST_F(ConversationListTest, UnseenMessagesCountOnTheRowTheTitleAndTheTabUntilRead) {
  addMessage(kCarol, "older", 100);
  std::vector<std::shared_ptr<NgnHistorySMSEvent>> unread;
  // The messages are 30, 29 and 28 seconds old, all newer than carol's at 100, so bob's row comes
  // first.
  for (int i = 0; i < 3; ++i) unread.push_back(addMessage(kBob, "msg " + std::to_string(i), 30 - i));
  ui_.settle();
  auto& screen = list();
  ASSERT_EQ(rowParties(), (std::vector<std::string>{kBob, kCarol})) << "newest first";
  EXPECT_EQ(screen.entryFor(kBob)->unseenCount, 3u);
  EXPECT_EQ(screen.title(), "Chats (4)");
  EXPECT_EQ(tabBadge(), "4");

  // Reading in the chat screen: each bubble stores its event as seen.
  for (int i = 0; i < 2; ++i) {
    unread[i]->setSeen(true);
    // setSeen changes the event and updateEvent hands the change to the history. Both updates are
    // made before the UI settles, so the row has to end at 1 after two of them.
    history_->updateEvent(unread[i]);
  }
  ui_.settle();
  EXPECT_EQ(screen.entryFor(kBob)->unseenCount, 1u) << "the database's count, not a sum of the updates";
  EXPECT_EQ(screen.title(), "Chats (2)");
  EXPECT_EQ(tabBadge(), "2");

  // A rebuild in any order of the events gives the same count.
  screen.refreshDataAndReload();
  ui_.settle();
  EXPECT_EQ(screen.entryFor(kBob)->unseenCount, 1u);
}

// Two hundred conversations: the list is built and drawn at once (the time is
// printed; on an idle machine under the sanitizers it takes some 100 ms), every
// row is there newest first, and the rows on screen after scrolling to the end
// are the last ones, stacked without overlap, in both orientations.
TEST_F(ConversationListTest, TwoHundredConversationsListNewestFirstAndScrollToTheOldest) {
  constexpr int kParties = 200;
  // Party 5000 is the newest, and each following one is a minute older, down to 5199 at 11940
  // seconds. The party number therefore gives the expected row: 5000 + i belongs in row i.
  for (int i = 0; i < kParties; ++i) addMessage(std::to_string(5000 + i), "message " + std::to_string(i), 60.0 * i);
  ui_.settle();
  auto& screen = list();
  // Real time is measured here, since the fixture's own clock moves only when a test advances it.
  // The screenshot belongs inside the measured span because it makes the rows actually get drawn.
  auto start = std::chrono::steady_clock::now();
  screen.refreshDataAndReload();
  ui_.settle();
  ASSERT_TRUE(ui_.screenshot());
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("200 conversations built and drawn in %.0f ms\n", ms);
  // The time is only recorded in the test report. No limit is checked, so a slow machine does not
  // fail the test.
  RecordProperty("first_draw_ms", static_cast<int>(ms));

  auto rows = ui_.tableRows(screen.tableView);
  ASSERT_EQ(rows.size(), size_t(kParties));
  // rfind with position 0 tests for a prefix: the row's text begins with the party and goes on
  // with the rest of the row.
  EXPECT_EQ(rows.front().rfind("5000", 0), 0u) << rows.front();
  EXPECT_EQ(rows.back().rfind("5199", 0), 0u) << rows.back();
  EXPECT_EQ(screen.title(), "Chats (200)");

  for (Orientation o : {Orientation::LandscapeLeft, Orientation::Portrait}) {
    SCOPED_TRACE(isLandscape(o) ? "landscape" : "portrait");
    ui_.rotate(o);
    ui_.settle();
    // Scrolled again after each turn, because the number of rows that fit changes with the height
    // of the screen.
    screen.tableView->scrollToRow({0, kParties - 1}, TableView::ScrollPosition::Bottom, false);
    ui_.settle();
    auto visible = screen.tableView->indexPathsForVisibleRows();
    ASSERT_FALSE(visible.empty());
    EXPECT_EQ(visible.back().row, kParties - 1);
    auto cells = screen.tableView->visibleCells();
    // Sorted by position first, so that comparing each cell with the next one is enough to find an
    // overlap, whatever order visibleCells returns. Half a point is allowed for rounding.
    std::sort(cells.begin(), cells.end(), [](auto* a, auto* b) { return a->frame().y() < b->frame().y(); });
    for (size_t i = 1; i < cells.size(); ++i)
      EXPECT_LE(cells[i - 1]->frame().maxY(), cells[i]->frame().y() + 0.5) << "rows overlap";
    auto* last = dynamic_cast<MessageCell*>(cells.back());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->labelDisplayName->text(), "5199");
    EXPECT_TRUE(ui_.isOnScreen(last->labelDisplayName));
    std::filesystem::path png = env_.root() / "conversations-200.png";
    ASSERT_TRUE(ui_.screenshot(png));
    // The pictures are kept only if this variable names a directory, which must already exist or
    // copy_file throws. Both orientations write the same file under the test's root, so the copy
    // gets the orientation in its name, and overwriting lets a second run replace the first one's
    // pictures.
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(png,
                                 std::filesystem::path(keep) /
                                     (std::string("conversations-200-end-") + (isLandscape(o) ? "landscape" : "portrait") + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
  }
}

// Checks both sides of the switch: list and empty view are never shown together, and the first
// button on the left changes from the scheduled messages to Edit once there is a row to edit.
TEST_F(ConversationListTest, AnEmptyListShowsTheComposeViewUntilTheFirstMessage) {
  auto& screen = list();
  EXPECT_FALSE(screen.viewNoMessages->isHidden());
  EXPECT_TRUE(screen.tableView->isHidden());
  // Nothing to edit: only the scheduled messages' button.
  EXPECT_EQ(screen.navigationItem().leftBarButtonItems().size(), 1u);
  EXPECT_EQ(screen.navigationItem().leftBarButtonItem(), screen.navigationItemScheduled);
  // With nothing unseen the title carries no number, not "(0)".
  EXPECT_EQ(screen.title(), "Chats");

  addMessage(kBob, "first");
  ui_.settle();
  EXPECT_TRUE(screen.viewNoMessages->isHidden());
  EXPECT_FALSE(screen.tableView->isHidden());
  EXPECT_EQ(screen.navigationItem().leftBarButtonItem(), screen.navigationItemEdit);
  EXPECT_EQ(ui_.tableRows(screen.tableView).size(), 1u);
}

// The empty list's line and its Compose button stay apart, centred and on
// the screen in both orientations, and the button takes its taps.
TEST_F(ConversationListTest, TheEmptyListsLineAndButtonStayApartInBothOrientations) {
  auto& screen = list();
  // Landscape comes twice, so the layout is also checked after coming back from portrait.
  for (Orientation o : {Orientation::LandscapeLeft, Orientation::Portrait, Orientation::LandscapeLeft}) {
    SCOPED_TRACE(isLandscape(o) ? "landscape" : "portrait");
    ui_.rotate(o);
    ui_.settle();
    Label* line = ui_.findLabel("No Messages");
    ASSERT_NE(line, nullptr);
    Button* compose = screen.buttonComposeMessage;
    ASSERT_TRUE(ui_.isOnScreen(line) && ui_.isOnScreen(compose));
    // Passing nullptr converts to window coordinates. The line, the button and the screen's view
    // may have different parents, and their frames could not be compared directly.
    const Rect text = line->convertRect(line->bounds(), nullptr);
    const Rect button = compose->convertRect(compose->bounds(), nullptr);
    const Rect shown = screen.view()->convertRect(screen.view()->bounds(), nullptr);
    // A label can be taller than its text, so the gap is taken from the text itself around the
    // label's middle. With the middle at 300 and a text height of 20, the text ends at 310 and the
    // button may start at 320 at the earliest.
    const double textHeight = measureText(line->text(), line->effectiveFont()).height;
    EXPECT_GE(button.y() - (text.midY() + textHeight / 2), 10) << "the line sits on the button";
    EXPECT_NEAR(text.midX(), shown.midX(), 1);
    EXPECT_NEAR(button.midX(), shown.midX(), 1);
    EXPECT_GT(text.y(), shown.y());
    EXPECT_LT(button.maxY(), shown.maxY());
    // hitTest returns the view that would receive a touch at the button's centre, so a view lying
    // over the button would be found here.
    View* hit = ui_.keyWindow()->hitTest({button.midX(), button.midY()});
    EXPECT_EQ(hit, compose);
  }
}

// A room's row stays through a full rebuild (dropped, the room could not be
// opened again from the list and its unseen messages left the badge).
TEST_F(ConversationListTest, ARoomKeepsItsRowAndUnseenCountThroughARebuild) {
  // The list is opened before the messages come, so the row is first made by arriving events. The
  // refresh then has to make the same row and count from the history alone.
  auto& screen = list();
  addMessage(kRoom, "hello room", 20);
  addMessage(kRoom, "anyone?", 10);
  ui_.settle();
  EXPECT_EQ(rowParties(), std::vector<std::string>{kRoom});
  screen.refreshDataAndReload();
  ui_.settle();
  EXPECT_EQ(rowParties(), std::vector<std::string>{kRoom}) << "rooms keep their row in a full rebuild";
  EXPECT_EQ(screen.entryFor(kRoom)->unseenCount, 2u);
  EXPECT_EQ(ui_.badge(shell_->tabBarController().get(), 0), "2");
}

TEST_F(ConversationListTest, AutoEraseLeavesOutConversationsOlderThanFiveMinutes) {
  addMessage(kBob, "old", 10 * 60);
  // Carol has a message on either side of the five minutes and bob only an old one. This separates
  // the two effects: bob's row goes, while carol's stays with a count of 1 instead of 2.
  addMessage(kCarol, "old", 10 * 60);
  addMessage(kCarol, "recent", 2 * 60);
  ui_.settle();  // events that arrive while the list shows are merged whatever their age
  platform::UserDefaults::standard().set("chatautoerase", platform::Value(true));
  list().refreshDataAndReload();
  ui_.settle();
  EXPECT_EQ(rowParties(), std::vector<std::string>{kCarol});
  EXPECT_EQ(list().entryFor(kCarol)->unseenCount, 1u) << "only the last five minutes count";

  // Both conversations come back after the setting is turned off, which shows that the old
  // messages were only left out of the list and are still in the history.
  platform::UserDefaults::standard().set("chatautoerase", platform::Value(false));
  list().refreshDataAndReload();
  ui_.settle();
  EXPECT_EQ(rowParties().size(), 2u);
}

TEST_F(ConversationListTest, SearchListsEachPartyOnceWithItsNewestMatch) {
  addMessage(kBob, "Lunch at noon?", 300);
  auto newest = addMessage(kBob, "lunch moved to one", 100);
  // Bob's latest message does not match the search, so his result has to carry the newest matching
  // event and not the newest of the conversation.
  addMessage(kBob, "unrelated", 10);
  addMessage(kCarol, "no LUNCH for me", 200);
  // Ids beyond 32 bits survive the search.
  auto big = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Incoming, "0944", "lunch?", "text/plain");
  big->setStart(now() - 50);
  ASSERT_TRUE(history_->addEvent(big));
  ui_.settle();
  auto& screen = list();
  SearchBar* bar = screen.searchBar();
  ASSERT_NE(bar, nullptr);

  ASSERT_TRUE(ui_.tap(bar));
  EXPECT_TRUE(bar->showsScopeBar());
  EXPECT_TRUE(bar->showsCancelButton());
  ui_.typeText(bar, "LUNCH");
  ASSERT_TRUE(screen.isSearching());
  auto results = screen.filteredListContent();
  // One result per party although four messages match, ordered by the age of the match: 50, 100
  // and 200 seconds. The three spellings of the word also show that case is ignored.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]->remoteParty, "0944");
  EXPECT_EQ(results[0]->eventId(), big->id());
  EXPECT_EQ(results[1]->remoteParty, kBob);
  EXPECT_EQ(results[1]->eventId(), newest->id());
  EXPECT_EQ(results[2]->remoteParty, kCarol);
  EXPECT_EQ(ui_.tableRows(screen.tableView).size(), 3u);

  ASSERT_TRUE(ui_.tapButton("Cancel"));
  EXPECT_FALSE(screen.isSearching());
  EXPECT_EQ(bar->text(), "");
  EXPECT_FALSE(bar->showsCancelButton());
  EXPECT_EQ(ui_.tableRows(screen.tableView).size(), 3u) << "the conversations again";
  EXPECT_FALSE(bar->showsScopeBar());

  // A result opens its party's chat searching for the message.
  ui_.tap(bar);
  ui_.typeText(bar, "moved");
  ASSERT_EQ(screen.filteredListContent().size(), 1u);
  // While searching, the table's row numbers refer to the filtered results, so row 0 is the single
  // match for "moved".
  ASSERT_TRUE(ui_.tapRow(screen.tableView, {0, 0}));
  auto chat = shell_->chatViewController();
  EXPECT_EQ(chat->remoteParty(), kBob);
  // Two screens on the stack are the list and the chat over it, so the result was pushed once.
  EXPECT_EQ(ui_.navigationStack(screen.navigationController()).size(), 2u);
}

// While the rows show their delete controls a tap in the middle of a row
// still opens its conversation; the list stays in its editing mode.
TEST_F(ConversationListTest, ATapOnARowWhileEditingOpensItsConversation) {
  addMessage(kBob, "hello from bob", 60);
  ui_.settle();
  auto& screen = list();
  ASSERT_TRUE(ui_.tapBarButton(screen.navigationItemEdit));
  ui_.settle();
  ASSERT_TRUE(screen.tableView->isEditing());
  auto* cell = screen.tableView->cellForRow({0, 0});
  ASSERT_NE(cell, nullptr);
  ASSERT_TRUE(ui_.tap(cell));
  ui_.settle();
  EXPECT_EQ(shell_->chatViewController()->remoteParty(), kBob);
  EXPECT_EQ(ui_.navigationStack(screen.navigationController()).size(), 2u);
  EXPECT_TRUE(screen.tableView->isEditing()) << "only Edit and Done change the mode";
}

TEST_F(ConversationListTest, DeletingAConversationKeepsItsWhiteboardInvitation) {
  addMessage(kBob, "chat one", 60);
  auto invitation = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Incoming, kBob, "whiteboard", "text/plain");
  invitation->setMediaType(128);
  // The invitation is older than "chat one", so at first the chat message stands for bob's row.
  // Once that is deleted the invitation becomes the newest event left, and the row must switch to
  // its id.
  invitation->setStart(now() - 120);
  ASSERT_TRUE(history_->addEvent(invitation));
  addMessage(kCarol, "carol's", 30);
  ui_.settle();
  auto& screen = list();
  ASSERT_EQ(rowParties(), (std::vector<std::string>{kCarol, kBob}));

  // Row 1 is bob, because carol's message is 30 seconds old and his newest is 60.
  ASSERT_TRUE(ui_.swipeDelete(screen.tableView, {0, 1}));
  ui_.settle();
  EXPECT_EQ(rowParties(), (std::vector<std::string>{kCarol, kBob})) << "the invitation keeps a row";
  EXPECT_EQ(screen.entryFor(kBob)->eventId(), invitation->id());
  for (auto& [id, e] : history_->events()) {
    if (e->remoteParty() == kBob) {
      EXPECT_EQ(e->mediaType(), 128) << "only chat messages went";
    }
  }

  // Carol has nothing but chat messages, so the same action removes her row altogether.
  ASSERT_TRUE(ui_.swipeDelete(screen.tableView, {0, 0}));
  ui_.settle();
  EXPECT_EQ(rowParties(), std::vector<std::string>{kBob});
}

// The swipe itself succeeds, but the deletion behind it is refused while our call runs in that
// room: an alert appears, and both the row and the stored message remain.
TEST_F(ConversationListTest, ThePushToTalkRoomsConversationStaysDuringTheCall) {
  auto& screen = list();
  addMessage(kRoom, "room message");
  ui_.settle();
  ASSERT_EQ(rowParties(), std::vector<std::string>{kRoom});
  startPushToTalkCall("4711");
  ASSERT_TRUE(ui_.swipeDelete(screen.tableView, {0, 0}));
  ui_.settle();
  ASSERT_NE(ui_.topAlert(), nullptr);
  EXPECT_EQ(ui_.topAlert()->message(), "please exit push to talk before leaving the room");
  EXPECT_EQ(ui_.topAlert()->tag(), MessagesViewController::kPTTAlertTag);
  EXPECT_EQ(rowParties(), std::vector<std::string>{kRoom});
  EXPECT_EQ(history_->partyEvents(kRoom).size(), 1u);
  ui_.tapAlertButton("OK");
}

TEST_F(ConversationListTest, LeavingARoomDeletesItsMessages) {
  addMessage(kRoom, "room message");
  addMessage(kBob, "bob");
  // The notification names the room by its bare number, while its messages are stored under the
  // full address. Bob's message must stay, so the deletion has to be limited to that room.
  platform::NotificationCenter::defaultCenter().post(kLeaveGroupChat, nullptr, std::make_shared<XMPPTextObject>("4711"));
  ui_.settle();
  EXPECT_TRUE(history_->partyEvents(kRoom).empty());
  EXPECT_EQ(history_->partyEvents(kBob).size(), 1u);
}

// Composing outside forward mode asks for one contact only and without a Done button. The answer
// is given through client_, and it must both close the picker and open the chat.
TEST_F(ConversationListTest, ComposingOpensTheChatOfTheContactPicked) {
  auto& screen = list();
  ui_.tap(screen.buttonComposeMessage);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_FALSE(requests_[0].multiSelect);
  EXPECT_FALSE(requests_[0].showDone);
  ASSERT_NE(screen.contactPicker(), nullptr);

  client_->shouldContinueWithMultiContact(ids({kCarol}));
  ui_.settle();
  EXPECT_EQ(screen.contactPicker(), nullptr) << "the picker went";
  EXPECT_EQ(shell_->chatViewController()->remoteParty(), kCarol);
  EXPECT_EQ(ui_.navigationStack(screen.navigationController()).size(), 2u);
}

TEST_F(ConversationListTest, TheBuddyListIsThePickerAndItsAnswersReachTheList) {
  // With no presenter set, the application's own picker comes up, and the casts below check that
  // it is a BuddyListContact.
  navigation::setContactPickerPresenter(nullptr);
  auto& screen = list();
  ui_.tap(screen.buttonComposeMessage);
  ui_.advance(0.5);
  auto* picker = dynamic_cast<BuddyListContact*>(screen.contactPicker());
  ASSERT_NE(picker, nullptr);
  EXPECT_TRUE(picker->isViewLoaded() && picker->view()->window());
  ASSERT_NE(picker->delegate(), nullptr);
  // The delegate is called directly, as the picker's Back button would do it. The list has to drop
  // its picker then, or the second tap on Compose could not be told from the first.
  picker->delegate()->dismissContactView();
  ui_.advance(0.5);
  EXPECT_EQ(screen.contactPicker(), nullptr) << "Back closes it";

  ui_.tap(screen.buttonComposeMessage);
  ui_.advance(0.5);
  picker = dynamic_cast<BuddyListContact*>(screen.contactPicker());
  ASSERT_NE(picker, nullptr);
  // A typed id has no contact behind it, so the contact is null and the list has to open the chat
  // from the id alone.
  picker->delegate()->shouldContinueWithMultiContact({CheckedContact{nullptr, kCarol}});
  ui_.advance(0.5);
  EXPECT_EQ(screen.contactPicker(), nullptr);
  EXPECT_EQ(shell_->chatViewController()->remoteParty(), kCarol) << "a typed id opens its chat";
}

// ---- Forward mode ---------------------------------------------------------------

class ForwardTest : public ConversationListTest {
 protected:
  // The list presented by itself over the tab bar, with a message pending.
  std::shared_ptr<MessagesViewController> present() {
    // The event is handed to the shell before the list is presented, so the list finds it pending
    // when it appears. This is a second list, separate from the one list() returns. The message is
    // an incoming one, which outgoingTo() does not count.
    auto event = addMessage(kBob, "forward me", 60);
    shell_->setFWSmsEvent(event);
    auto picker = std::make_shared<MessagesViewController>();
    shell_->tabBarController()->presentViewController(picker, false);
    ui_.settle();
    return picker;
  }
  // Own messages to the party: sending, taken by the far end, or failed (a
  // room here has no chat server to take them).
  int outgoingTo(const std::string& party) {
    // Each comparison adds 0 or 1, and an event has one status, so no message is counted twice.
    // Failed ones count as well, since the tests ask whether a message was sent off and not
    // whether it arrived.
    int n = 0;
    for (auto& [id, e] : history_->partyEvents(party))
      n += e->status() == HistoryEventStatus_Outgoing || e->status() == HistoryEventStatus_Delivered ||
           e->status() == HistoryEventStatus_Failed;
    return n;
  }
};

TEST_F(ForwardTest, ChoosingAConversationForwardsThePendingMessage) {
  struct Case {
    std::string party, banner;
  };
  const std::vector<Case> cases = {
      {kCarol, "Forward sucessfully to 0933"},
      {kRoom, "Forward sucessfully to group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.party);
    addMessage(c.party, "earlier", 500);
    auto picker = present();
    ASSERT_TRUE(picker->isForwardMode());
    ASSERT_EQ(picker->tableView->numberOfSections(), 2);
    EXPECT_EQ(ui_.tableRows(picker->tableView, 0), std::vector<std::string>{"New Chat"});
    // Stays -1 if the party has no row, which the assertion before the tap catches.
    int row = -1;
    auto rows = picker->messages();
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i]->remoteParty == c.party) row = int(i);
    if (c.party == kRoom) {
      // A room gets its row from a message that arrives while the list shows.
      addMessage(kRoom, "now", 0);
      ui_.settle();
      // The list is read again because the message that just arrived is the newest and can move
      // the rows, so a number found earlier may point at another conversation.
      rows = picker->messages();
      for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->remoteParty == c.party) row = int(i);
    }
    ASSERT_GE(row, 0);
    int before = outgoingTo(c.party);
    // Section 0 holds only "New Chat", so the conversations are in section 1 and the index in
    // messages() is the row there.
    ASSERT_TRUE(ui_.tapRow(picker->tableView, {1, row}));
    ui_.advance(0.5);
    EXPECT_EQ(outgoingTo(c.party), before + 1);
    EXPECT_EQ(shell_->getFWEvent(), nullptr);
    EXPECT_EQ(ui_.overlayStatus(), c.banner);
    EXPECT_FALSE(picker->isViewLoaded() && picker->view()->window()) << "the list closed";
    // Lets two more seconds pass before the next case, which reads its banner from the same
    // overlay.
    ui_.advance(2);
  }
}

// Unlike a single contact, two contacts lead to a new room. The message cannot go out yet, so it
// has to remain with the shell after the list is done.
TEST_F(ForwardTest, TwoContactsUnderNewChatMakeARoomAndLeaveTheMessagePending) {
  auto picker = present();
  ASSERT_TRUE(ui_.tapRow(picker->tableView, {0, 0}));
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_TRUE(requests_[0].multiSelect);
  client_->shouldContinueWithMultiContact(ids({kCarol, "0944"}));
  ui_.settle();
  auto chat = shell_->chatViewController();
  EXPECT_TRUE(XMPPService::isMUCChat(chat->remoteParty())) << chat->remoteParty();
  EXPECT_NE(shell_->getFWEvent(), nullptr) << "forwarded once the room is joined";
  std::string participants = shell_->xmppService()->getParticipantsName(chat->remoteParty());
  // Searching with the separators on both sides keeps 0933 from matching inside a longer number.
  ASSERT_NE(participants.find(";0933,"), std::string::npos) << participants;
  EXPECT_LT(participants.find(";0933,"), participants.find(";0944,")) << participants;
}

TEST_F(ForwardTest, OneContactUnderNewChatGetsTheMessage) {
  auto picker = present();
  ASSERT_TRUE(ui_.tapRow(picker->tableView, {0, 0}));
  client_->shouldContinueWithMultiContact(ids({kCarol}));
  ui_.advance(0.5);
  // Carol has no messages before this in the test, so the one counted is the forwarded one.
  EXPECT_EQ(outgoingTo(kCarol), 1);
  EXPECT_EQ(shell_->getFWEvent(), nullptr);
  EXPECT_EQ(ui_.overlayStatus(), "Forward sucessfully to 0933");
}

// Cancelling has to clear the pending event as well as close the list, or the shell would still
// hold a message the person gave up forwarding.
TEST_F(ForwardTest, CancelDropsThePendingMessage) {
  auto picker = present();
  ASSERT_TRUE(ui_.tapButton("Cancel"));
  ui_.advance(0.5);
  EXPECT_EQ(shell_->getFWEvent(), nullptr);
  EXPECT_FALSE(picker->view()->window());
}

}  // namespace
