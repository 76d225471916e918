// The full layout of a bubble, in the order the steps must run: reset the
// reused cell, read the text and sender, pick the side, the special texts,
// the media kinds, the text bubble, the transfer or failure icon, the room
// and status labels, the check box, the time, the day separator and the
// read receipt. Frames come from BaloonGeometry.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnDateTimeUtils.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "engine/services/impl/NgnImage.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/chat/BaloonBubbleImages.h"
#include "iPad/UI/chat/BaloonCell.h"
#include "iPad/UI/chat/BaloonGeometry.h"
#include "iPad/UI/chat/EmotionTextView.h"
#include "iPad/UI/chat/WavDuration.h"
#include "messaging/NgnFriendService.h"
#include "messaging/NgnSMS.h"
#include "messaging/iTulvexAppDelegate.h"
#include "messaging/iTulvexMessageManager.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Device.h"
#include "platform/RunLoop.h"
#include "platform/addressbook/AddressBook.h"
#include "platform/addressbook/Person.h"
#include "platform/ui/PieProgressView.h"
#include "platform/video/MovieAsset.h"

namespace chat {

namespace ui = platform::ui;
using baloon::Media;

namespace {

// The size reset() restores; it has to equal the one the cell's constructor gives the avatar.
constexpr double kBubbleAvatarSide = 50;
// How far the table's delete control moves a row's content while editing.
constexpr double kDeleteControlIndent = 38;

using ui_text::L;

bool hasPart(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Compares byte by byte. The lengths are checked first so that b[i] stays in range, and the casts
// are needed because tolower() is undefined for negative char values, which UTF-8 bytes can be.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// One pass, so a name that itself contains "%@" is not expanded again. A format without the
// placeholder comes back unchanged.
std::string replaceFirst(std::string format, const std::string& value) {
  const size_t at = format.find("%@");
  if (at != std::string::npos) format.replace(at, 2, value);
  return format;
}

// No path counts as no file, and a failing lookup gives false instead of throwing in the middle of
// a layout.
bool fileExists(const std::optional<std::filesystem::path>& p) {
  std::error_code ec;
  return p && std::filesystem::exists(*p, ec);
}

// Goes from one image class to the other through PNG bytes; a missing image or failed encoding
// gives null, which callers treat as no picture.
ui::ImagePtr toImage(const std::shared_ptr<NgnImage>& image) {
  if (!image) return nullptr;
  auto png = image->pngData();
  if (!png) return nullptr;
  return ui::Image::fromData(std::vector<uint8_t>(png->begin(), png->end()));
}

// A movie's picture at its start, at most 120 points high, kept as the
// event's thumbnail so it is read once; null when no frame decodes.
ui::ImagePtr movieThumbnail(NgnHistorySMSEvent& event, const std::filesystem::path& movie) {
  auto facts = platform::video::describeMovie(movie);
  ui::ImagePtr frame = facts ? facts->firstFrame : nullptr;
  // The height check also guards the division below. A 640 by 480 frame then becomes 160 by 120,
  // while one already 120 high or less keeps its size.
  if (!frame || frame->size().height <= 0) return nullptr;
  constexpr double kTallest = 120;
  if (frame->size().height > kTallest)
    frame = frame->scaledTo({frame->size().width * kTallest / frame->size().height, kTallest});
  auto png = frame->pngData();
  // The view points into `png`, which has to live until the image is made. If the bytes do not
  // read back, the frame is still shown this time and the movie is opened again on the next
  // layout.
  if (auto stored = NgnImage::imageWithData(std::string_view(reinterpret_cast<const char*>(png.data()), png.size())))
    event.setThumbnailsImage(stored.get());
  return frame;
}

// An unknown contact and a contact whose avatar is missing or cannot be converted both end at the
// placeholder picture.
ui::ImagePtr avatarOf(const std::shared_ptr<NgnContact>& contact) {
  if (contact)
    if (auto image = toImage(contact->getLocalAvatar())) return image;
  return ui::Image::named("noavatar_icon_48.png");
}

// textBubble() measures this string and timeLabel() draws it, so both have to take it from here.
std::string startTime(const NgnHistoryEvent& event) {
  static const NgnDateFormatter shortTime =
      NgnDateFormatter::withStyles(NgnDateFormatter::Style::None, NgnDateFormatter::Style::Short);
  return shortTime.stringFromSeconds(event.start());
}

}  // namespace

// The working state of one pass, made on the stack by layoutEvent() and run once. The steps talk
// through these fields: side() fills `frame` and `top`, media() moves `top` down and may use up
// `text`, textBubble() draws what text is left. It refers to the cell, so it must not outlive it,
// and callbacks have to capture the cell instead of this object.
struct BaloonCell::Layout {
  BaloonCell& c;
  // The layout's own share in the event keeps it alive through the pass even if the cell is bound
  // to another one meanwhile.
  const std::shared_ptr<NgnHistorySMSEvent> event;
  std::shared_ptr<NgnSMS> sms;
  NgnSMSKind kind = NgnSMSKindText;
  std::string text;
  baloon::Frame frame;
  // Where the next bubble starts: first below the day label, then moved by each media bubble to
  // the end of its own placement.
  double top = 0;     // T
  // Height of the content so far, from the media placement plus the text label; the failure icon
  // is placed by it.
  double height = 0;  // H
  // Vertical start of the text placement, kept from textBubble() for the failure icon.
  int y0 = 0;
  bool failed = false;
  // Stays false for a status side() does not know; then no bubble is built and just the labels,
  // check box and avatar are handled.
  bool drawContent = false;
  // A media file is missing: its download starts once every kind is placed.
  bool deferDownload = false;
  // A voice note shows the waiting image in place of its player.
  bool voiceMissing = false;
  std::string today, eventDay;

  Layout(BaloonCell& cell, std::shared_ptr<NgnHistorySMSEvent> e) : c(cell), event(std::move(e)) {}

  ui::View& content() { return *c.contentView(); }
  // A cell bound without a table falls back to its own width.
  double tableWidth() const { return c.mTableView ? c.mTableView->frame().size.width : c.bounds().size.width; }

  void run() {
    // Read back from the history, a scheduled message knows only its status.
    iTulvexMessageManager::restoreScheduledState(*event);
    // Both restore calls come before the steps because transferOrFailure() and the labels decide
    // by the event's status.
    iTulvexMessageManager::restoreInterruptedUpload(event);
    // Has to precede side(), which copies the avatar's width into `frame`: a card shown earlier
    // would otherwise leave its smaller avatar in the calculation.
    reset();
    dayStrings();
    textAndSender();
    side();
    specialTexts();
    if (drawContent) {
      media();
      textBubble();
      transferOrFailure();
    }
    // Follows the bubble steps because the name and status labels hang from the avatar, which
    // those steps move.
    roomAndStatus();
    checkBox();
    // Half the current height makes a circle, 25 for the usual 50. A contact card changes the
    // avatar's size, so this has to wait until the media step is done.
    c.avatarImageView_->layer().cornerRadius = c.avatarImageView_->frame().size.height / 2;
    c.avatarImageView_->layer().masksToBounds = true;
    c.avatarImageView_->layer().borderWidth = 0;
    // The lift comes after roomAndStatus(), which keeps the label's y when it widens a system
    // line, so ordinary text and system lines are raised alike.
    ui::Rect f = c.labelContent_->frame();
    f.origin.y -= 20;
    c.labelContent_->setFrame(f);
    timeLabel();
    daySeparator();
    c.avatarImageView_->setUserInteractionEnabled(true);
    readReceipt();
    // Last, because it shifts the finished views; a label added after it would stay behind under
    // the box.
    clearOfCheckBox();
  }

  // The share tick box sits at the left edge: a left-hand bubble with its
  // avatar and labels moves right of it, as far as the row's width allows.
  void clearOfCheckBox() {
    if (!c.isLeftPosition_ || !c.checkBox_ || c.checkBox_->isHidden()) return;
    // The box ends at 5 + 40 = 45, so an avatar at x = 10 asks for a shift of 40. Zero or less
    // means the bubble is clear of the box already.
    const double wanted = c.checkBox_->frame().maxX() + 5 - c.avatarImageView_->frame().x();
    if (wanted <= 0) return;
    double right = 0;
    std::vector<ui::View*> moved;
    for (const auto& v : content().subviews()) {
      if (v == c.checkBox_ || v.get() == c.labelDate_.get() || v->isHidden()) continue;
      // System lines and day separators span the row; they stay.
      if (v->frame().x() <= 0) continue;
      moved.push_back(v.get());
      right = std::max(right, v->frame().maxX());
    }
    // All views move by one amount, so the bubble keeps its shape. In a table 320 wide with the
    // rightmost view ending at 290, a wish of 40 is cut to 25; with no room left the shift is 0.
    const double shift = std::min(wanted, std::max(0.0, tableWidth() - 5 - right));
    for (auto* v : moved) {
      ui::Rect f = v->frame();
      f.origin.x += shift;
      v->setFrame(f);
    }
  }

  // Step 2: what an earlier event left in the reused cell.
  void reset() {
    // These are made anew by the kinds that need them, so after this step a null member means that
    // the current message has no such view.
    for (ui::View* v : std::initializer_list<ui::View*>{c.btnVideo_.get(), c.imageViewBack_.get(), c.imageView_.get()})
      if (v) v->removeFromSuperview();
    c.btnVideo_.reset();
    c.imageViewBack_.reset();
    c.imageView_.reset();
    if (c.indicatorLoading_) {
      c.indicatorLoading_->stopAnimating();
      c.indicatorLoading_->setHidden(true);
    }
    // These views are kept and hidden rather than dropped, since the transfer and caption steps
    // use them again for the next event.
    for (ui::View* v :
         std::initializer_list<ui::View*>{c.prgUploading_.get(), c.prgDownloading_.get(), c.lblSizeMediaUL_.get(),
                                          c.lblSizeMediaDL_.get(), c.lblCaption_.get()})
      if (v) v->setHidden(true);
    if (c.btnImage_) {
      // Kept views that hang in the old bubble are taken out first; otherwise they would stay
      // children of a button that is about to be discarded.
      for (ui::View* v :
           std::initializer_list<ui::View*>{c.indicatorLoading_.get(), c.prgUploading_.get(), c.prgDownloading_.get(),
                                            c.lblSizeMediaUL_.get(), c.lblSizeMediaDL_.get()})
        if (v && v->superview() == c.btnImage_.get()) v->removeFromSuperview();
      c.btnImage_->removeFromSuperview();
      if (c.lblCaption_) c.lblCaption_->removeFromSuperview();
      c.btnImage_.reset();
    }
    if (c.btnFailed_) c.btnFailed_->removeFromSuperview();
    // Null matters here: transferOrFailure() takes an icon it finds for one that this layout's
    // download step made.
    c.btnFailed_.reset();
    // A new button for each layout, so nothing of an earlier note's button carries over. It is put
    // on screen by voice() alone.
    c.btnAudio_ = ui::Button::withType(ui::Button::Type::Custom);
    c.btnAudio_->setImage(ui::Image::named("audio_start_48.png"));
    c.audioSeconds_.reset();
    if (c.remotePartyLb_) c.remotePartyLb_->removeFromSuperview();
    if (c.newStyleDateLabel_) c.newStyleDateLabel_->removeFromSuperview();
    c.remotePartyLb_.reset();
    c.newStyleDateLabel_.reset();
    if (c.emotionsView_) c.emotionsView_->removeFromSuperview();
    c.emotionsView_.reset();
    // Gathered first and removed afterwards, because removing a view changes the list being
    // walked. This also catches buttons no member points to, such as "Rejoin"; the check box is
    // left for checkBox() to replace.
    std::vector<ui::View*> buttons;
    for (const auto& v : content().subviews())
      if (dynamic_cast<ui::Button*>(v.get()) && v != c.checkBox_) buttons.push_back(v.get());
    for (auto* b : buttons) b->removeFromSuperview();
    // A contact card shrinks the avatar; the next event of a reused cell
    // starts from the interface's size again, so its x does not depend on it.
    ui::Rect avatar = c.avatarImageView_->frame();
    avatar.size = {kBubbleAvatarSide, kBubbleAvatarSide};
    c.avatarImageView_->setFrame(avatar);
    c.avatarImageView_->setHidden(false);
    c.labelContent_->setHidden(false);
    c.labelContent_->setTextColor(ui::Color::black());
    c.labelContent_->setTextAlignment(ui::TextAlignment::Left);
    c.hasEmotion_ = false;
  }

  // Step 3.
  void dayStrings() {
    // daySeparator() compares the two strings, so both have to come from the same formatter. The
    // current time is read from the main run loop's clock.
    const auto& day = NgnDateTimeUtils::historyEventDate();
    today = day.stringFromDate(platform::RunLoop::main().clock().wallNow());
    eventDay = day.stringFromSeconds(event->start());
  }

  // Step 4: a room's sender rides after "<sender>" in the body.
  void textAndSender() {
    sms = event->getSMSParser();
    kind = sms ? sms->smsKind() : NgnSMSKindText;
    text = sms ? sms->text() : std::string();
    const std::string content = event->getContentAsString();
    const size_t marker = content.find("<sender>");
    // The marker is 8 characters long, so "Hello<sender>alice" gives the sender "alice". A sender
    // the event already has is kept.
    if (marker != std::string::npos && event->sender().empty()) event->setSender(content.substr(marker + 8));
    // Searched again because the parsed text is another string than the raw content, and the
    // marker's position may differ. The cut comes before shownText(), so the marker and the sender
    // do not reach it.
    const size_t cut = text.find("<sender>");
    if (cut != std::string::npos) text.resize(cut);
    text = baloon::shownText(text);
    // roomAndStatus() looks for this very word to tell an own message, which gets a status line,
    // from another member's, which gets a name.
    if (event->sender().empty()) event->setSender("Me");
    // The starting assumption; mediaBubble() turns it off, which changes who places the avatar and
    // what the failure icon retries.
    c.isTextMessage_ = true;
  }

  // Step 5.
  void side() {
    const double W = tableWidth();
    const double dayHeight = c.labelDate_->frame().size.height;
    // Picks side, failure and whether there is a bubble in one go. 1, 16, 32 and 128 are own
    // messages and 2 and 4 incoming ones; 8 is an own message that failed, 64 an incoming one that
    // failed.
    switch (event->status()) {
      case 1:
      case 16:
      case 32:
      case 128:
        c.isLeftPosition_ = false;
        drawContent = true;
        break;
      case 2:
      case 4:
        c.isLeftPosition_ = true;
        c.labelDate_->setFrame(ui::Rect(20, 0, W, dayHeight));
        c.labelDate_->setTextAlignment(ui::TextAlignment::Left);
        drawContent = true;
        break;
      case 64:
        c.isLeftPosition_ = true;
        c.labelDate_->setFrame(ui::Rect(10, 0, W, dayHeight));
        c.labelDate_->setTextAlignment(ui::TextAlignment::Left);
        drawContent = failed = true;
        break;
      case 8:
        c.isLeftPosition_ = false;
        // Makes the status line report the failure, and keeps transferOrFailure() from taking the
        // message for one still waiting to upload.
        event->setMessageStatus(MessageStatus_UploadFailed);
        drawContent = failed = true;
        break;
      default:
        c.labelDate_->setFrame(ui::Rect(0, 0, W, dayHeight));
        break;
    }
    frame.editing = c.mTableView && c.mTableView->isEditing();
    // Bubbles are placed in the content view, which the table's delete
    // control moves right and narrows while editing: lay out for its width
    // so the right-hand avatar stays on screen.
    frame.tableWidth = frame.editing ? std::max(0.0, W - kDeleteControlIndent) : W;
    frame.avatarWidth = c.avatarImageView_->frame().size.width;
    frame.left = c.isLeftPosition_;
    frame.failed = failed;
    // atoi() stops at the first dot, so "6.1" gives 6; the bubble background is chosen by this
    // number.
    frame.platformMajor = std::atoi(platform::Device::current().systemVersion().c_str());
    // Reads the day label's frame, so it has to follow the switch above, which sets it.
    top = baloon::runningTop(c.labelDate_->frame(), event->showDate());
  }

  // Step 6.
  void specialTexts() {
    // Clears the button of the row's earlier event. It matters for the text as well: textBubble()
    // wraps differently when an accessory is present.
    c.setAccessoryView(nullptr);
    if (event->mediaType() == 4 && hasPart(text, "PTT-INVITE-")) {
      size_t first = text.find('-'), second = text.find('-', first + 1);
      const size_t third = text.find('-', second + 1);
      // The room lies between the second and third dash counted from the start of the text:
      // "PTT-INVITE-room5-x" gives "room5". Without a third dash the length runs past the end and
      // substr() takes the rest.
      c.remoteRoom_ = second == std::string::npos ? std::string() : text.substr(second + 1, third - second - 1);
      ui::ViewPtr existing;
      for (const auto& v : content().subviews())
        if (v->tag() == kRejoinButtonTag) existing = v;
      auto rejoin = std::dynamic_pointer_cast<ui::Button>(existing);
      if (!rejoin) rejoin = ui::Button::withType(ui::Button::Type::Custom);
      rejoin->setTitle(L("Rejoin"));
      rejoin->setTitleColor(ui::Color::red());
      rejoin->setTag(kRejoinButtonTag);
      // Placed across from the bubble: at the right for an incoming invitation, at the left edge
      // for an own one.
      rejoin->setFrame(ui::Rect(c.isLeftPosition_ ? 237 : 2, 16, 70, 40));
      rejoin->removeFromSuperview();
      content().addSubview(rejoin);
    }
    // The command itself is not shown; `text` is replaced by a sentence that textBubble() then
    // draws like a typed message.
    if ((kind & NgnSMSKindCommand) && sms && equalsIgnoringCase(sms->cmdKey(), "friend")) {
      const std::string value = sms->cmdValue();
      if (equalsIgnoringCase(value, "invite")) {
        const std::string name = event->remotePartyDisplayName();
        auto* friends = NgnEngine::getInstance()->getFriendService();
        // Someone who is a friend already gets a confirmation and no "Agree" button, so a request
        // accepted earlier reads differently when its row is laid out again.
        if (friends && friends->isMyFriendByUri(event->remoteParty())) {
          text = replaceFirst(L("You have added %@ as your friend. Start chatting!"), name);
        } else {
          text = replaceFirst(L("%@ request as your friend. "), name);
          auto agree = std::make_shared<ui::Button>(ui::Rect(237, 6, 70, 40));
          agree->setTitle(L("Agree"));
          agree->setTitleColor(ui::Color::black());
          agree->setBackgroundImage(ui::Image::named("join_bg.PNG"));
          c.setAccessoryView(agree);
        }
      } else if (equalsIgnoringCase(value, "accept")) {
        text = L("I've accepted your friend request. Now let's chat!");
      } else {
        text = L("[Unknown command]");
      }
    }
    // An incoming invitation gets a button beside it, an own one just a line of text. A message
    // with both whiteboard flags is handled by this first branch.
    if (kind & NgnSMSKindWhiteBoard) {
      if (c.isLeftPosition_) {
        text = L("You are invited to white board conference.Click to join now!");
        c.setAccessoryView(std::make_shared<ui::Button>(ui::Rect(237, 6, 29, 31), ui::Button::Type::DetailDisclosure));
      } else {
        text = L("[WhiteBoard message]");
      }
    } else if (kind & NgnSMSKindWhiteBoardOpen) {
      text = L("[WhiteBoard message]");
    }
  }

  // The media bubble of a kind: background, picture view, frame, avatar.
  void mediaBubble(Media m, const ui::ImagePtr& image) {
    // A null image counts as size 0 by 0, so the bubble is still made and the steps after it find
    // their views.
    const ui::Size size = image ? image->size() : ui::Size{};
    const auto placed = baloon::placeMedia(frame, m, top, size);
    c.btnImage_ = std::make_shared<ui::Button>(placed.bubble);
    c.btnImage_->setBackgroundImage(bubbleBackground(c.isLeftPosition_, frame.platformMajor));
    c.imageView_ = std::make_shared<ui::ImageView>(placed.picture);
    c.imageView_->setImage(image);
    c.btnImage_->addSubview(c.imageView_);
    content().addSubview(c.btnImage_);
    c.avatarImageView_->setFrame(baloon::avatarAfterMedia(frame, m, placed.bubble));
    // Moved on so that a message with several kinds stacks its bubbles. It also means that asking
    // placeMedia() again after this call gives another place.
    top = placed.topAfter;
    // A placement without a height of its own leaves the earlier value for the failure icon.
    if (placed.height) height = placed.height;
    c.isTextMessage_ = false;
  }

  // The picture or the waiting image (which starts the download).
  ui::ImagePtr pictureOrWaiting() {
    // A file that is there without a thumbnail gives a null image and starts no download.
    if (fileExists(event->getLocalMediaFile())) return toImage(event->getThumbnailsImage());
    return waiting();
  }
  ui::ImagePtr waiting() {
    // Just a flag: at this point the bubble that the progress views belong to has not been made,
    // so media() starts the download at its end.
    deferDownload = true;
    return waitingImage();
  }

  // A picture's or video's text (from another client) shows under it, whole,
  // in a bubble grown to hold it; the avatar and time move to its new foot.
  void caption(Media m) {
    if (text.empty() || !c.btnImage_) return;
    const ui::Rect picture = c.imageView_->frame();
    const auto textHeight = captionTextHeight(text, picture.size.width);
    // A picture with nothing to show has no room for a caption either; its
    // text is still no message of its own.
    if (!textHeight) return text.clear();
    // The view survives reset(), so its look is set once; text, frame and visibility are set below
    // for each event.
    if (!c.lblCaption_) {
      c.lblCaption_ = std::make_shared<ui::TextView>(
          ui::Rect(0, picture.origin.y + picture.size.height + 10, c.btnImage_->bounds().size.width, 20));
      c.lblCaption_->setTextAlignment(ui::TextAlignment::Center);
      c.lblCaption_->setFont(captionFont());
      c.lblCaption_->setTextColor(ui::Color::black());
      c.lblCaption_->setBackgroundColor(ui::Color::clear());
      c.lblCaption_->setEditable(false);
      c.lblCaption_->setScrollEnabled(false);
    }
    c.lblCaption_->setText(text);
    const ui::Rect box = baloon::captionFrame(picture, *textHeight);
    c.lblCaption_->setFrame(box);
    c.lblCaption_->setHidden(false);
    ui::Rect b = c.btnImage_->frame();
    // The same caption box height that getHeight() adds to the row, so the grown bubble still fits
    // in it.
    b.size.height += box.size.height;
    c.btnImage_->setFrame(b);
    // Asked again with the taller bubble, since mediaBubble() placed the avatar by the height
    // without the caption.
    c.avatarImageView_->setFrame(baloon::avatarAfterMedia(frame, m, b));
    // Content index 1 puts it above the picture, which is at 0; the button's own title and image
    // views are not counted.
    insertAtContentIndex(*c.btnImage_, c.lblCaption_, 1);
    // The caption has used the text up. Left in place, textBubble() would show it a second time in
    // a bubble of its own.
    text.clear();
  }

  // Step 7.
  void media() {
    // The kinds are flags tested one after another, so a message can get more than one bubble.
    // Voice and video exclude each other, and voice wins.
    if (kind & NgnSMSKindImage) {
      mediaBubble(Media::Picture, pictureOrWaiting());
      caption(Media::Picture);
    }
    if (kind & NgnSMSKindLocation) {
      const auto file = event->getLocalMediaFile();
      // No path at all means there is nothing to fetch and the fixed map is shown; a path whose
      // file is missing shows the waiting image and starts the download.
      ui::ImagePtr image = !file || file->empty() ? mapPlaceholder() : pictureOrWaiting();
      mediaBubble(Media::Location, image);
    }
    if (kind & NgnSMSKindVCard) card();
    if (kind & NgnSMSKindAudio) {
      voice();
    } else if (kind & NgnSMSKindVideo) {
      const auto file = event->getLocalMediaFile();
      const bool present = fileExists(file);
      ui::ImagePtr thumbnail = present ? toImage(event->getThumbnailsImage()) : nullptr;
      // A movie without a stored thumbnail (one just recorded or received)
      // shows its first picture, taken now.
      if (present && !thumbnail) thumbnail = movieThumbnail(*event, *file);
      // A movie of which no picture decodes still looks like a video: a dark
      // frame of a screen's shape under the play icon.
      if (present && !thumbnail) thumbnail = ui::Image::solid({160, 120}, ui::Color::white(0.22));
      // waiting() is evaluated just when the movie is missing, so a movie already on the device
      // does not set the download flag.
      mediaBubble(Media::Video, present ? thumbnail : waiting());
      if (present && c.imageView_->image()) {
        // Sized from the image rather than the bubble, because the play button is a child of the
        // picture view and moves with it.
        c.btnVideo_ = std::make_shared<ui::Button>(baloon::videoPlayOverlay(c.imageView_->image()->size()));
        c.btnVideo_->setImage(ui::Image::named("video_start_48.png"));
        c.imageView_->addSubview(c.btnVideo_);
      }
      caption(Media::Video);
    }
    if (deferDownload) c.downloadMedia();
  }

  // Three cases: no path shows the plain icon with the default texts, a file on the device is
  // parsed, and a missing file shows the waiting image while it is fetched.
  void card() {
    const auto file = event->getLocalMediaFile();
    std::string name = L("No Name"), number = L("No Number");
    ui::ImagePtr image;
    if (!file || file->empty()) {
      image = ui::Image::named("vcard_icon.png");
    } else if (fileExists(file)) {
      std::ifstream in(*file, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.empty()) {
        name = "No Name";
      } else {
        auto people = platform::addressbook::parseVCards(bytes);
        // Once the file has content the default name is dropped, so a card that holds no name
        // shows an empty line there.
        name.clear();
        if (!people.empty()) {
          const auto& p = people.front();
          if (p.image) image = ui::Image::fromData(std::vector<uint8_t>(p.image->begin(), p.image->end()));
          // Of several numbers the last one is shown; a card without any keeps the "No Number"
          // text.
          if (!p.phones.empty()) number = p.phones.back().value;
          // With both names present their order follows the address book's setting. With one
          // missing the other stands alone, without a stray space.
          if (!p.firstName.empty() && !p.lastName.empty())
            name = platform::addressbook::AddressBook::compositeNameFormatLastFirst() ? p.lastName + " " + p.firstName
                                                                                      : p.firstName + " " + p.lastName;
          else
            name = p.firstName.empty() ? p.lastName : p.firstName;
        }
      }
    } else {
      image = waiting();
    }
    // Also covers a card without a photo and a photo that does not decode.
    if (!image) image = ui::Image::named("vcard_icon.png");
    mediaBubble(Media::Card, image);
    // Two lines in the bubble: the name at its top, the number 88 points down.
    for (auto [text, y] : {std::pair{name, 0.0}, std::pair{number, 88.0}}) {
      auto label = std::make_shared<ui::Label>(ui::Rect(10, y, 100, 20));
      label->setFont(ui::Font::boldSystem(12));
      label->setTextAlignment(ui::TextAlignment::Center);
      label->setText(text);
      c.btnImage_->addSubview(label);
    }
  }

  void voice() {
    const auto file = event->getLocalMediaFile();
    if (!fileExists(file)) {
      const ui::ImagePtr image = waiting();
      mediaBubble(Media::VoiceMissing, image);
      // timeLabel() reads this and puts the time beside the waiting bubble.
      voiceMissing = true;
      return;
    }
    // Taken before mediaBubble(), which works out the same placement for itself and then moves
    // `top`; asked afterwards, the button and clock would land too low.
    const auto placed = baloon::placeMedia(frame, Media::Voice, top, {});
    mediaBubble(Media::Voice, nullptr);
    // mediaBubble() made an empty picture view. A voice note has no picture, so the member goes
    // back to null for the code that tests it.
    c.imageView_->removeFromSuperview();
    c.imageView_.reset();
    c.btnAudio_->setFrame(placed.picture);
    insertAtContentIndex(*c.btnImage_, c.btnAudio_, 0);
    // The header of a WAV note, else its container's (the notes this
    // program records are AAC in MPEG-4).
    double length = wavSeconds(*file);
    if (length <= 0)
      if (auto facts = platform::video::describeMovie(*file)) length = facts->durationSeconds;
    // Rounds to the nearest second: 75.6 becomes 76 and shows "01:16". Minutes are not carried
    // into hours, so 3675 seconds show "61:15".
    const int seconds = int(length + 0.5);
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02i:%02i", seconds / 60, seconds % 60);
    c.audioSeconds_ = std::make_shared<ui::Label>(placed.clock);
    c.audioSeconds_->setFont(ui::Font::boldSystem(15));
    c.audioSeconds_->setTextAlignment(ui::TextAlignment::Right);
    c.audioSeconds_->setText(clock);
    insertAtContentIndex(*c.btnImage_, c.audioSeconds_, 1);
  }

  // Step 8.
  void textBubble() {
    // Runs for media messages too. Their text is usually empty by now; then no background is made,
    // but the reused label still loses its old words.
    c.labelContent_->setText(text);
    c.hasEmotion_ = false;
    if (!text.empty()) {
      // Copied first because removal changes the list being walked; pictures of an earlier text
      // must not stay under the new one.
      std::vector<ui::View*> old;
      for (const auto& v : c.labelContent_->subviews()) old.push_back(v.get());
      for (auto* v : old) v->removeFromSuperview();
      const auto codes = emotion::storedCodes();
      if (emotion::laysOutEmotions(text, codes)) {
        c.hasEmotion_ = true;
        c.emotionsView_ = emotion::assemble(emotion::layout(text, codes, c.labelContent_->font()),
                                            emotion::storedImageNames(), c.labelContent_->font());
        c.emotionsView_->setBackgroundColor(ui::Color::clear());
        c.labelContent_->addSubview(c.emotionsView_);
      }
    }
    const double wrap = baloon::textWrapWidth(frame, c.accessoryView() != nullptr);
    const ui::Font& font = c.labelContent_->font();
    ui::Size size = text.empty() ? ui::Size{} : ui::measureText(text, font, wrap);
    // A text with emoticons takes the size of the assembled view, since the codes measured as
    // plain letters would give another width.
    if (c.hasEmotion_) size = c.emotionsView_->bounds().size;
    // Rests on the same function as the row height in getHeight(), so a bubble that moves below
    // the date has the room for it.
    const bool belowDate = baloon::multiLineDrop(event->showDate(), c.isTextMessage_) > 0;
    // The time's size goes into the placement as well, measured from the string timeLabel() will
    // draw.
    const auto placed = baloon::placeText(frame, size, ui::measureText(startTime(*event), font, wrap), top, belowDate);
    y0 = placed.y0;
    c.labelContent_->setFrame(placed.label);
    // Tests the label rather than the emoticon view, so the label has to hold the raw text until
    // the end of this step.
    if (!c.labelContent_->text().empty()) {
      c.imageViewBack_ = std::make_shared<ui::ImageView>(placed.back);
      c.imageViewBack_->setImage(bubbleBackground(c.isLeftPosition_, frame.platformMajor));
      // Index 0 puts the background behind the label and everything else in the row.
      content().insertSubview(c.imageViewBack_, 0);
      height += placed.label.size.height;
    }
    // The height above is taken from placed.label; this second frame is where the text finally
    // sits.
    c.labelContent_->setFrame(placed.nudged);
    // With a media bubble the avatar has its place already, and this would pull it away again.
    if (c.isTextMessage_) c.avatarImageView_->setFrame(placed.avatar);
    // The emoticon view draws the words too, so the label's own text would show through it.
    if (c.hasEmotion_) c.labelContent_->setText("");
  }

  // Step 9.
  void transferOrFailure() {
    // Checked before the failure flag: a message waiting to upload gets its transfer started or
    // joined and no failure icon.
    if (event->messageStatus() == MessageStatus_UploadWaiting) {
      c.UploadMedia();
      return;
    }
    if (!failed) return;
    // A failed download's visible icon is the one its download step made.
    if (event->status() == 64 && c.btnFailed_) return;
    c.btnFailed_ = std::make_shared<ui::Button>(
        event->status() == 64 ? ui::Rect() : baloon::failedIcon(frame, y0, height, c.isTextMessage_));
    c.btnFailed_->setImage(ui::Image::named("smsfail.png"));
    // Copied, because the tap comes when this object is gone and the cell's flag may belong to
    // another event. A failed text is sent again, a failed attachment uploaded again.
    const bool textOnly = c.isTextMessage_;
    c.btnFailed_->addTarget(
        ui::ControlEvent::TouchUpInside | ui::ControlEvent::TouchUpOutside,
        [cell = &c, textOnly](ui::Control&) { textOnly ? cell->resendSMS() : cell->reUpLoad(); }, &c);
    content().addSubview(c.btnFailed_);
  }

  // Step 11.
  std::string statusText(const std::string& otherwise) const {
    // The message status is asked first, so a message waiting to upload reads "Uploading..." even
    // when its event status is 16, which alone would read "Sent".
    switch (event->messageStatus()) {
      case MessageStatus_SentToServer:
        return "Sending...";
      case MessageStatus_UploadWaiting:
        return "Uploading...";
      case MessageStatus_UploadFailed:
        // An attachment that reached the upload service failed with its message.
        return c.isTextMessage_ || iTulvexMessageManager::attachmentUploaded(event) ? "Send failed" : "Upload failed";
      default:
        break;
    }
    switch (event->status()) {
      case 16:
        return "Sent";
      case 32:
      case 1:
        return "Delivered";
      case 128:
        return "Seen";
      default:
        // The caller passes the sender, so an own message in a state not listed here shows "Me".
        return otherwise;
    }
  }

  std::shared_ptr<ui::Label> makeStatusLabel(const std::string& otherwise) {
    // Placed from the avatar's present frame, so it has to be made after the bubble steps have
    // moved the avatar.
    auto label = std::make_shared<ui::Label>(baloon::statusLabel(c.avatarImageView_->frame()));
    label->setFont(ui::Font::italicSystem(11));
    label->setTextColor(ui::Color::darkGray());
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setText(statusText(otherwise));
    return label;
  }

  // Step 10: the room's system lines and sender names, else the status.
  void roomAndStatus() {
    const bool room = c.mParentController && c.mParentController->isGroupChat();
    if (!c.isLeftPosition_) c.avatarImageView_->setImage(avatarOf(NgnEngine::getInstance()->myContact()));
    // Applies in rooms alone; the same words typed in a one-to-one chat stay an ordinary bubble.
    if (room && (hasPart(text, "has just joined this group") || hasPart(text, "has just left this group"))) {
      if (hasPart(text, "pushtt"))
        c.labelContent_->setText(hasPart(text, "has just joined this group") ? "You have just joined to Push-to-talk."
                                                                              : "You have just left from Push-to-talk");
      else
        c.labelContent_->setText(baloon::namedSystemLine(text, [](const std::string& id) -> std::string {
          auto contact = NgnEngine::getInstance()->getContactByPhoneNumber(id);
          auto name = contact ? contact->displayName() : std::nullopt;
          return name ? *name : std::string();
        }));
      c.avatarImageView_->setHidden(true);
      if (c.btnImage_) c.btnImage_->setHidden(true);
      if (c.imageViewBack_) c.imageViewBack_->setHidden(true);
      c.labelContent_->setTextColor(ui::Color::blue());
      c.labelContent_->setTextAlignment(ui::TextAlignment::Center);
      const double width =
          c.mParentController->parentView() ? c.mParentController->parentView()->bounds().size.width : frame.tableWidth;
      const ui::Rect t = c.labelContent_->frame();
      // Starting at x = 0 spans the row for centring, and it is also the mark by which
      // clearOfCheckBox() leaves the line where it is.
      c.labelContent_->setFrame(ui::Rect(0, t.origin.y, width, t.size.height));
      const ui::Rect d = c.labelDate_->frame();
      c.labelDate_->setFrame(ui::Rect(0, d.origin.y, width, d.size.height));
      c.labelDate_->setTextAlignment(ui::TextAlignment::Center);
      // Leaves before the code at the end that shows the avatar and bubble again, and before any
      // name or status label is made.
      return;
    }
    if (room) {
      const std::string& sender = event->sender();
      if (sender.empty() || sender == "Me") {
        c.remotePartyLb_ = makeStatusLabel(sender);
      } else {
        c.remotePartyLb_ = std::make_shared<ui::Label>(baloon::senderLabel(c.avatarImageView_->frame()));
        c.remotePartyLb_->setFont(ui::Font::boldSystem(11));
        c.remotePartyLb_->setTextAlignment(ui::TextAlignment::Center);
        auto contact = NgnEngine::getInstance()->getContactByPhoneNumber(sender);
        const auto name = contact ? contact->displayName() : std::nullopt;
        // A sender without a contact, or whose contact has no name, is shown by the id it came
        // with.
        c.remotePartyLb_->setText(name && !name->empty() ? *name : sender);
        // The whole name, not "Carol Coop...": a little wider to the right,
        // else on two lines.
        ui::Rect at = c.remotePartyLb_->frame();
        // The 6 points are slack over the measured text: a name 80 wide asks for 86.
        const double wide = ui::measureText(c.remotePartyLb_->text(), c.remotePartyLb_->font()).width + 6;
        if (wide > at.size.width) {
          if (wide <= at.size.width + baloon::kSenderLabelGrowth) {
            at.size.width = wide;
          } else {
            at.size.width += baloon::kSenderLabelGrowth;
            at.size.height = baloon::kSenderLabelTwoLines;
            c.remotePartyLb_->setNumberOfLines(2);
            c.remotePartyLb_->setLineBreakMode(ui::LineBreakMode::WordWrap);
          }
          c.remotePartyLb_->setFrame(at);
        }
        c.avatarImageView_->setImage(avatarOf(contact));
      }
      content().addSubview(c.remotePartyLb_);
    } else {
      if (c.isLeftPosition_) {
        // An incoming one-to-one message gets the avatar but no label, so remotePartyLb_ stays
        // null as reset() left it.
        c.avatarImageView_->setImage(avatarOf(NgnEngine::getInstance()->getContactByPhoneNumber(event->remoteParty())));
      } else {
        c.remotePartyLb_ = makeStatusLabel(event->sender());
        if (!c.scheduletimer_.empty()) {
          static const NgnDateFormatter scheduled = NgnDateFormatter::withPattern("yy/MM/dd HH:mm");
          // The planned time takes the place of the status text in the label just made.
          c.remotePartyLb_->setText(scheduled.stringFromSeconds(event->schedule()));
          // The whole time, not "26/12/15 17...": the line grows to the
          // left, its right end under the avatar where the status ends.
          ui::Rect at = c.remotePartyLb_->frame();
          const double wide = ui::measureText(c.remotePartyLb_->text(), c.remotePartyLb_->font()).width + 6;
          if (wide > at.size.width) {
            // Moves left by as much as it grows: a label at 250, 60 wide, that needs 96 goes to
            // 214, and both end at 310.
            at.origin.x -= wide - at.size.width;
            at.size.width = wide;
            c.remotePartyLb_->setFrame(at);
          }
        }
        content().addSubview(c.remotePartyLb_);
      }
    }
    c.avatarImageView_->setHidden(false);
    if (c.btnImage_) c.btnImage_->setHidden(false);
    if (c.imageViewBack_) c.imageViewBack_->setHidden(false);
    c.labelContent_->setTextColor(ui::Color::black());
  }

  // Step 12: a fresh box; it shows while the screen is in share mode.
  void checkBox() {
    if (c.checkBox_) c.checkBox_->removeFromSuperview();
    // Centred in the cell's present height: a row 98 high puts the 40 point box at y = 29.
    c.checkBox_ = CustomCheckBox::initWithFrame(ui::Rect(5, (c.bounds().size.height - 40) / 2, 40, 40));
    c.checkBox_->setTitle("");
    c.checkBox_->setTitleColor(ui::Color::black());
    c.checkBox_->titleLabel()->setLineBreakMode(ui::LineBreakMode::CharWrap);
    c.checkBox_->setHidden(c.isShareModeEnable_);
    // The new box knows nothing of the old one's tick, so it is read from the screen by the row's
    // tag. Without a screen it starts unticked.
    c.checkBox_->setCheck(c.mParentController && c.mParentController->isCheckAtIndex(c.tag()));
    c.checkBox_->setTag(kCheckBoxTag);
    // Taps on the box come back to the cell as checkInsite(), which tells the screen.
    c.checkBox_->setCheckDelegate(&c);
    content().addSubview(c.checkBox_);
  }

  // Step 15.
  void timeLabel() {
    const bool card = kind & NgnSMSKindVCard;
    const bool scheduled = !c.scheduletimer_.empty();
    ui::Rect at = baloon::timeLabel(frame, c.avatarImageView_->frame(), card, scheduled);
    if (voiceMissing && c.btnImage_)
      at = baloon::timeLabelBesideBubble(frame, c.avatarImageView_->frame(), c.btnImage_->frame(), at.size.width);
    auto label = std::make_shared<ui::Label>(at);
    label->setTextAlignment(c.isLeftPosition_ ? ui::TextAlignment::Left : ui::TextAlignment::Right);
    label->setFont(ui::Font::system(12));
    // A scheduled message whose text reads "Delivered" shows its ordinary time in grey, though its
    // label was placed as for a scheduled one.
    if (!scheduled || c.scheduletimer_ == "Delivered") {
      label->setTextColor(ui::Color::darkGray());
      label->setText(startTime(*event));
    } else {
      label->setTextColor(ui::Color::orange());
      switch (event->messageStatus()) {
        case MessageStatus_Done:
          label->setText(L("Sent"));
          break;
        case MessageStatus_SentToServer:
          label->setText(L("scheduled"));
          break;
        case MessageStatus_Failed:
          label->setText(L("Canceled"));
          break;
        // Any other message status leaves the label empty.
        default:
          break;
      }
    }
    c.newStyleDateLabel_ = label;
    content().addSubview(label);
  }

  // Step 16.
  void daySeparator() {
    c.labelDate_->setHidden(!event->showDate());
    static const NgnDateFormatter fullDate =
        NgnDateFormatter::withStyles(NgnDateFormatter::Style::Long, NgnDateFormatter::Style::None);
    // Equal day strings mean the message is from today. The text is set even while the label is
    // hidden, so a reused cell holds no old date.
    c.labelDate_->setText(today == eventDay ? L("Today") : fullDate.stringFromSeconds(event->start()));
    c.labelDate_->setTextAlignment(ui::TextAlignment::Center);
    c.labelDate_->setTextColor(ui::Color::blue());
    c.labelDate_->setFont(ui::Font::boldSystem(13));
    // Replaces the frame side() gave the label, whose use was to find `top`; the separator now
    // starts at 0 and is centred over the whole cell.
    c.labelDate_->setFrame(ui::Rect(0, 0, c.bounds().size.width, c.labelDate_->frame().size.height));
  }

  // Step 18: the first layout of an unseen message reads it. A room's
  // message sends no receipt but is stored as seen too, so the room's
  // unseen count in the list and the tab badge stays what the user has read.
  // A message not yet stored (a full disk) is read once it is: its sender
  // is not told it was read before it is kept.
  void readReceipt() {
    if (event->seen() || event->id() <= 0) return;
    // Set before the event is stored: if storing it leads to another layout of this bubble, that
    // pass returns at the check above and sends no second receipt.
    event->setSeen(true);
    if (!XMPPService::isMUCChat(event->remoteParty()))
      if (auto* app = iTulvexAppDelegate::sharedInstance())
        if (auto xmpp = app->xmppService())
          xmpp->sendResponseMessage(event->msgId(), event->remoteParty(), "displayed");
    if (auto* history = NgnEngine::getInstance()->getHistoryService()) history->updateEvent(event);
  }
};

void BaloonCell::layoutEvent() {
  // Needs a bound event; setEvent() checks for one before it calls this.
  Layout layout(*this, smsEvent_);
  layout.run();
  // After the pass, because it needs the buttons the pass has just made; those of the earlier
  // layout are gone.
  wireTapActions();
}

}  // namespace chat
