// The check box, the drop-down list, the settings cells and the positioning
// helpers, driven by taps through the screen harness.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iPad/UI/app/shared/CellLabell.h"
#include "iPad/UI/app/shared/CustomCheckBox.h"
#include "iPad/UI/app/shared/CustomDropDownListViewController.h"
#include "iPad/UI/app/shared/UIViewPositioning.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/Popover.h"
#include "tests/iPad/UI/app/shared/UiTestSupport.h"

namespace {

using namespace platform::ui;

// What a box's delegate saw at each tap: the tag and the box's state then.
struct Recorder : CheckBoxDelegate, DropDownPickerDelegate {
  // One pair is added per listed box with the tapped tag, in tap order. The state is read inside
  // the callback, so a pair shows whether the box turns before or after it calls its delegate.
  std::vector<std::pair<int, bool>> taps;
  std::vector<std::string> picked;
  // The callback hands over a tag and no box, so the recorder looks the box up here. A test has to
  // fill this before it taps, otherwise the taps leave no trace. The pointers do not own the
  // boxes.
  std::vector<CustomCheckBox*> boxes;
  void checkInsite(int tag) override {
    for (auto* b : boxes)
      if (b->tag() == tag) taps.emplace_back(tag, b->isChecked());
  }
  void dropDownItemSelected(const std::string& item) override { picked.push_back(item); }
};

std::string imageName(const CustomCheckBox& box) {
  // A missing picture becomes the text "none", so a comparison fails with a readable value instead
  // of dereferencing null.
  auto image = box.imageForState(ControlState::Normal);
  return image ? image->name() : "none";
}

// A settings-like page: rows of CellLabell with a check box each, and a
// button that opens the quality choices in a pop-over.
class SamplePage : public ViewController, public TableViewDataSource {
 public:
  // The row index picks from both vectors: rows 0 to 2 pair a title with a box, and row 3, which
  // has no box, gets the quality button.
  std::vector<std::string> titles{"Use 3G", "Use Wi-Fi", "Use SigComp", "Video quality"};
  std::vector<std::shared_ptr<CustomCheckBox>> boxes;
  std::shared_ptr<TableView> table;
  std::shared_ptr<Button> quality;

  // The page relies on no cell being asked for before this method ends. Until the loop has filled
  // boxes, cellForRow would send each row to its quality branch, and quality stays null until the
  // last two lines.
  void viewDidLoad() override {
    setTitle("Network");
    view()->setBackgroundColor(Color::white(0.94));
    table = make<TableView>(Rect(0, 0, 768, 400), TableView::Style::Grouped);
    // The 768 points match the portrait screen. The flexible width lets the table follow the wider
    // landscape page.
    table->setAutoresizingMask(autoresizing::FlexibleWidth);
    table->setDataSource(this);
    view()->addSubview(table);
    for (size_t i = 0; i < 3; ++i) {
      boxes.push_back(CustomCheckBox::initWithFrame(Rect(480, 8, 120, 28)));
      boxes.back()->setTag(int(i) + 1);
      boxes.back()->setTitle("Enabled");
      boxes.back()->setTitleColor(Color::black());
    }
    quality = make<Button>(Rect(480, 6, 200, 32), Button::Type::System);
    quality->setTitle("Medium");
  }
  int numberOfRows(TableView&, int) override { return int(titles.size()); }
  TableViewCellPtr cellForRow(TableView& t, IndexPath p) override {
    // The cast gives null both for an empty reuse queue and for a queued cell of another class. In
    // either case a fresh cell is loaded.
    auto cell = std::dynamic_pointer_cast<CellLabell>(t.dequeueReusableCell(CellLabell::kReuseIdentifier));
    if (!cell) cell = CellLabell::loadFromInterface();
    // A reused cell still carries the box or button of its former row, so everything but the label
    // goes. The loop walks a copy because removeFromSuperview changes the list of subviews. The
    // removed controls survive, since the page holds them in boxes and quality.
    for (auto& v : std::vector<ViewPtr>(cell->contentView()->subviews()))
      if (v != cell->label) v->removeFromSuperview();
    cell->label->setText(titles[size_t(p.row)]);
    if (size_t(p.row) < boxes.size()) {
      cell->contentView()->addSubview(boxes[size_t(p.row)]);
    } else {
      cell->contentView()->addSubview(quality);
    }
    return cell;
  }
};

// The window is a member so that it stays up after show() returns. As members of the derived class
// go before those of the base, it is released while the harness and the platform still exist.
class WidgetsTest : public ui_shared_test::ScreenTest {
 protected:
  void show(ViewControllerPtr root) {
    window = make<Window>();
    window->setRootViewController(std::move(root));
    window->makeKeyAndVisible();
    // Taps and frame checks need a finished layout, so show() returns only after the screen has
    // settled. A test that adds views later has to settle again.
    ui.settle();
  }
  std::shared_ptr<Window> window;
  Recorder recorder;
};

// Follows one box through three taps. The first, without a delegate, turns it on. The second
// reports true and turns it off, and the third reports false and turns it on again, which is why
// the record reads true, false while the box ends up ticked.
TEST_F(WidgetsTest, CheckBoxTellsItsDelegateBeforeTurning) {
  auto page = std::make_shared<ViewController>();
  show(page);
  auto box = CustomCheckBox::initWithFrame(Rect(100, 100, 40, 40));
  box->setTag(7);
  page->view()->addSubview(box);
  ui.settle();
  EXPECT_EQ(imageName(*box), CustomCheckBox::kNotTickedImage);
  ASSERT_NE(box->imageForState(ControlState::Normal), nullptr) << "the picture is among the resources";

  // Without a delegate a tap still turns the box.
  ASSERT_TRUE(ui.tap(box.get()));
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(imageName(*box), CustomCheckBox::kTickedImage);

  box->setCheckDelegate(&recorder);
  recorder.boxes = {box.get()};
  ASSERT_TRUE(ui.tap(box.get()));
  ASSERT_TRUE(ui.tap(box.get()));
  // Each call saw the state before its tap.
  EXPECT_EQ(recorder.taps, (std::vector<std::pair<int, bool>>{{7, true}, {7, false}}));
  EXPECT_TRUE(box->isChecked());

  // The plain field leaves the picture; setCheck changes both and tells nobody.
  box->setIsChecked(false);
  EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(imageName(*box), CustomCheckBox::kTickedImage);
  // The state is already false here and only the picture lags behind. setCheck must therefore
  // refresh the picture even when the value does not change; an early return for an equal value
  // would fail the next line.
  box->setCheck(false);
  EXPECT_EQ(imageName(*box), CustomCheckBox::kNotTickedImage);
  EXPECT_EQ(recorder.taps.size(), 2u);
  // The picture sits at the left edge of a wide box.
  box->setFrame(Rect(100, 100, 200, 40));
  // The picture's place is worked out in layout, so it is forced before the frame is read. The 0
  // is in the box's own space, although the box itself starts at x 100.
  box->layoutIfNeeded();
  EXPECT_EQ(box->imageView()->frame().x(), 0);
}

TEST_F(WidgetsTest, DropDownListShowsItsStringsAndHandsOverTheTappedOne) {
  auto page = std::make_shared<ViewController>();
  show(page);
  auto list = CustomDropDownListViewController::initWithStyle(TableView::Style::Plain);
  auto popover = std::make_shared<PopoverController>(list);
  popover->presentFromRect(Rect(300, 300, 10, 10), page->view(), PopoverArrow::Any, false);
  ui.settle();
  EXPECT_EQ(list->preferredContentSize, (Size{245, 140}));
  EXPECT_FALSE(list->clearsSelectionOnViewWillAppear());
  EXPECT_EQ(list->supportedInterfaceOrientations(), unsigned(OrientationMask::Portrait));
  EXPECT_FALSE(list->shouldAutorotateToInterfaceOrientation(Orientation::LandscapeLeft));
  TableView* table = list->tableView();
  ASSERT_NE(table, nullptr);
  // A list that was never given strings has to answer with no rows.
  EXPECT_TRUE(ui.tableRows(table).empty());

  std::vector<std::string> choices{"Low", "Medium", "High"};
  list->setDropDownArray(choices);
  choices.push_back("Ultra");  // the list keeps its own copy
  // The test reloads the table itself after each new array and does not count on the setter to do
  // it.
  table->reloadData();
  ui.settle();
  EXPECT_EQ(ui.tableRows(table), (std::vector<std::string>{"Low", "Medium", "High"}));

  // Without a delegate a row tap does nothing; with one it hands the string
  // over and leaves the pop-over open.
  ASSERT_TRUE(ui.tapRow(table, {0, 1}));
  EXPECT_TRUE(recorder.picked.empty());
  list->set_delegate(&recorder);
  ASSERT_TRUE(ui.tapRow(table, {0, 2}));
  EXPECT_EQ(recorder.picked, (std::vector<std::string>{"High"}));
  EXPECT_TRUE(popover->isPopoverVisible());

  list->setDropDownArray({"Auto", "Small"});
  table->reloadData();
  ui.settle();
  // The new array is shorter than the old one, so this also shows that the former third row is
  // gone.
  EXPECT_EQ(ui.tableRows(table), (std::vector<std::string>{"Auto", "Small"}));
  ASSERT_TRUE(ui.tapRow(table, {0, 0}));
  EXPECT_EQ(recorder.picked.back(), "Auto");
  popover->dismiss(false);
}

TEST_F(WidgetsTest, SettingsCellsComeFromTheirInterfaceFiles) {
  auto cell = CellLabell::loadFromInterface();
  ASSERT_NE(cell, nullptr);
  // A queued cell is found by the identifier it carries, so the text in the interface file has to
  // stay in step with the code that dequeues it.
  EXPECT_EQ(cell->reuseIdentifier(), "CellIdentifier");
  ASSERT_NE(cell->label, nullptr);
  EXPECT_TRUE(cell->label->isDescendantOf(cell->contentView()));
  auto video = SettingVideoQualityCellTableViewCell::loadFromInterface();
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->reuseIdentifier(), "SettingVideoCell");
  ASSERT_NE(video->label, nullptr);
  EXPECT_NE(video->label, cell->label);  // every load makes a fresh cell
}

TEST_F(WidgetsTest, PositioningMovesAnchorAndCentreTogether) {
  View v(Rect(10, 20, 100, 50));
  // Both fractions have exact binary forms, so the points can be compared for equality without a
  // tolerance.
  UIViewPositioning::setOrigin(v, 0.25, 0.75);
  EXPECT_EQ(v.layer().anchorPoint, (Point{0.25, 0.75}));
  UIViewPositioning::resetOriginToTopLeft(v);
  EXPECT_EQ(v.layer().anchorPoint, (Point{0, 0}));
  // The view began with its centre at (60, 45), from origin (10, 20) and size 100 by 50. The reset
  // puts the centre at zero and does not keep the view where it was.
  EXPECT_EQ(v.center(), (Point{0, 0}));
  View w(Rect(0, 0, 100, 50));
  UIViewPositioning::resetOriginToTopRight(w);
  EXPECT_EQ(w.center(), (Point{0, 0}));
  View b(Rect(0, 0, 100, 50));
  UIViewPositioning::resetOriginToBottomLeft(b);
  EXPECT_EQ(b.layer().anchorPoint, (Point{50, 50}));
  EXPECT_EQ(b.center(), (Point{50, 50}));
}

TEST_F(WidgetsTest, SamplePageInBothOrientations) {
  auto page = std::make_shared<SamplePage>();
  auto nav = std::make_shared<NavigationController>(page);
  show(nav);
  // The boxes exist only once viewDidLoad has run, which show() brings about. Indexing them any
  // earlier would read an empty vector.
  ASSERT_TRUE(ui.tap(page->boxes[1].get()));
  EXPECT_TRUE(page->boxes[1]->isChecked());
  auto list = CustomDropDownListViewController::initWithStyle(TableView::Style::Plain);
  list->setDropDownArray({"Low", "Medium", "High"});
  list->set_delegate(&recorder);
  auto popover = std::make_shared<PopoverController>(list);
  popover->setPopoverContentSize(Size{245, 140});
  popover->presentFromRect(page->quality->bounds(), page->quality.get(), PopoverArrow::Up, false);
  ui.settle();
  auto portrait = picture("widgets-portrait");
  EXPECT_EQ(portrait->pixelWidth(), 768);
  // The ticked box is blue, the others white inside.
  Rect ticked = page->boxes[1]->imageView()->convertRect(page->boxes[1]->imageView()->bounds(), nullptr);
  // Converting to a null view gives window coordinates, and the picture is 768 pixels wide for 768
  // points, so points serve directly as pixel positions. The colour bounds leave room for shading
  // instead of asking for one exact blue.
  Color blue = portrait->pixel(int(ticked.midX()) - 8, int(ticked.midY()) - 6);
  EXPECT_GT(blue.b, 0.7);
  EXPECT_LT(blue.r, 0.3);
  Rect empty = page->boxes[0]->imageView()->convertRect(page->boxes[0]->imageView()->bounds(), nullptr);
  EXPECT_GT(portrait->pixel(int(empty.midX()), int(empty.midY())).r, 0.9);

  // The pop-over is closed before the turn and presented again afterwards, so it is placed from
  // the button's position in the new layout.
  popover->dismiss(false);
  ui.rotate(Orientation::LandscapeLeft);
  popover->presentFromRect(page->quality->bounds(), page->quality.get(), PopoverArrow::Up, false);
  ui.settle();
  auto landscape = picture("widgets-landscape");
  EXPECT_EQ(landscape->pixelWidth(), 1024);
  ASSERT_TRUE(ui.tapRow(list->tableView(), {0, 0}));
  // Nothing was picked in portrait, so the record holds exactly this one string. It also shows
  // that the list still reaches its delegate after being presented a second time.
  EXPECT_EQ(recorder.picked, (std::vector<std::string>{"Low"}));
  popover->dismiss(false);
}

}  // namespace
