/*
 * Ties a table row to one chat event, keeps the row in step with that event and works out row
 * heights. A binding passes through setEventNoShow(), which swaps the event and drops the old
 * one's transfers; setEvent() then has layoutEvent() draw it. Notifications about the bound
 * event's id come back in through updateShow(), which repeats the same path. getHeight() draws
 * nothing but has to reach the same sizes as the layout, so the two share captionTextHeight(), the
 * caption font and the helpers of the baloon namespace; a number changed on one side has to change
 * on the other.
 */
#include "iPad/UI/chat/BaloonCell.h"

#include <algorithm>
#include <filesystem>

#include "engine/services/impl/NgnHistoryEventArgs.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "engine/services/impl/NgnImage.h"
#include "iPad/UI/chat/BaloonBubbleImages.h"
#include "iPad/UI/chat/BaloonGeometry.h"
#include "messaging/DownloadService.h"
#include "messaging/NgnSMS.h"
#include "messaging/UploadService.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Font.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/PieProgressView.h"

namespace chat {

namespace ui = platform::ui;

namespace {
// The text font of the bubble (the interface file's text view).
const ui::Font kContentFont = ui::Font::system(15);
// The label keeps this height for good: the layout's later frames read it back from the label
// instead of naming it again.
constexpr double kDayLabelHeight = 20;
// Has to equal kBubbleAvatarSide of the layout, whose reset() brings a reused cell's avatar back
// to this size.
constexpr double kCellAvatarSide = 50;

// The bubble's text view: its text starts 8 points in, as the platform's, but
// runs to the bottom edge, since the bubble sizes it 10 points taller than
// the text rather than 16.
class BubbleTextView : public ui::TextView {
 public:
  using ui::TextView::TextView;

 protected:
  // A 200 by 40 view gives a text area of 184 by 32 starting at (8, 8). The clamps keep a view
  // smaller than its insets from getting a negative size.
  ui::Rect textRect(const ui::Rect& b) const override {
    return ui::Rect(b.origin.x + 8, b.origin.y + 8, std::max(0.0, b.size.width - 16),
                    std::max(0.0, b.size.height - 8));
  }
};
}  // namespace

// Walks all subviews but counts just those that are not internal. With two internal views followed
// by a picture, index 0 gives position 2, under the picture, and index 1 gives position 3, above
// it. An index past the end appends.
void insertAtContentIndex(ui::View& into, const ui::ViewPtr& view, size_t index) {
  // Taken out before counting: a view already inside `into` would otherwise hold a slot itself and
  // shift the result by one.
  view->removeFromSuperview();
  size_t position = 0, counted = 0;
  const auto& subviews = into.subviews();
  for (; position < subviews.size(); ++position) {
    if (subviews[position]->isInternal()) continue;
    if (counted++ == index) break;
  }
  into.insertSubview(view, position);
}

BaloonCell::BaloonCell() : ui::TableViewCell(Style::Default, kReuseIdentifier) {
  setSelectionStyle(SelectionStyle::None);
  setClipsToBounds(true);
  addGestureRecognizer(std::make_shared<ui::LongPressGestureRecognizer>(
      [this](ui::GestureRecognizer& g) { handleLongPress(g); }));
  // A provisional frame; each layout that draws content, and getHeight() on the sizing cell, sets
  // the real one.
  labelContent_ = ui::make<BubbleTextView>(ui::Rect(0, 0, 200, 40));
  labelContent_->setEditable(false);
  labelContent_->setScrollEnabled(false);
  // Web addresses and the application's own links in a message open when
  // tapped.
  labelContent_->setDetectsLinks(true);
  labelContent_->setFont(kContentFont);
  labelContent_->setBackgroundColor(ui::Color::clear());
  labelDate_ = ui::make<ui::Label>(ui::Rect(0, 0, 320, kDayLabelHeight));
  labelDate_->setFont(ui::Font::boldSystem(13));
  labelDate_->setHidden(true);
  avatarImageView_ = ui::make<ui::ImageView>(ui::Rect(20, 0, kCellAvatarSide, kCellAvatarSide));
  contentView()->addSubview(labelDate_);
  contentView()->addSubview(avatarImageView_);
  contentView()->addSubview(labelContent_);
  // The delegate is built on this cell's bare address, so the destructor has to withdraw it from
  // both services before that address goes stale.
  transfer_ = std::make_shared<::BaloonCell>(this);
  addHistoryListener();
}

BaloonCell::~BaloonCell() {
  removeHistoryListener();
  leaveTransfers();
}

void BaloonCell::registerWith(ui::TableView& table) {
  table.registerCell(kReuseIdentifier, [] { return ui::make<BaloonCell>(); });
}

// Delegates are filed under the event's id, so this has to run while smsEvent_ is still the event
// being left. The cell does not record which way a transfer went, so both services are asked.
void BaloonCell::leaveTransfers() {
  if (!smsEvent_) return;
  DownloadService::sharedInstance().removeDownloadDelegate(smsEvent_->id(), transfer_);
  UploadService::sharedInstance().removeUploadDelegate(smsEvent_->id(), transfer_);
}

void BaloonCell::setEventNoShow(const std::shared_ptr<NgnHistorySMSEvent>& event, ui::TableView* table,
                                BaloonCellParent* parent) {
  // Compared by id, not by pointer: rebinding event 7 to another object with id 7 keeps its
  // transfer running in the bubble, while going from 7 to 9, or to null, leaves it.
  if (smsEvent_ && (!event || event->id() != smsEvent_->id())) {
    leaveTransfers();
  }
  smsEvent_ = event;
  mTableView = table;
  mParentController = parent;
}

// Observers are added again first because the row may have lost them when it ended displaying. A
// null event is bound but not laid out, so what the cell drew before stays.
void BaloonCell::setEvent(const std::shared_ptr<NgnHistorySMSEvent>& event, ui::TableView* table,
                          BaloonCellParent* parent) {
  addHistoryListener();
  setEventNoShow(event, table, parent);
  if (smsEvent_) layoutEvent();
}

// Passes the cell's own members back in. The ids are then equal, so no transfer is left and the
// assignment changes nothing; what remains is a fresh layout.
void BaloonCell::updateShow() { setEvent(smsEvent_, mTableView, mParentController); }

void BaloonCell::addHistoryListener() {
  // Without this, each layout would add another pair of observers and one history update would lay
  // the bubble out several times. It also runs while a notification is being handled, since
  // onHistoryEvent() reaches this method through updateShow().
  removeHistoryListener();
  auto& center = platform::NotificationCenter::defaultCenter();
  historyToken_ = center.addObserver(this, kNgnHistoryEventArgs_Name,
                                     [this](const platform::Notification& n) { onHistoryEvent(n); });
  refreshToken_ = center.addObserver(this, ::BaloonCell::kNotifCellRefreshShow,
                                     [this](const platform::Notification& n) { refreshShow(n); });
}

void BaloonCell::removeHistoryListener() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  historyToken_ = refreshToken_ = 0;
}

void BaloonCell::onHistoryEvent(const platform::Notification& n) {
  auto args = n.objectAs<NgnHistoryEventArgs>();
  if (!args || args->eventType() != HISTORY_EVENT_ITEM_UPDATED || !smsEvent_) return;
  if (args->eventId() == smsEvent_->id()) updateShow();
}

void BaloonCell::refreshShow(const platform::Notification& n) {
  auto message = n.objectAs<BaloonCellMessage>();
  if (message && message->message && smsEvent_ && message->message->id() == smsEvent_->id()) updateShow();
}

namespace {
// The size of the picture a picture or video bubble shows: its thumbnail once
// the file is on the device (none: empty), else the waiting image.
ui::Size shownPictureSize(NgnHistorySMSEvent& event) {
  // Has to pick the same image as the layout, or the row and its bubble differ in height. The
  // error_code form of exists() makes an unreadable path count as missing instead of throwing.
  auto file = event.getLocalMediaFile();
  std::error_code ec;
  if (file && std::filesystem::exists(*file, ec)) {
    auto thumb = event.getThumbnailsImage();
    return thumb ? ui::Size{double(thumb->width()), double(thumb->height())} : ui::Size{};
  }
  const auto waiting = waitingImage();
  return waiting ? waiting->size() : ui::Size{};
}
}  // namespace

// One font for measuring and for drawing the caption, so that the lines break at the same words in
// both.
const ui::Font& BaloonCell::captionFont() {
  static const ui::Font font = ui::Font::system(12);
  return font;
}

std::optional<double> BaloonCell::captionTextHeight(const std::string& text, double pictureWidth) {
  const double wrap = baloon::captionWrapWidth(pictureWidth);
  if (text.empty() || wrap <= 0) return std::nullopt;
  return ui::measureText(text, captionFont(), wrap, ui::LineBreakMode::WordWrap).height;
}

// Adds up fixed parts and measured ones. A plain text 18 points high gives h = 28, then 28 + 55 +
// 15 = 98, or 108 with a day separator. Kinds are bit flags, so a message with several gets the
// sum of their parts.
double BaloonCell::getHeight(const std::shared_ptr<NgnHistorySMSEvent>& event, double width, BaloonCell& sizingCell) {
  if (!event) return 0;
  auto sms = event->getSMSParser();
  const std::string text = baloon::shownText(sms ? sms->text() : std::string());
  const NgnSMSKind kind = sms ? sms->smsKind() : NgnSMSKindText;
  // A picture's or video's text is its caption: it grows the media bubble
  // instead of making a text bubble of its own.
  const bool captioned = !text.empty() && (kind & (NgnSMSKindImage | NgnSMSKindVideo));
  const ui::Font& font = sizingCell.labelContent_->font();
  // Without a text bubble these small values stand in, so a media row starts from 10 + 55 = 65
  // before its kind adds its part.
  double w = 20, h = 10;
  if (!text.empty() && !captioned) {
    // The three margins take 120 points: a table 320 wide wraps the text at 200.
    const ui::Size s = ui::measureText(text, font, width - 10 - 40 - 70, ui::LineBreakMode::WordWrap);
    w = s.width + 20;
    h = s.height + 10;
  }
  // Each call overwrites the sizing cell's text and frame, so a cell on display would lose its
  // layout here.
  sizingCell.labelContent_->setFrame(ui::Rect(0, 0, w, h + 10));
  sizingCell.labelContent_->setText(text);
  double height = h + 55;
  const bool textOnly =
      !(kind & (NgnSMSKindImage | NgnSMSKindAudio | NgnSMSKindVideo | NgnSMSKindLocation | NgnSMSKindVCard));
  // h includes 10 points of padding, so this is text taller than 34 points. The layout asks
  // multiLineDrop() too when it decides whether the bubble goes below the date.
  if (h > 44) height -= 26 - baloon::multiLineDrop(event->showDate(), textOnly);
  // A picture or video bubble is as tall as its picture says, so that the
  // bubble (and a caption under it) stays in the row whatever the picture's
  // height; the fixed parts below are only the least a row gets.
  const bool pictured = kind & (NgnSMSKindImage | NgnSMSKindVideo);
  const ui::Size picture = pictured ? shownPictureSize(*event) : ui::Size{};
  const double pictureFloor = pictured ? picture.height - 5 : -1e9;
  if (kind & NgnSMSKindImage) {
    // A thumbnail 300 high leaves this at 117, but the floor of 295 wins below. One 100 high gives
    // 95 both ways, and a file without a thumbnail takes 5 points off the row.
    double part = 117;
    auto file = event->getLocalMediaFile();
    std::error_code ec;
    if (file && std::filesystem::exists(*file, ec)) {
      auto thumb = event->getThumbnailsImage();
      if (!thumb)
        part = -5;
      else if (thumb->height() < 142)
        part = thumb->height() - 5;
    }
    height += std::max(part, pictureFloor);
  }
  if (kind & NgnSMSKindAudio) height += 45;
  if (kind & NgnSMSKindVideo) height += std::max(135.0, pictureFloor);
  if (kind & NgnSMSKindLocation) height += 117;
  if (kind & NgnSMSKindVCard) height += 100;
  if (kind & NgnSMSKindCommand) height += 25;
  if (captioned)
    if (auto textHeight = captionTextHeight(text, picture.width))
      height += baloon::captionFrame(ui::Rect(0, 0, picture.width, 0), *textHeight).size.height;
  height += 15;
  if (event->showDate()) height += 10;
  return height;
}

// The flag is kept apart from the box because each layout makes a new box and hides it by this
// flag.
void BaloonCell::enableShareMode(bool enable) {
  isShareModeEnable_ = enable;
  if (checkBox_) checkBox_->setHidden(enable);
}

// Before the first layout there is no box and the call does nothing; a later layout reads the tick
// from the chat screen instead.
void BaloonCell::setShareChecked(bool checked) {
  if (checkBox_) checkBox_->setCheck(checked);
}

bool BaloonCell::isCheckBoxChecked() const { return checkBox_ && checkBox_->isChecked(); }

// The box still shows its old state here, so a ticked box means the row is being taken out. The
// row is known by the cell's tag; the argument is not used.
void BaloonCell::checkInsite(int) {
  if (!mParentController) return;
  if (isCheckBoxChecked())
    mParentController->removeCheckOject(tag());
  else
    mParentController->addCheckOject(tag());
}

bool BaloonCell::isEmptyZone(ui::Point p) const {
  for (const ui::View* v :
       {static_cast<const ui::View*>(labelContent_.get()), static_cast<const ui::View*>(imageViewBack_.get()),
        static_cast<const ui::View*>(imageView_.get())}) {
    // The views sit in different parents (a picture lies inside its bubble button), so each frame
    // is converted from its own parent to the cell before the test. A view outside the tree covers
    // nothing.
    if (v && v->superview() && v->superview()->convertRect(v->frame(), this).contains(p)) return false;
  }
  return true;
}

void BaloonCell::layoutSubviews() {
  // Has to come first: the shift below is added to the content frame as the base class leaves it.
  // One level of 38 points moves the content 38 right and makes it 38 narrower, so its right edge
  // stays.
  ui::TableViewCell::layoutSubviews();
  const double shift = indentationLevel * indentationWidth;
  if (shift == 0) return;
  ui::Rect f = contentView()->frame();
  f.origin.x += shift;
  f.size.width -= shift;
  contentView()->setFrame(f);
}

}  // namespace chat
