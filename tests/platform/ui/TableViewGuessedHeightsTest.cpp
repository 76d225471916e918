// A long table whose delegate guesses row heights: rows are measured only as
// they come into view or are scrolled to, each once, and stack without gaps;
// the rows on screen stay where they are while guesses above them are
// corrected, by code or under a finger; a scroll to a row lands on it
// however wrong the guesses were.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/ui/TableView.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::ui {
namespace {

constexpr int kGuessedRows = 5000;
constexpr double kGuess = 45;  // never a real height

// Rows of 30 to 110 points, guessed at 45; counts what was measured.
class GuessedRows : public TableViewDataSource, public TableViewDelegate {
 public:
  int numberOfRows(TableView&, int) override { return kGuessedRows; }
  static double realHeight(int row) { return 30 + (row * 13 % 7) * 10 + (row % 3) * 10; }
  double heightForRow(TableView&, IndexPath p) override {
    ++measured[p.row];
    return realHeight(p.row);
  }
  double estimatedHeightForRow(TableView&, IndexPath) override { return kGuess; }
  TableViewCellPtr cellForRow(TableView& t, IndexPath p) override {
    auto cell = t.dequeueReusableCell("Row");
    if (!cell) cell = make<TableViewCell>(TableViewCell::Style::Default, "Row");
    cell->textLabel()->setText(toString(p));
    return cell;
  }
  size_t measuredRows() const { return measured.size(); }
  std::map<int, int> measured;  // by row: how often
};

class TableViewGuessedHeightsTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    window = make<Window>();
    window->makeKeyAndVisible();
    table = make<TableView>(Rect(0, 0, 300, 400));
    window->addSubview(table);
    table->setDataSource(&rows);
    table->setDelegate(&rows);
    table->layoutIfNeeded();
  }

  // Every shown row has its real height, shows its own cell, and every row
  // starts where the one above it ends.
  void expectShownRowsTrue() {
    const auto shown = table->indexPathsForVisibleRows();
    ASSERT_FALSE(shown.empty());
    for (const IndexPath& p : shown) {
      EXPECT_DOUBLE_EQ(table->rectForRow(p).height(), GuessedRows::realHeight(p.row)) << toString(p);
      TableViewCell* cell = table->cellForRow(p);
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(cell->textLabel()->text(), toString(p));
      EXPECT_EQ(cell->frame(), table->rectForRow(p));
    }
    for (int r = 1; r < kGuessedRows; ++r)
      ASSERT_DOUBLE_EQ(table->rectForRow({0, r}).minY(), table->rectForRow({0, r - 1}).maxY()) << r;
    const Rect last = table->rectForRow({0, kGuessedRows - 1});
    EXPECT_DOUBLE_EQ(table->contentSize().height, last.maxY());
  }
  double onScreen(IndexPath p) const { return table->rectForRow(p).minY() - table->contentOffset().y; }

  testing::UiHarness ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<TableView> table;
  GuessedRows rows;
};

TEST_F(TableViewGuessedHeightsTest, RowsAreMeasuredOnceAsTheyComeIntoView) {
  EXPECT_LE(rows.measuredRows(), 16u) << "opening measures the first screen only";
  expectShownRowsTrue();
  for (double y : {1234.5, 100000.0, 60000.0, 0.0}) {
    SCOPED_TRACE(y);
    const size_t before = rows.measuredRows();
    table->setContentOffset({0, y});
    EXPECT_LE(rows.measuredRows() - before, 16u) << "a screen's rows, not the list";
    expectShownRowsTrue();
  }
  for (const auto& [row, times] : rows.measured) ASSERT_EQ(times, 1) << "row " << row << " measured again";
  EXPECT_LT(rows.measuredRows(), size_t(kGuessedRows) / 10);
}

TEST_F(TableViewGuessedHeightsTest, RowsOnScreenStayInPlaceAsGuessesAboveAreCorrected) {
  const IndexPath kept{0, 3000};
  table->scrollToRow(kept, TableView::ScrollPosition::Middle, false);
  expectShownRowsTrue();
  // By code, a row at a time upwards, then by a finger dragging the list
  // down: the kept row moves by what the list was moved, never by the
  // corrections of the rows coming in above it.
  for (int step = 0; step < 4; ++step) {
    const double before = onScreen(kept);
    table->setContentOffset({0, table->contentOffset().y - 35});
    EXPECT_DOUBLE_EQ(onScreen(kept), before + 35) << step;
  }
  const double before = onScreen(kept);
  const double y = table->contentOffset().y;  // the pan's points are in the content
  ASSERT_TRUE(ui.pan(table.get(), {150, y + 50}, {150, y + 170}, 6));
  EXPECT_DOUBLE_EQ(onScreen(kept), before + 120);
  expectShownRowsTrue();
}

TEST_F(TableViewGuessedHeightsTest, AScrollToARowLandsOnItHoweverWrongTheGuesses) {
  struct Case {
    IndexPath row;
    TableView::ScrollPosition at;
  };
  const double h = 400;
  for (const Case& c : std::vector<Case>{{{0, kGuessedRows - 1}, TableView::ScrollPosition::Bottom},
                                         {{0, 2500}, TableView::ScrollPosition::Top},
                                         {{0, 1200}, TableView::ScrollPosition::Middle},
                                         {{0, 4000}, TableView::ScrollPosition::None},
                                         {{0, 10}, TableView::ScrollPosition::None}}) {
    SCOPED_TRACE(toString(c.row));
    table->scrollToRow(c.row, c.at, false);
    const Rect r = table->rectForRow(c.row);
    const double y = table->contentOffset().y;
    ASSERT_NE(table->cellForRow(c.row), nullptr);
    if (c.at == TableView::ScrollPosition::Bottom) {
      EXPECT_DOUBLE_EQ(r.maxY(), y + h);
    } else if (c.at == TableView::ScrollPosition::Top) {
      EXPECT_DOUBLE_EQ(r.minY(), y);
    } else if (c.at == TableView::ScrollPosition::Middle) {
      EXPECT_DOUBLE_EQ(r.midY(), y + h / 2);
    }
    EXPECT_GE(r.minY(), y);
    EXPECT_LE(r.maxY(), y + h);
    expectShownRowsTrue();
  }
  // At the end, nothing left below the last row.
  table->scrollToRow({0, kGuessedRows - 1}, TableView::ScrollPosition::Bottom, false);
  EXPECT_DOUBLE_EQ(table->contentOffset().y, table->maximumContentOffset().y);
}

TEST_F(TableViewGuessedHeightsTest, AReloadGuessesAgainAndMeasuresWhatIsShown) {
  table->scrollToRow({0, 2000}, TableView::ScrollPosition::Top, false);
  rows.measured.clear();
  table->reloadData();
  EXPECT_LE(rows.measuredRows(), 16u);
  for (const IndexPath& p : table->indexPathsForVisibleRows()) EXPECT_EQ(rows.measured.count(p.row), 1u);
  expectShownRowsTrue();
}

}  // namespace
}  // namespace platform::ui
