// The whiteboard screen's tools: the paint modes, colours, line widths and
// styles with their popovers and panels, the menus of the tool row, the
// tool box, and inviting, clearing and saving the page.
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
#include "platform/ui/Input.h"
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

// Ties a paint mode's code to the icon and label that stand for it in the tool row. The label is
// an English key, localized when it is shown.
struct ToolLook {
  int tool;
  const char* icon;
  const char* label;
};
// The codes have gaps (6, 8, 9, 11 and 12 have no entry), so the table is searched by code and
// never indexed. Keep the codes equal to those passed to setPaintMode.
constexpr ToolLook kToolLooks[] = {
    {0, "line_s3", "Line"},           {1, "brush_s3", "Brush"},   {2, "easer_s3", "Eraser"},
    {3, "rectangle_s3", "Rectangle"}, {4, "circle_s3", "Circle"}, {5, "ellipse_s3", "Ellipse"},
    {7, "hand_s3", "Move"},           {10, "zoom_in_s3", "Zoom"}, {13, "mark_s3", "Mark"}};

}  // namespace

// --- Tools ------------------------------------------------------------------------------------

void WhiteBoardViewController::showToolState(int tool) {
  // A code without an entry matches nothing, so the tool row keeps the icon and label it had. Mode
  // 6, for example, changes neither.
  for (const auto& look : kToolLooks)
    if (look.tool == tool) {
      toolIcon_->setBackgroundImage(platform::ui::Image::named(look.icon));
      toolLabel_->setText(localized(look.label));
    }
}

// Switches the whole screen to a tool: first the tool row, then zoom and scrolling, then any edit
// in progress, and last the canvas and WBData. The canvas and WBData are given the same mode, and
// a new path through here has to keep them equal.
void WhiteBoardViewController::setPaintMode(int tool) {
  showToolState(tool);
  // Zooming needs both pinch and scrolling. Every other tool locks the zoom, and scrolling stays
  // on only for kScroll, so that a drag with a drawing tool does not move the board.
  if (tool == wb::kZoom) {
    unlockZoom();
    scrollView_->setScrollEnabled(true);
  } else {
    if (tool == wb::kMark) send(wbcmd::synMarker(place(), std::nullopt));
    lockZoom();
    scrollView_->setScrollEnabled(tool == wb::kScroll);
  }
  // Ends an open text or image edit before the new tool takes over. It has to come before the text
  // branch, which shows the text panel again: choosing text twice closes the first edit and then
  // opens the panel.
  if (!textInputView_->isHidden() || mainCanvas_->mainPad()->isEditImageMode()) endImageEditing();
  // Text is a panel rather than a mode of the canvas. This branch returns early, so the canvas and
  // WBData keep the mode they had before.
  if (tool == wb::kText) {
    // One panel at a time: the drawing settings and the connection panel
    // make way.
    if (!drawSettingView_->isHidden()) settingSave();
    backToDraw();
    textInputView_->setHidden(false);
    view()->bringSubviewToFront(textInputView_.get());
    return;
  }
  mainCanvas_->setPaintMode(tool);
  WBData::getInstance()->setPaintMode(tool);
}

// The canvas draws with the colour and WBData keeps a copy. Change the colour through here so the
// two do not drift apart.
void WhiteBoardViewController::setLineColor(const WBColor& c) {
  mainCanvas_->setMLineColor(c);
  WBData::getInstance()->setLineColor(c);
}

// These five handlers answer the shape chooser. The numbers are the codes of kToolLooks, not the
// chooser's rows: the rectangle is the chooser's third row (row 2) but mode 3, since mode 2 is the
// eraser.
void WhiteBoardViewController::btnLinePress() {
  setPaintMode(0);
  dismissPopover();
}
void WhiteBoardViewController::btnBrushPress() {
  setPaintMode(1);
  dismissPopover();
}
void WhiteBoardViewController::btnRetanglePress() {
  setPaintMode(3);
  dismissPopover();
}
void WhiteBoardViewController::btnCirclePress() {
  setPaintMode(4);
  dismissPopover();
}
void WhiteBoardViewController::btnEllipsePress() {
  setPaintMode(5);
  dismissPopover();
}

// Replaces popover_ without closing the one it held, so callers either return while a popover is
// visible or call dismissPopover first. The rectangle it points from is in the coordinates of this
// screen's view.
void WhiteBoardViewController::presentPopover(std::shared_ptr<platform::ui::ViewController> content,
                                              platform::ui::Size size, Rect from) {
  popover_ = std::make_shared<platform::ui::PopoverController>(std::move(content));
  // The wanted size is kept apart from the size given, so that a rotation starts again from what
  // the content asked for and not from an already reduced size.
  popoverWanted_ = size;
  popover_->setPopoverContentSize(popoverSizeOnScreen());
  popover_->presentFromRect(from, view(), 0xF, true);
}

// Never past the screen's edges (the colour picker is taller than the screen
// in landscape); the content lays itself out to what it gets.
platform::ui::Size WhiteBoardViewController::popoverSizeOnScreen() {
  // Before the view is in a window its own bounds serve as the screen. Ten points are held back in
  // each direction: 700 by 800 wanted on a 1024 by 768 screen gives 700 by 758, and after a turn
  // to 768 by 1024 the full 700 by 800 fits again.
  Rect screen = view()->window() ? view()->window()->bounds() : view()->bounds();
  return {std::min(popoverWanted_.width, screen.width() - 10), std::min(popoverWanted_.height, screen.height() - 10)};
}

// Runs at every layout pass, also when nothing has turned. The null tests let a pass go by while
// the parts are not there yet.
void WhiteBoardViewController::viewDidLayoutSubviews() {
  ViewController::viewDidLayoutSubviews();
  double width = view()->bounds().width();
  if (toolBox_) toolBox_->fitToScreenWidth(width);
  // A turned screen shows the board from its resting place again: in
  // portrait the board is wider than the screen, and its left edge would cut
  // the shared page.
  if (scrollView_ && width != laidOutWidth_) {
    // The width is remembered so that a layout pass without a turn leaves the person's scroll
    // position alone. When it does change, x goes to the resting offset, while y is kept and only
    // clamped to the range that can now be scrolled.
    laidOutWidth_ = width;
    Point rest = restingOffset();
    scrollView_->setContentOffset(
        {rest.x, std::clamp(scrollView_->contentOffset().y, 0.0, scrollView_->maximumContentOffset().y)});
  }
  placeWebView();
  // The settings and text panels stay centred across the screen as it turns.
  for (View* panel : {drawSettingView_.get(), textInputView_.get()}) {
    if (!panel) continue;
    Rect f = panel->frame();
    // Rounded down to a whole point: a panel 501 wide on a width of 768 would stand at 133.5 and
    // is put at 133. Only x changes, so each panel keeps its height on the screen.
    f.origin.x = std::floor((width - f.width()) / 2);
    panel->setFrame(f);
  }
}

void WhiteBoardViewController::didRotateFromInterfaceOrientation(platform::ui::Orientation from) {
  ViewController::didRotateFromInterfaceOrientation(from);
  // A popover that is open is measured again for the turned screen, from popoverWanted_.
  if (popover_ && popover_->isPopoverVisible()) popover_->setPopoverContentSize(popoverSizeOnScreen());
  // Called for its centring. The panel is already open, so showing it again changes nothing, but
  // it also comes to the front and closes the drawing settings.
  if (connectionManagerView_ && !connectionManagerView_->isHidden()) gotoManagerConnection();
}

// Can be called with no popover open. The controller is released even when it is no longer
// visible, so popover_ is empty afterwards.
void WhiteBoardViewController::dismissPopover() {
  if (popover_ && popover_->isPopoverVisible()) popover_->dismiss(false);
  popover_.reset();
}

void WhiteBoardViewController::choseShapeMode() {
  // While a popover is up, a further tap on the tool does nothing rather than open a second one.
  if (popover_ && popover_->isPopoverVisible()) return;
  presentPopover(shapeController_, {200, 220}, {150, kToolRowTop, 48, kToolRowHeight});
}

void WhiteBoardViewController::gotoPage() {
  if (popover_ && popover_->isPopoverVisible()) return;
  // The lists are filled anew before they are shown, so the chooser opens on the present documents
  // and pages.
  rebuildLabels();
  // It points at the page number from below, so the number stays in sight
  // while a page is chosen.
  presentPopover(slideController_, {view()->bounds().width() / 4, 500}, pageIndexLabel_->frame());
  // The chooser has the keys while shown (Escape closes it); closed, they go
  // back to the pages panel when that is open.
  // (Held weakly: the chooser may leave its window as this screen goes.)
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  slideController_->onEscape = [weak] {
    if (auto self = std::static_pointer_cast<WhiteBoardViewController>(weak.lock())) self->dismissPopover();
  };
  slideController_->onGone = [weak] {
    auto self = std::static_pointer_cast<WhiteBoardViewController>(weak.lock());
    if (self && self->coverShown_ && self->coverFlowDoc_) platform::ui::setKeyFocus(self->coverFlowDoc_.get());
  };
  // Asked for after presenting, since the chooser's view takes the keys for itself only from here
  // on; without it Escape would not reach onEscape.
  platform::ui::setKeyFocus(slideController_->view());
}

void WhiteBoardViewController::chosePaintStyle() {
  // One panel at a time: the connection panel makes way.
  backToDraw();
  drawSettingView_->setHidden(false);
  textInputView_->setHidden(true);
  view()->bringSubviewToFront(drawSettingView_.get());
}

void WhiteBoardViewController::changedColor() {
  dismissPopover();
  auto picker = std::make_shared<ColorPickerController>(Color::rgb(1, 0, 0), localized("Color Picker"));
  picker->setDelegate(this);
  presentPopover(picker, {700, 800}, {-650, 0, 700, 500});
}

// Style and fill share menu code 7, and styleMenu_ tells actionSheet which of the two was open.
// Both openers have to set the flag, or a choice would go to the menu used before.
void WhiteBoardViewController::changedStyle() {
  showMenu(7, "Choice Style", {"Normal", "Emboss", "Blur"});
  styleMenu_ = true;
}

void WhiteBoardViewController::changedWidth() {
  dismissPopover();
  pickerType = 0;
  setLineWidth();
}

void WhiteBoardViewController::changedFillMode() {
  dismissPopover();
  setFillMode();
}

void WhiteBoardViewController::setFillMode() {
  showMenu(7, "Choice fill", {"Stroke", "Fill", "Fill and Stroke"});
  styleMenu_ = false;
}

// One picker serves four uses, and what is open decides which: the text panel first, then the
// drawing settings, then an object being edited, and otherwise the pen. A colour chosen for text
// goes into textColor_ alone and leaves the pen as it was.
void WhiteBoardViewController::colorPickerSaved(ColorPickerController& picker) {
  WBColor c = WBColor::from(picker.selectedColor());
  if (!textInputView_->isHidden()) {
    // Both panels have a colour swatch tagged 303, so the tag is looked up inside the open panel
    // and not from the screen's view.
    textInputView_->viewWithTag(303)->setBackgroundColor(picker.selectedColor());
    textColor_ = c;
  } else if (!drawSettingView_->isHidden()) {
    drawSettingView_->viewWithTag(303)->setBackgroundColor(picker.selectedColor());
    static_cast<Label*>(drawSettingView_->viewWithTag(304))->setText(FileUtils::hexStringFromUIColor(c));
    setLineColor(c);
  } else if (mainCanvas_->getPaintMode() == wb::kEdit) {
    mainCanvas_->editWithColor(c);
  } else {
    setLineColor(c);
  }
  if (popover_) popover_->dismiss(true);
  popover_.reset();
}

void WhiteBoardViewController::colorPickerCancelled(ColorPickerController&) {
  if (popover_) popover_->dismiss(true);
  popover_.reset();
}

void WhiteBoardViewController::settingSave() { drawSettingView_->setHidden(true); }

// Puts the controls and the pen back to fixed starting values: red, width 3, first style, first
// fill. It does not return to what was set when the panel opened. A default changed here has to
// change in three places: the control, its text and the canvas call.
void WhiteBoardViewController::settingCancel() {
  WBColor red = WBColor::rgb(1, 0, 0);
  drawSettingView_->viewWithTag(303)->setBackgroundColor(Color::rgb(1, 0, 0));
  static_cast<Label*>(drawSettingView_->viewWithTag(304))->setText("#FFFF0000");
  static_cast<platform::ui::Slider*>(drawSettingView_->viewWithTag(305))->setValue(3);
  static_cast<Label*>(drawSettingView_->viewWithTag(310))->setText("3.0");
  static_cast<platform::ui::SegmentedControl*>(drawSettingView_->viewWithTag(306))->setSelectedSegmentIndex(0);
  static_cast<platform::ui::SegmentedControl*>(drawSettingView_->viewWithTag(307))->setSelectedSegmentIndex(0);
  setLineColor(red);
  mainCanvas_->setLineWidth(3);
  WBData::getInstance()->setLineWith(3);
  mainCanvas_->setPaintStyle(0);
  mainCanvas_->setFillMode(0);
  drawSettingView_->setHidden(true);
}

void WhiteBoardViewController::setLineWidth() {
  std::vector<std::string> rows;
  auto sheet = std::make_shared<platform::ui::ActionSheet>(localized("Line width"), nullptr, localized("Cancel"), "",
                                                           pickeyData_);
  sheet->setCallback([this](platform::ui::ActionSheet& s, int index) {
    // Cancel and anything outside the ten width rows is dropped, so the sum below sees rows 0 to 9
    // only.
    if (index < s.firstOtherButtonIndex() || index >= s.firstOtherButtonIndex() + 10) return;
    int row = index - s.firstOtherButtonIndex();
    // Widths are the even numbers from 2 to 20: row 0 gives 2, row 4 gives 10, row 9 gives 20. The
    // titles in pickeyData_ have to follow the same steps.
    int width = 2 * row + 2;
    // While an object is being edited the choice is set aside in lineWidthEditChanged, and the pen
    // for new strokes keeps its width.
    if (mainCanvas_->getPaintMode() == wb::kEdit) {
      lineWidthEditChanged = width;
    } else {
      mainCanvas_->setLineWidth(static_cast<float>(width));
      WBData::getInstance()->setLineWith(static_cast<float>(width));
    }
  });
  sheet->showFromRect({20, 60, 400, 500}, mainCanvas_.get(), true);
}

// Opens a menu and notes its code in chooseAction, from which actionSheet tells whose button was
// pressed. Title and buttons are passed as English keys and localized here, so callers must not
// localize them first.
void WhiteBoardViewController::showMenu(int action, const std::string& title, const std::vector<std::string>& buttons) {
  chooseAction = action;
  std::vector<std::string> titles;
  for (const auto& b : buttons) titles.push_back(localized(b));
  auto sheet = std::make_shared<platform::ui::ActionSheet>(localized(title), nullptr, localized("Cancel"), "", titles);
  // The sheet's index is shifted so that actionSheet counts from the first entry of `buttons`,
  // wherever Cancel stands.
  sheet->setCallback(
      [this](platform::ui::ActionSheet& s, int index) { actionSheet(index - s.firstOtherButtonIndex()); });
  sheet->showInView(view());
}

void WhiteBoardViewController::wb_edit(int /*index*/) { showMenu(5, "Type", {"Line Width", "Color"}); }

void WhiteBoardViewController::moreAction() {
  showMenu(6, "More", {"Chat Group", "Add New Page", "Go To Page", "Save Page"});
}

void WhiteBoardViewController::groupAction() { showMenu(9, "Group action", {"Disconnect", "Close group"}); }

void WhiteBoardViewController::memberAssign(const std::string&) {
  showMenu(10, "Group action", {"Disconnect", "Assign Level"});
}

void WhiteBoardViewController::actionSheet(int buttonIndex) {
  // The code is taken and cleared before a branch runs, not after, so a handler that opens a menu
  // of its own does not have its new code wiped.
  int action = chooseAction;
  chooseAction = 0;
  if (buttonIndex == 3 && lineWidthEditChanged >= 1) {
    mainCanvas_->editLineWidth(static_cast<float>(lineWidthEditChanged));
    lineWidthEditChanged = 0;
    return;
  }
  switch (action) {
    case 5:
      if (buttonIndex == 0)
        setLineWidth();
      else if (buttonIndex == 1)
        chosePaintStyle();
      else
        mainCanvas_->cancelEdit();
      break;
    // The positions follow the order of the buttons in moreAction; moving one there means moving
    // it here.
    case 6:
      if (buttonIndex == 0)
        chatGroup();
      else if (buttonIndex == 1)
        newPage();
      else if (buttonIndex == 2)
        gotoPage();
      else if (buttonIndex == 3)
        savePhoto();
      break;
    case 7:
      // The position is itself the style or fill value: "Normal" and "Stroke" are 0, the values
      // settingCancel goes back to. The range test keeps Cancel from being passed on as a style.
      if (buttonIndex >= 0 && buttonIndex <= 2) {
        if (styleMenu_)
          mainCanvas_->setPaintStyle(buttonIndex);
        else
          mainCanvas_->setFillMode(buttonIndex);
      }
      break;
    case 9:
      if (buttonIndex == 0)
        send(wbcmd::unregisterGroup());
      else if (buttonIndex == 1)
        send(wbcmd::unregister());
      break;
    case 10:
      if (buttonIndex == 0) send("register_group>{\"0500012\":\"3.3\"}");
      break;
    default:
      break;
  }
}

void WhiteBoardViewController::clear() {
  // The page is named in the command by place(). The local canvas is then cleared at once, without
  // waiting for an answer.
  send(wbcmd::clear(place()));
  mainCanvas_->clear();
}

void WhiteBoardViewController::invite() {
  char text[1024];
  // The five values are joined by commas in a fixed order: server, port, group, password, outside
  // host. The receiver can tell them apart by position only, so the order is part of the message
  // format.
  std::string value = serverTxt_->text() + "," + std::to_string(session_->port) + "," + session_->group + "," +
                      session_->groupPass + "," + session_->exHost;
  std::snprintf(text, sizeof text, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n <conference value=\"%s\"/>",
                NgnXMLElement::escapeAttribute(value).c_str());
  iTulvexMessageManager::sendWhiteboardCommandMessage(text, inviteeField_->text());
}

// Slides the tool box in to the left edge and hides the two views that stand for it while it is
// away; collapsedTool shows them again.
void WhiteBoardViewController::expandTool() {
  platform::ui::View::animate(0.4, [this] {
    Rect f = toolBox_->frame();
    f.origin.x = 0;
    toolBox_->setFrame(f);
  });
  toolSeletedView_->setHidden(true);
  moreView_->setHidden(true);
}

void WhiteBoardViewController::showToolBar() {
  if (!toolBox_) return;
  // The box counts as away when it is hidden or when it has been slid past the right edge, so both
  // have to be tested.
  bool onScreen = !toolBox_->isHidden() && toolBox_->frame().x() < view()->bounds().width();
  if (onScreen) {
    toolBox_->collapseTool(*toolBox_->collapseButton());
  } else {
    toolBox_->setHidden(false);
    expandTool();
  }
}

void WhiteBoardViewController::collapsedTool(ToolBox&) {
  toolSeletedView_->setHidden(false);
  moreView_->setHidden(false);
}

void WhiteBoardViewController::gotoManagerConnection() {
  // One panel at a time: the drawing settings make way, as a tap beside
  // them does.
  if (!drawSettingView_->isHidden()) settingSave();
  // Centred across the screen, whatever its width when the panel was built.
  Rect f = connectionManagerView_->frame();
  // A panel wider than the screen keeps its left edge in sight: 540 on a width of 320 would give
  // -110, and is put at 0.
  f.origin.x = std::max(0.0, (view()->bounds().width() - f.width()) / 2);
  connectionManagerView_->setFrame(f);
  connectionManagerView_->setHidden(false);
  view()->bringSubviewToFront(connectionManagerView_.get());
}

void WhiteBoardViewController::backToDraw() {
  connectionManagerView_->setHidden(true);
  // Gives up the server field's focus, so that the keyboard does not stay up over the board once
  // its panel is hidden.
  serverTxt_->resignFirstResponder();
}

void WhiteBoardViewController::savePhoto() {
  std::string failure;
  // The canvas fills in `failure` when it returns false, and the text is shown only then.
  if (mainCanvas_->savePhoto(&failure)) {
    showAlert("", "Current screen has been saved successfully!");
    return;
  }
  // Said as a failure, with why: the person looks for it in vain otherwise.
  auto alert = std::make_shared<platform::ui::AlertView>(
      "", localized("Current screen could not be saved:") + " " + failure, nullptr, localized("OK"));
  alert->show();
}

void WhiteBoardViewController::toolBox_InsertPicture(ToolBox&) { chooseImageType(); }

void WhiteBoardViewController::chooseImageType() {
  auto picker = std::make_shared<platform::video::ImagePickerController>();
  picker->sourceType = platform::video::ImagePickerController::SourceType::PhotoLibrary;
  picker->mediaTypes = {platform::video::ImagePickerController::kMediaTypeImage};
  picker->allowsEditing = false;
  picker->setDelegate(this);
  Rect b = view()->bounds();
  bool landscape = b.width() > b.height();
  // The photo button lives inside the tool box, so its rectangle is converted to this view's
  // coordinates for the popover to point at it. Without a button the popover points at a 48-point
  // square at the top, starting from the middle.
  Rect anchor = toolBox_ && toolBox_->mPhotoBtn
                    ? toolBox_->mPhotoBtn->convertRect(toolBox_->mPhotoBtn->bounds(), view())
                    : Rect{b.width() / 2, kToolRowTop, 48, 48};
  dismissPopover();
  // Half of the screen's shorter side, so the width is the same both ways up: 384 on a 1024 by 768
  // screen.
  presentPopover(picker, {(landscape ? b.height() : b.width()) / 2, 500}, anchor);
}

void WhiteBoardViewController::imagePickerControllerDidFinishPickingMedia(platform::video::ImagePickerController&,
                                                                          const platform::video::PickedMedia& media) {
  if (media.originalImage) imagePickerController(media.originalImage);
}

void WhiteBoardViewController::imagePickerControllerDidCancel(platform::video::ImagePickerController&) {
  dismissPopover();
}
