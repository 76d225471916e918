// A table of thousands of rows of different heights: only the rows in view
// are asked for and laid out, wherever the list is scrolled, and what is
// shown, hit-tested and selected is what a row-by-row walk says it is.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/ui/TableView.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::ui {
namespace {

constexpr int kRows = 10000;

// Two sections of kRows / 2 rows; heights vary and every 97th row is hidden
// (height 0), as screens hide rows.
class LongRows : public TableViewDataSource, public TableViewDelegate {
 public:
  int numberOfSections(TableView&) override { return 2; }
  int numberOfRows(TableView&, int) override { return kRows / 2; }
  std::string titleForHeader(TableView&, int s) override { return "Part " + std::to_string(s); }
  double heightForRow(TableView&, IndexPath p) override { return p.row % 97 == 0 ? 0 : 30 + (p.row % 5) * 10; }
  TableViewCellPtr cellForRow(TableView& t, IndexPath p) override {
    auto cell = t.dequeueReusableCell("Row");
    if (!cell) cell = make<TableViewCell>(TableViewCell::Style::Default, "Row");
    cell->textLabel()->setText(toString(p));
    return cell;
  }
};

class TableViewLongListTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    window = make<Window>();
    window->makeKeyAndVisible();
    table = make<TableView>(Rect(0, 0, 300, 440));
    window->addSubview(table);
    table->setDataSource(&rows);
    table->setDelegate(&rows);
    table->layoutIfNeeded();
  }

  // The rows a walk over every row finds reaching into the visible area.
  std::set<IndexPath> rowsInView() const {
    Rect visible(table->contentOffset(), table->bounds().size);
    std::set<IndexPath> in;
    for (int s = 0; s < table->numberOfSections(); ++s)
      for (int r = 0; r < table->numberOfRows(s); ++r) {
        Rect rr = table->rectForRow({s, r});
        if (rr.height() > 0 && rr.intersects(visible)) in.insert({s, r});
      }
    return in;
  }

  void scrollTo(double y) { table->setContentOffset({0, y}); }

  testing::UiHarness ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<TableView> table;
  LongRows rows;
};

TEST_F(TableViewLongListTest, OnlyTheRowsInViewAreAskedForWhereverTheListIsScrolled) {
  ASSERT_EQ(table->numberOfRows(0) + table->numberOfRows(1), kRows);
  const double bottom = table->contentSize().height - table->bounds().height();
  ASSERT_GT(bottom, 100000) << "a list far taller than its screen";
  EXPECT_LE(table->cellsMade(), 16u) << "opening asks only for the first screen";
  const double section1 = table->rectForSection(1).minY();
  // Top, a jump into the middle, a row boundary, across the sections'
  // border, the bottom and back to the top.
  for (double y : {0.0, bottom / 2, table->rectForRow({0, 1234}).minY(), section1 - 100, section1 + 7.5, bottom, 0.0}) {
    SCOPED_TRACE(y);
    const uint64_t before = table->cellsMade();
    scrollTo(y);
    const auto expected = rowsInView();
    const auto shown = table->indexPathsForVisibleRows();
    EXPECT_EQ(std::set<IndexPath>(shown.begin(), shown.end()), expected);
    EXPECT_LE(table->cellsMade() - before, expected.size()) << "no row out of view was asked for";
    for (const IndexPath& p : shown) {
      TableViewCell* cell = table->cellForRow(p);
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(cell->textLabel()->text(), toString(p));
      EXPECT_EQ(cell->frame(), table->rectForRow(p));
    }
  }
}

TEST_F(TableViewLongListTest, PointsFindTheirRowsAndHiddenRowsAreNeverHit) {
  for (IndexPath p : std::vector<IndexPath>{{0, 1}, {0, 2500}, {0, 4999}, {1, 1}, {1, 3333}, {1, 4999}}) {
    SCOPED_TRACE(toString(p));
    const Rect r = table->rectForRow(p);
    for (double dy : {0.0, r.height() / 2, r.height() - 0.01})
      EXPECT_EQ(table->indexPathForRowAtPoint({10, r.minY() + dy}), p);
  }
  const Rect hidden = table->rectForRow({1, 970});
  ASSERT_EQ(hidden.height(), 0);
  EXPECT_EQ(table->indexPathForRowAtPoint({10, hidden.minY()}), (IndexPath{1, 971}))
      << "a hidden row's place belongs to the row after it";
  EXPECT_EQ(table->indexPathForRowAtPoint({10, table->rectForHeader(1).midY()}), std::nullopt) << "a header is no row";
  EXPECT_EQ(table->indexPathForRowAtPoint({10, table->contentSize().height + 5}), std::nullopt);
}

TEST_F(TableViewLongListTest, ASelectedRowStaysSelectedThroughReusedCells) {
  const IndexPath chosen{1, 4321};
  table->scrollToRow(chosen, TableView::ScrollPosition::Middle, false);
  ASSERT_TRUE(ui.tapRow(table.get(), chosen));
  ASSERT_NE(table->cellForRow(chosen), nullptr);
  EXPECT_TRUE(table->cellForRow(chosen)->isSelected());
  // Away: its cell goes to other rows, none of which shows selected.
  scrollTo(0);
  EXPECT_EQ(table->cellForRow(chosen), nullptr);
  for (TableViewCell* cell : table->visibleCells()) EXPECT_FALSE(cell->isSelected()) << cell->describe();
  EXPECT_EQ(table->indexPathForSelectedRow(), chosen);
  // Back: shown selected again.
  table->scrollToRow(chosen, TableView::ScrollPosition::Top, false);
  ASSERT_NE(table->cellForRow(chosen), nullptr);
  EXPECT_TRUE(table->cellForRow(chosen)->isSelected());
  EXPECT_EQ(table->contentOffset().y, table->rectForRow(chosen).minY());
}

}  // namespace
}  // namespace platform::ui
