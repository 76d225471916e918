/*
 * Lays out a row of captioned tool buttons and turns presses into calls on a ToolBoxDelegate. One
 * table drives the row: build measures the captions, makes a button for each entry, then makes
 * extra buttons that are not shown, and last the collapse button. A press comes back through a
 * weak reference to changMode, or to setPaintColor for the colours button. The tag ties this
 * together: it selects the delegate call and, for some tools, the picture that marks the tool as
 * selected. x_ is the running left edge during building, so the order of makeButton calls is the
 * layout.
 */
#include "whiteboard/ToolBox.h"

#include <algorithm>
#include <cmath>

#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"

using platform::ui::Button;
using platform::ui::Rect;

namespace {

// The platform is the tablet: its pad sizes hold (35-point buttons on
// smaller devices have no device here to serve).
constexpr bool isTablet() { return true; }

// The buttons placed in the bar, left to right.
struct PlacedButton {
  // Selects the case in changMode; for a tool that can be highlighted it is also the index into
  // imageName_.
  int tag;
  // The starting picture only: changMode builds later ones from imageName_ with _s2 or _s3 added.
  const char* image;
  // The key for the localized text, also given untranslated as the accessibility label.
  const char* caption;
  bool colours;  // the colours button reports differently
};
// The order matters beyond the layout: build takes buttons by position, 0 for Back, 1 for Manager,
// 9 for Image and 10 for Export, so moving or inserting an entry means changing those indexes.
// Shapes starts with an _s3 picture because previousMode_ starts at 4, its tag.
constexpr PlacedButton kPlaced[] = {
    {19, "arrow_back", "Back", false},        {18, "administrator_interface_s2", "Manager", false},
    {4, "shape_s3", "Shapes", false},         {9, "input_text_s2", "Text", false},
    {0, "select_color_s2", "Colors", true},   {3, "easer_s2", "Eraser", false},
    {23, "mark_s2", "Mark", false},           {8, "hand_s2", "Move", false},
    {20, "zoom_in_s2", "Zoom", false},        {11, "picture_s2", "Image", false},
    {12, "", "Export", false},                {13, "clear_all_s2", "Clear", false},
};

}  // namespace

// imageName_ is indexed by tag, 0 to 23, so a name must keep its place: 3 is easer, 8 is hand, 23
// is mark. Tag 24 has no entry and at() would throw for it, so it cannot be highlighted without
// adding a name.
ToolBox::ToolBox(Rect frame)
    : ScrollView(frame),
      imageName_{"shape",
                 "shape",
                 "shape",
                 "easer",
                 "shape",
                 "undo",
                 "redo",
                 "fill",
                 "hand",
                 "input_text",
                 "stroke",
                 "picture",
                 "wb_save",
                 "clear_all",
                 "goto_slide",
                 "add_slide",
                 "add_slide",
                 "message",
                 "administrator_interface",
                 "arrow_back",
                 "zoom_in",
                 "select_move",
                 "edit",
                 "mark"} {}

std::shared_ptr<ToolBox> ToolBox::create(Rect frame) {
  // The handlers take weak_from_this, which is empty until a shared_ptr owns the bar. Built from
  // the constructor, the buttons would do nothing when pressed.
  auto box = std::make_shared<ToolBox>(frame);
  box->build();
  return box;
}

// An unplaced button gets no parent view and no label, but it still joins buttons_, so
// buttonWithTag finds it.
ToolBox::ButtonPtr ToolBox::makeButton(int tag, const std::string& image, const std::string& caption, bool placed,
                                       bool colours, double captionSize) {
  bool pad = isTablet();
  double size = pad ? 48 : 35, y = pad ? 6 : 3;
  std::string text = caption.empty() ? std::string() : platform::Bundle::main().localizedString(caption);
  const bool captioned = placed && !caption.empty();
  double points = captionSize > 0 ? captionSize : captionPoints_;
  // A caption wider than its button widens the button's place in the row,
  // the button centred in it, so every caption reads at the row's size.
  double slot = captioned ? std::max(size, std::ceil(captionWidth(text, points))) : size;
  // With a 48-point button and a caption 60 points wide, the slot is 60, the button starts 6
  // points in from x_, and the next slot starts 65 points further on.
  auto button = std::make_shared<Button>(Rect{x_ + (slot - size) / 2, y, size, size});
  button->setTag(tag);
  if (auto picture = platform::ui::Image::named(image)) button->setBackgroundImage(picture);
  button->setAccessibilityLabel(caption.empty() ? image : caption);
  // Weak because the bar holds the button and the button holds this handler: a strong reference
  // would be a cycle that keeps the bar alive.
  std::weak_ptr<platform::ui::View> weak = weak_from_this();
  button->addTarget(platform::ui::ControlEvent::TouchUpInside, [weak, colours](platform::ui::Control& sender) {
    auto self = std::static_pointer_cast<ToolBox>(weak.lock());
    if (!self) return;
    auto& b = static_cast<Button&>(sender);
    if (colours)
      self->setPaintColor(b);
    else
      self->changMode(b);
  });
  if (placed) {
    addSubview(button);
    if (captioned) {
      // Reaches 2 points past the slot on each side, which leaves 1 point of the 5-point gap
      // between neighbouring labels.
      auto label = std::make_shared<platform::ui::Label>(Rect{x_ - 2, y + size, slot + 4, pad ? 20.0 : 12.0});
      label->setText(text);
      label->setFont(platform::ui::Font::boldSystem(points));
      label->setTextAlignment(platform::ui::TextAlignment::Center);
      label->setTextColor(platform::ui::Color::lightGray());
      label->setBackgroundColor(platform::ui::Color::clear());
      label->setAdjustsFontSizeToFitWidth(true);
      label->setMinimumScaleFactor(0.6);
      addSubview(label);
    }
  }
  buttons_.push_back(button);
  // Unplaced buttons use up room too: addDocBtn, made after two of them, lies 2 * 53 = 106 points
  // further right than it would without them.
  x_ += slot + 5;
  return button;
}

double ToolBox::captionWidth(const std::string& text, double points) {
  return platform::ui::measureText(text, platform::ui::Font::boldSystem(points)).width;
}

// One size for every caption: the nominal one, unless the row laid out at
// it would run under the collapse button on a portrait screen; then the
// largest smaller size at which it does not.
double ToolBox::rowCaptionPoints() {
  const bool pad = isTablet();
  const double size = pad ? 48 : 35, nominal = pad ? 12 : 8, smallest = nominal * 0.6;
  // 768 - 60 - 8 = 700 points. Twelve 48-point slots end at 5 + 12 * 53 - 5 = 636, so wide
  // captions have 64 points to share.
  const double room = kNarrowestScreenWidth - kCollapseInset - 8;
  // Repeats the arithmetic of makeButton: start at 5, round the caption up, add a gap of 5. If
  // only one of them changes, the size chosen here no longer matches the real row.
  auto rowEnd = [&](double points) {
    double x = 5;
    for (const auto& placed : kPlaced)
      x += std::max(size, std::ceil(captionWidth(platform::Bundle::main().localizedString(placed.caption), points))) +
           5;
    return x - 5;
  };
  // Goes down from 12 in half points. The loop also ends once the size is no longer above 7.2,
  // even if the row is still too long, so long translations cannot shrink it without limit.
  double points = nominal;
  while (points > smallest && rowEnd(points) > room) points -= 0.5;
  return points;
}

void ToolBox::build() {
  setBackgroundColor(platform::ui::Color{0.5, 0.5, 0.5, 0});
  Rect f = frame();
  auto background =
      std::make_shared<platform::ui::ImageView>(Rect{0, 0, f.width() + (isTablet() ? 0 : 120), f.height()});
  background->setImage(platform::ui::Image::named("wb_tool_bg.png"));
  background->setBackgroundColor(platform::ui::Color::rgb(0.15, 0.17, 0.2));
  background->setAlpha(0.8);
  addSubview(background);

  // Must come before the first makeButton, which reads it for both slot widths and labels.
  captionPoints_ = rowCaptionPoints();
  for (const auto& placed : kPlaced) makeButton(placed.tag, placed.image, placed.caption, true, placed.colours);
  returnToCallBtn = buttons_.at(0);
  managerBtn = buttons_.at(1);
  mPhotoBtn = buttons_.at(9);
  const auto& save = buttons_.at(10);
  // The table gives this button no picture name, so its normal and pressed pictures are set here.
  save->setImage(platform::ui::Image::named("wb_save_n"));
  save->setImage(platform::ui::Image::named("wb_save_p"), platform::ui::ControlState::Highlighted);
  // Made in the row but never placed.
  makeButton(14, "goto_slide_s2", "GotoPage", false, false);
  addPageBtn = makeButton(15, "add_slide_s2", "NewPage", false, false);
  addDocBtn = makeButton(16, "document-new.png", "", true, false);
  addDocBtn->setHidden(true);
  mUndoBtn = makeButton(5, "undo_g.png", "Undo", false, false);
  mRedoBtn = makeButton(6, "redo_g.png", "Redo", false, false);
  makeButton(24, "upload", "Co-Browse", false, false, 9);

  // Starts at 1024 - 60 = 964 until fitToScreenWidth moves it. It is kept out of buttons_, so
  // buttonWithTag does not find it.
  auto collapse = std::make_shared<Button>(Rect{kCollapsedX - kCollapseInset, 8, 50, 50});
  collapse->setBackgroundImage(platform::ui::Image::named("collapse_tool"));
  collapse->setAccessibilityLabel("collapse_tool");
  std::weak_ptr<platform::ui::View> weak = weak_from_this();
  collapse->addTarget(platform::ui::ControlEvent::TouchUpInside, [weak](platform::ui::Control& sender) {
    if (auto self = std::static_pointer_cast<ToolBox>(weak.lock())) self->collapseTool(static_cast<Button&>(sender));
  });
  addSubview(collapse);
  collapse_ = collapse;
}

// Needs build to have run, since collapse_ is null before that. A width of 768 puts the button at
// 708.
void ToolBox::fitToScreenWidth(double width) {
  Rect f = collapse_->frame();
  f.origin.x = width - kCollapseInset;
  collapse_->setFrame(f);
}

// The pointer is borrowed from buttons_, so it must not be kept longer than the bar.
Button* ToolBox::buttonWithTag(int tag) const {
  for (const auto& b : buttons_)
    if (b->tag() == tag) return b.get();
  return nullptr;
}

void ToolBox::changMode(Button& button) {
  if (delegate_) delegate_->toolBox_hideTextInput(*this);
  int tag = button.tag();
  static const char* const kLogs[] = {"BTN_LINE_TAG ",   "BTN_BRUSH_TAG ", "BTN_RECT_TAG ", "BTN_CLEAR_TAG ",
                                      "BTN_CIRCLE_TAG ", "BTN_UNDO_TAG ",  "BTN_REDO_TAG ", "BTN_FILL_TAG "};
  // kLogs has entries for tags 0 to 7 only; the range test keeps other tags from reading past it.
  if (tag >= 0 && tag <= 7) platform::log::linef("%s", kLogs[tag]);
  if (!delegate_) return;
  // Set by the tools that stay marked as selected. Others, such as Text or Undo, leave the mark
  // where it was.
  bool highlight = false;
  switch (tag) {
    case 0:
      delegate_->toolBox_SetPaintMode(0);
      break;
    case 1:
      delegate_->toolBox_SetPaintMode(1);
      break;
    case 2:
      // Mode numbers do not follow the tags: tag 2 sends 3, and tag 3 sends 2.
      delegate_->toolBox_SetPaintMode(3);
      break;
    case 3:
      delegate_->toolBox_SetPaintMode(2);
      highlight = true;
      break;
    case 4:
      delegate_->toolBox_choseShapeModeTag(*this);
      highlight = true;
      break;
    case 5:
      delegate_->toolBox_UndoTag(*this);
      break;
    case 6:
      delegate_->toolBox_RedoTag(*this);
      break;
    case 7:
      break;
    case 8:
      delegate_->toolBox_SetPaintMode(7);
      highlight = true;
      break;
    case 9:
      delegate_->toolBox_SetPaintMode(8);
      break;
    case 10:
      delegate_->toolBox_WidthTag(*this);
      break;
    case 11:
      delegate_->toolBox_InsertPicture(*this);
      break;
    case 12:
      delegate_->toolBox_SavePicture(*this);
      break;
    case 13:
      delegate_->toolBox_ClearAllTag(*this);
      break;
    case 14:
      delegate_->toolBox_GotoPage(*this);
      break;
    case 15:
      delegate_->toolBox_NewPage(*this);
      break;
    case 16:
      delegate_->toolBox_NewDoc(*this);
      break;
    case 17:
      delegate_->toolBox_ChatGroup(*this);
      break;
    case 18:
      delegate_->toolBox_ConnectionManager(*this);
      break;
    case 19:
      delegate_->toolBox_ReturnToCall(*this);
      break;
    case 20:
      delegate_->toolBox_SetPaintMode(10);
      highlight = true;
      break;
    case 21:
      delegate_->toolBox_SetPaintMode(11);
      highlight = true;
      break;
    case 22:
      delegate_->toolBox_SetPaintMode(12);
      break;
    case 23:
      delegate_->toolBox_SetPaintMode(13);
      highlight = true;
      break;
    case 24:
      delegate_->toolBox_webView(*this);
      break;
    default:
      return;
  }
  // Pressing the selected tool again has already reached the delegate above; only the change of
  // pictures is skipped.
  if (!highlight || previousMode_ == tag) return;
  // Null when the last highlighted tag has no button here, as with 21, which the switch accepts
  // but build does not make.
  if (Button* previous = buttonWithTag(previousMode_))
    previous->setBackgroundImage(platform::ui::Image::named(imageName_.at(previousMode_) + "_s2"));
  // Pressing Eraser first gives Shapes shape_s2 and Eraser easer_s3, then previousMode_ goes from
  // 4 to 3. During its call the delegate still reads the old previousMode().
  button.setBackgroundImage(platform::ui::Image::named(imageName_.at(tag) + "_s3"));
  previousMode_ = tag;
}

// Kept apart from changMode because the colours button has tag 0, which there would set paint mode
// 0.
void ToolBox::setPaintColor(Button& /*button*/) {
  if (!delegate_) return;
  delegate_->toolBox_chosePaintStyle(*this);
  delegate_->toolBox_hideTextInput(*this);
}

// The delegate is told from the completion handler, whether or not the animation reports that it
// finished. Both handlers hold the bar weakly and do nothing once it is gone.
void ToolBox::collapseTool(Button& /*button*/) {
  std::weak_ptr<platform::ui::View> weak = weak_from_this();
  platform::ui::View::animate(
      0.3,
      [weak] {
        if (auto self = weak.lock()) {
          Rect f = self->frame();
          f.origin.x = kCollapsedX;
          self->setFrame(f);
        }
      },
      [weak](bool) {
        auto self = std::static_pointer_cast<ToolBox>(weak.lock());
        if (self && self->delegate_) self->delegate_->collapsedTool(*self);
      });
}
