// The meeting dialogs and pickers through the harness: the duration texts
// and chooser, the table alert, and the participant grid's taps and drags.
#include <gtest/gtest.h>

#include "engine/services/impl/NgnContact.h"
#include "iPad/UI/meetings/AlertTableView.h"
#include "iPad/UI/meetings/CellSL.h"
#include "iPad/UI/meetings/CollectionImageViewViewController.h"
#include "iPad/UI/app/shared/MeetingTexts.h"
#include "iPad/UI/meetings/PopoverDurationView.h"
#include "platform/ui/Window.h"
#include "tests/iPad/UI/meetings/MeetingsFixture.h"

namespace {

using namespace platform::ui;
using meetingstest::MeetingsTest;

// Two tables checked against the shared helpers: durationChoice turns a chooser row into the
// seconds to store and the label to show, and durationText turns stored seconds back into a label.
// The two may word one length differently: 7200 chosen through row 7 reads "120 minutes", while
// 7200 read back reads "2 hours".
TEST(MeetingTexts, DurationChoicesAndDurationTexts) {
  // Rows 0 to 6 carry a length of their own, so 0 is passed as seconds; row 7 takes its length
  // from the second argument. Row 9 lies past the chooser's eight rows and yields an empty stored
  // text and no label instead of a fallback length.
  struct Choice {
    int index, seconds;
    std::string stored;
    std::optional<std::string> label;
  } choices[] = {
      {0, 0, "900", "15 minutes"},         {3, 0, "7200", "2 hours"},
      {5, 0, "172800", "2 days"},          {6, 0, "311040000", "Unlimited"},
      {7, 5400, "5400", "1 hours 30 minutes"}, {7, 7200, "7200", "120 minutes"},
      {7, 1800, "1800", "0 hours 30 minutes"}, {9, 60, "", std::nullopt},
  };
  for (const auto& c : choices) {
    auto got = meetings::durationChoice(c.index, c.seconds);
    EXPECT_EQ(got.seconds, c.stored) << c.index;
    EXPECT_EQ(got.label, c.label) << c.index << " " << c.seconds;
  }
  struct Text {
    std::string seconds, text;
  } texts[] = {{"7200", "2 hours"},     {"3660", "1 hours 1 minutes"}, {"3000", "50 minutes"},
               {"3600", "1 hours"},     {"311040000", "Unlimited"},    {"3659", "60 minutes"}};
  for (const auto& t : texts) EXPECT_EQ(meetings::durationText(t.seconds), t.text) << t.seconds;
}

TEST(MeetingTexts, TheStartTextIsTheInstantsOwnLocalTime) {
  // Set before the first conversion, because the expected hours are Madrid's and would otherwise
  // follow the zone of the machine running the test.
  meetingstest::TimeZone tz("Europe/Madrid");
  // 2024-07-01 10:00 UTC is 12:00 in Madrid (summer time counted once);
  // 2024-01-15 10:00 UTC is 11:00.
  EXPECT_EQ(meetings::localStartText("1719828000"), "2024-07-01  12:00");
  EXPECT_EQ(meetings::localStartText("1705312800"), "2024-01-15  11:00");
  EXPECT_EQ(meetings::localStartText(std::nullopt), "");
}

// Listens to both the duration chooser and the table alert and merely collects what they report,
// so a test can compare the whole sequence at its end. The dialogs are handed its address, so each
// test declares it before the dialogs that report to it.
class Recorder : public PopoverDurationDelegate, public AlertTableViewDelegate {
 public:
  void actionDone(int index, int seconds) override { done.emplace_back(index, seconds); }
  void actionCancel() override { ++cancels; }
  void didSelectRowAtIndex(int row, int, std::shared_ptr<platform::Object> context, const std::string& value,
                           platform::Dictionary* itemValue, int) override {
    // The two pointers are kept only as present or null: the endings of an alert differ in which
    // of them they pass, and nothing here reads through them once the callback is over.
    picks.push_back({row, value, context != nullptr, itemValue != nullptr});
  }
  struct Pick {
    int row;
    std::string value;
    bool context, item;
  };
  std::vector<std::pair<int, int>> done;
  int cancels = 0;
  std::vector<Pick> picks;
};

class MeetingDialogsTest : public MeetingsTest {};

// Done is tapped twice, first with no row chosen and then on Other, and Cancel once, so the
// recorder must end with exactly two answers and one cancel.
TEST_F(MeetingDialogsTest, TheDurationChooserAnswersItsRowAndTheOtherDuration) {
  launch();
  showMainScreen();
  Recorder r;
  auto chooser = std::make_shared<PopoverDurationView>();
  chooser->setDelegate(&r);
  auto popover = std::make_shared<PopoverController>(chooser);
  popover->presentFromRect({500, 300, 10, 10}, shell_->window(), PopoverArrow::Right, false);
  ui_.settle();
  EXPECT_EQ(ui_.tableRows(chooser->tableView()),
            (std::vector<std::string>{"15 minutes", "30 minutes", "1 hours", "2 hours", "1 days", "2 days", "Unlimited",
                                      "Other"}));
  // Done without a tapped row answers row 0, which is why r.done starts with {0, 0} although no
  // row shows a tick yet.
  ASSERT_TRUE(ui_.tapButton("Done"));
  EXPECT_TRUE(chooser->timePicker()->isHidden());
  // A tapped row reads as ticked in the view list, as it is drawn, and the
  // tick moves with the next tap.
  auto ticked = [&] {
    std::vector<std::string> rows;
    // Only cells on screen are looked at, so a tick on a row scrolled out of view would not be
    // reported.
    for (platform::ui::TableViewCell* cell : chooser->tableView()->visibleCells())
      if (cell->describe().find(" checked") != std::string::npos) rows.push_back(cell->textLabel()->text());
    return rows;
  };
  EXPECT_TRUE(ticked().empty());
  ASSERT_TRUE(ui_.tapRow(chooser->tableView(), {0, 1}));
  EXPECT_EQ(ticked(), std::vector<std::string>{"30 minutes"});
  ASSERT_TRUE(ui_.tapRow(chooser->tableView(), {0, 3}));
  EXPECT_EQ(ticked(), std::vector<std::string>{"2 hours"});
  ASSERT_TRUE(ui_.tapRow(chooser->tableView(), {0, 7}));
  EXPECT_FALSE(chooser->timePicker()->isHidden());
  // The picker's 5400 seconds travel with the row, giving {7, 5400}; a row with a fixed length
  // answers 0 seconds, as {0, 0} does.
  ASSERT_TRUE(ui_.pickDate(chooser->timePicker(), 5400));
  ASSERT_TRUE(ui_.tapButton("Done"));
  // The chooser is still up after Done, so Cancel can be tapped as well; the popover is taken down
  // by the test itself.
  ASSERT_TRUE(ui_.tapButton("Cancel"));
  EXPECT_EQ(r.done, (std::vector<std::pair<int, int>>{{0, 0}, {7, 5400}}));
  EXPECT_EQ(r.cancels, 1);
  popover->dismiss(false);
}

// The alerts here are never shown: table height, scrolling and button titles are already settled
// when initWithCaller returns.
TEST_F(MeetingDialogsTest, TableAlertSizesItsTableAndNamesItsButtonsByLanguage) {
  launch();
  showMainScreen();
  // Three rows give 3 x 48 = 144 and five give 5 x 48 = 240; eight would give 384 by that rule but
  // get 207. In these cases scrolling is off for none and three rows and on from five.
  struct Case {
    int rows;
    int height;
    bool scrolls;
  } cases[] = {{3, 144, false}, {5, 240, true}, {8, 207, true}, {0, 0, false}};
  Recorder r;
  for (const auto& c : cases) {
    std::vector<platform::Value> data;
    for (int i = 0; i < c.rows; ++i) data.emplace_back("row " + std::to_string(i));
    auto alert = AlertTableView::initWithCaller(&r, data, "Pick", nullptr, {}, 0, 0);
    EXPECT_EQ(alert->tableHeight(), c.height) << c.rows;
    EXPECT_EQ(alert->myTableView()->frame().size.height, c.height);
    EXPECT_EQ(alert->myTableView()->isScrollEnabled(), c.scrolls) << c.rows;
    EXPECT_EQ(alert->alert()->buttonTitles(), (std::vector<std::string>{"Cancel"}));
  }
  platform::Device::current().setPreferredLanguage("es-ES");
  // The last argument adds the second button; the alerts above leave it out and carry Cancel
  // alone.
  auto modal = AlertTableView::initWithCaller(&r, {platform::Value("a")}, "Pick", nullptr, {}, 0, 0, true);
  EXPECT_EQ(modal->alert()->buttonTitles(), (std::vector<std::string>{"Cancelar", "Desmarcar"}));
  // The language belongs to the shared current device, not to an alert, so it is switched back
  // here and the English titles are read from an alert built afterwards.
  platform::Device::current().setPreferredLanguage("en");
  auto english = AlertTableView::initWithCaller(&r, {platform::Value("a")}, "Pick", nullptr, {}, 0, 0, true);
  EXPECT_EQ(english->alert()->buttonTitles(), (std::vector<std::string>{"Cancel", "Uncheck"}));
}

// The first part checks which row a new alert ticks for a stored item, the second the three ways
// an alert can end: a row, Uncheck and Cancel.
TEST_F(MeetingDialogsTest, TableAlertTicksTheStoredRowAndReportsEveryEnding) {
  launch();
  showMainScreen();
  Recorder r;
  std::vector<platform::Value> data = {platform::Value("red"), platform::Value("green"), platform::Value("blue"),
                                       platform::Value("black")};
  auto ticked = [&](platform::Dictionary item) {
    auto a = AlertTableView::initWithCaller(&r, data, "Colour", nullptr, item, 0, 0, true);
    a->show();
    ui_.advance(1.0);
    std::vector<int> rows;
    // A row without a cell is skipped, so a table not yet laid out would read as nothing ticked;
    // the clock is moved on first for that reason.
    for (int i = 0; i < 4; ++i)
      if (auto* cell = a->myTableView()->cellForRow({0, i}))
        if (cell->accessoryType() == TableViewCell::Accessory::Checkmark) rows.push_back(i);
    // Closed by code, not by a tap. This must report nothing to the recorder, or the three picks
    // counted at the end would be more.
    a->alert()->dismissWithClickedButtonIndex(0, false);
    ui_.settle();
    return rows;
  };
  // The stored row is a text: "2" ticks blue and "-1" ticks nothing, while an item without the key
  // ticks row 0.
  EXPECT_EQ(ticked({{"rowSelected", platform::Value("2")}}), std::vector<int>{2});
  EXPECT_EQ(ticked({{"rowSelected", platform::Value("-1")}}), std::vector<int>{});
  EXPECT_EQ(ticked({}), std::vector<int>{0});

  auto context = std::make_shared<platform::Object>();
  auto a = AlertTableView::initWithCaller(&r, data, "Colour", context, {}, 0, 0, true);
  a->show();
  ui_.advance(1.0);
  ASSERT_TRUE(ui_.tapRow(a->myTableView(), {0, 1}));
  // The alert writes the tapped row into its own item in the form in which it reads one, "1" for
  // green.
  EXPECT_EQ(a->itemValue().at("rowSelected").asString(), "1");
  auto b = AlertTableView::initWithCaller(&r, data, "Colour", context, {}, 0, 0, true);
  b->show();
  ui_.advance(1.0);
  ASSERT_TRUE(ui_.tapAlertButton("Uncheck"));
  auto c = AlertTableView::initWithCaller(&r, data, "Colour", context, {}, 0, 0, true);
  c->show();
  ui_.advance(1.0);
  ASSERT_TRUE(ui_.tapAlertButton("Cancel"));
  // The picks stand in the order of the endings. A row gives its text with context and item,
  // Uncheck gives "-2" without context, and Cancel gives "-1" with context but without item.
  ASSERT_EQ(r.picks.size(), 3u);
  EXPECT_EQ(r.picks[0].value, "green");
  EXPECT_TRUE(r.picks[0].context && r.picks[0].item);
  EXPECT_EQ(r.picks[1].value, "-2");
  EXPECT_FALSE(r.picks[1].context);
  EXPECT_EQ(r.picks[2].value, "-1");
  EXPECT_TRUE(r.picks[2].context);
  EXPECT_FALSE(r.picks[2].item);
}

// Keeps every reported selection whole, so a test can read the latest list and also count how
// often the grid reported.
class GridRecorder : public passListDelegate {
 public:
  void PassCheckedNSMutableArray(const std::vector<std::shared_ptr<NgnContact>>& list) override {
    std::vector<std::string> names;
    for (auto& c : list) names.push_back(c->displayName().value_or(""));
    passes.push_back(names);
  }
  std::vector<std::vector<std::string>> passes;
};

// The grid reports after each toggle, so the number of reports equals the number of toggles. The
// second grid, at the end, is loaded but never presented.
TEST_F(MeetingDialogsTest, ADragPicksEachAvatarOnceAndBackOntoTheLastDropsIt) {
  launch();
  showMainScreen();
  auto contacts = std::make_shared<CollectionImageViewViewController::ContactMap>();
  for (const char* name : {"Ann", "Bob", "Cid", "Dee"})
    (*contacts)["Friends"].push_back(NgnContact::initWithZEVRIUser(std::string("0") + name, std::string(name),
                                                                   std::string(name), std::nullopt, std::nullopt));
  GridRecorder r;
  auto grid = std::make_shared<CollectionImageViewViewController>();
  grid->setBuddylist(contacts);
  grid->setDelegate(&r);
  shell_->window()->rootViewController()->presentViewController(grid, false);
  ui_.settle();
  CollectionView* view = grid->collectionView();
  ASSERT_EQ(view->numberOfItems(0), 4);
  auto centre = [&](int i) {
    Rect f = view->frameForItem({0, i});
    return Point{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
  };
  // Across Ann, Bob and Cid, several moves on each.
  ASSERT_TRUE(ui_.pan(view, centre(0), centre(2), 12));
  ASSERT_FALSE(r.passes.empty());
  EXPECT_EQ(r.passes.back(), (std::vector<std::string>{"Ann", "Bob", "Cid"}));
  EXPECT_EQ(r.passes.size(), 3u) << "each avatar toggled once while the finger stays on it";
  // A drag from the last picked one back over its neighbour drops both.
  ASSERT_TRUE(ui_.pan(view, centre(2), centre(1), 6));
  EXPECT_EQ(r.passes.back(), (std::vector<std::string>{"Ann"}));
  // Only item 0 is left. The map is keyed by the item number as text, and an avatar that was
  // dropped leaves no entry behind.
  EXPECT_EQ(grid->selectedIdx(), (std::map<std::string, std::string>{{"0", "1"}}));

  // Nothing picked: no record reset, no meeting.
  auto none = std::make_shared<CollectionImageViewViewController>();
  none->setBuddylist(contacts);
  none->view();
  // A marker in the shared record: a reset would put a new record in its place, and reading the
  // topic back through getInstance() would show it.
  MCUdata::getInstance()->setStrTopic("kept");
  none->callMCU();
  ui_.settle();
  EXPECT_EQ(MCUdata::getInstance()->strTopic(), "kept");
  EXPECT_TRUE(requests("190").empty());
  grid->dismissViewController(false);
}

class CellRecorder : public CellSLDelegate {
 public:
  void passCheckedList(const std::vector<std::shared_ptr<NgnContact>>& list) override { sizes.push_back(list.size()); }
  std::vector<size_t> sizes;
};

// The second layout must reuse the grid made by the first, since a new one would start without the
// pick; hence both the pointer and the count are compared.
TEST_F(MeetingDialogsTest, TheSearchCellHandsThePicksOnAndKeepsThemOverALayout) {
  auto contacts = std::make_shared<CollectionImageViewViewController::ContactMap>();
  (*contacts)["Friends"] = {NgnContact::initWithZEVRIUser(std::string("0201"), std::string("ann"), std::string("Ann"),
                                                          std::nullopt, std::nullopt)};
  CellRecorder r;
  auto cell = std::make_shared<CellSL>();
  cell->setFrame({0, 0, 768, 200});
  cell->setBuddylist(contacts);
  cell->setDelegate(&r);
  // Called by hand, because this cell sits in no table that would lay it out.
  cell->layoutSubviews();
  ASSERT_TRUE(cell->grid());
  CollectionImageViewViewController* grid = cell->grid();
  EXPECT_EQ(grid->listfriends().size(), 1u);
  // The grid tells the cell, and the cell tells its own delegate. One pick gives one report of one
  // contact, and the layout that follows must add no second report.
  grid->selectCellForCollectionView({0, 0});
  cell->layoutSubviews();
  EXPECT_EQ(cell->grid(), grid);
  EXPECT_EQ(cell->grid()->passListChecked().size(), 1u);
  EXPECT_EQ(r.sizes, std::vector<size_t>{1});
}

}  // namespace
