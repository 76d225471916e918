/*
 * Puts a shared drawing board on screen and ties it to its session. The constructor makes the
 * canvas and then the session on top of it, so both exist before any view is loaded; loadView adds
 * the tool row, the panels and the shared web page, which is why several methods test their
 * controls for null. Taps and sliders act on the canvas, the settings object or the session, and
 * the session answers through the hooks further down. Hooks that queue work to the main thread
 * carry a copy of alive_, which the destructor turns false.
 */
#include "whiteboard/WhiteBoardViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/services/impl/NgnXMLElement.h"
#include "platform/Files.h"
#include "messaging/iTulvexMessageManager.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/ReadyMade.h"
#include "whiteboard/WBData.h"
#include "whiteboard/WhiteBoardViewControllerTools.h"
#include "whiteboard/WhiteboardCommands.h"
#include "whiteboard/WhiteboardText.h"

using platform::ui::Button;
using platform::ui::Color;
using platform::ui::Label;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::View;
using wbscreen::kToolRowHeight;
using wbscreen::kToolRowTop;

namespace {

std::string localized(const std::string& key) { return platform::Bundle::main().localizedString(key); }

// Room for a three-digit page number in 16-point bold.
constexpr double kPageNumberWidth = 40;

// The shared web page's place on screen: below the tool row, above the page
// carousel's button (48 at 60 from the bottom).
constexpr double kWebPageTop = kToolRowTop + kToolRowHeight + 15, kWebPageBottomMargin = 70, kWebPageSideMargin = 20;

// The rectangle outside which a tap closes the settings and text panels.
const Rect kPanelRect{363, 180, 303, 392};

std::shared_ptr<Label> makeLabel(Rect frame, const std::string& text, double size = 14, bool bold = false) {
  auto label = std::make_shared<Label>(frame);
  label->setText(text);
  label->setFont(bold ? platform::ui::Font::boldSystem(size) : platform::ui::Font::system(size));
  label->setBackgroundColor(Color::clear());
  return label;
}

// The button keeps the action for its whole life. Callers here capture a bare this, which holds
// while the screen outlives its buttons; a button kept elsewhere must not fire after the screen is
// gone.
std::shared_ptr<Button> makeButton(Rect frame, const std::string& title, std::function<void()> action) {
  auto button = std::make_shared<Button>(frame);
  button->setTitle(title);
  button->setTitleColor(Color::whiteColor());
  button->setBackgroundColor(Color::rgb(0.2, 0.45, 0.8));
  button->layer().cornerRadius = 6;
  button->addTarget(platform::ui::ControlEvent::TouchUpInside,
                    [action = std::move(action)](platform::ui::Control&) { action(); });
  return button;
}

// The boards alive in the process (main thread only).
std::vector<WhiteBoardViewController*>& liveBoards() {
  // Bare pointers, not owners: the constructor adds a board and the destructor takes it out, so an
  // entry found here can be used on the main thread.
  static std::vector<WhiteBoardViewController*> boards;
  return boards;
}

}  // namespace

// Leaves the boards that belong to a call, matched by call id or by group on the same server. An
// empty id or group matches nothing, so two boards without a call do not count as the same one.
// Given id "c1" and group "g" on server "s", a board with id "c2" is still left if it shows "g" on
// "s", but not if it shows "g" on another server.
void WhiteBoardViewController::exitBoardsOfCall(const std::string& callId, const std::string& server,
                                                const std::string& group, const WhiteBoardViewController* except) {
  // A copy is walked because leaving a board may lead to one being destroyed, and the destructor
  // erases from the live list, which would upset a loop over it.
  std::vector<WhiteBoardViewController*> boards = liveBoards();
  for (auto* board : boards) {
    // The copy can hold a board that has died since it was taken, so the pointer is looked up in
    // the live list before anything is read through it.
    if (board == except || std::find(liveBoards().begin(), liveBoards().end(), board) == liveBoards().end()) continue;
    bool sameCall = !callId.empty() && board->callId_ == callId;
    bool sameGroup = !group.empty() && board->group() == group && board->server() == server;
    if (!sameCall && !sameGroup) continue;
    platform::log::linef("whiteboard %s left with its call", board->group().c_str());
    board->exit();
    // Without its call id the board no longer answers to this call by id, though it can still
    // match by group.
    board->callId_.clear();
  }
}

WhiteBoardViewController::WhiteBoardViewController() : ViewController("WhiteBoardViewController") {
  liveBoards().push_back(this);
  setTitle("Whiteboard");
  // Only seen when the screen is pushed on a navigation stack (opened from a
  // chat invitation); presented over a call it has no bar.
  navigationItem().setRightBarButtonItem(
      platform::ui::BarButtonItem::withTitle(localized("Tools Bar"), platform::ui::BarButtonItem::Style::Bordered,
                                             [this](platform::ui::BarButtonItem&) { showToolBar(); }));
  mainCanvas_ = UIFGView::create({0, 0, 1000, 1024});
  mainCanvas_->setContentMode(platform::ui::ContentMode::Redraw);
  mainCanvas_->setDrawwingDelegate(this);
  // A tap beside an open text or drawing settings panel closes it (the
  // board's tap gesture) and draws nothing.
  mainCanvas_->setTouchesHeld([this] {
    return (textInputView_ && !textInputView_->isHidden()) || (drawSettingView_ && !drawSettingView_->isHidden());
  });
  // The session is handed references to the canvas and this screen, so the canvas must exist by
  // now, and the fetch queue can be passed on only once the session is made.
  session_ = std::make_unique<WhiteboardSession>(*mainCanvas_, *this);
  mainCanvas_->setFetches(session_->fetches());
}

WhiteBoardViewController::~WhiteBoardViewController() {
  // Done first, so that exitBoardsOfCall cannot find a board that is being destroyed.
  std::erase(liveBoards(), this);
  // Blocks already queued on the main thread hold their own pointer to this flag and return
  // without touching the screen.
  alive_->store(false);
  // The carousel may outlive the screen in a view tree still held elsewhere.
  if (coverFlowDoc_) {
    coverFlowDoc_->setDelegate(nullptr);
    coverFlowDoc_->setDataSource(nullptr);
  }
  // The session was built on references to the canvas and this screen, so it is ended here, while
  // the other members still exist, instead of whenever the order of declaration would have it.
  session_.reset();
}

unsigned WhiteBoardViewController::supportedInterfaceOrientations() { return platform::ui::OrientationMask::All; }

wbcmd::Place WhiteBoardViewController::place() const { return session_->place(); }
void WhiteBoardViewController::send(const std::string& command) { session_->sendQueueMessage(command); }

// --- Building the screen ----------------------------------------------------------------

void WhiteBoardViewController::loadView() {
  // The scroll view holds what belongs to the board's surface: the canvas and, over it, the shared
  // web page. The tool row and the panels go on the root view, so they stay put when the board
  // scrolls.
  ViewController::loadView();
  View* root = view();
  root->setBackgroundColor(Color::white(0.82));
  root->setAutoresizesSubviews(true);

  scrollView_ = std::make_shared<platform::ui::ScrollView>(root->bounds());
  scrollView_->setAutoresizingMask(platform::ui::autoresizing::FlexibleWidth |
                                   platform::ui::autoresizing::FlexibleHeight);
  scrollView_->setContentSize({1000, 1024});
  scrollView_->setDelegate(this);
  // With finger scrolling off, drags are left to the canvas; the board can still be moved in code,
  // as scrollTo does.
  scrollView_->setScrollEnabled(false);
  scrollView_->setBackgroundColor(Color::white(0.82));
  mainCanvas_->setBackgroundColor(Color::whiteColor());
  mainCanvas_->setPictureTop(kToolRowTop + kToolRowHeight);
  scrollView_->addSubview(mainCanvas_);
  // A page a member shares ("web_open") over the board, with a bar naming it
  // and a way back to the board.
  webView_ = std::make_shared<platform::ui::WebView>(Rect{0, 80, 900, 780});
  webView_->setBackgroundColor(Color::whiteColor());
  webView_->layer().borderWidth = 1;
  webView_->layer().borderColor = Color::lightGray();
  auto webBar = std::make_shared<View>(Rect{0, 0, 900, 44});
  // The bar is laid out for a 900-point page and then follows the width placeWebView gives it. The
  // title starts at 96 and is 794 wide, so it ends at 890 and keeps 10 points clear on the right.
  webBar->setAutoresizingMask(platform::ui::autoresizing::FlexibleWidth);
  webBar->setBackgroundColor(Color::white(0.9));
  webBar->addSubview(makeButton({8, 6, 76, 32}, localized("Close"), [this] { closeWebView(); }));
  webTitle_ = makeLabel({96, 7, 794, 30}, "", 14, true);
  webTitle_->setAutoresizingMask(platform::ui::autoresizing::FlexibleWidth);
  webTitle_->setLineBreakMode(platform::ui::LineBreakMode::TruncateMiddle);
  webTitle_->setTextColor(Color::darkGray());
  webBar->addSubview(webTitle_);
  webView_->addSubview(webBar);
  webView_->setHidden(true);
  scrollView_->addSubview(webView_);
  root->addSubview(scrollView_);

  // Later subviews lie on top, so the panels, built after the tool row, open over it.
  buildToolRow();
  buildPanels();
  addBoardGestures();
}

void WhiteBoardViewController::buildToolRow() {
  View* root = view();
  double width = root->bounds().width();
  toolBox_ = ToolBox::create({ToolBox::kCollapsedX, kToolRowTop, 1200, kToolRowHeight});
  toolBox_->setContentSize({900, 75});
  toolBox_->setToolBoxDelegate(this);
  toolBox_->fitToScreenWidth(width);
  root->addSubview(toolBox_);

  // The position is counted back from the right edge and the left margin is the flexible one, so
  // the view keeps to that edge when the screen turns.
  toolSeletedView_ = std::make_shared<View>(Rect{width - 90, kToolRowTop, 90, kToolRowHeight});
  toolSeletedView_->setAutoresizingMask(platform::ui::autoresizing::FlexibleLeftMargin);
  toolSeletedView_->setBackgroundColor(Color{0.15, 0.17, 0.2, 0.8});
  toolSeletedView_->layer().cornerRadius = 8;
  toolIcon_ = std::make_shared<Button>(Rect{21, 4, 48, 48});
  toolIcon_->setTag(101);
  toolIcon_->setBackgroundImage(platform::ui::Image::named("hand_s3"));
  toolIcon_->setAccessibilityLabel("expandTool");
  toolIcon_->addTarget(platform::ui::ControlEvent::TouchUpInside, [this](platform::ui::Control&) { expandTool(); });
  toolSeletedView_->addSubview(toolIcon_);
  toolLabel_ = makeLabel({0, 52, 90, 20}, localized("Move"), 12, true);
  toolLabel_->setTag(102);
  toolLabel_->setTextColor(Color::lightGray());
  toolLabel_->setTextAlignment(platform::ui::TextAlignment::Center);
  toolSeletedView_->addSubview(toolLabel_);
  root->addSubview(toolSeletedView_);

  // The more menu's control, beside the selected-tool view and in its look.
  moreView_ = std::make_shared<View>(Rect{width - 170, kToolRowTop, 76, kToolRowHeight});
  // At a width of 768 this view runs from 598 to 674 and the selected-tool view starts at 678, a
  // gap of 4. Both have the same flexible margin, so the gap stays as the width changes.
  moreView_->setAutoresizingMask(platform::ui::autoresizing::FlexibleLeftMargin);
  moreView_->setBackgroundColor(Color{0.15, 0.17, 0.2, 0.8});
  moreView_->layer().cornerRadius = 8;
  moreBtn_ = std::make_shared<Button>(Rect{14, 4, 48, 48});
  moreBtn_->setBackgroundImage(platform::ui::Image::named("more_s2"));
  moreBtn_->setAccessibilityLabel(localized("More"));
  moreBtn_->addTarget(platform::ui::ControlEvent::TouchUpInside, [this](platform::ui::Control&) { moreAction(); });
  moreView_->addSubview(moreBtn_);
  auto moreLabel = makeLabel({0, 52, 76, 20}, localized("More"), 12, true);
  moreLabel->setTextColor(Color::lightGray());
  moreLabel->setTextAlignment(platform::ui::TextAlignment::Center);
  moreView_->addSubview(moreLabel);
  root->addSubview(moreView_);

  prevPageBtn_ = std::make_shared<Button>(Rect{10, 270, 50, 50});
  prevPageBtn_->setBackgroundImage(platform::ui::Image::named("prev_page"));
  prevPageBtn_->setTitle("<");
  prevPageBtn_->setTitleColor(Color::darkGray());
  prevPageBtn_->setAccessibilityLabel("prev_page");
  prevPageBtn_->addTarget(platform::ui::ControlEvent::TouchUpInside, [this](platform::ui::Control&) { prevPage(); });
  root->addSubview(prevPageBtn_);
  // Mirrors the previous-page button: 50 wide, starting 60 from the right edge, it leaves the same
  // 10 points beside it.
  nextPageBtn_ = std::make_shared<Button>(Rect{width - 60, 270, 50, 50});
  nextPageBtn_->setAutoresizingMask(platform::ui::autoresizing::FlexibleLeftMargin);
  nextPageBtn_->setBackgroundImage(platform::ui::Image::named("next_page"));
  nextPageBtn_->setTitle(">");
  nextPageBtn_->setTitleColor(Color::darkGray());
  nextPageBtn_->setAccessibilityLabel("next_page");
  nextPageBtn_->addTarget(platform::ui::ControlEvent::TouchUpInside, [this](platform::ui::Control&) { nextPage(); });
  root->addSubview(nextPageBtn_);
  prevPageBtn_->setHidden(true);
  nextPageBtn_->setHidden(true);

  // The page number keeps left of the page picture (centred on the board,
  // at most 650 wide): in portrait the board is centred on the screen and
  // leaves 59 points beside the page.
  pageIndexLabel_ = makeLabel({10, kToolRowTop + kToolRowHeight + 5, kPageNumberWidth, 24}, "1", 16, true);
  pageIndexLabel_->setTextColor(Color::darkGray());
  root->addSubview(pageIndexLabel_);

  buildCoverFlow();
}

void WhiteBoardViewController::buildPanels() {
  View* root = view();
  // The connection panel.
  connectionManagerView_ = std::make_shared<View>(Rect{262, 120, 500, 520});
  // On a root 1024 wide the panel has equal margins (262 + 500 + 262), and with both of them
  // flexible it stays centred when the width changes.
  connectionManagerView_->setAutoresizingMask(platform::ui::autoresizing::FlexibleLeftMargin |
                                              platform::ui::autoresizing::FlexibleRightMargin);
  connectionManagerView_->setBackgroundColor(Color::white(0.97));
  connectionManagerView_->layer().cornerRadius = 10;
  connectionManagerView_->layer().borderWidth = 1;
  connectionManagerView_->layer().borderColor = Color::lightGray();
  auto bar = std::make_shared<View>(Rect{0, 0, 500, 44});
  bar->setBackgroundColor(Color::white(0.9));
  connectionManagerView_->addSubview(bar);
  auto done = makeButton({420, 6, 70, 32}, localized("Done"), [this] { backToDraw(); });
  bar->addSubview(done);
  auto serverLabel = makeLabel({20, 60, 80, 30}, localized("Server"));
  connectionManagerView_->addSubview(serverLabel);
  serverTxt_ = std::make_shared<platform::ui::TextField>(Rect{100, 60, 380, 30});
  serverTxt_->setBorderStyle(platform::ui::BorderStyle::RoundedRect);
  serverTxt_->setBackgroundColor(Color::whiteColor());
  connectionManagerView_->addSubview(serverTxt_);
  buddyListView_ = BuddyView::create({20, 100, 460, 280});
  buddyListView_->delegate = this;
  connectionManagerView_->addSubview(buddyListView_);
  // The title is changed by connectionChanged and not by the tap, so the button shows the state
  // the session last reported.
  connectBtn_ = makeButton({20, 400, 140, 40}, localized("Connect"), [this] {
    updateUndoUI(0, 1);
    mainCanvas_->setNeedsDisplay();
    session_->connectButtonAction();
  });
  connectionManagerView_->addSubview(connectBtn_);
  inviteeField_ = std::make_shared<platform::ui::TextField>(Rect{20, 460, 300, 36});
  inviteeField_->setBorderStyle(platform::ui::BorderStyle::RoundedRect);
  inviteeField_->setBackgroundColor(Color::whiteColor());
  inviteeField_->setPlaceholder(localized("Invitee"));
  connectionManagerView_->addSubview(inviteeField_);
  inviteBtn_ = makeButton({340, 460, 140, 36}, localized("Invite"), [this] { invite(); });
  connectionManagerView_->addSubview(inviteBtn_);
  connectionManagerView_->setHidden(true);
  root->addSubview(connectionManagerView_);

  // The drawing settings panel.
  drawSettingView_ = std::make_shared<View>(kPanelRect);
  drawSettingView_->setBackgroundColor(Color::white(0.97));
  drawSettingView_->layer().cornerRadius = 10;
  drawSettingView_->layer().borderWidth = 1;
  drawSettingView_->layer().borderColor = Color::lightGray();
  auto swatch = std::make_shared<Button>(Rect{20, 20, 60, 40});
  // Tags 303 and 310 are used in both the drawing and the text panel, so a lookup by tag has to
  // start from the panel meant; from the root view it could find the other panel's control.
  swatch->setTag(303);
  swatch->setBackgroundColor(Color::rgb(1, 0, 0));
  swatch->addTarget(platform::ui::ControlEvent::TouchUpInside, [this](platform::ui::Control&) { changedColor(); });
  drawSettingView_->addSubview(swatch);
  auto colorText = makeLabel({100, 25, 180, 30}, "#FFFF0000");
  colorText->setTag(304);
  drawSettingView_->addSubview(colorText);
  auto slider = std::make_shared<platform::ui::Slider>(Rect{20, 90, 200, 30});
  slider->setTag(305);
  slider->setMinimumValue(1);
  slider->setMaximumValue(20);
  // 3 agrees with the width the canvas draws at until one is chosen, so the slider, its label and
  // the first stroke match.
  slider->setValue(3);
  drawSettingView_->addSubview(slider);
  auto widthLabel = makeLabel({230, 90, 60, 30}, "3.0");
  widthLabel->setTag(310);
  drawSettingView_->addSubview(widthLabel);
  // Each change takes effect at once, on the canvas and in the shared settings, without waiting
  // for Save. The label is rounded to one decimal while the canvas gets the full value: 4.26 reads
  // 4.3 but draws at 4.26.
  slider->addTarget(platform::ui::ControlEvent::ValueChanged, [this, widthLabel](platform::ui::Control& c) {
    double v = static_cast<platform::ui::Slider&>(c).value();
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    widthLabel->setText(text);
    mainCanvas_->setLineWidth(static_cast<float>(v));
    WBData::getInstance()->setLineWith(static_cast<float>(v));
  });
  auto styles = std::make_shared<platform::ui::SegmentedControl>(
      std::vector<std::string>{localized("Normal"), localized("Emboss"), localized("Blur")}, Rect{20, 150, 263, 34});
  styles->setTag(306);
  styles->setSelectedSegmentIndex(0);
  // The segment's position is the style number given to the canvas (0 Normal, 1 Emboss, 2 Blur),
  // so moving or inserting a segment changes what the others mean.
  styles->addTarget(platform::ui::ControlEvent::ValueChanged, [this](platform::ui::Control& c) {
    mainCanvas_->setPaintStyle(static_cast<platform::ui::SegmentedControl&>(c).selectedSegmentIndex());
  });
  drawSettingView_->addSubview(styles);
  auto fills = std::make_shared<platform::ui::SegmentedControl>(
      std::vector<std::string>{localized("Stroke"), localized("Fill"), localized("Both")}, Rect{20, 210, 263, 34});
  fills->setTag(307);
  fills->setSelectedSegmentIndex(0);
  // As with the styles, the position is the value: 0 Stroke, 1 Fill, 2 Both.
  fills->addTarget(platform::ui::ControlEvent::ValueChanged, [this](platform::ui::Control& c) {
    mainCanvas_->setFillMode(static_cast<platform::ui::SegmentedControl&>(c).selectedSegmentIndex());
  });
  drawSettingView_->addSubview(fills);
  drawSettingView_->addSubview(makeButton({20, 320, 120, 40}, localized("Save"), [this] { settingSave(); }));
  drawSettingView_->addSubview(makeButton({163, 320, 120, 40}, localized("Cancel"), [this] { settingCancel(); }));
  drawSettingView_->setHidden(true);
  root->addSubview(drawSettingView_);

  // The text input panel.
  textInputView_ = std::make_shared<View>(kPanelRect);
  textInputView_->setBackgroundColor(Color::white(0.97));
  textInputView_->layer().cornerRadius = 10;
  textInputView_->layer().borderWidth = 1;
  textInputView_->layer().borderColor = Color::lightGray();
  textField_ = std::make_shared<platform::ui::TextField>(Rect{20, 20, 263, 36});
  textField_->setTag(300);
  textField_->setBorderStyle(platform::ui::BorderStyle::RoundedRect);
  textField_->setBackgroundColor(Color::whiteColor());
  textInputView_->addSubview(textField_);
  auto fontBtn = makeButton({20, 80, 120, 36}, "Arial", [this] { fontChange(); });
  fontBtn->setTag(301);
  textInputView_->addSubview(fontBtn);
  auto sizeBtn = makeButton({163, 80, 120, 36}, "14pt", [this] { textSizeChange(); });
  sizeBtn->setTag(302);
  textInputView_->addSubview(sizeBtn);
  auto textSwatch = std::make_shared<Button>(Rect{20, 140, 60, 36});
  textSwatch->setTag(303);
  textSwatch->setBackgroundColor(Color::rgb(1, 0, 0));
  textSwatch->addTarget(platform::ui::ControlEvent::TouchUpInside, [this](platform::ui::Control&) { changedColor(); });
  textInputView_->addSubview(textSwatch);
  auto sizeSlider = std::make_shared<platform::ui::Slider>(Rect{20, 200, 200, 30});
  sizeSlider->setTag(311);
  sizeSlider->setMinimumValue(10);
  sizeSlider->setMaximumValue(60);
  // The opening size is written three times, on the size button, here and in the label below;
  // change them together.
  sizeSlider->setValue(14);
  textInputView_->addSubview(sizeSlider);
  auto sizeLabel = makeLabel({230, 200, 60, 30}, "14pt");
  sizeLabel->setTag(310);
  textInputView_->addSubview(sizeLabel);
  // Moving this slider changes the label alone, rounded to whole points (14.6 reads 15pt). Unlike
  // the line width slider, its handler passes nothing to the canvas or the settings.
  sizeSlider->addTarget(platform::ui::ControlEvent::ValueChanged, [sizeLabel](platform::ui::Control& c) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0fpt", static_cast<platform::ui::Slider&>(c).value());
    sizeLabel->setText(text);
  });
  textInputView_->addSubview(makeButton({20, 320, 120, 40}, localized("Save"), [this] { textSave(); }));
  textInputView_->addSubview(makeButton({163, 320, 120, 40}, localized("Cancel"), [this] { textCancel(); }));
  textInputView_->setHidden(true);
  root->addSubview(textInputView_);

  box_ = MovingEditTextView::create({50, 50, 200, 200});
  auto red = std::make_shared<View>(Rect{});
  red->setBackgroundColor(Color::rgb(1, 0, 0));
  box_->setContentView(red);
  box_->delegate = this;
  box_->showEditingHandles();
  box_->setHidden(true);
  root->addSubview(box_);

  shapeController_ = std::make_shared<ShapeSelectionViewController>();
  shapeController_->setDelegate(this);
  styleViewController_ = std::make_shared<PaintStyleViewController>();
  styleViewController_->setDelegate(this);
  slideController_ = std::make_shared<SelectSlideViewController>();
  auto docs = std::make_shared<DocumentListView>(Rect{0, 0, 256, 500});
  NameListView::build(docs);
  // A choice travels from the list to the slide controller and from there to this screen. The list
  // gets a bare pointer to the controller, which the screen keeps as a member.
  docs->delegate = slideController_.get();
  slideController_->setDocList(docs);
  slideController_->setDelegate(this);
}

void WhiteBoardViewController::viewDidLoad() {
  fontName = fonts_[0];
  serverTxt_->setText(session_->server);
  session_->viewDidLoad();
  // A colour or width chosen on an earlier board does not carry over. With none set the canvas
  // uses red at 3.0, which is also what the settings panel shows when it is built.
  WBData::resetInstance();
  // The board opens on a tool that draws, the line of the highlighted
  // Shapes button, and its folded tool bar names it: a drag draws what the
  // person sees chosen. A bare tap draws nothing (the shape tools send no
  // shape without extent).
  setPaintMode(wb::kLine);
  lockZoom();
}

void WhiteBoardViewController::viewWillAppear(bool) {
  session_->viewWillAppear();
  // Read again after the session's own viewWillAppear, in case the server has changed since the
  // field was last filled.
  serverTxt_->setText(session_->server);
}

void WhiteBoardViewController::viewDidAppear(bool) { session_->viewDidAppear(); }

// In portrait the strip is too narrow for stacked side pages: they would
// show as thin slivers without their numbers, so each is drawn whole.
void WhiteBoardViewController::viewWillLayoutSubviews() {
  if (!coverFlowDoc_) return;
  const Rect b = view()->bounds();
  // A 768 by 1024 screen gives true and 1024 by 768 gives false; equal sides count as landscape.
  coverFlowDoc_->setCoverFlowSideItemsWhole(b.width() < b.height());
}

void WhiteBoardViewController::viewWillDisappear(bool) {
  session_->viewWillDisappear(isPauseOnly);
  // The flag counts for one disappearance. Left set, it would make the next real departure look
  // like a pause to the session.
  isPauseOnly = false;
}

void WhiteBoardViewController::exit() {
  // Set before the session is ended, so that anything the session calls back into the screen
  // meanwhile already finds it set.
  exited_ = true;
  session_->exit();
}

// --- Session hooks -------------------------------------------------------------------------

void WhiteBoardViewController::showWaitingOverlay(const std::string& text) {
  // The overlay is not tied to this screen's view, so it is raised only while the screen is in a
  // window and cannot cover some other screen.
  if (isViewLoaded() && view()->window()) platform::ui::ProgressOverlay::show(localized(text));
}

// No window test here: an overlay raised while the screen was showing must still come down after
// it has left.
void WhiteBoardViewController::dismissWaitingOverlay() { platform::ui::ProgressOverlay::dismiss(); }

void WhiteBoardViewController::showAlert(const std::string& title, const std::string& message) {
  auto alert =
      std::make_shared<platform::ui::AlertView>(localized(title), localized(message), nullptr, localized("OK"));
  alert->show();
}

void WhiteBoardViewController::showServerMessage(const std::string& text) {
  // The block may run after the screen is gone. It therefore holds its own share of the flag and
  // tests it before touching a member. This works because the test and the destructor both belong
  // on the main thread, so the screen cannot vanish between the test and the use.
  auto alive = alive_;
  platform::dispatch::mainAsync([this, alive, text] {
    if (alive->load()) showAlert("", text);
  });
}

void WhiteBoardViewController::connectionChanged(bool connected) {
  connected_ = connected;
  if (connectBtn_) connectBtn_->setTitle(localized(connected ? "Disconnect" : "Connect"));
  if (inviteBtn_) inviteBtn_->setEnabled(connected);
  // Three cases: disconnected empties the list; connected with a server list already received
  // shows that list; connected without one starts with the user alone, and memberSeen adds the
  // others as they draw.
  if (!connected)
    clearMembers();
  else if (serverMembers_)
    showMembers(*serverMembers_);
  else
    addMember(session_->userName);
}

// Without the server's list, the members are those seen drawing.
void WhiteBoardViewController::memberSeen(const std::string& user) {
  auto alive = alive_;
  platform::dispatch::mainAsync([this, alive, user] {
    // Both conditions are tested inside the block, so they reflect the moment it runs: a member
    // seen just before a disconnect, or before the server's list arrived, is not added afterwards.
    if (alive->load() && connected_ && !serverMembers_) addMember(user);
  });
}

void WhiteBoardViewController::membersOnline(const std::vector<std::string>& names) {
  auto alive = alive_;
  platform::dispatch::mainAsync([this, alive, names] {
    if (!alive->load()) return;
    // Stored even while disconnected, so a list that arrives ahead of connectionChanged(true) is
    // shown by that call.
    serverMembers_ = names;
    if (connected_) showMembers(names);
  });
}

void WhiteBoardViewController::showMembers(const std::vector<std::string>& names) {
  if (!buddyListView_) return;
  buddyListView_->mBuddyList.clear();
  buddyListView_->mBuddyOfflineList.clear();
  // addMember drops empty and repeated names, so "a", "", "a", "b" gives two rows, a and b.
  for (const auto& name : names) addMember(name);
  // addMember reloads only when it adds someone; without this reload an empty list of names would
  // leave the old rows on screen.
  buddyListView_->table()->reloadData();
}

void WhiteBoardViewController::addMember(const std::string& user) {
  if (!buddyListView_ || user.empty()) return;
  for (const auto& member : buddyListView_->mBuddyList)
    if (const auto* name = member["name"].string(); name && *name == user) return;
  platform::Dictionary member;
  member["name"] = platform::Value(user);
  member["level"] = platform::Value(std::string("0"));
  member["status"] = platform::Value(std::string("1"));
  buddyListView_->addMember(platform::Value(std::move(member)));
  buddyListView_->table()->reloadData();
}

// Empties the rows only. serverMembers_ is left as it is, so the next connectionChanged(true) can
// show that list until a newer one comes.
void WhiteBoardViewController::clearMembers() {
  if (!buddyListView_) return;
  buddyListView_->mBuddyList.clear();
  buddyListView_->mBuddyOfflineList.clear();
  buddyListView_->table()->reloadData();
}

void WhiteBoardViewController::openWebPage(const std::string& url) {
  auto alive = alive_;
  platform::dispatch::mainAsync([this, alive, url] {
    if (!alive->load() || !webView_) return;
    webView_->loadURL(url);
    webTitle_->setText(url);
    webView_->setHidden(false);
    // Must follow the unhiding, since placeWebView does nothing for a hidden page.
    placeWebView();
    scrollView_->bringSubviewToFront(webView_.get());
    pageIndexLabel_->setHidden(true);  // it would sit on the page
  });
}

// The shared page covers the part of the board on screen, below the tool
// row and clear of the page carousel's button, with the side margins of the
// other panels; it follows the board as it scrolls and the screen as it turns.
Rect WhiteBoardViewController::webViewFrame() const {
  Rect shown = scrollView_->bounds();  // the visible part, in the board's coordinates
  double top = kWebPageTop, bottom = kWebPageBottomMargin, side = kWebPageSideMargin;
  // The origin includes the scroll offset, so a board scrolled down by 200 puts the page 200 lower
  // in its coordinates and at the same place on screen. A visible width of 1024 gives a page 984
  // wide starting 20 in; where the margins exceed the space, the size stops at 0 instead of going
  // negative.
  return Rect{shown.x() + side, shown.y() + top, std::max(0.0, shown.width() - 2 * side),
              std::max(0.0, shown.height() - top - bottom)};
}

void WhiteBoardViewController::placeWebView() {
  if (webView_ && !webView_->isHidden()) webView_->setFrame(webViewFrame());
}

// The web page is a child of the scroll view and would slide away with the board, so it is put
// back in place at each scroll.
void WhiteBoardViewController::scrollViewDidScroll(platform::ui::ScrollView&) { placeWebView(); }

void WhiteBoardViewController::closeWebView() {
  webView_->setHidden(true);
  pageIndexLabel_->setHidden(false);
}

// Marks the coming disappearance as a pause, which viewWillDisappear hands to the session and then
// clears.
void WhiteBoardViewController::webViewRequest() { isPauseOnly = true; }

void WhiteBoardViewController::chatGroup() {
  // Has to be set before leaving, because viewWillDisappear reads it on the way out.
  isPauseOnly = true;
  leaveScreen(session_->isFromCall);
}

void WhiteBoardViewController::leaveScreen(bool fromCall) {
  // The loaded test comes first because asking for the view of an unloaded screen would build it.
  // A screen in no window has nothing to leave.
  if (!isViewLoaded() || !view()->window()) return;
  // A board opened from a call was presented over it and is dismissed, as is one without a
  // navigation stack; otherwise it was pushed and is popped.
  if (fromCall || !navigationController())
    dismissViewController(true);
  else
    navigationController()->popViewController(true);
}

// Unlike chatGroup this does not set isPauseOnly, so unless it was set earlier the session is told
// of a full departure.
void WhiteBoardViewController::returnToCall() { leaveScreen(session_->isFromCall); }

void WhiteBoardViewController::resetDrawing() {
  lockZoom();
  // The documents and the two indexes are cleared together, so that no index is left pointing into
  // a document that is gone.
  session_->dispatcher().setDocuments({});
  currDocument_ = 0;
  currPage_ = 0;
  // Order matters: the connection panel is raised last and so ends up above the tool box. Testing
  // the members first also keeps view() from being called before the screen is loaded.
  if (toolBox_) view()->bringSubviewToFront(toolBox_.get());
  if (connectionManagerView_) view()->bringSubviewToFront(connectionManagerView_.get());
  // The fresh settings also have the signed-out mark down, so one sign-out does not reset the
  // board again at every later showing.
  WBData::resetInstance();
  if (toolBox_) {
    toolBox_->mUndoBtn->setBackgroundImage(platform::ui::Image::named("undo_g.png"));
    toolBox_->mRedoBtn->setBackgroundImage(platform::ui::Image::named("redo_g.png"));
  }
}

void WhiteBoardViewController::refeshMarker() { mainCanvas_->markBlind(); }

void WhiteBoardViewController::scrollTo(double x, double y) {
  auto alive = alive_;
  platform::dispatch::mainAsync([this, alive, x, y] {
    // The offset is converted inside the block, so the conversion runs on the main thread with the
    // screen as it is when the board moves, not as it was when the request came in.
    if (alive->load() && scrollView_) scrollView_->setContentOffset(sharedOffsetOnBoard({x, y}));
  });
}
