/*
 * Checks how a collection view lays out, reuses, selects and moves its items, and how a picker
 * draws its rows' titles. The fixture puts a 340 by 200 grid of forty items in a window, with one
 * object as both data source and delegate: it supplies cells, carries out moves and logs selection
 * calls. The tests drive the grid by its own methods or by the harness's taps and moves, then read
 * back frames, cells and that object's state. The picker test leaves the grid alone and compares
 * rendered pictures.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/ui/CollectionView.h"
#include "platform/ui/Picker.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TestHarness.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::ui {
namespace {

class Grid : public CollectionViewDataSource, public CollectionViewDelegate {
 public:
  std::vector<std::string> items;
  std::vector<std::string> events;
  // Raised by the registered cell factory, not by cellForItem, so a cell taken back from the queue
  // leaves it alone.
  int built = 0;
  int numberOfItems(CollectionView&, int) override { return int(items.size()); }
  CollectionViewCellPtr cellForItem(CollectionView& c, IndexPath p) override {
    auto cell = c.dequeueReusableCell("Item", p);
    // The label is set on every request, since a reused cell was last labelled for another item.
    cell->setAccessibilityLabel(items[size_t(p.row)]);
    return cell;
  }
  bool canMoveItem(CollectionView&, IndexPath p) override { return p.row != 0; }
  void moveItem(CollectionView&, IndexPath from, IndexPath to) override {
    // Copied before the erase, which would invalidate a reference. The target row counts in the
    // list as it is after the removal: moving row 1 to row 3 in 0,1,2,3,4 gives 0,2,3,1,4.
    auto v = items[size_t(from.row)];
    items.erase(items.begin() + from.row);
    items.insert(items.begin() + to.row, v);
  }
  void didSelectItem(CollectionView&, IndexPath p) override { events.push_back("select " + toString(p)); }
  void didDeselectItem(CollectionView&, IndexPath p) override { events.push_back("deselect " + toString(p)); }
};

class CollectionTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    window = make<Window>();
    window->makeKeyAndVisible();
    FlowLayout layout;
    layout.itemSize = {72, 72};
    layout.minimumInteritemSpacing = 8;
    layout.minimumLineSpacing = 8;
    layout.sectionInset = {10, 10, 10, 10};
    // Between the insets 320 points remain: four items and three gaps take 4 * 72 + 3 * 8 = 312, a
    // fifth would need 392.
    grid = make<CollectionView>(Rect(0, 0, 340, 200), layout);  // 4 per row
    grid->registerCell("Item", [this] {
      ++source.built;
      return make<CollectionViewCell>();
    });
    // Filled before the data source is set, so the grid finds all forty items whenever it first
    // asks.
    for (int i = 0; i < 40; ++i) source.items.push_back("item " + std::to_string(i));
    grid->setDataSource(&source);
    grid->setDelegate(&source);
    window->addSubview(grid);
    ui.settle();
  }
  // Declared first, so the harness is constructed before the members below and destroyed after
  // them.
  testing::UiHarness ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<CollectionView> grid;
  Grid source;
};

TEST_F(CollectionTest, FlowLayoutWrapsAndOnlyVisibleItemsHaveCells) {
  EXPECT_EQ(grid->frameForItem({0, 0}), Rect(10, 10, 72, 72));
  // Gaps stay at the minimum of 8 and the spare 8 points are left at the right: 10 + 3 * (72 + 8)
  // = 250.
  EXPECT_EQ(grid->frameForItem({0, 3}), Rect(250, 10, 72, 72));
  EXPECT_EQ(grid->frameForItem({0, 4}), Rect(10, 90, 72, 72));
  EXPECT_EQ(grid->contentSize().height, 10 + 10 * 72 + 9 * 8 + 10);
  EXPECT_EQ(grid->visibleCells().size(), 12u);  // rows at y 10, 90 and 170 meet the 200-point window
  EXPECT_EQ(grid->cellForItem({0, 39}), nullptr);
  int before = source.built;
  // The window now covers y 400 to 600. Row 4 spans 330 to 402 and still counts for its last two
  // points; row 7 starts at 570.
  grid->setContentOffset({0, 400});
  // Rows 4 to 7 now show: 16 cells, 12 of them taken back from the queue.
  EXPECT_EQ(grid->visibleCells().size(), 16u);
  EXPECT_EQ(source.built, before + 4);
  ASSERT_NE(grid->cellForItem({0, 20}), nullptr);
  EXPECT_EQ(grid->cellForItem({0, 20})->accessibilityLabel(), "item 20");
}

TEST_F(CollectionTest, AWiderOrNarrowerGridFlowsItsItemsAgainKeepingSelection) {
  grid->selectItem(IndexPath{0, 5}, false);
  const struct {
    double width;
    int perRow;
  } widths[] = {{500, 6}, {180, 2}, {340, 4}};
  for (const auto& w : widths) {
    SCOPED_TRACE(w.width);
    grid->setFrame(Rect(0, 0, w.width, 200));
    ui.settle();
    const int n = w.perRow;
    EXPECT_EQ(grid->frameForItem({0, n - 1}).y(), 10);
    EXPECT_EQ(grid->frameForItem({0, n}), Rect(10, 90, 72, 72)) << "item " << n << " starts the second line";
    // Division rounded up, for a last line that is not full: at six per line (40 + 5) / 6 = 7
    // lines, the seventh holding four items.
    const int lines = (40 + n - 1) / n;
    EXPECT_EQ(grid->contentSize(), (Size{w.width, double(10 + lines * 72 + (lines - 1) * 8 + 10)}));
    for (CollectionViewCell* c : grid->visibleCells()) {
      auto p = grid->indexPathForCell(c);
      ASSERT_TRUE(p);
      EXPECT_EQ(c->frame(), grid->frameForItem(*p)) << "a shown cell stands where its item now flows";
      EXPECT_LE(c->frame().maxX(), w.width);
    }
    // Every line meeting the 200-point window has its cells.
    EXPECT_EQ(grid->visibleCells().size(), size_t(3 * n));
    // The selection is held by index path, so it stays on item 5 while that item changes line.
    EXPECT_EQ(grid->indexPathsForSelectedItems(), (std::vector<IndexPath>{{0, 5}}));
  }
}

TEST_F(CollectionTest, SelectionSingleAndMultiple) {
  EXPECT_TRUE(ui.tapItem(grid.get(), {0, 1}));
  EXPECT_TRUE(ui.tapItem(grid.get(), {0, 2}));
  // In single selection the old item is deselected before the new one is reported as selected.
  EXPECT_EQ(source.events, (std::vector<std::string>{"select [0, 1]", "deselect [0, 1]", "select [0, 2]"}));
  source.events.clear();
  // Item 2 stays selected from the single mode, which is why the tap on it below deselects.
  grid->allowsMultipleSelection = true;
  EXPECT_TRUE(ui.tapItem(grid.get(), {0, 5}));
  EXPECT_TRUE(ui.tapItem(grid.get(), {0, 2}));  // tapping a selected item deselects it
  EXPECT_EQ(source.events, (std::vector<std::string>{"select [0, 5]", "deselect [0, 2]"}));
  EXPECT_EQ(grid->indexPathsForSelectedItems(), (std::vector<IndexPath>{{0, 5}}));
  EXPECT_TRUE(grid->cellForItem({0, 5})->isSelected());
  grid->selectItem(IndexPath{0, 6}, false);  // by code: no delegate call
  EXPECT_EQ(source.events.size(), 2u);
}

TEST_F(CollectionTest, ReorderGoesThroughTheDataSource) {
  // Row 0 is refused by canMoveItem, so the items keep their order for the next move.
  EXPECT_FALSE(ui.moveItem(grid.get(), {0, 0}, {0, 3}));
  EXPECT_TRUE(ui.moveItem(grid.get(), {0, 1}, {0, 3}));
  EXPECT_EQ(source.items[3], "item 1");
  EXPECT_EQ(grid->cellForItem({0, 3})->accessibilityLabel(), "item 1");
  // Row 99 is past the forty items. The move has to be refused before moveItem, which inserts at
  // the row it is given without a check.
  EXPECT_FALSE(ui.moveItem(grid.get(), {0, 1}, {0, 99}));
}

// The rows' titles are the delegate's whenever it is set: wired after the
// data source (the add-contact flow's group picker was), the rows are drawn
// with their titles, not blank.
TEST_F(CollectionTest, PickerRowsShowTheirTitlesWhicheverIsWiredFirst) {
  struct Groups : PickerViewDataSource, PickerViewDelegate {
    std::vector<std::string> names{"Tulvex", "My Contacts", "New Group"};
    int numberOfRows(PickerView&, int) override { return int(names.size()); }
    std::string titleForRow(PickerView&, int r, int) override { return names[size_t(r)]; }
  } groups;
  // Has as many rows as Groups but no titles, so its picture differs from the others only by the
  // missing text.
  struct Untitled : PickerViewDataSource {
    int numberOfRows(PickerView&, int) override { return 3; }
  } untitled;
  auto drawn = [&](bool delegateFirst, PickerViewDataSource* source, PickerViewDelegate* delegate) {
    auto picker = make<PickerView>(Rect(0, 0, 320, 200));
    if (delegateFirst) picker->setDelegate(delegate);
    picker->setDataSource(source);
    if (!delegateFirst) picker->setDelegate(delegate);
    // The same row is selected in each picker, so the pictures can be compared pixel by pixel.
    picker->selectRow(1, 0);
    return snapshot(*picker);
  };
  // Walks the first picture's size for both, which holds because every picker here has the same
  // frame.
  auto same = [](const ImagePtr& a, const ImagePtr& b) {
    for (int y = 0; y < a->pixelHeight(); ++y)
      for (int x = 0; x < a->pixelWidth(); ++x)
        if (!(a->pixel(x, y) == b->pixel(x, y))) return false;
    return true;
  };
  ImagePtr delegateFirst = drawn(true, &groups, &groups);
  ImagePtr dataSourceFirst = drawn(false, &groups, &groups);
  ImagePtr blank = drawn(true, &untitled, nullptr);
  EXPECT_TRUE(same(delegateFirst, dataSourceFirst));
  // Without this check the one above would also pass if both orders drew blank rows.
  EXPECT_FALSE(same(dataSourceFirst, blank)) << "the rows are drawn without their titles";
}

}  // namespace
}  // namespace platform::ui
