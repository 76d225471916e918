/*
 * Fills and lays out one row of the call log. A row is filled either for a group of calls or for a
 * single call. Both ways look the party up by meeting first and address book second, clean the
 * result with setDisplayName, and then set icon, colour, duration and date from one event. Cells
 * are reused by the table, so whatever a filling leaves alone still shows the previous row's
 * value.
 */
#include "iPad/UI/calls/RecentCell.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnDateTimeUtils.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/app/shared/MeetingDatabase.h"
#include "iPad/UI/calls/CallHistory.h"
#include "platform/Bundle.h"
#include "platform/RunLoop.h"
#include "platform/ui/Image.h"

using namespace platform::ui;

namespace {

using ui_text::L;

// The pattern must take exactly two ints. Text longer than 31 characters is cut by snprintf rather
// than written past the buffer.
std::string formatPair(const char* pattern, int a, int b) {
  char text[32];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

// The contact's name for a party, when the address book has one; a
// meeting's call ("<mcu>#<meeting>") is named by its meeting.
std::optional<std::string> contactName(const std::string& party) {
  // Meetings are tested first, so a party with "#" never reaches the address book. A missing
  // engine, an unknown number and an empty display name all give none, and the callers then use
  // their own fallback text.
  if (auto meeting = RecentCell::meetingName(party)) return meeting;
  auto* engine = NgnEngine::getInstance();
  auto contact = engine ? engine->getContactByPhoneNumber(party) : nullptr;
  if (contact && contact->displayName() && !contact->displayName()->empty()) return contact->displayName();
  return std::nullopt;
}

std::tm localTime(double secondsSince1970) {
  std::time_t t = static_cast<std::time_t>(secondsSince1970);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

RecentCell::RecentCell() : TableViewCell(Style::Default, kReuseIdentifier) {
  labelDisplayName_ = std::make_shared<Label>();
  labelDisplayName_->setHidden(true);
  scrollLabel_ = std::make_shared<ScrollingLabel>();
  scrollLabel_->setFont(Font::boldSystem(16));
  labelType_ = std::make_shared<Label>();
  labelType_->setFont(Font::system(12));
  labelType_->setTextColor(Color::gray());
  labelDate_ = std::make_shared<Label>();
  labelDate_->setFont(Font::system(11));
  labelDate_->setTextColor(Color::rgb255(36, 112, 216));
  labelDate_->setTextAlignment(TextAlignment::Right);
  sateCall_ = std::make_shared<ImageView>();
  for (auto v : std::initializer_list<ViewPtr>{labelDisplayName_, scrollLabel_, labelType_, labelDate_, sateCall_})
    contentView()->addSubview(v);
}

void RecentCell::registerWith(TableView& table) {
  table.registerCell(kReuseIdentifier, [] { return std::make_shared<RecentCell>(); });
}

void RecentCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  double w = contentView()->bounds().size.width;
  sateCall_->setFrame(Rect(8, 14, 16, 16));
  // The date column fits "12/31/25  23:59 " in the width left beside the
  // accessory button.
  const double dateWidth = 108;
  // A narrow row (the list beside the key pad, edited, its Delete showing)
  // keeps the name whole on the first line: the date goes down beside the
  // duration rather than leaving the name a few letters that scroll by.
  const double kNarrowestName = 150;
  // The name gets w - 142 points, so the wide form starts at w = 292. A row of 320 leaves 178 and
  // keeps the date at the top right.
  if (w - 30 - dateWidth - 4 >= kNarrowestName) {
    scrollLabel_->setFrame(Rect(30, 4, w - 30 - dateWidth - 4, 22));
    labelDate_->setFrame(Rect(w - dateWidth - 4, 4, dateWidth, 36));
  } else {
    scrollLabel_->setFrame(Rect(30, 4, std::max(40.0, w - 30 - 4), 22));
    // The date starts no further left than 90, where the duration ends, and its right edge stays 4
    // points inside the row. At w = 200 it starts at max(90, 88) = 90 and is min(108, 106) = 106
    // wide, ending at 196.
    labelDate_->setFrame(Rect(std::max(30.0 + 60, w - dateWidth - 4), 25, std::min(dateWidth, std::max(0.0, w - 94)), 16));
  }
  labelDisplayName_->setFrame(scrollLabel_->frame());
  labelType_->setFrame(Rect(30, 25, 60, 16));
}

std::optional<std::string> RecentCell::meetingName(const std::string& party) {
  size_t hash = party.find('#');
  if (hash == std::string::npos) return std::nullopt;
  // Takes the text between the first "#" and the second, or up to the end when there is no second:
  // "a#55#x" and "a#55" both give "55". Without a second "#" the length is huge and substr clamps
  // it.
  std::string meeting = party.substr(hash + 1, party.find('#', hash + 1) - hash - 1);
  MeetingDatabase store;
  auto topic = meeting.empty() ? std::nullopt : store.topicOf(meeting);
  if (topic && !topic->empty()) return topic;
  return L("Meeting Room");
}

std::optional<std::string> RecentCell::setDisplayName(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  // The place of the first "," sets the prefix length for all pieces, so the prefixes are expected
  // to be equally long. In "x,Alice;y,Bob" k is 1 and two characters are dropped from each piece.
  size_t k = name->find(',');
  if (k == std::string::npos) return name;
  std::string shown;
  size_t start = 0;
  while (true) {
    size_t end = name->find(';', start);
    std::string piece = name->substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Testing start as well as shown keeps the separator when the first name was empty: "x,;y,Bob"
    // reads ",Bob".
    if (!shown.empty() || start > 0) shown += ",";
    shown += piece.size() > k + 1 ? piece.substr(k + 1) : std::string();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return shown;
}

std::string RecentCell::durationText(const NgnHistoryEvent& event) {
  long seconds = static_cast<long>(event.end() - event.start());
  // An end before the start counts as zero length. Minutes are not carried into hours, so 3725
  // seconds read "62:05".
  if (seconds < 0) seconds = 0;
  return formatPair("%02d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
}

void RecentCell::showStatus(int status) {
  const char* icon = nullptr;
  switch (status) {
    case 1:
    case 8:
      icon = "call_outgoing";
      break;
    case 2:
      icon = "call_incoming";
      break;
    case 4:
      icon = "missed_call";
      break;
    default:
      break;
  }
  // Any other status clears the image, since a reused cell may still hold the icon of its last
  // call. Status 8 shares its icon with 1, and only the red name tells them apart.
  sateCall_->setImage(icon ? Image::named(icon) : nullptr);
  scrollLabel_->setTextColor(status == 4 || status == 8 ? Color::red() : Color::black());
}

void RecentCell::setHistory(const CallHistory& row) {
  if (row._historyDetails().empty()) return;
  // The first event stands for the whole group: its party gives the name, and its status, length
  // and start fill the rest. An empty group leaves the cell as it was.
  const auto& newest = row._historyDetails().front();
  auto name = setDisplayName(contactName(newest->remoteParty()).value_or(row._remoteName())).value_or("");
  char count[16];
  std::snprintf(count, sizeof count, " (%i)", row._historyNumber());
  scrollLabel_->setText(name + count);
  scrollLabel_->setTextAlignment(TextAlignment::Center);
  scrollLabel_->direction = ScrollingLabel::Direction::Left;
  showStatus(newest->status());
  labelType_->setText(durationText(*newest));

  const auto& day = NgnDateTimeUtils::historyEventDate();
  double now = std::chrono::duration<double>(
                   platform::RunLoop::main().clock().wallNow().time_since_epoch())
                   .count();
  std::string started = day.stringFromSeconds(newest->start());
  // Days are compared as formatted text: the call's day equal to today's shows only the time,
  // equal to the day 24 hours ago shows "Yesterday", and otherwise the date itself is shown.
  if (started == day.stringFromSeconds(now))
    labelDate_->setText(NgnDateFormatter::withStyles(NgnDateFormatter::Style::None, NgnDateFormatter::Style::Short)
                            .stringFromSeconds(newest->start()));
  else if (started == day.stringFromSeconds(now - 24 * 3600))
    labelDate_->setText(L("Yesterday"));
  else
    labelDate_->setText(started);
  // Counterpart of setEvent, which hides the accessory; a cell that kept it across reuse would
  // otherwise stay without one.
  if (accessoryView()) accessoryView()->setHidden(false);
}

void RecentCell::setEvent(const std::shared_ptr<NgnHistoryEvent>& event) {
  if (!event) return;
  scrollLabel_->setText(setDisplayName(contactName(event->remoteParty()).value_or(event->remoteParty())).value_or(""));
  scrollLabel_->labelSpacing = 35;
  scrollLabel_->pauseInterval = 1.7;
  scrollLabel_->scrollSpeed = 30;
  scrollLabel_->setTextAlignment(TextAlignment::Center);
  scrollLabel_->fadeLength = 12;
  scrollLabel_->direction = ScrollingLabel::Direction::Left;
  showStatus(event->status());
  labelType_->setText(durationText(*event));
  std::tm started = localTime(event->start());
  // The two leading spaces part the date from the time, and both numbers are padded, so a call at
  // 9:05 ends in "  09:05 ".
  labelDate_->setText(NgnDateTimeUtils::historyEventDate().stringFromSeconds(event->start()) +
                      formatPair("  %02d:%02d ", started.tm_hour, started.tm_min));
  if (accessoryView()) accessoryView()->setHidden(true);
}
