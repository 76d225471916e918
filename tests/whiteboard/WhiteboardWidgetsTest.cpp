// The whiteboard's widgets on their own: the tool box's reports and
// highlight, the colour picker's conversions and typing rules, the choosers'
// and lists' messages, the member list's names and the movable box.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ui/Font.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "tests/support/PlatformTestEnv.h"
#include "whiteboard/ColorPickerController.h"
#include "whiteboard/DataApp.h"
#include "whiteboard/MovingEditTextView.h"
#include "whiteboard/ToolBox.h"
#include "whiteboard/WhiteboardChoosers.h"

namespace {

using platform::ui::Color;
using platform::ui::Rect;
using platform::ui::View;

// Drives the whiteboard's widgets directly and compares what they report with expected texts. The
// recorder stands behind the delegate interfaces and turns each callback into one line of a single
// log, so a comparison checks the order of calls as well as their arguments. A test sets the
// recorder as a widget's delegate, presses or taps, then reads the log, clearing it first where
// earlier entries would get in the way. The picker, member list and movable box have no recorder
// and are checked through their fields, rows and frames.
struct Recorder : ToolBoxDelegate, ShapeMode, SlideChaged {
  std::vector<std::string> log;
  void toolBox_SetPaintMode(int m) override { log.push_back("mode " + std::to_string(m)); }
  void toolBox_hideTextInput(ToolBox&) override { log.push_back("hide"); }
  void toolBox_chosePaintStyle(ToolBox&) override { log.push_back("style"); }
  void toolBox_choseShapeModeTag(ToolBox&) override { log.push_back("shapes"); }
  void btnLinePress() override { log.push_back("line"); }
  void btnBrushPress() override { log.push_back("brush"); }
  void btnRetanglePress() override { log.push_back("rect"); }
  void btnCirclePress() override { log.push_back("circle"); }
  void btnEllipsePress() override { log.push_back("ellipse"); }
  void pageNavigation(int p) override { log.push_back("page " + std::to_string(p)); }
  void pageDelete(int p) override { log.push_back("delete page " + std::to_string(p)); }
  void deleteDocuments(const std::string& n) override { log.push_back("delete " + n); }
  void changeDocument(int i) override { log.push_back("document " + std::to_string(i)); }
};

// A fresh fixture is built for each test, so the log starts empty. Widgets receive a raw pointer
// to the recorder; as a fixture member it outlasts the locals of the test body.
class WidgetsTest : public ::testing::Test {
 protected:
  WidgetsTest() { env.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources"); }
  platform::test::PlatformTestEnv env;
  platform::ui::testing::UiHarness ui;
  Recorder recorder;
};

TEST_F(WidgetsTest, ToolBoxReportsEachPressAfterHidingTheTextInputAndMovesTheHighlight) {
  auto box = ToolBox::create({0, 20, 1200, 75});
  box->setToolBoxDelegate(&recorder);
  // Fatal on purpose: the check after the loop expects 4 again and means little if the box starts
  // elsewhere.
  ASSERT_EQ(box->previousMode(), 4);
  struct Case {
    int tag;
    std::vector<std::string> log;
  };
  // Mode numbers are not a fixed offset from tags: 3 gives 2 and 9 gives 8, but 20 gives 10. Tag 3
  // appears twice because a repeated press must report again. Tags 7 and 30 only hide the text
  // input, and 4 asks for the shapes instead of setting a mode.
  const Case cases[] = {
      {3, {"hide", "mode 2"}}, {3, {"hide", "mode 2"}}, {7, {"hide"}},  {20, {"hide", "mode 10"}},
      {9, {"hide", "mode 8"}}, {4, {"hide", "shapes"}}, {30, {"hide"}},
  };
  for (const auto& c : cases) {
    recorder.log.clear();
    platform::ui::Button button;
    button.setTag(c.tag);
    // Tags 3, 4 and 20 press the box's own buttons; the others use a loose button carrying nothing
    // but the tag, so changMode has to work from the tag alone there.
    box->changMode(c.tag == 3 || c.tag == 4 || c.tag == 20 ? *box->buttonWithTag(c.tag) : button);
    EXPECT_EQ(recorder.log, c.log) << c.tag;
  }
  // The last two presses were 4 and then 30; 30 sets no mode and leaves 4 in place.
  EXPECT_EQ(box->previousMode(), 4);

  // Eraser after shapes: the shapes button rests, the eraser is chosen.
  box->changMode(*box->buttonWithTag(3));
  EXPECT_EQ(box->buttonWithTag(4)->backgroundImageForState(0)->name(), "shape_s2");
  EXPECT_EQ(box->buttonWithTag(3)->backgroundImageForState(0)->name(), "easer_s3");

  recorder.log.clear();
  // Choosing a colour reports the style first and hides the text input second, the reverse of a
  // mode press.
  box->setPaintColor(*box->buttonWithTag(0));
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"style", "hide"}));
}

// The bar is wider than either screen: its collapse button follows the
// screen's right edge, and no two captions run into each other.
TEST_F(WidgetsTest, ToolBoxCollapseButtonStaysOnScreenAndCaptionsKeepApart) {
  auto box = ToolBox::create({0, 20, 1200, 75});
  std::vector<platform::ui::Label*> captions;
  // The collapse button is left out of this maximum because it is the one later measured against
  // it.
  double lastButtonRight = 0;
  for (const auto& sub : box->subviews()) {
    if (sub->isHidden()) continue;
    if (auto* label = dynamic_cast<platform::ui::Label*>(sub.get())) captions.push_back(label);
    else if (dynamic_cast<platform::ui::Button*>(sub.get()) && sub.get() != box->collapseButton())
      lastButtonRight = std::max(lastButtonRight, sub->frame().maxX());
  }
  // Stops here if captions are missing, since the loops below would pass on an empty list without
  // checking anything.
  ASSERT_EQ(captions.size(), 12u);
  for (double width : {1024.0, 768.0}) {
    SCOPED_TRACE(width);
    box->fitToScreenWidth(width);
    Rect collapse = box->collapseButton()->frame();
    EXPECT_LE(collapse.maxX(), width - 8);
    EXPECT_GE(collapse.minX(), lastButtonRight + 8) << "clear of the last tool";
  }
  // The loop ended at 768, so the bar is fitted again. At 1024 the button starts 60 from the right
  // edge, and the 8 margin leaves it at most 52 of width.
  box->fitToScreenWidth(1024);
  EXPECT_EQ(box->collapseButton()->frame().x(), 964);

  // Subview order need not be left to right, and the gap check compares each caption only with the
  // one before it.
  std::sort(captions.begin(), captions.end(),
            [](auto* a, auto* b) { return a->frame().x() < b->frame().x(); });
  // Starting at -1 makes the first caption's text begin at 2 or later, as the gap must be at least
  // 3.
  double previousTextRight = -1;
  for (auto* caption : captions) {
    SCOPED_TRACE(caption->text());
    double textWidth = platform::ui::measureText(caption->text(), caption->font()).width;
    EXPECT_LE(textWidth, caption->frame().width() - 4) << "within its button";
    // Gaps are measured between the drawn texts, taken as centred, not between label frames. A 40
    // wide text in a 60 wide label at x 100 covers 110 to 150, so the next text may start at 153.
    double textLeft = caption->frame().x() + (caption->frame().width() - textWidth) / 2;
    EXPECT_GE(textLeft - previousTextRight, 3) << "apart from the caption before";
    previousTextRight = textLeft + textWidth;
  }

  // The row reads at one size, its full one ("Manager" was set smaller than
  // its neighbours), and nothing of a caption is cut: each one's text fits
  // its label across and down, the label inside the bar, under its button.
  for (auto* caption : captions) {
    SCOPED_TRACE(caption->text());
    EXPECT_EQ(caption->font().size, 12);
    EXPECT_TRUE(caption->font().bold);
    platform::ui::Size text = platform::ui::measureText(caption->text(), caption->font());
    EXPECT_LE(text.width, caption->frame().width());
    EXPECT_LE(text.height, caption->frame().height());
    EXPECT_TRUE(box->bounds().contains(caption->frame()));
    // The button is found by position, so another view lying over it would fail the test too.
    auto* button = dynamic_cast<platform::ui::Button*>(box->hitTest({caption->frame().midX(), 30}));
    ASSERT_NE(button, nullptr) << "a button above the caption";
    EXPECT_EQ(button->frame().size, (platform::ui::Size{48, 48}));
    EXPECT_DOUBLE_EQ(button->frame().midX(), caption->frame().midX());
  }
  ASSERT_NE(box->managerBtn, nullptr);
  EXPECT_EQ(box->managerBtn->tag(), 18);
}

TEST_F(WidgetsTest, ColourConversions) {
  struct Case {
    Color color;
    int hue, saturation, brightness;
    std::string hex;
  };
  // Hex digits truncate while percentages round: 0.999 * 255 is 254.745 and gives FE, yet its
  // brightness of 99.9 reads 100. Likewise 0.5 gives 127, or 7F. Greys and black have no hue of
  // their own and report 0.
  const Case cases[] = {
      {Color::rgb(1, 0, 0), 0, 100, 100, "FF0000"},   {Color::rgb(0, 0, 1), 240, 100, 100, "0000FF"},
      {Color::rgb(1, 0, 1), 300, 100, 100, "FF00FF"}, {Color::rgb(0.5, 0.5, 0.5), 0, 0, 50, "7F7F7F"},
      {Color::rgb(0, 0, 0), 0, 0, 0, "000000"},       {Color::rgb(0.999, 0, 0), 0, 100, 100, "FE0000"},
  };
  for (const auto& c : cases) {
    HSVColor hsv = ColorPickerController::hsvColorFromColor(c.color);
    EXPECT_EQ(hsv.hueValue, c.hue) << c.hex;
    EXPECT_EQ(hsv.saturationValue, c.saturation) << c.hex;
    EXPECT_EQ(hsv.brightnessValue, c.brightness) << c.hex;
    EXPECT_EQ(ColorPickerController::hexValueFromColor(c.color), c.hex);
  }
  EXPECT_EQ(ColorPickerController::rgbColorFromColor(Color::rgb(0.999, 0, 0)).redValue, 254);
  // Blanks and line ends around the value are tolerated; lower-case digits and a wrong length are
  // not.
  EXPECT_TRUE(ColorPickerController::isValidHexValue(" 00FF7A\n"));
  EXPECT_FALSE(ColorPickerController::isValidHexValue("00ff7a"));
  EXPECT_FALSE(ColorPickerController::isValidHexValue("00FF7"));
  EXPECT_EQ(ColorPickerController::colorFromHexValue("00FF00"), Color::rgb(0, 1, 0));

  GradientView bar;
  bar.setColors({Color::rgb(1, 0, 0), Color::black()});
  bar.setColors({Color::whiteColor()});
  EXPECT_EQ(bar.colors().size(), 2u) << "a single colour keeps the gradient";
}

TEST_F(WidgetsTest, ColourPickerRefusesOutOfRangeTyping) {
  auto picker = std::make_shared<ColorPickerController>(Color::rgb(1, 0, 0), "Color Picker");
  // No window shows the picker here, so the test loads the view itself before using the fields.
  picker->view();
  picker->viewDidLoad();
  EXPECT_EQ(picker->hexField()->text(), "FF0000");
  struct Case {
    platform::ui::TextField* field;
    std::string text;
    bool accepted;
  };
  // The pairs sit on either side of a limit where they can: hue takes 360 but not 361, red takes
  // 255 but not 256. Hex takes six upper-case digits and refuses a seventh.
  const Case cases[] = {{picker->hueField(), "36", true},      {picker->hueField(), "361", false},
                        {picker->hueField(), "360", true},     {picker->saturationField(), "101", false},
                        {picker->redField(), "256", false},    {picker->redField(), "255", true},
                        {picker->redField(), "1234", false},   {picker->hexField(), "00FF7A", true},
                        {picker->hexField(), "00ff7a", false}, {picker->hexField(), "00FF7A0", false}};
  for (const auto& c : cases) {
    // With the field empty, inserting at 0 makes the typed text the whole result. Left over text
    // such as FF0000 would count towards the length and spoil the case.
    c.field->setText("");
    EXPECT_EQ(picker->shouldChangeCharacters(*c.field, 0, 0, c.text), c.accepted) << c.text;
  }
  // A typed hex value becomes the colour when editing ends.
  picker->hexField()->setText("00FF00");
  picker->textFieldDidEndEditing(*picker->hexField());
  EXPECT_EQ(picker->selectedColor(), Color::rgb(0, 1, 0));
  EXPECT_EQ(picker->hueField()->text(), "120");
  // Setting the text directly skips the typing rule, and the field is put back from the green
  // chosen just before.
  picker->hexField()->setText("12");
  picker->textFieldDidEndEditing(*picker->hexField());
  EXPECT_EQ(picker->hexField()->text(), "00FF00") << "an invalid value restores the fields";
}

TEST_F(WidgetsTest, ChoosersAndListsSendTheirRowsMessages) {
  auto window = std::make_shared<platform::ui::Window>();
  auto shapes = std::make_shared<ShapeSelectionViewController>();
  shapes->setDelegate(&recorder);
  window->setRootViewController(shapes);
  window->makeKeyAndVisible();
  ui.settle();
  ASSERT_TRUE(ui.tapRow(shapes->tableView(), {0, 2}));
  ASSERT_TRUE(ui.tapRow(shapes->tableView(), {0, 3}));
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"rect", "circle"}));
  EXPECT_EQ(ui.tableRows(shapes->tableView()).size(), 5u);

  recorder.log.clear();
  auto pages = std::make_shared<PageListView>(Rect{0, 0, 300, 400});
  NameListView::build(pages);
  pages->names = {"1", "2", "3"};
  pages->editMode = true;
  pages->delegate = &recorder;
  auto docs = std::make_shared<DocumentListView>(Rect{0, 0, 300, 400});
  NameListView::build(docs);
  docs->names = {"base (1)", "Slides (4)"};
  docs->editMode = true;
  docs->delegate = &recorder;
  // Pages report their number counted from 1, documents their index from 0, so the same second row
  // reads "page 2" and "document 1". Deleting only reports: the second document is still there to
  // be tapped afterwards.
  for (auto list : std::vector<std::shared_ptr<NameListView>>{pages, docs}) {
    shapes->view()->addSubview(list);
    list->reload();
    ui.settle();
    ASSERT_TRUE(ui.tap(list->table()->viewWithTag(101)));
    ASSERT_TRUE(ui.tapRow(list->table(), {0, 1}));
    // Both lists have the same frame, so the first must go before the second is tapped.
    list->removeFromSuperview();
  }
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"delete page 2", "page 2", "delete Slides (4)", "document 1"}));

  auto empty = std::make_shared<DocumentListView>(Rect{0, 0, 300, 400});
  NameListView::build(empty);
  EXPECT_EQ(empty->numberOfRows(*empty->table(), 0), 0);
  EXPECT_EQ(empty->titleForHeader(*empty->table(), 0), "Document");
}

TEST_F(WidgetsTest, MembersNamedLikeTheUserReadMeAndOfflineOnesAreNotListed) {
  DataApp::getInstance()->setUsername("0100");
  auto members = BuddyView::create({0, 0, 300, 400});
  members->addMember(
      platform::Value(platform::Dictionary{{"name", platform::Value("100")}, {"status", platform::Value("1")}}));
  members->addMember(
      platform::Value(platform::Dictionary{{"name", platform::Value("0200")}, {"status", platform::Value("1")}}));
  // Status 3 keeps this member out of both sections, leaving two rows from three additions.
  members->addMember(
      platform::Value(platform::Dictionary{{"name", platform::Value("0300")}, {"status", platform::Value("3")}}));
  EXPECT_EQ(members->numberOfRows(*members->table(), 0), 2);
  EXPECT_EQ(members->numberOfRows(*members->table(), 1), 0);
  // The match with the user name 0100 is not plain equality: it holds without the leading zero and
  // with further digits behind it.
  EXPECT_EQ(BuddyView::rowText("100"), "Me (100)");
  EXPECT_EQ(BuddyView::rowText("0100123"), "Me (0100123)");
  EXPECT_EQ(BuddyView::rowText("0200"), "0200");
}

TEST_F(WidgetsTest, MovableBoxResizesWithinItsLimitsAndMoves) {
  auto container = std::make_shared<View>(Rect{0, 0, 1000, 700});
  auto box = MovingEditTextView::create({100, 100, 200, 200});
  container->addSubview(box);
  auto touch = [&](platform::ui::Point inContainer, platform::ui::Touch::Phase phase) {
    platform::ui::Touch t;
    t.phase = phase;
    // Both locations are equal, so the box cannot take the movement from a single touch; it has to
    // remember where the drag stood. Each drag therefore needs its Began first.
    t.location = t.previousLocation = inContainer;
    if (phase == platform::ui::Touch::Phase::Began)
      box->touchesBegan(t);
    else if (phase == platform::ui::Touch::Phase::Moved)
      box->touchesMoved(t);
    else
      box->touchesEnded(t);
  };
  using Phase = platform::ui::Touch::Phase;
  // The right edge dragged left past the minimum: width and x stay, height follows.
  touch({300, 300}, Phase::Began);  // the lower-right corner
  // The drag is 160 left and 40 down: a width of 40 is refused and stays 200, while the height
  // grows to 240.
  touch({140, 340}, Phase::Moved);
  EXPECT_EQ(box->frame(), (Rect{100, 100, 200, 240}));
  touch({140, 340}, Phase::Ended);
  // The upper-left grip beyond the left edge stops at the edge.
  touch({100, 100}, Phase::Began);
  touch({-50, 100}, Phase::Moved);
  EXPECT_EQ(box->frame().x(), 10) << "the grip stays 10 inside the edge";
  // The right edge stays at 300 while the left one stops at 10, hence 290.
  EXPECT_EQ(box->frame().width(), 290);
  touch({-50, 100}, Phase::Ended);
  // Move-only: a touch at a corner does nothing; the middle moves, inside the container.
  box->movingModeOnly = true;
  Rect before = box->frame();
  touch({0, 100}, Phase::Began);
  touch({40, 140}, Phase::Moved);
  EXPECT_EQ(box->frame(), before);
  touch({40, 140}, Phase::Ended);
  touch({150, 220}, Phase::Began);
  // Unchecked, the drag of 1350 would put x at 1360; it stops at 710, where the 290 wide box
  // touches the container's right edge.
  touch({1500, 220}, Phase::Moved);
  EXPECT_EQ(box->frame().x() + box->frame().width(), 1000) << "kept inside";
}

}  // namespace
