#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/Font.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/TestHarness.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::ui {
namespace {

// A screen-like data source: rows of text in sections, counting calls.
class Rows : public TableViewDataSource, public TableViewDelegate {
 public:
  std::vector<std::vector<std::string>> sections{{}};
  bool resetsCells = true;
  std::vector<std::string> events;
  int built = 0;

  int numberOfSections(TableView&) override { return int(sections.size()); }
  int numberOfRows(TableView&, int s) override { return int(sections[size_t(s)].size()); }
  TableViewCellPtr cellForRow(TableView& t, IndexPath p) override {
    auto cell = t.dequeueReusableCell("Row");
    if (!cell) {
      cell = make<TableViewCell>(TableViewCell::Style::Default, "Row");
      ++built;
    }
    const std::string& text = sections[size_t(p.section)][size_t(p.row)];
    // A careless builder only fills non-empty texts, so a reused cell keeps
    // what it showed before.
    if (resetsCells || !text.empty()) cell->textLabel()->setText(text);
    cell->setAccessoryType(TableViewCell::Accessory::DetailDisclosureButton);
    return cell;
  }
  std::string titleForHeader(TableView&, int s) override { return "Section " + std::to_string(s); }
  std::vector<std::string> index{"A", "B", "C"};
  std::vector<std::string> sectionIndexTitles(TableView&) override { return index; }
  void commitEditingStyle(TableView& t, TableViewCell::EditingStyle, IndexPath p) override {
    auto& rows = sections[size_t(p.section)];
    rows.erase(rows.begin() + p.row);
    t.deleteRows({p});
  }
  bool canEditRow(TableView&, IndexPath p) override { return p.row != 0; }

  void didSelectRow(TableView&, IndexPath p) override { events.push_back("select " + toString(p)); }
  void didDeselectRow(TableView&, IndexPath p) override { events.push_back("deselect " + toString(p)); }
  void accessoryButtonTapped(TableView&, IndexPath p) override { events.push_back("accessory " + toString(p)); }
  void willDisplayCell(TableView&, TableViewCell&, IndexPath) override { ++displayed; }
  void didEndDisplayingCell(TableView&, TableViewCell&, IndexPath) override { ++ended; }
  int displayed = 0, ended = 0;
};

class TableViewTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    window = make<Window>();
    window->makeKeyAndVisible();
    table = make<TableView>(Rect(0, 0, 300, 440));  // 10 rows of 44 fit
    window->addSubview(table);
    table->setDataSource(&rows);
    table->setDelegate(&rows);
  }
  void fill(int n, int section = 0) {
    rows.sections[size_t(section)].clear();
    for (int i = 0; i < n; ++i) rows.sections[size_t(section)].push_back("row " + std::to_string(i));
  }
  testing::UiHarness ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<TableView> table;
  Rows rows;
};

TEST_F(TableViewTest, OnlyVisibleRowsHaveCellsAndScrollingReusesThem) {
  fill(100);
  table->reloadData();
  EXPECT_EQ(table->visibleCells().size(), 10u);
  EXPECT_EQ(rows.built, 10);
  EXPECT_NE(table->cellForRow({0, 9}), nullptr);
  EXPECT_EQ(table->cellForRow({0, 10}), nullptr);  // off screen: no cell
  EXPECT_EQ(table->cellForRow({0, 99}), nullptr);
  EXPECT_EQ(table->contentSize().height, 22 + 4400);  // the section title's header, then the rows

  TableViewCell* first = table->cellForRow({0, 0});
  table->setContentOffset({0, 22 + 44 * 50});
  EXPECT_EQ(table->cellForRow({0, 0}), nullptr);
  ASSERT_NE(table->cellForRow({0, 50}), nullptr);
  EXPECT_EQ(table->cellForRow({0, 50})->textLabel()->text(), "row 50");
  EXPECT_EQ(rows.built, 10) << "scrolling builds no new cells";
  bool reused = false;
  for (auto* c : table->visibleCells()) reused = reused || c == first;
  EXPECT_TRUE(reused);
  EXPECT_EQ(rows.displayed - rows.ended, 10);

  // The harness reads every row, scrolling as needed, and puts it back.
  auto texts = ui.tableRows(table.get());
  ASSERT_EQ(texts.size(), 100u);
  EXPECT_EQ(texts[0], "row 0");
  EXPECT_EQ(texts[99], "row 99");
  EXPECT_EQ(table->contentOffset().y, 22 + 44 * 50);
}

TEST_F(TableViewTest, ReloadReusesCellsAndACarelessBuilderShowsStaleText) {
  fill(3);
  table->reloadData();
  TableViewCell* cell = table->cellForRow({0, 1});
  ASSERT_NE(cell, nullptr);
  rows.resetsCells = false;
  rows.sections[0][1] = "";  // the builder leaves the label alone for empty texts
  table->reloadData();
  EXPECT_EQ(rows.built, 3) << "the reload took the cells from the queue";
  std::vector<std::string> labels;
  for (int r = 0; r < 3; ++r) labels.push_back(table->cellForRow({0, r})->textLabel()->text());
  // Cells come back from the queue in another order, so row 1 shows what
  // some other row's cell held before: stale text.
  EXPECT_NE(labels[1], "") << "stale text shows";
  rows.resetsCells = true;
  table->reloadData();
  EXPECT_EQ(table->cellForRow({0, 1})->textLabel()->text(), "");
}

TEST_F(TableViewTest, DidSelectOnlyForUserTaps) {
  fill(20);
  table->reloadData();
  table->selectRow(IndexPath{0, 2}, false);  // by code: no delegate calls
  EXPECT_TRUE(rows.events.empty());
  EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 2}));
  EXPECT_TRUE(table->cellForRow({0, 2})->isSelected());
  // A selected row's title stays readable on the pale selection: drawn dark.
  {
    TableViewCell* selected = table->cellForRow({0, 2});
    auto shot = snapshot(*selected);
    Rect title = selected->textLabel()->convertRect(selected->textLabel()->bounds(), selected);
    double darkest = 1;
    for (int y = int(title.minY()); y < int(title.maxY()); ++y)
      for (int x = int(title.minX()); x < int(title.minX()) + 40; ++x) darkest = std::min(darkest, shot->pixel(x, y).r);
    EXPECT_LT(darkest, 0.4) << "the title is drawn dark";
  }

  EXPECT_TRUE(ui.tapRow(table.get(), {0, 3}));
  EXPECT_EQ(rows.events, (std::vector<std::string>{"deselect [0, 2]", "select [0, 3]"}));
  rows.events.clear();
  EXPECT_TRUE(ui.tapRow(table.get(), {0, 15}));  // scrolls the row into view first
  EXPECT_EQ(rows.events, (std::vector<std::string>{"deselect [0, 3]", "select [0, 15]"}));
  rows.events.clear();
  EXPECT_TRUE(ui.tapAccessory(table.get(), {0, 15}));  // the accessory button, not a selection
  EXPECT_EQ(rows.events, (std::vector<std::string>{"accessory [0, 15]"}));
  rows.events.clear();
  table->allowsSelection = false;
  ui.tapRow(table.get(), {0, 1});
  EXPECT_TRUE(rows.events.empty());
}

TEST_F(TableViewTest, SwipeDeleteCommitsThroughTheDataSource) {
  fill(5);
  table->allowsSwipeToDelete = true;
  table->reloadData();
  EXPECT_FALSE(ui.swipeDelete(table.get(), {0, 0})) << "row 0 cannot be edited";
  EXPECT_TRUE(ui.swipeDelete(table.get(), {0, 2}));
  EXPECT_EQ(ui.tableRows(table.get()), (std::vector<std::string>{"row 0", "row 1", "row 3", "row 4"}));
  // A tap while the confirmation shows closes it without selecting.
  Point from = table->convertPoint(table->rectForRow({0, 1}).center(), nullptr);
  ASSERT_TRUE(ui.pan(table.get(), from, {from.x - 150, from.y}));
  EXPECT_TRUE(table->cellForRow({0, 1})->showingDeleteConfirmation());
  ui.tapRow(table.get(), {0, 3});
  EXPECT_TRUE(rows.events.empty());
  EXPECT_FALSE(table->userConfirmDelete());
}

// A finger drawn leftwards across a row shows its Delete where the table
// allows it; a scroll, a rightward drag or a table without it shows none.
TEST_F(TableViewTest, AFingerDrawnLeftAcrossARowShowsItsDeleteWhereAllowed) {
  fill(5);
  table->reloadData();
  auto across = [&](IndexPath p, double dx, double dy) {
    Point from = table->convertPoint(table->rectForRow(p).center(), nullptr);
    return ui.pan(table.get(), from, {from.x + dx, from.y + dy});
  };
  const struct {
    bool allowed;
    IndexPath row;
    double dx, dy;
    bool shown;
  } cases[] = {
      {false, {0, 2}, -150, 0, false},  // not asked for
      {true, {0, 2}, -150, 0, true},
      {true, {0, 3}, 150, 0, false},    // rightwards
      {true, {0, 3}, -40, 0, false},    // too short
      {true, {0, 3}, -100, 90, false},  // more down than across: a scroll
      {true, {0, 0}, -150, 0, false},   // a row that cannot be edited
  };
  for (const auto& c : cases) {
    table->allowsSwipeToDelete = c.allowed;
    across(c.row, c.dx, c.dy);
    EXPECT_EQ(table->cellForRow(c.row)->showingDeleteConfirmation(), c.shown)
        << toString(c.row) << " by " << c.dx << "," << c.dy;
    if (c.shown) {
      ui.tapAt(table->convertPoint(table->rectForDeleteConfirmation(c.row).center(), nullptr));
      EXPECT_EQ(ui.tableRows(table.get()), (std::vector<std::string>{"row 0", "row 1", "row 3", "row 4"}));
      fill(5);
      table->reloadData();
    }
  }
}

// A table on a page of a sideways pager: a leftward drag across a row is the
// row's (its Delete shows and the pager stays); one below the rows, or a
// rightward one, turns the page.
TEST_F(TableViewTest, ARowsSwipeOnAPagerIsTheRowsAndOtherDragsTurnThePage) {
  auto pager = make<ScrollView>(Rect(0, 0, 300, 440));
  pager->setPagingEnabled(true);
  pager->setContentSize({900, 440});
  pager->setContentOffset({300, 0});
  window->addSubview(pager);
  table->removeFromSuperview();
  table->setFrame(Rect(300, 0, 300, 440));
  pager->addSubview(table);
  fill(5);
  table->allowsSwipeToDelete = true;
  table->reloadData();
  Point from = table->rectForRow({0, 2}).center();
  ASSERT_TRUE(ui.pan(table.get(), from, {from.x - 150, from.y}));
  EXPECT_TRUE(table->cellForRow({0, 2})->showingDeleteConfirmation());
  EXPECT_EQ(pager->contentOffset().x, 300);
  ASSERT_TRUE(ui.tapAt(table->convertPoint(table->rectForDeleteConfirmation({0, 2}).center(), nullptr)));
  EXPECT_EQ(ui.tableRows(table.get()), (std::vector<std::string>{"row 0", "row 1", "row 3", "row 4"}));

  // Below the rows a leftward drag is the pager's: the next page.
  ASSERT_TRUE(ui.pan(table.get(), {150, 400}, {0, 400}));
  EXPECT_EQ(pager->contentOffset().x, 600);
  // And back, by a rightward drag on the page shown.
  ASSERT_TRUE(ui.pan(pager.get(), {600 + 50, 400}, {600 + 200, 400}));
  ASSERT_EQ(pager->contentOffset().x, 300);

  from = table->rectForRow({0, 1}).center();
  ASSERT_TRUE(ui.pan(table.get(), from, {from.x + 150, from.y}));
  EXPECT_FALSE(table->cellForRow({0, 1})->showingDeleteConfirmation());
  EXPECT_EQ(pager->contentOffset().x, 0) << "the page before";
}

// The same header view set again keeps its place in the table (and a field
// in it the keyboard); another takes its place.
TEST_F(TableViewTest, TheSameHeaderSetAgainStaysAnotherReplacesIt) {
  fill(3);
  table->reloadData();
  auto field = make<TextField>(Rect(8, 7, 200, 30));
  auto header = make<View>(Rect(0, 0, 300, 44));
  header->addSubview(field);
  table->setTableHeaderView(header);
  ASSERT_TRUE(field->becomeFirstResponder());
  header->setFrame(Rect(0, 0, 300, 88));
  table->setTableHeaderView(header);
  EXPECT_TRUE(field->isFirstResponder());
  EXPECT_EQ(header->superview(), table.get());
  EXPECT_EQ(table->rectForHeader(0).y(), 88) << "the sections below the header's new height";
  auto other = make<View>(Rect(0, 0, 300, 44));
  table->setTableHeaderView(other);
  EXPECT_EQ(header->superview(), nullptr);
  EXPECT_EQ(other->superview(), table.get());
}

// In editing mode a row goes by touches: its delete control, then the
// confirmation's Delete; outside editing the control's place is the row's.
TEST_F(TableViewTest, EditingModeDeletesByTheRowsControlAndItsConfirmation) {
  fill(5);
  table->reloadData();
  EXPECT_FALSE(ui.tapDeleteControl(table.get(), {0, 2})) << "not editing";
  table->setEditing(true);
  EXPECT_FALSE(ui.tapDeleteControl(table.get(), {0, 0})) << "row 0 cannot be edited";
  EXPECT_TRUE(ui.tapDeleteControl(table.get(), {0, 2}));
  EXPECT_EQ(ui.tableRows(table.get()), (std::vector<std::string>{"row 0", "row 1", "row 3", "row 4"}));
  // A tap elsewhere on the row closes a shown confirmation without deleting.
  ASSERT_TRUE(ui.tapAt(table->convertPoint(table->rectForDeleteControl({0, 1}).center(), nullptr)));
  ASSERT_TRUE(table->cellForRow({0, 1})->showingDeleteConfirmation());
  ASSERT_TRUE(ui.tapAt(table->convertPoint(table->rectForRow({0, 1}).center(), nullptr)));
  EXPECT_FALSE(table->cellForRow({0, 1})->showingDeleteConfirmation());
  EXPECT_EQ(ui.tableRows(table.get()).size(), 4u);
}

// While a row is edited its accessory steps aside, and while its Delete
// shows the content ends before it: nothing of the row lies under the
// button. Afterwards the accessory is back; one the row hid itself stays hidden.
TEST_F(TableViewTest, AnEditedRowKeepsItsContentAndAccessoryClearOfDelete) {
  fill(5);
  table->reloadData();
  auto* cell = table->cellForRow({0, 2});
  ASSERT_TRUE(cell);
  cell->setAccessoryView(make<Button>(Rect(0, 0, 29, 31)));
  cell->layoutIfNeeded();
  const double plainWidth = cell->contentView()->frame().width();
  ASSERT_FALSE(cell->accessoryView()->isHidden());

  table->setEditing(true);
  cell->layoutIfNeeded();
  EXPECT_TRUE(cell->accessoryView()->isHidden());
  Rect content = cell->contentView()->convertRect(cell->contentView()->bounds(), cell);
  EXPECT_GE(content.x(), 38) << "after the delete control";

  // The row's delete control: its Delete shows.
  ASSERT_TRUE(ui.tapAt(table->convertPoint(table->rectForDeleteControl({0, 2}).center(), nullptr)));
  ASSERT_TRUE(cell->showingDeleteConfirmation());
  cell->layoutIfNeeded();
  Rect confirmation = table->rectForDeleteConfirmation({0, 2});
  Rect contentInTable = cell->contentView()->convertRect(cell->contentView()->bounds(), table.get());
  EXPECT_LE(contentInTable.maxX(), confirmation.x()) << "the content ends before Delete";

  table->setEditing(false);
  cell->layoutIfNeeded();
  EXPECT_FALSE(cell->accessoryView()->isHidden());
  EXPECT_EQ(cell->contentView()->frame().width(), plainWidth);
  cell->accessoryView()->setHidden(true);
  table->setEditing(true);
  cell->layoutIfNeeded();
  table->setEditing(false);
  cell->layoutIfNeeded();
  EXPECT_TRUE(cell->accessoryView()->isHidden()) << "the row's own choice";
}

TEST_F(TableViewTest, SectionsHeadersAndIndex) {
  rows.sections = {{"a0", "a1"}, {}, {"b0", "b1", "b2"}};
  for (int i = 0; i < 20; ++i) rows.sections[2].push_back("b" + std::to_string(i + 3));
  table->reloadData();
  EXPECT_EQ(table->numberOfSections(), 3);
  EXPECT_EQ(table->rectForHeader(0), Rect(0, 0, 300, 22));
  EXPECT_EQ(table->rectForRow({2, 0}).y(), 22 + 88 + 22 + 22);
  auto* header = dynamic_cast<TableViewHeaderFooterView*>(table->headerViewForSection(0));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->textLabel()->text(), "Section 0");
  EXPECT_TRUE(ui.tapSectionIndex(table.get(), "B"));  // index 1 -> section 1
  EXPECT_EQ(table->contentOffset().y, table->rectForSection(1).y());
  // A section with rows comes into view with its header on top.
  EXPECT_TRUE(ui.tapSectionIndex(table.get(), "C"));
  EXPECT_EQ(table->contentOffset().y, table->rectForHeader(2).y());
  EXPECT_GT(table->rectForHeader(2).height(), 0);
  EXPECT_FALSE(ui.tapSectionIndex(table.get(), "Z"));
  EXPECT_EQ(ui.tableRows(table.get(), 0), (std::vector<std::string>{"a0", "a1"}));
}

// Group names as index titles (the new-meeting list's "Company Groups" and
// "My Contacts") are drawn whole, the strip as wide as the longest.
TEST_F(TableViewTest, ASectionIndexOfGroupNamesShowsThemWhole) {
  rows.sections.assign(2, {});
  for (int s = 0; s < 2; ++s) fill(3, s);
  rows.index = {"Company Groups", "My Contacts"};
  table->reloadData();
  ui.settle();
  ASSERT_NE(table->sectionIndexView(), nullptr);
  for (const auto& title : rows.index) {
    auto r = table->rectForSectionIndexTitle(title);
    ASSERT_TRUE(r);
    EXPECT_GE(r->width() - 4, measureText(title, Font::boldSystem(11)).width) << title << " is cut";
  }
}

// The index strip is drawn down the right edge of the visible rows: each
// title's letter inside the rectangle a touch picks it by, nothing of it
// elsewhere, the rows' titles and accessories ending before it. A tap on a
// drawn letter, through the window's hit-testing, brings its section's header
// to the top, in both orientations and wherever the table was scrolled; a
// table without index titles has no strip and its rows the whole width.
TEST_F(TableViewTest, TheSectionIndexIsDrawnAtTheRightEdgeAndItsLettersScroll) {
  rows.sections.assign(3, {});
  for (int s = 0; s < 3; ++s) fill(30, s);
  table->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  const Color tint = table->tintColor();
  auto isTint = [&](Color c) {
    return std::abs(c.r - tint.r) < 0.35 && std::abs(c.g - tint.g) < 0.35 && std::abs(c.b - tint.b) < 0.2 &&
           c.b > c.r + 0.3;
  };
  for (Orientation o : {Orientation::LandscapeLeft, Orientation::Portrait}) {
    const std::string turned = isLandscape(o) ? "landscape" : "portrait";
    SCOPED_TRACE(turned);
    ui.rotate(o);
    table->setFrame(window->bounds());
    table->setContentOffset({0, 0});
    table->reloadData();
    ui.settle();
    View* strip = table->sectionIndexView();
    ASSERT_NE(strip, nullptr);
    const Rect visible(table->contentOffset(), table->bounds().size);
    const Rect edge = strip->frame();
    EXPECT_DOUBLE_EQ(edge.maxX(), visible.maxX()) << "at the right edge";
    EXPECT_DOUBLE_EQ(edge.minY(), visible.minY());
    EXPECT_DOUBLE_EQ(edge.height(), visible.height());
    EXPECT_EQ(table->subviews().back().get(), strip) << "over the rows and headers";

    // What is drawn is where the touches land: each letter's ink inside its
    // title's rectangle, none of the strip's ink outside them.
    auto shot = snapshot(*table);
    ASSERT_TRUE(shot);
    std::vector<Rect> slots;
    for (const char* title : {"A", "B", "C"}) {
      auto r = table->rectForSectionIndexTitle(title);
      ASSERT_TRUE(r) << title;
      EXPECT_TRUE(edge.contains(r->center())) << title;
      slots.push_back(r->offsetBy(-visible.minX(), -visible.minY()));
    }
    int outside = 0;
    std::vector<int> inside(slots.size());
    for (int y = 0; y < int(edge.height()); ++y)
      for (int x = int(edge.minX() - visible.minX()); x < int(edge.maxX() - visible.minX()); ++x) {
        if (!isTint(shot->pixel(x, y))) continue;
        bool found = false;
        for (size_t i = 0; i < slots.size(); ++i)
          if (slots[i].contains({x + 0.5, y + 0.5})) ++inside[i], found = true;
        outside += !found;
      }
    for (size_t i = 0; i < slots.size(); ++i) EXPECT_GT(inside[i], 4) << "letter " << i << " is drawn";
    EXPECT_EQ(outside, 0);
    EXPECT_FALSE(table->rectForSectionIndexTitle("Z"));

    for (auto* cell : table->visibleCells()) {
      Rect title = cell->textLabel()->convertRect(cell->textLabel()->bounds(), table.get());
      EXPECT_LE(title.maxX(), edge.minX()) << "a row's title runs under the index";
      for (auto& v : cell->subviews())
        if (dynamic_cast<Button*>(v.get())) {
          EXPECT_LE(v->frame().maxX(), edge.minX()) << "the accessory";
        }
    }
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      ui.screenshot(std::filesystem::path(keep) / ("table-section-index-" + turned + ".png"));

    // The letters, tapped where drawn, from wherever the last one left the
    // table; a row is neither highlighted nor selected by it.
    for (auto [title, section] : {std::pair{"C", 2}, std::pair{"A", 0}, std::pair{"B", 1}, std::pair{"C", 2}}) {
      SCOPED_TRACE(title);
      ASSERT_TRUE(ui.tapSectionIndex(table.get(), title));
      EXPECT_EQ(table->contentOffset().y, table->rectForHeader(section).y());
      EXPECT_EQ(table->sectionIndexView()->frame().minY(), table->contentOffset().y) << "the strip moves along";
    }
    EXPECT_TRUE(rows.events.empty());
    EXPECT_FALSE(table->indexPathForSelectedRow());
  }

  const double stripWidth = table->sectionIndexWidth();
  const double narrowed = table->visibleCells().front()->contentView()->frame().width();
  EXPECT_GT(stripWidth, 0);
  rows.index.clear();
  table->reloadData();
  EXPECT_EQ(table->sectionIndexView(), nullptr);
  EXPECT_EQ(table->sectionIndexWidth(), 0);
  EXPECT_FALSE(ui.tapSectionIndex(table.get(), "A"));
  EXPECT_DOUBLE_EQ(table->visibleCells().front()->contentView()->frame().width(), narrowed + stripWidth)
      << "the rows get the strip's room back";
}

// A tablet's rows keep their accessories at the titles' inset from the right
// edge, centred on the row, in both orientations; the row's title ends before
// them.
TEST_F(TableViewTest, AccessoriesKeepTheTitlesInsetAndSitCentredOnTheirRows) {
  enum class Kind { Switch, DetailButton, Disclosure, Checkmark };
  struct Case {
    const char* name;
    Kind kind;
  } cases[] = {{"switch", Kind::Switch},
               {"detail button", Kind::DetailButton},
               {"disclosure", Kind::Disclosure},
               {"checkmark", Kind::Checkmark}};
  struct Turn {
    Orientation orientation;
    double width;
  } turns[] = {{Orientation::LandscapeLeft, 1024}, {Orientation::Portrait, 768}};
  table->setFrame(window->bounds());
  table->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  for (const auto& turn : turns) {
    ui.rotate(turn.orientation);
    table->setFrame(window->bounds());
    ASSERT_EQ(table->bounds().width(), turn.width);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(int(turn.width)));
      auto cell = make<TableViewCell>(TableViewCell::Style::Default, "x");
      cell->setFrame(Rect(0, 0, turn.width, 60));
      cell->textLabel()->setText("A title");
      switch (c.kind) {
        case Kind::Switch:
          cell->setAccessoryView(make<Switch>());
          break;
        case Kind::DetailButton:
          cell->setAccessoryType(TableViewCell::Accessory::DetailDisclosureButton);
          break;
        case Kind::Disclosure:
          cell->setAccessoryType(TableViewCell::Accessory::DisclosureIndicator);
          break;
        case Kind::Checkmark:
          cell->setAccessoryType(TableViewCell::Accessory::Checkmark);
          break;
      }
      cell->layoutIfNeeded();
      double titleEnd = cell->textLabel()->convertRect(cell->textLabel()->bounds(), cell.get()).maxX();
      if (View* acc = cell->accessoryView() ? cell->accessoryView().get() : nullptr; acc || c.kind == Kind::DetailButton) {
        if (!acc)
          for (auto& v : cell->subviews())
            if (dynamic_cast<Button*>(v.get())) acc = v.get();
        ASSERT_NE(acc, nullptr);
        EXPECT_DOUBLE_EQ(acc->frame().maxX(), turn.width - TableViewCell::kAccessoryInset);
        EXPECT_DOUBLE_EQ(acc->frame().midY(), 30);
        EXPECT_LE(titleEnd, acc->frame().minX());
      } else {
        // A drawn mark: its rightmost ink is at the inset, its middle on the
        // row's (the separator along the bottom left out).
        auto shot = snapshot(*cell);
        ASSERT_TRUE(shot);
        int right = -1, top = 60, bottom = -1;
        for (int y = 0; y < 57; ++y)
          for (int x = int(turn.width) - 60; x < int(turn.width); ++x)
            if (shot->pixel(x, y).r < 0.9 || shot->pixel(x, y).b < 0.9 || shot->pixel(x, y).g < 0.9) {
              right = std::max(right, x);
              top = std::min(top, y);
              bottom = std::max(bottom, y);
            }
        ASSERT_GE(right, 0) << "the mark is drawn";
        EXPECT_NEAR(right + 1, turn.width - TableViewCell::kAccessoryInset, 1.5);
        EXPECT_NEAR((top + bottom + 1) / 2.0, 30, 1.5);
        EXPECT_LE(titleEnd, right - 10);
      }
    }
  }
}

}  // namespace
}  // namespace platform::ui
