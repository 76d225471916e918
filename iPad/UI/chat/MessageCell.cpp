/*
 * Turns a chat history event into a list entry and draws that entry as one row. initWithEvent
 * copies what the row needs out of the event, so the entry does not hold on to it. The constructor
 * builds the fixed labels and the avatar once, layoutSubviews fits them to the current width, and
 * setEntry fills them. As cells are reused, setEntry has to set or remove whatever an earlier
 * entry left behind, above all the two badges. Name, draft, unseen state and day are worked out
 * anew on each call, so a table reload is enough to refresh a row.
 */
#include "iPad/UI/chat/MessageCell.h"

#include <algorithm>
#include <chrono>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnDateTimeUtils.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "engine/services/impl/NgnImage.h"
#include "engine/services/impl/NgnPhoneNumber.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/chat/BaloonGeometry.h"
#include "iPad/UI/chat/ChatDraft.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "messaging/iTulvexAppDelegate.h"
#include "messaging/NgnSMS.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Bundle.h"
#include "platform/RunLoop.h"

using namespace platform::ui;

namespace {

using ui_text::L;

// Replaces the first "%@" only: "[Draft] %@" with "hi" gives "[Draft] hi". A format without the
// mark comes back unchanged and the value is dropped.
std::string fill(std::string format, const std::string& value) {
  if (size_t at = format.find("%@"); at != std::string::npos) format.replace(at, 2, value);
  return format;
}

// Each step may come up empty: no contact, no local picture, no PNG data or data that does not
// decode. All of them fall through to the placeholder icon.
ImagePtr cellAvatar(const std::shared_ptr<NgnContact>& contact) {
  if (contact)
    if (auto picture = contact->getLocalAvatar())
      if (auto png = picture->pngData())
        if (auto image = Image::fromData(std::vector<uint8_t>(png->begin(), png->end()))) return image;
  return Image::named("noavatar_icon_48.png");
}

constexpr double kAvatarSize = 44;

}  // namespace

// ---- Entry -----------------------------------------------------------------

std::shared_ptr<MessageHistoryEntry> MessageHistoryEntry::initWithEvent(const NgnHistoryEvent& event) {
  auto entry = std::make_shared<MessageHistoryEntry>();
  entry->eventId_ = event.id();
  entry->remoteParty = event.remoteParty();
  entry->start = event.start();
  // The event's start is in seconds with a fraction, and duration_cast cuts it to the clock's own
  // tick. The raw seconds stay in `start`, which the sorting uses.
  entry->date = platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(
      std::chrono::duration<double>(event.start())));
  // Only an SMS event carries a parsed body. For another kind of event, or without a parser,
  // content stays empty.
  if (auto* sms = dynamic_cast<const NgnHistorySMSEvent*>(&event)) {
    if (auto parsed = const_cast<NgnHistorySMSEvent*>(sms)->getSMSParser()) entry->content = parsed->getDescription();
  }
  return entry;
}

// A start of 200 against 100 answers OrderedAscending, so sorting by it puts the later entry
// first.
MessageHistoryEntry::Ordering MessageHistoryEntry::compareEntryByDate(const MessageHistoryEntry& other) const {
  if (start == other.start) return OrderedSame;
  return start > other.start ? OrderedAscending : OrderedDescending;
}

// ---- Cell ------------------------------------------------------------------

MessageCell::MessageCell() : TableViewCell(Style::Default, kReuseIdentifier) {
  View* content = contentView();
  auto avatar = make<ImageView>(Rect(10, 8, kAvatarSize, kAvatarSize));
  avatar->setContentMode(ContentMode::ScaleAspectFit);
  // The bare pointers kept here stay valid because the content view holds the shared references to
  // its subviews.
  imageViewAvatar = avatar.get();
  content->addSubview(avatar);
  auto name = make<Label>(Rect(66, 6, 400, 24));
  name->setFont(Font::system(Font::systemFontSize()));
  labelDisplayName = name.get();
  content->addSubview(name);
  auto preview = make<Label>(Rect(66, 30, 400, 22));
  preview->setFont(Font::system(Font::systemFontSize()));
  labelContent = preview.get();
  content->addSubview(preview);
  auto date = make<Label>(Rect(0, 6, 110, 20));
  date->setFont(Font::system(12));
  date->setTextColor(Color::gray());
  date->setTextAlignment(TextAlignment::Right);
  labelDate = date.get();
  content->addSubview(date);
}

void MessageCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  double w = contentView()->bounds().width();
  labelDate->setFrame(Rect(w - 120, 6, 110, 20));
  // The widths stop short of the date and the push-to-talk icon. At w = 768 the name is 572 wide
  // and ends at 638, ten points before the date at 648. The max keeps a very narrow cell from
  // getting a negative width.
  labelDisplayName->setFrame(Rect(66, 6, std::max(0.0, w - 66 - 130), 24));
  labelContent->setFrame(Rect(66, 30, std::max(0.0, w - 66 - 45), 22));
  if (pushttIcon_ && pushttIcon_->superview())
    pushttIcon_->setFrame(Rect(bounds().width() - 30, bounds().height() - 30, 25, 25));
}

void MessageCell::setEntry(MessageHistoryEntryPtr entry) {
  entry_ = std::move(entry);
  // A null entry is stored, but the labels and badges keep what they last showed.
  if (!entry_) return;
  auto* engine = NgnEngine::getInstance();
  const std::string& party = entry_->remoteParty;
  auto contact = party.empty() ? nullptr : engine->getContactByPhoneNumber(party);
  const bool named = contact && !contact->displayName().value_or("").empty();

  std::string name = named ? *contact->displayName() : (party.empty() ? "Unknown" : party);
  // Tested before the name is replaced by the room's subject, which need not contain the address
  // mark.
  const bool room = name.find("@conference.sip") != std::string::npos;
  auto& navigation = navigation::ScreenNavigation::current();
  if (room) name = navigation.roomSubject(name);
  labelDisplayName->setText(name);

  std::string draft = chatdraft::read(party, named ? contact : nullptr);
  if (draft.empty()) {
    std::string preview = entry_->content;
    // Text from the "<sender>" mark on is not for the reader: "Hello<sender>Bob" previews as
    // "Hello".
    if (size_t marker = preview.find("<sender>"); marker != std::string::npos) preview.resize(marker);
    labelContent->setText(chat::baloon::shownText(preview));
  } else {
    labelContent->setText(fill(L("[Draft] %@"), draft));
  }

  const bool unseen = entry_->unseenCount > 0;
  Font font = unseen ? Font::boldSystem(Font::systemFontSize()) : Font::system(Font::systemFontSize());
  labelDisplayName->setFont(font);
  labelContent->setFont(font);
  labelContent->setTextColor(unseen ? Color::black() : Color::darkGray());

  const auto& dayFormat = NgnDateTimeUtils::historyEventDate();
  auto now = platform::RunLoop::main().clock().wallNow();
  // Days are compared as formatted text, so the same formatter must be used for the entry, for
  // today and for 24 hours ago.
  std::string day = dayFormat.stringFromDate(entry_->date);
  if (day == dayFormat.stringFromDate(now)) {
    static const NgnDateFormatter shortTime =
        NgnDateFormatter::withStyles(NgnDateFormatter::Style::None, NgnDateFormatter::Style::Short);
    labelDate->setText(shortTime.stringFromSeconds(entry_->start));
  } else if (day == dayFormat.stringFromDate(now - std::chrono::hours(24))) {
    labelDate->setText(L("Yesterday"));
  } else {
    labelDate->setText(day);
  }

  imageViewAvatar->setImage(room ? Image::named("muc_avatar.png") : cellAvatar(contact));

  // A reused cell gets a fresh badge, never a second one.
  if (number_) number_->removeFromSuperview();
  // Without an unseen count the pointer stays null, which is what number() then answers.
  number_.reset();
  if (unseen) {
    number_ = make<BadgeView>(std::to_string(entry_->unseenCount));
    // A circle for up to two digits; more make it a pill, as wide as its
    // number and growing to the left, so "300" or "12345" show whole.
    const double width = std::max(30.0, number_->sizeThatFits({}).width);
    // The right edge stays at 54, ten points past the avatar: a width of 30 starts at 24, a width
    // of 44 at 10.
    number_->setFrame(Rect(kAvatarSize + 10 - width, -8, width, 30));
    number_->layer().cornerRadius = 15;
    // The badge reaches above and to the right of the avatar, so clipping would cut it off.
    imageViewAvatar->setClipsToBounds(false);
    imageViewAvatar->addSubview(number_);
  }

  if (!pushttIcon_) pushttIcon_ = make<ImageView>(Rect(0, 0, 25, 25));
  auto* shell = ::iTulvexAppDelegate::sharedInstance();
  auto service = shell ? shell->xmppService() : nullptr;
  const bool flag = room && service && service->getRoomPTTFlag(party);
  if (!flag) {
    // The cell may have shown a flagged room before; the icon is taken off but kept for the next
    // one.
    pushttIcon_->removeFromSuperview();
    return;
  }
  // On while the push-to-talk call under way is this room's.
  const auto ptt = navigation.pushToTalkCall();
  const bool inCall = ptt && !ptt->room.empty() && party.find(ptt->room) != std::string::npos;
  pushttIcon_->setImage(Image::named(inCall ? "pushtt_on" : "pushtt_off"));
  pushttIcon_->setFrame(Rect(bounds().width() - 30, bounds().height() - 30, 25, 25));
  if (pushttIcon_->superview() != this) addSubview(pushttIcon_);
}
