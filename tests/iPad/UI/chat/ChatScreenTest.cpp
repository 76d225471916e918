// The chat screen's frame and message list: what a party or a room shows,
// the embedded form on a conference page, and the list's pages, pulls and
// following of the history.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/services/impl/NgnDateTimeUtils.h"
#include "engine/services/impl/NgnImage.h"
#include "engine/sip/NgnAVSession.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "iPad/UI/chat/BaloonCell.h"
#include "iPad/UI/contacts/ContactDetailsController.h"
#include "messaging/NgnSMS.h"
#include "platform/ui/Navigation.h"
#include "tests/iPad/UI/chat/ChatTestFixture.h"

using namespace platform::ui;

namespace {

// The conversation the tests open as a group. Its participants are not part of the address, so a
// test that checks the head count in the title sets them through setParticipantsName before it
// opens the room.
constexpr char kRoom[] = "4711@conference.sip";

// Adds to the chat fixture what these tests keep asking of the screen: the picture on the bar
// item, a pull at the top of the list, and the texts of the loaded page. The helpers take the
// controller as an argument because a test may open several parties in turn, with leave() between
// them.
class ChatScreenTest : public chattest::ChatTest {
 protected:
  std::string settingImage(ChatViewController& chat) {
    // A missing item or an item without a picture gives an empty name, so a caller's comparison
    // fails with a readable message instead of dereferencing null.
    auto item = chat.navigationItem().rightBarButtonItem();
    return item && item->image() ? item->image()->name() : std::string();
  }
  // Pulls the list down past the header's threshold from its top and lets
  // the loading end.
  void pull(ChatViewController& chat) {
    TableView* table = chat.tableView;
    // The list opens on its newest message, so it is put at its top first; a drag from further
    // down would scroll through the rows and not draw the header out. The finger then travels 40
    // points more than the threshold.
    table->setContentOffset({0, 0});
    ui_.pan(table, {100, 100}, {100, 100 + PullToRefreshView::kThreshold + 40});
    // The clock moves by the controller's own loading time, so the older page is in the list when
    // the helper returns. Callers read the page size straight afterwards without settling again.
    ui_.advance(ChatViewController::kPullLoadSeconds);
  }
  // The texts come in list order, oldest first, so an index here is also the row number in section
  // 0. Tests rely on that to compare a cell with page[row].
  std::vector<std::string> pageTexts(ChatViewController& chat) {
    std::vector<std::string> out;
    for (auto& e : chat.showListLoadMore()) out.push_back(e->getContentAsString());
    return out;
  }
};

TEST_F(ChatScreenTest, ARoomAndAPartyWithoutContactShowTheirModes) {
  // Entries are parted by semicolons and hold a number and a name. There are four of them, which
  // is where the 4 in the expected "Group chat (4)" comes from.
  shell_->xmppService()->setParticipantsName(kRoom, "0911,Me;0922,Bob;0933,Carol;0944,Dave");
  struct Case {
    std::string party;
    std::string title;
    std::string settingImage;
    bool callSlotsShown;
    bool pushToTalkShown;
  };
  // The two modes are opposites: a room hides both call slots and shows push-to-talk, a single
  // party the other way round. "1001" has no contact, so its title is the bare party string.
  const std::vector<Case> cases = {
      {kRoom, "Group chat (4)", "group.png", false, true},
      {"1001", "1001", "user.png", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.party);
    auto& chat = open(c.party);
    EXPECT_EQ(chat.navigationItem().title(), c.title);
    EXPECT_EQ(settingImage(chat), c.settingImage);
    // The table states what is shown while the view reports what is hidden, hence the negation.
    // Both call slots share one flag because they appear and disappear together.
    EXPECT_EQ(!chat.audiocallView->isHidden(), c.callSlotsShown);
    EXPECT_EQ(!chat.videoCallView->isHidden(), c.callSlotsShown);
    EXPECT_TRUE(chat.scheduleView->isHidden()) << "the schedule slot is never shown; the item opens the picker";
    EXPECT_EQ(!chat.pushtotalkView->isHidden(), c.pushToTalkShown);
    EXPECT_FALSE(chat.mRTCButtonShow());
    leave();
  }
}

TEST_F(ChatScreenTest, ARoomIsRetitledWhenItsSubjectChanges) {
  shell_->xmppService()->setParticipantsName(kRoom, "0911,Me;0922,Bob;0933,Carol;0944,Dave");
  auto& chat = open(kRoom);
  ASSERT_EQ(chat.navigationItem().title(), "Group chat (4)");
  auto subject = [](const std::string& room, const std::string& text) {
    return XMPPElement::parse("<message type='groupchat' from='" + room + "/0922'><subject>" + text +
                              "</subject></message>");
  };
  // The foreign room goes first, while the title is still the default one. If the handler ignored
  // the sender, the title would already read "Elsewhere" here.
  iTulvexMessageManager::renameRoomSubject(*subject("9999@conference.sip", "Elsewhere"));
  ui_.settle();
  EXPECT_EQ(chat.navigationItem().title(), "Group chat (4)") << "another room's subject";
  iTulvexMessageManager::renameRoomSubject(*subject(kRoom, "Budget"));
  ui_.settle();
  // The subject replaces the words "Group chat", and the number of participants set at the start
  // of the test stays behind it.
  EXPECT_EQ(chat.navigationItem().title(), "Budget (4)");
}

TEST_F(ChatScreenTest, APartyWithoutContactOffersToAddIt) {
  auto& chat = open("1001");
  EXPECT_EQ(chat.buttonContactInfo->currentTitle(), "Add Contact");
  // The tag is checked beside the title because the key is also used for parties that do have a
  // contact; the test pins both to the adding form.
  EXPECT_EQ(chat.buttonContactInfo->tag(), ChatViewController::kAddContactTag);
  EXPECT_EQ(chat.contactInfoText->text(), "Add Contact") << "named under the key";
  // The keys of the panel show pictures: any text one draws fits it whole.
  for (const auto& slot : chat.viewCommandMove->subviews())
    for (auto& part : slot->subviews())
      if (auto* key = dynamic_cast<Button*>(part.get())) {
        Label* title = key->titleLabel();
        // A hidden or empty title draws nothing and so cannot be cut off. For the others the label
        // must be as wide as the measured text, with half a point allowed for rounding.
        if (title->isHidden() || title->text().empty()) continue;
        EXPECT_GE(title->frame().width() + 0.5, measureText(title->text(), title->font()).width) << title->text();
      }
  EXPECT_FALSE(chat.inforView->isHidden());
  // The contact key sits in the option panel, which is closed when the chat opens. The panel has
  // to be open and settled before the key can be tapped.
  ASSERT_TRUE(ui_.tap(chat.btnExpand)) << "the option panel opens";
  ui_.settle();
  EXPECT_TRUE(chat.isExpand());
  ASSERT_TRUE(ui_.tap(chat.buttonContactInfo));
  ui_.settle();
  auto* nav = chat.navigationController();
  ASSERT_TRUE(nav);
  // The cast checks two things at once: that something was pushed on the navigation stack and that
  // it is the add form. The party's number must have been handed over, so the user need not type
  // it again.
  auto* add = dynamic_cast<AddUser*>(nav->topViewController());
  ASSERT_TRUE(add) << "the add form is pushed";
  EXPECT_EQ(add->userId(), "1001");
}

TEST_F(ChatScreenTest, TheChatOfACallPageReturnsToTheCall) {
  auto call = NgnAVSession::makeAudioCallWithRemoteParty("bob", unstartedStack());
  ASSERT_TRUE(call);
  auto page = ConferencePageViewManager::conferencePageView(call);
  page->show();
  ui_.settle();
  // Scrolling is enabled before the page is changed. Index 1 is the chat and index 0 the call,
  // which is the index expected again after "Return To Call" is tapped.
  page->enableScroll();
  page->changeIndexPage(1);
  ui_.settle();
  ASSERT_TRUE(page->chatViewController());
  // The page hands out its chat screen under a more general type, so it is cast to reach the
  // outlets. The shared pointer keeps the controller alive until the end of the test, even after
  // the page is hidden.
  auto chat = std::dynamic_pointer_cast<ChatViewController>(page->chatViewController()->chatScreen());
  ASSERT_TRUE(chat && chat->isViewLoaded());
  EXPECT_TRUE(chat->isModal());
  EXPECT_TRUE(chat->mRTCButtonShow());
  ASSERT_TRUE(chat->buttonRTC);
  EXPECT_FALSE(chat->buttonRTC->isHidden());
  EXPECT_EQ(chat->buttonRTC->currentTitle(), "Return To Call");
  // The three geometry checks belong together: the button is centred in the view, starts 20 points
  // from the top, and the list begins at or below its lower edge, so no message can lie under it.
  Rect rtc = chat->buttonRTC->frame();
  EXPECT_DOUBLE_EQ(rtc.midX(), chat->view()->bounds().width() / 2) << "centred";
  EXPECT_DOUBLE_EQ(rtc.y(), 20);
  EXPECT_GE(chat->tableView->frame().y(), rtc.maxY()) << "the list starts below it";
  // Both call buttons are disabled, not hidden: this chat belongs to a call that already exists.
  EXPECT_FALSE(chat->buttonAudioCall->isEnabled());
  EXPECT_FALSE(chat->buttonVideoCall->isEnabled());
  // This is where the embedded form treats its field differently: with nothing typed it still
  // offers Send and does not turn to recording.
  EXPECT_FALSE(chat->isRecordMode()) << "an empty field still shows Send";
  EXPECT_EQ(chat->buttonSend->currentTitle(), "Send");

  ASSERT_TRUE(ui_.tap(chat->buttonRTC));
  ui_.settle();
  EXPECT_EQ(page->mlkPageControl()->currentPage(), 0);
  // The page was made for this call, so it is hidden first and given a second of simulated time to
  // finish before the call is let go.
  page->hide();
  ui_.advance(1.0);
  call->keepAlive(false);
}

TEST_F(ChatScreenTest, PagesGrowByPullingUntilEveryMessageIsShown) {
  struct Case {
    int messages;
    // The entry at index 0 is checked without pulling, so a vector of three sizes means two pulls.
    std::vector<size_t> pageAfterEachPull;  // the first entry: before any pull
  };
  // A page adds 20 messages: 50 messages show 20, then 40, then the remaining 10 for 50 and not
  // 60. With 12 the first page already holds everything, and a pull must change nothing.
  const std::vector<Case> cases = {
      {50, {20, 40, 50}},
      {12, {12, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.messages);
    // A party per case keeps the histories apart; otherwise the second case would count the 50
    // messages of the first.
    std::string party = "party" + std::to_string(c.messages);
    // The last argument is the age in seconds. It falls by one per message, from 50 down to 1 in
    // the first case, so the numbering is also the order in time.
    for (int i = 0; i < c.messages; ++i) addMessage(party, "message " + std::to_string(i), c.messages - i);
    auto& chat = open(party);
    // This counts the whole history and not the loaded page. It is asserted because the page sizes
    // below mean nothing if the history is not the expected length.
    ASSERT_EQ(chat.getMessageCount(), c.messages);
    for (size_t step = 0; step < c.pageAfterEachPull.size(); ++step) {
      SCOPED_TRACE(step);
      if (step > 0) pull(chat);
      auto page = pageTexts(chat);
      ASSERT_EQ(page.size(), c.pageAfterEachPull[step]);
      // Older messages are added in front, so whatever the page size, the last entry stays the
      // newest message. The row count is compared as well, to catch a table that was not reloaded
      // with its data.
      EXPECT_EQ(page.back(), "message " + std::to_string(c.messages - 1)) << "always a tail of the list";
      EXPECT_EQ(chat.tableView->numberOfRows(0), int(page.size()));
    }
    // Either outcome is accepted: the header no longer exists, or it exists but is attached to no
    // view.
    EXPECT_FALSE(chat.refreshHeaderView() && chat.refreshHeaderView()->superview())
        << "nothing older: the header is gone";
    leave();
  }
}

// A long conversation (two thousand messages): the chat opens on its last
// page at once (the time is printed), the latest message in view, in both
// orientations.
TEST_F(ChatScreenTest, ALongConversationOpensAtOnceOnItsLatestPage) {
  constexpr int kMessages = 2000;
  for (int i = 0; i < kMessages; ++i) addMessage("bob", "message " + std::to_string(i), kMessages - i);
  // Work set off by adding the messages is finished before the clock starts, so the figure covers
  // the opening and the drawing only.
  ui_.settle();
  auto start = std::chrono::steady_clock::now();
  auto& chat = open("bob");
  // The screenshot makes the screen draw, so the time taken after it includes the first picture
  // and not just the set-up of the controller.
  ASSERT_TRUE(ui_.screenshot());
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("a chat of %d messages opened and drawn in %.0f ms\n", kMessages, ms);
  // The time is recorded but no limit is asserted, so a slow machine cannot fail the test. What
  // guards the speed here is the page size below: 20 rows out of 2000.
  RecordProperty("first_draw_ms", static_cast<int>(ms));
  EXPECT_EQ(chat.getMessageCount(), kMessages);
  auto page = pageTexts(chat);
  ASSERT_EQ(page.size(), 20u) << "the first page only";
  EXPECT_EQ(page.back(), "message " + std::to_string(kMessages - 1));
  TableView* table = chat.tableView;
  for (Orientation o : {Orientation::LandscapeLeft, Orientation::Portrait}) {
    SCOPED_TRACE(isLandscape(o) ? "landscape" : "portrait");
    ui_.rotate(o);
    ui_.settle();
    // A row is in view when its rectangle lies between the content offset and the offset plus the
    // list's height. The row is looked up anew after each turn, since another width can wrap texts
    // differently and move it.
    const Rect last = table->rectForRow({0, table->numberOfRows(0) - 1});
    EXPECT_LE(last.maxY(), table->contentOffset().y + table->bounds().height() + 0.5) << "the latest is in view";
    EXPECT_GE(last.y(), table->contentOffset().y);
  }
}

// Rows of a long conversation are measured once each, not all again at every
// reload: pulling in every older page, then a new message while the list is
// scrolled up, measure only the rows not measured before; the rows shown
// wherever the list is are the page's messages in their places.
TEST_F(ChatScreenTest, ALongConversationMeasuresEachRowOnceAndANewMessageFindsItsPlace) {
  // With pages of 20 the first screen leaves 280 messages, which take 14 pulls. Every ninth
  // message has three lines, so the rows differ in height and a height kept for the wrong row
  // would show as a shifted cell.
  constexpr int kMessages = 300;
  // Own messages: shown, they change nothing (an unseen one is marked seen
  // as it shows, an update that is measured again).
  for (int i = 0; i < kMessages; ++i)
    addMessage("bob", "message " + std::to_string(i) + (i % 9 == 0 ? "\nwith a second line\nand a third" : ""),
               kMessages - i, HistoryEventStatus_Outgoing);
  auto& chat = open("bob");
  TableView* table = chat.tableView;
  // The counter is cumulative and never reset by the test, so this first reading is the cost of
  // opening alone.
  EXPECT_LE(chat.rowHeightsMeasured(), 20u) << "opening measures the first page's rows only";
  while (int(chat.showListLoadMore().size()) < kMessages) pull(chat);
  // Each pull measures the rows it brings, and the row that was first (its
  // day line goes).
  EXPECT_LE(chat.rowHeightsMeasured(), uint64_t(kMessages) + 8) << "each page pulled in measured only its own rows";

  // Scrolled up into the middle: the rows there show their messages.
  table->scrollToRow({0, 150}, TableView::ScrollPosition::Top, false);
  ui_.settle();
  auto page = pageTexts(chat);
  for (const IndexPath& p : table->indexPathsForVisibleRows()) {
    // Cells are looked up by index path and compared with the page entry of the same index. The
    // frame check after it catches a cell with the right message that was placed by an outdated
    // height.
    auto* bubble = dynamic_cast<chat::BaloonCell*>(table->cellForRow(p));
    ASSERT_NE(bubble, nullptr);
    ASSERT_TRUE(bubble->smsEvent());
    EXPECT_EQ(bubble->smsEvent()->getContentAsString(), page[size_t(p.row)]);
    EXPECT_EQ(bubble->frame(), table->rectForRow(p));
  }
  EXPECT_TRUE(table->cellForRow({0, 150}));
  // The reading is taken after the scrolling has settled, so the difference further down covers
  // the arrival of one message and nothing else.
  const uint64_t measuredBefore = chat.rowHeightsMeasured();

  addMessage("bob", "the newest");
  ui_.settle();
  // There are now 301 rows, so the new message is at index kMessages, which the lookups below use.
  ASSERT_EQ(table->numberOfRows(0), kMessages + 1);
  EXPECT_EQ(pageTexts(chat).back(), "the newest");
  EXPECT_LE(chat.rowHeightsMeasured() - measuredBefore, 2u) << "only the new row is measured (again once seen)";
  const Rect last = table->rectForRow({0, kMessages});
  EXPECT_LE(last.maxY(), table->contentOffset().y + table->bounds().height() + 0.5) << "scrolled to the new message";
  auto* newest = dynamic_cast<chat::BaloonCell*>(table->cellForRow({0, kMessages}));
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->smsEvent()->getContentAsString(), "the newest");
  // Each row starts where the one above ends: cached heights leave no gaps.
  for (int r = 1; r <= kMessages; ++r)
    ASSERT_DOUBLE_EQ(table->rectForRow({0, r}).minY(), table->rectForRow({0, r - 1}).maxY()) << r;
}

// A long history pulled in page by page: each page that arrives measures
// the rows shown, not the page; the list stays at its offset over the longer
// page (the rows there its messages, measured and stacked without gaps);
// scrolling up measures rows as they come in without moving the rows on
// screen; a new message while scrolled up brings the list to it.
TEST_F(ChatScreenTest, PulledPagesAreMeasuredAsTheirRowsComeIntoView) {
  // Two thousand messages in pages of 20 make 99 pulls after the opening, enough for any work that
  // grows with the page to stand out in the counter. Every fifth message has a second line, so the
  // heights are not uniform.
  constexpr int kMessages = 2000;
  for (int i = 0; i < kMessages; ++i)
    addMessage("bob", "message " + std::to_string(i) + (i % 5 == 0 ? "\nwith a second line" : ""), kMessages - i,
               HistoryEventStatus_Outgoing);
  auto& chat = open("bob");
  TableView* table = chat.tableView;
  // Checks the visible cells against the page and then walks the whole list, including rows not
  // measured yet: each must start exactly where the one above ends. An ASSERT in a lambda leaves
  // only the lambda, so the test itself goes on after a failure and may report more.
  auto expectRowsShowTheirMessages = [&] {
    auto page = pageTexts(chat);
    const auto shown = table->indexPathsForVisibleRows();
    // Without this an empty list would pass, because the loop over the visible rows would have
    // nothing to check.
    ASSERT_FALSE(shown.empty());
    for (const IndexPath& p : shown) {
      auto* bubble = dynamic_cast<chat::BaloonCell*>(table->cellForRow(p));
      ASSERT_NE(bubble, nullptr);
      ASSERT_TRUE(bubble->smsEvent());
      EXPECT_EQ(bubble->smsEvent()->getContentAsString(), page[size_t(p.row)]);
      EXPECT_EQ(bubble->frame(), table->rectForRow(p));
    }
    for (int r = 1; r < table->numberOfRows(0); ++r)
      ASSERT_DOUBLE_EQ(table->rectForRow({0, r}).minY(), table->rectForRow({0, r - 1}).maxY()) << r;
  };
  expectRowsShowTheirMessages();
  int pulls = 0;
  while (int(chat.showListLoadMore().size()) < kMessages) {
    const uint64_t before = chat.rowHeightsMeasured();
    pull(chat);
    ++pulls;
    SCOPED_TRACE(pulls);
    // The limit stays at 24 while the page grows from 40 to 2000 rows. Measuring the whole page
    // again would break it at the very first pull.
    EXPECT_LE(chat.rowHeightsMeasured() - before, 24u) << "a page of " << chat.showListLoadMore().size();
    // The resting position at the top is the negative inset, for example -64 for an inset of 64,
    // or 0 without one. Keeping the old rows in place would instead leave a larger offset.
    EXPECT_EQ(table->contentOffset().y, -table->contentInset().top) << "the offset over the longer page";
    expectRowsShowTheirMessages();
  }
  // The limit per pull alone would allow 99 times 24, or 2376 measurements, more than there are
  // messages. This total is the stricter bound and shows that most rows have not been measured at
  // all.
  EXPECT_LT(chat.rowHeightsMeasured(), 300u) << "not the whole history";

  // Up from the newest message into rows not measured yet.
  table->scrollToRow({0, kMessages - 1}, TableView::ScrollPosition::Bottom, false);
  ui_.settle();
  // The lowest visible row is the anchor for the steps below. It has been measured already, so a
  // change in its place on screen can only come from the rows above it or from the offset.
  const IndexPath kept = table->indexPathsForVisibleRows().back();
  for (int step = 0; step < 6; ++step) {
    // The position on screen is the row's place in the content minus the offset. Both may change
    // when rows above are measured, and only their difference matters to the user.
    const double before = table->rectForRow(kept).minY() - table->contentOffset().y;
    table->setContentOffset({0, table->contentOffset().y - 90});
    // Moving the offset up by 90 must push the row down by exactly 90: one at 700 goes to 790. If
    // a newly measured row above turns out taller than assumed, the offset has to grow by the same
    // amount, or the row would jump.
    EXPECT_DOUBLE_EQ(table->rectForRow(kept).minY() - table->contentOffset().y, before + 90) << step;
  }
  expectRowsShowTheirMessages();
  ui_.settle();
  // The picture is written under the test's own root. It is copied out only when the environment
  // variable names a directory, which must already exist, since copy_file creates none and throws
  // on failure.
  const std::filesystem::path png = env_.root() / "chat_scrolled_up_long_history.png";
  ui_.screenshot(png);
  if (const char* pictures = std::getenv("ITULVEX_UI_PICTURES"))
    std::filesystem::copy_file(png, std::filesystem::path(pictures) / png.filename(),
                               std::filesystem::copy_options::overwrite_existing);

  addMessage("bob", "the newest");
  ui_.settle();
  ASSERT_EQ(table->numberOfRows(0), kMessages + 1);
  const Rect last = table->rectForRow({0, kMessages});
  // Stricter than a plain upper bound: the end of the row must meet the end of the visible area
  // within half a point, so stopping short of the end or scrolling beyond it both fail. The list
  // starts six steps of 90 points above the bottom.
  EXPECT_NEAR(last.maxY(), table->contentOffset().y + table->bounds().height(), 0.5) << "scrolled to the new message";
  auto* newest = dynamic_cast<chat::BaloonCell*>(table->cellForRow({0, kMessages}));
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->smsEvent()->getContentAsString(), "the newest");
  expectRowsShowTheirMessages();
}

TEST_F(ChatScreenTest, TheListFollowsOnlyItsOwnPartysMessages) {
  // An age of 60 seconds puts this message ahead of those added later with the default time.
  addMessage("bob", "earlier", 60);
  auto& chat = open("bob");
  ASSERT_EQ(pageTexts(chat), std::vector<std::string>{"earlier"});
  // The message is stored in the same history the screen listens to, but for another party. The
  // page must stay as it was, which the comparison of the full list shows.
  addMessage("carol", "for carol");
  ui_.settle();
  EXPECT_EQ(pageTexts(chat), std::vector<std::string>{"earlier"});
  addMessage("bob", "for bob");
  ui_.settle();
  EXPECT_EQ(pageTexts(chat), (std::vector<std::string>{"earlier", "for bob"}));
  Rect last = chat.tableView->rectForRow({0, 1});
  EXPECT_LE(last.maxY(), chat.tableView->contentOffset().y + chat.tableView->bounds().height() + 0.5)
      << "scrolled to the new message";

  // Received while the chat is hidden: listed when it shows again.
  leave();
  // The message goes in without a visible list, so reopening the party must read the history again
  // and not show the page kept from before.
  addMessage("bob", "while away");
  open("bob");
  EXPECT_EQ(pageTexts(chat).back(), "while away");

  // A swipe deletes the row once the history confirms it.
  ASSERT_TRUE(ui_.swipeDelete(chat.tableView, {0, 0}));
  ui_.settle();
  EXPECT_EQ(pageTexts(chat), (std::vector<std::string>{"for bob", "while away"}));
}

// The failed message's icon, then "Try Again": whatever arrives before the
// icon is tapped or while the sheet is up, the message sent again is the
// one whose icon was tapped, and the other side's stays theirs. A message
// settled meanwhile (its receipt came) is not sent again.
TEST_F(ChatScreenTest, TryAgainSendsTheTappedMessageWhateverArrivesMeanwhile) {
  struct Case {
    const char* what;
    std::string party;
    bool arrivesBeforeTheTap;  // else while the sheet is up
    bool settledMeanwhile;
  };
  // Each case has its own party, so no failed message of an earlier case is left in the list. They
  // vary when the other message arrives, whether the party is a room, and whether the failed
  // message is delivered in between.
  const std::vector<Case> cases = {
      {"one-to-one, arrived before the tap", "0912", true, false},
      {"one-to-one, arrived while the sheet is up", "0913", false, false},
      {"room, arrived before the tap", kRoom, true, false},
      {"one-to-one, delivered while the sheet is up", "0914", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool isRoom = c.party == kRoom;
    addMessage(c.party, "earlier", 120);
    // Sixty seconds old, it lies between "earlier" and the one that arrives now. So it is the last
    // row at first and the last but one afterwards, which would expose a resend that goes by
    // position.
    auto mine = addMessage(c.party, "mine", 60, HistoryEventStatus_Failed);
    if (isRoom) mine->setSender("Me");
    auto& chat = open(c.party);
    // Opening the chat can itself send something, such as a receipt for an unseen message. The
    // record is emptied here so that what is found later comes from the steps below.
    clearSent();
    // Declared outside the lambda because the checks after the tap look at this very event, to see
    // that its status and sender were left alone.
    std::shared_ptr<NgnHistorySMSEvent> his;
    // Stands for a message coming in from the other side. Its time is now, so it is listed after
    // "mine"; settling lets the list reload before the test goes on.
    auto arrive = [&] {
      his = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Incoming, c.party, "his", "text/plain");
      his->setStart(now());
      his->setEnd(now());
      if (isRoom) his->setSender("0102");
      ASSERT_TRUE(history_->addEvent(his));
      ui_.settle();
    };
    if (c.arrivesBeforeTheTap) arrive();
    // The row is found by its text, since its number depends on whether the other message has
    // already arrived. The pointer is used at once for the tap and not afterwards, because a
    // reload may put the cell to other use.
    chat::BaloonCell* bubble = nullptr;
    for (int row = 0; row < chat.tableView->numberOfRows(0); ++row) {
      auto* cell = dynamic_cast<chat::BaloonCell*>(chat.tableView->cellForRow({0, row}));
      if (cell && cell->smsEvent() && cell->smsEvent()->getContentAsString() == "mine") bubble = cell;
    }
    ASSERT_TRUE(bubble);
    ASSERT_TRUE(bubble->btnFailed());
    ASSERT_TRUE(ui_.tap(bubble->btnFailed()));
    ui_.settle();
    if (!c.arrivesBeforeTheTap) arrive();
    // Plays the late receipt: the event changes first, then updateEvent tells the history. The
    // sheet is still up and its button can still be tapped, so the decision not to send must be
    // made at the tap.
    if (c.settledMeanwhile) {
      mine->setStatus(HistoryEventStatus_Delivered);
      mine->setMessageStatus(MessageStatus_Done);
      history_->updateEvent(mine);
      ui_.settle();
    }
    ASSERT_TRUE(ui_.tapButton("Try Again"));
    ui_.settle();

    EXPECT_EQ(his->status(), HistoryEventStatus_Incoming) << "the other side's message stays theirs";
    if (isRoom) {
      EXPECT_EQ(his->sender(), "0102");
    }
    // A message may leave over SIP or as an XMPP stanza, so both records are gathered. Stanzas
    // without a body, such as receipts, carry no text and are passed over.
    std::vector<std::string> texts;
    for (const auto& s : sipSent()) texts.push_back(s);
    for (const auto& s : stanzas())
      if (auto body = s->childText("body")) texts.push_back(*body);
    for (const auto& t : texts) EXPECT_EQ(t.find("his"), std::string::npos) << "sent: " << t;
    // With the receipt in, nothing at all may go out and the status must stay delivered.
    // Otherwise, for a single party, exactly one SIP message leaves and it contains "mine".
    if (c.settledMeanwhile) {
      EXPECT_TRUE(texts.empty()) << "a delivered message is not sent again";
      EXPECT_EQ(mine->status(), HistoryEventStatus_Delivered);
    } else if (!isRoom) {
      ASSERT_EQ(sipSent().size(), 1u);
      EXPECT_NE(sipSent()[0].find("mine"), std::string::npos) << sipSent()[0];
      // The test asks only that the status has left Failed; which of the sending states it has
      // reached by now is left open.
      EXPECT_NE(mine->status(), HistoryEventStatus_Failed) << "the tapped message went out";
    }
    leave();
  }
}

TEST_F(ChatScreenTest, AFoundMessageOpensThePageAtItOnce) {
  for (int i = 0; i < 50; ++i) addMessage("bob", "message " + std::to_string(i), 50 - i);
  // The controller is fetched before anything is opened because the search text has to be in place
  // when the chat loads its page.
  auto& chat = shell_->chatViewController().operator*();
  chat.setStrSearch("message 10");
  open("bob");
  auto page = pageTexts(chat);
  // From message 10 to message 49 are 40 messages, so the page is two steps of 20 long at once,
  // and its first row is the one found.
  ASSERT_EQ(page.size(), 40u);
  EXPECT_EQ(page.front(), "message 10");
  EXPECT_DOUBLE_EQ(chat.tableView->contentOffset().y, chat.tableView->rectForRow({0, 0}).y()) << "at the top";
  leave();
  open("bob");
  // The search text counts for one opening. If it stayed set, this second opening would show 40
  // messages again.
  EXPECT_EQ(pageTexts(chat).size(), 20u) << "a plain opening shows the last 20 again";
}

TEST_F(ChatScreenTest, AChatDroppedUnderMemoryPressureComesBackWhole) {
  addMessage("bob", "kept");
  auto& chat = open("bob");
  // The chat is left before the warning, as a screen on display has to keep its view. The
  // controller survives and only the view goes, so the reference stays valid.
  leave();
  chat.didReceiveMemoryWarning();  // what the platform tells every screen
  ASSERT_FALSE(chat.isViewLoaded());
  // This message arrives while there is no table to show it in, so the list must be built from the
  // history when the view loads again.
  addMessage("bob", "while dropped");
  open("bob");
  ASSERT_TRUE(chat.isViewLoaded());
  EXPECT_EQ(pageTexts(chat), (std::vector<std::string>{"kept", "while dropped"}));
  EXPECT_EQ(chat.tableView->numberOfRows(0), 2);
  // Typing goes through the text view of the reloaded screen. The outlets are read from the
  // controller again after the reload, because pointers taken before it would refer to the old
  // view.
  ui_.typeText(chat.textView, "x");
  EXPECT_FALSE(chat.isRecordMode());
}

TEST_F(ChatScreenTest, TheFooterRidesOnTheKeyboardAndAListTapTogglesThePanel) {
  auto& chat = open("bob");
  // The height of the view is the fixed line for the whole test: the footer's lower edge must come
  // back to it whenever neither the keyboard nor the panel is up.
  double height = chat.view()->bounds().height();
  ASSERT_DOUBLE_EQ(chat.viewFooter->frame().maxY(), height);
  ASSERT_TRUE(ui_.typeText(chat.textView, "a"));
  ui_.settle();
  ASSERT_TRUE(isKeyboardVisible());
  // The footer's frame is relative to the screen's view, while the keyboard is placed in the
  // window. Converting with a null target gives window coordinates, so the two can be compared.
  Rect footerInWindow = chat.viewFooter->convertRect(chat.viewFooter->bounds(), nullptr);
  EXPECT_DOUBLE_EQ(footerInWindow.maxY(), keyboardFrame().y()) << "the footer sits on the keyboard";
  // The list must give up the height the footer has moved by, or its last rows would lie behind
  // the footer.
  EXPECT_DOUBLE_EQ(chat.tableView->frame().maxY(), chat.viewFooter->frame().y());

  // A tap on the list puts the keyboard away, the next opens the panel, the next closes it.
  Point empty{chat.tableView->bounds().width() / 2, chat.tableView->bounds().height() - 10};
  // The point is converted again for every tap, so it follows the list when its place in the
  // window changes. No message was added in this test, so the tap lands on no bubble.
  auto tapList = [&] {
    ui_.tapAt(chat.tableView->convertPoint(empty, nullptr));
    ui_.settle();
  };
  tapList();
  EXPECT_FALSE(isKeyboardVisible());
  EXPECT_DOUBLE_EQ(chat.viewFooter->frame().maxY(), height);
  tapList();
  ASSERT_TRUE(chat.isExpand());
  // The bottom is stacked without gaps: the panel ends at the view's lower edge and the footer
  // ends where the panel begins.
  EXPECT_DOUBLE_EQ(chat.viewOption->frame().maxY(), height) << "the panel at the bottom";
  EXPECT_DOUBLE_EQ(chat.viewFooter->frame().maxY(), chat.viewOption->frame().y()) << "the footer on the panel";
  tapList();
  EXPECT_FALSE(chat.isExpand());
  EXPECT_DOUBLE_EQ(chat.viewFooter->frame().maxY(), height);
  EXPECT_GE(chat.viewOption->frame().y(), height) << "the panel below the visible area";
}

// The latest message stays in view when the list turns or shrinks for the
// panel; a list scrolled back to older messages stays where the user put it.
TEST_F(ChatScreenTest, TheLatestMessageStaysInViewAsTheListTurnsAndShrinks) {
  // Nineteen messages and the one added next make exactly one page of 20, so the row count stays
  // fixed and no older page can come in during the turns.
  for (int i = 0; i < 19; ++i) addMessage("bob", "message " + std::to_string(i), 100 - i);
  addMessage("bob", "the latest", 1, HistoryEventStatus_Outgoing);
  ui_.rotate(Orientation::Portrait);
  auto& chat = open("bob");
  TableView* table = chat.tableView;
  auto latestInView = [&](const std::string& what) {
    SCOPED_TRACE(what);
    const int rows = table->numberOfRows(0);
    ASSERT_EQ(rows, 20);
    // If everything fitted on the screen, the latest message would be in view whatever the code
    // did. This makes sure the checks below can fail.
    ASSERT_GT(table->contentSize().height, table->bounds().height()) << "the list is longer than the screen";
    const Rect last = table->rectForRow({0, rows - 1});
    EXPECT_GE(last.y(), table->contentOffset().y);
    EXPECT_LE(last.maxY(), table->contentOffset().y + table->bounds().height() + 0.5)
        << "the latest message is below the list's visible end";
  };
  latestInView("opened");
  ui_.rotate(Orientation::LandscapeLeft);
  ui_.settle();
  latestInView("turned to landscape");
  // A tap on the list opens the panel, which shrinks the list.
  const double before = table->bounds().height();
  // The tap is given in content coordinates, so the offset is added to land 5 points below the
  // list's visible top.
  ui_.tapAt(table->convertPoint({table->bounds().width() / 2, table->contentOffset().y + 5}, nullptr));
  ui_.settle();
  ASSERT_TRUE(chat.isExpand());
  // Makes sure the panel really took height from the list; otherwise the next check would only
  // repeat the one before.
  ASSERT_LT(table->bounds().height(), before);
  latestInView("over the panel");
  ui_.rotate(Orientation::Portrait);
  ui_.settle();
  latestInView("turned back to portrait");

  // Scrolled back to the first messages: a turn keeps them.
  table->setContentOffset({0, 0});
  ui_.rotate(Orientation::LandscapeLeft);
  ui_.settle();
  EXPECT_EQ(table->contentOffset().y, 0);
}

TEST_F(ChatScreenTest, TheDayLineShowsOnTheFirstMessageOfEachDay) {
  const double day = 24 * 3600;
  // The age is in seconds, so this is two whole days, and the message always falls on an earlier
  // day than the two that follow.
  addMessage("bob", "two days back", 2 * day);
  addMessage("bob", "morning", 120);
  addMessage("bob", "noon", 60);
  auto& chat = open("bob");
  auto page = chat.showListLoadMore();
  ASSERT_EQ(page.size(), 3u);
  // The height of each row is asked for, in order, before the flags are read, so the result does
  // not depend on which rows the table happened to lay out by itself.
  for (int row = 0; row < 3; ++row) chat.heightForRow(*chat.tableView, {0, row});
  EXPECT_TRUE(page[0]->showDate());
  // "morning" and "noon" fall on one day unless the test runs just after midnight.
  bool sameDay = NgnDateTimeUtils::historyEventDate().stringFromSeconds(page[1]->start()) ==
                 NgnDateTimeUtils::historyEventDate().stringFromSeconds(page[2]->start());
  EXPECT_TRUE(page[1]->showDate());
  // Normally the two share a day and the third row has no day line. Should midnight fall between
  // them, the third row starts a day of its own and must show one.
  EXPECT_EQ(page[2]->showDate(), !sameDay);
}

// Long texts wrap over several lines; the first of the day sits under the
// day line, not over it, and every bubble, avatar and time stays inside its
// row, in both orientations.
TEST_F(ChatScreenTest, MultiLineBubblesStayInTheirRowsAndBelowTheDayLine) {
  const std::string longText =
      "This is a rather long message about the quarterly figures and the printed drafts that nobody has read "
      "yet, long enough to wrap over more than one line on either side of the turned screen, and then some more.";
  // The same long text is used for a received and a sent message, so the wrapping is tested on
  // both sides of the list. The short one after them checks that a single line also keeps its
  // avatar inside the row.
  addMessage("bob", longText, 120);
  addMessage("bob", longText, 60, HistoryEventStatus_Outgoing);
  addMessage("bob", "short", 30);
  auto& chat = open("bob");
  for (Orientation o : {Orientation::LandscapeLeft, Orientation::Portrait}) {
    ui_.rotate(o);
    ui_.settle();
    SCOPED_TRACE(o == Orientation::Portrait ? "portrait" : "landscape");
    TableView* table = chat.tableView;
    ASSERT_EQ(table->numberOfRows(0), 3);
    for (int row = 0; row < 3; ++row) {
      SCOPED_TRACE(row);
      auto* cell = dynamic_cast<chat::BaloonCell*>(table->cellForRow({0, row}));
      ASSERT_TRUE(cell && cell->imageViewBack());
      // The height comes from the controller, the same source the table uses, so the test compares
      // the drawn parts with the room the row was really given.
      const double height = chat.heightForRow(*table, {0, row});
      // The bubble's background and the avatar may lie inside other views of the cell. Both are
      // converted to the cell's coordinates before they are compared with its height.
      const Rect back = cell->imageViewBack()->convertRect(cell->imageViewBack()->bounds(), cell);
      const Rect avatar = cell->avatarImageView()->convertRect(cell->avatarImageView()->bounds(), cell);
      if (row == 0) {
        ASSERT_FALSE(cell->labelDate()->isHidden());
        EXPECT_GE(back.y(), cell->labelDate()->frame().maxY()) << "the bubble runs into the day line";
        // Proves that the text really wraps at this width. With a single line the checks on the
        // row's height would hold too easily.
        EXPECT_GT(cell->imageViewBack()->bounds().height(), 60) << "the text wraps";
      } else {
        EXPECT_GE(back.y(), 0);
      }
      EXPECT_LE(back.maxY(), height);
      EXPECT_GE(avatar.y(), 0);
      EXPECT_LE(avatar.maxY(), height);
    }
  }
}

// Pictures and videos from another client carry captions: each caption
// shows whole in its bubble, above the time, and the chat screen's rows hold
// the grown bubbles, in both orientations.
TEST_F(ChatScreenTest, CaptionedPicturesAndVideosFitTheirRows) {
  const std::string longCaption =
      "The whole team on the pier after the launch, with the old lighthouse behind us and the ferry just leaving.";
  struct Case {
    bool video;
    int status;
    std::string caption;
  };
  // A short and a long received picture caption are followed by a long one on a sent video, so
  // both media kinds and both sides are covered.
  const std::vector<Case> cases = {
      {false, HistoryEventStatus_Incoming, "Sunset at the harbour"},
      {false, HistoryEventStatus_Incoming, longCaption},
      {true, HistoryEventStatus_Outgoing, longCaption},
  };
  double ago = 300;
  for (const auto& c : cases) {
    // The age is part of the name, so the three messages get different addresses and therefore do
    // not share a local file.
    const std::string url = "http://127.0.0.1:9/m/c" + std::to_string(ago) + (c.video ? ".mp4" : ".png");
    auto e = NgnHistoryEvent::createSMSEventWithStatus(
        c.status, "bob", c.video ? NgnSMS::videoSMS(url, c.caption) : NgnSMS::imageSMS(url, c.caption));
    e->setStart(now() - ago);
    e->setEnd(now() - ago);
    // Already seen, so showing the rows causes no update of the event and no new measurement while
    // the test reads the layout.
    e->setSeen(true);
    ASSERT_TRUE(history_->addEvent(e));
    const auto file = *e->getLocalMediaFile();
    // An output stream creates no directories, so the folder of the media file is made first. File
    // and thumbnail are in place before the chat opens.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "media bytes";
    // The pixels are filled row by row with four bytes each, 150 by 100 by 4, or 60,000 bytes,
    // matching the size given to the image. The values stay between 0 and 255, so the casts lose
    // nothing.
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 150; ++x) rgba.insert(rgba.end(), {uint8_t(200 - y), uint8_t(x), uint8_t(90), uint8_t(255)});
    NgnImage thumb(150, 100, rgba);
    ASSERT_TRUE(e->setThumbnailsImage(&thumb));
    ago -= 60;
  }
  auto& chat = open("bob");
  for (auto [o, name] : {std::pair{Orientation::LandscapeLeft, "chat-captions-landscape"},
                         std::pair{Orientation::Portrait, "chat-captions-portrait"}}) {
    ui_.rotate(o);
    ui_.settle();
    SCOPED_TRACE(name);
    TableView* table = chat.tableView;
    ASSERT_EQ(table->numberOfRows(0), int(cases.size()));
    for (int row = 0; row < int(cases.size()); ++row) {
      SCOPED_TRACE(row);
      // Rows with pictures are tall and may lie outside the visible part. Scrolling the row to the
      // middle makes sure there is a cell to inspect.
      table->scrollToRow({0, row}, TableView::ScrollPosition::Middle, false);
      ui_.settle();
      auto* cell = dynamic_cast<chat::BaloonCell*>(table->cellForRow({0, row}));
      ASSERT_TRUE(cell && cell->btnImage() && cell->lblCaption() && cell->newStyleDateLabel());
      const double height = chat.heightForRow(*table, {0, row});
      const Rect bubble = cell->btnImage()->frame();
      // The caption is nested inside the bubble, so its rectangle is converted to the cell's
      // coordinates, in which the bubble and the time label are given.
      const Rect caption = cell->lblCaption()->convertRect(cell->lblCaption()->bounds(), cell);
      const Rect time = cell->newStyleDateLabel()->frame();
      EXPECT_EQ(cell->lblCaption()->text(), cases[size_t(row)].caption);
      // The text is measured at the label's width less 16 points, and the same 16 are added to the
      // height below. A label 216 wide must thus be tall enough for the text wrapped at 200.
      const Size text = measureText(cases[size_t(row)].caption, cell->lblCaption()->font(), caption.width() - 16);
      EXPECT_LE(text.height + 16, caption.height()) << "the caption is cut";
      EXPECT_LE(caption.maxY(), bubble.maxY());
      EXPECT_LE(caption.maxY(), time.y()) << "the time sits on the caption";
      EXPECT_LE(bubble.maxY(), height);
      EXPECT_LE(cell->avatarImageView()->frame().maxY(), height);
      // Not each bubble has this label, so it is checked only where it exists.
      if (cell->remotePartyLb()) {
        EXPECT_LE(cell->remotePartyLb()->frame().maxY(), height);
      }
    }
    // The loop ends on the last row. The list goes back to the top so that the picture shows the
    // same part in both orientations.
    table->scrollToRow({0, 0}, TableView::ScrollPosition::Top, false);
    ui_.settle();
    const std::filesystem::path png = env_.root() / (std::string(name) + ".png");
    ui_.screenshot(png);
    EXPECT_TRUE(std::filesystem::exists(png));
    if (const char* pictures = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(png, std::filesystem::path(pictures) / png.filename(),
                                 std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace

namespace {

// Inherits the helpers of ChatScreenTest but does not run its tests again, since those are
// registered for that fixture alone. The unnamed namespace opened here is the same one as above,
// so kRoom can still be used.
class ChatReceiptTest : public ChatScreenTest {
 protected:
  // The "displayed" receipts handed to the chat stream.
  std::vector<XMPPElementPtr> displayedReceipts() {
    // The record holds whatever was handed to the stream; only the displayed receipts are picked,
    // so other stanzas do not disturb the counts.
    std::vector<XMPPElementPtr> out;
    for (const auto& s : stanzas())
      if (XMPPMessageManager::isDisplayedReceipt(*s)) out.push_back(s);
    return out;
  }
};

TEST_F(ChatReceiptTest, AnUnseenMessageIsReadOnceAndRoomMessagesNever) {
  auto unseen = addMessage("bob", "are you there?");
  auto& chat = open("bob");
  // Nothing is tapped or scrolled before this: opening the chat is enough to count the message as
  // read.
  auto receipts = displayedReceipts();
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0]->attributeString("to"), "bob@sip");
  // The receipt names the message by the sender's message id, not by the local history id used in
  // the next line.
  EXPECT_EQ(receipts[0]->attributeString("id"), unseen->msgId());
  EXPECT_TRUE(history_->eventWithId(unseen->id())->seen()) << "stored as seen";

  // The row is drawn a second time. The receipt hangs on the message being unseen, so the stored
  // flag has to stop another one from going out.
  chat.refreshDataAndReload();
  ui_.settle();
  EXPECT_EQ(displayedReceipts().size(), 1u) << "redrawing reads nothing again";
  leave();

  // Drops bob's receipt from the record, so that the empty list expected for the room speaks of
  // the room alone.
  clearSent();
  addMessage(kRoom, "hello room");
  // The count is checked before the room is opened, so that the zero afterwards is known to come
  // from showing the message. For a room the flag is stored but no receipt is sent.
  ASSERT_EQ(history_->getUnSeenCount(4, kRoom), 1);
  open(kRoom);
  EXPECT_TRUE(displayedReceipts().empty());
  EXPECT_EQ(history_->getUnSeenCount(4, kRoom), 0) << "a room message read on screen is stored as seen";
}

// Pictures of a conversation to look at, in both orientations.
TEST_F(ChatScreenTest, PicturesOfAConversation) {
  const std::vector<std::pair<std::string, int>> lines = {
      {"Hi Bob, are we still on for the review at three?", HistoryEventStatus_Outgoing},
      {"Yes, I booked the small room on the second floor.", HistoryEventStatus_Incoming},
      {"Great. I will bring the printed drafts and the figures from last week.", HistoryEventStatus_Outgoing},
      {"Perfect [smile]", HistoryEventStatus_Incoming},
      {"See you there.", HistoryEventStatus_Outgoing},
  };
  // The ages run 600, 510, 420, 330 and 240 seconds, so the lines stay in the order in which they
  // are written.
  double ago = 600;
  for (const auto& [text, status] : lines) {
    addMessage("bob", text, ago, status);
    ago -= 90;
  }
  auto& chat = open("bob");
  // A draft is typed and the keyboard then put away, so the pictures show text in the field and
  // the list at full height.
  ui_.typeText(chat.textView, "On my way");
  chat.view()->endEditing(true);
  ui_.settle();
  std::filesystem::path dir = env_.root();
  // Takes a picture under the test's root and, if the environment variable is set, copies it to
  // that existing directory under the same name, replacing the one from an earlier run.
  auto keep = [&](const std::string& name) {
    std::filesystem::path png = dir / (name + ".png");
    ui_.screenshot(png);
    EXPECT_TRUE(std::filesystem::exists(png)) << png;
    if (const char* pictures = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(png, std::filesystem::path(pictures) / (name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
  };
  keep("chat-portrait");
  // The open option panel, at the bottom of the screen: every slot shown lies
  // inside it, none on another, in `rows` rows spread evenly between the
  // margins (an action of the second row under a column of the first), and
  // no empty band beside or under them.
  auto checkPanel = [&](const std::string& name, size_t slots, size_t rows) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(chat.isExpand());
    EXPECT_DOUBLE_EQ(chat.viewOption->frame().maxY(), chat.view()->bounds().height()) << "the panel at the bottom";
    // The panel and its slots are compared in window coordinates, because the slots may be nested
    // at different depths.
    const Rect panel = chat.viewOption->convertRect(chat.viewOption->bounds(), nullptr);
    EXPECT_TRUE(chat.view()->window()->bounds().contains(panel));
    std::vector<Rect> shown;
    for (View* slot : {chat.photosView, chat.videoView, chat.voiceView, chat.emotionView, chat.locationBtnView,
                       chat.vCardView, chat.audiocallView, chat.videoCallView, chat.inforView, chat.scheduleView,
                       chat.pushtotalkView}) {
      if (!slot || slot->isHidden()) continue;
      const Rect r = slot->convertRect(slot->bounds(), nullptr);
      EXPECT_TRUE(panel.contains(r)) << r.x() << "," << r.y();
      // Each new slot is compared with those already collected, so every pair is looked at once.
      for (const Rect& other : shown) EXPECT_FALSE(other.intersects(r)) << r.x() << "," << r.y();
      shown.push_back(r);
    }
    ASSERT_EQ(shown.size(), slots);
    // Sorted into reading order, top to bottom and then left to right, so that the grouping below
    // needs only one pass.
    std::sort(shown.begin(), shown.end(), [](const Rect& a, const Rect& b) {
      return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    });
    std::vector<std::vector<Rect>> byRow;
    for (const Rect& r : shown) {
      // A new row begins when the vertical position differs from that of the row being filled. The
      // comparison is exact, so a slot a fraction out of line would count as a row of its own and
      // fail the check on the number of rows.
      if (byRow.empty() || byRow.back().front().y() != r.y()) byRow.emplace_back();
      byRow.back().push_back(r);
    }
    ASSERT_EQ(byRow.size(), rows);
    const double margin = 50;  // the band's inset and the row's own margin
    const std::vector<Rect>& first = byRow.front();
    EXPECT_LE(first.front().x() - panel.x(), margin) << "an empty band left of the slots";
    EXPECT_LE(panel.maxX() - first.back().maxX(), margin) << "an empty band right of the slots";
    // The first gap is the measure and later gaps may differ from it by one point: slots at 40,
    // 140 and 240 are even, 40, 140 and 250 are not. With fewer than three slots there is nothing
    // to compare.
    for (size_t i = 2; i < first.size(); ++i)
      EXPECT_NEAR(first[i].x() - first[i - 1].x(), first[1].x() - first[0].x(), 1) << "uneven at x " << first[i].x();
    if (rows == 2) {
      for (const Rect& r : byRow[1]) {
        const bool underAColumn = std::any_of(first.begin(), first.end(), [&](const Rect& f) { return f.x() == r.x(); });
        EXPECT_TRUE(underAColumn) << "x " << r.x();
      }
    }
    EXPECT_LE(panel.maxY() - byRow.back().front().maxY(), 20) << "an empty band under the slots";
  };
  // The button toggles the panel, so this must be called with the panel closed; it opens it, takes
  // the picture, checks the layout and leaves it closed again for the next call.
  auto options = [&](const std::string& name, size_t slots, size_t rows) {
    chat.onBtnExpandClick();
    ui_.settle();
    keep(name);
    checkPanel(name, slots, rows);
    chat.onBtnExpandClick();
    ui_.settle();
  };
  // A one-to-one party: every slot but the schedule and push-to-talk; two
  // rows in portrait, one across the wide screen.
  options("chat-options-portrait", 9, 2);
  ui_.rotate(Orientation::LandscapeLeft);
  ui_.settle();
  EXPECT_EQ(chat.view()->bounds().width(), 1024);
  EXPECT_LE(chat.viewFooter->frame().maxY(), chat.view()->bounds().height()) << "the footer stays on screen";
  auto* last = dynamic_cast<chat::BaloonCell*>(chat.tableView->cellForRow({0, chat.tableView->numberOfRows(0) - 1}));
  ASSERT_TRUE(last && last->avatarImageView());
  // The portrait width is 768, so an avatar beyond it can only have been placed for the 1024
  // points of the turned table. The last message is an own one, whose avatar stands on the right.
  EXPECT_GT(last->avatarImageView()->frame().x(), 768) << "own bubbles are laid out again for the turned table";
  keep("chat-landscape");
  options("chat-options-landscape", 9, 1);
  // Turned while open, the panel takes the new width's rows at once.
  chat.onBtnExpandClick();
  ui_.settle();
  ui_.rotate(Orientation::Portrait);
  ui_.settle();
  // The panel stays open through both turns, unlike in the calls of options, so this covers laying
  // out again what is already on screen.
  checkPanel("turned to portrait while open", 9, 2);
  ui_.rotate(Orientation::LandscapeLeft);
  ui_.settle();
  checkPanel("turned to landscape while open", 9, 1);
  // Closed before the chat is left, because the next call of options expects to open it.
  chat.onBtnExpandClick();
  ui_.settle();
  // Then a room on the same screen: the message kinds and push-to-talk.
  leave();
  auto& room = open(kRoom);
  // The lambdas above hold a reference to the first chat. They can serve the room as well only
  // because the same controller is used for it.
  ASSERT_EQ(&room, &chat);
  // The six message kinds and push-to-talk make seven; the two call slots, the contact slot and
  // the schedule are hidden and skipped.
  options("chat-options-room-landscape", 7, 1);
  ui_.rotate(Orientation::Portrait);
  ui_.settle();
  options("chat-options-room-portrait", 7, 2);
}

}  // namespace
