/*
 * Turns a text of participants into table rows and starts a meeting with them. viewDidLoad splits
 * the text, so it must be set before the view loads. Either button first copies the items into the
 * shared MCUdata, because CreateMeeting is given no participants directly. A request to join comes
 * back the same way and is picked up by joinIfAsked.
 */
#include "iPad/UI/meetings/RecentMCU.h"

#include "iPad/UI/meetings/CreateMeeting.h"
#include "iPad/UI/app/shared/MCUdata.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"
#include "iPad/UI/app/shared/MeetingTexts.h"

using namespace platform::ui;
using meetings::L;

namespace {

// The id (before the first ",") and the name (after it) of an item.
std::pair<std::string, std::string> splitItem(const std::string& item) {
  // Only the first comma separates: "12,Desk,North" gives id "12" and name "Desk,North". Without a
  // comma the whole item serves as both, so the row still has a name.
  size_t comma = item.find(',');
  if (comma == std::string::npos) return {item, item};
  return {item.substr(0, comma), item.substr(comma + 1)};
}

}  // namespace

RecentMCU::RecentMCU() : ViewController("RecentMCU") { setTitle(L("Recent participants")); }

void RecentMCU::viewDidLoad() {
  View* root = view();
  root->setBackgroundColor(Color::whiteColor());
  table_ = std::make_shared<TableView>(root->bounds(), TableView::Style::Plain);
  table_->setDataSource(this);
  root->addSubview(table_);
  footer_ = std::make_shared<View>(Rect{40, 0, 400, 60});
  call_ = std::make_shared<Button>(Rect{0, 8, 180, 44}, Button::Type::System);
  call_->setTitle(L("Call"));
  call_->addTarget(ControlEvent::TouchUpInside, [this](Control&) { onButtonClicked(call_.get()); }, this);
  settings_ = std::make_shared<Button>(Rect{200, 8, 180, 44}, Button::Type::System);
  settings_->setTitle(L("Settings"));
  settings_->addTarget(ControlEvent::TouchUpInside, [this](Control&) { onButtonClicked(settings_.get()); }, this);
  footer_->addSubview(call_);
  footer_->addSubview(settings_);
  table_->setTableFooterView(footer_);
  contacts_.clear();
  size_t start = 0;
  // Splits at each ";": for "1,A;2,B" the first piece ends at 3, the next starts at 4 and runs to
  // the end, where the loop stops. Empty pieces are kept as items.
  while (start <= strParticipants_.size()) {
    size_t semi = strParticipants_.find(';', start);
    contacts_.push_back(strParticipants_.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
}

TableViewCellPtr RecentMCU::cellForRow(TableView& t, IndexPath p) {
  auto cell = t.dequeueReusableCell("RecentCell");
  if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Subtitle, "RecentCell");
  auto [id, name] = splitItem(contacts_[p.row]);
  cell->textLabel()->setText(name);
  cell->detailTextLabel()->setText(id);
  cell->setSelectionStyle(TableViewCell::SelectionStyle::None);
  return cell;
}

void RecentMCU::setMeetingList() {
  // The reset comes first, so that nothing set for an earlier meeting is carried into this one;
  // the list must then go into the new instance.
  MCUdata::resetInstance();
  auto list = std::make_shared<MeetingParticipantList>();
  for (const auto& item : contacts_) {
    auto [id, name] = splitItem(item);
    list->push_back({{"name", platform::Value(name)}, {"id", platform::Value(id)}});
  }
  MCUdata::getInstance()->setSelectedListID(list);
}

// Does nothing unless a join request is waiting, so it can be called whenever one might be.
void RecentMCU::joinIfAsked() {
  auto join = MCUdata::getInstance()->takeCallMCUNow();
  if (!join) return;
  auto rooms = std::make_shared<MeetingRoomsController>();
  rooms->callRoom(join->meetingId, join->password);
}

void RecentMCU::onButtonClicked(Button* sender) {
  if (sender == call_.get()) {
    setMeetingList();
    // On this path the form is never shown; it is made only to run its setMeetingList on the
    // participants stored just before.
    auto form = std::make_shared<CreateMeeting>("CreateMeeting");
    form->setMeetingList();
    // This screen stays in view here, so there is no new viewDidAppear to wait for and the request
    // is looked for at once.
    joinIfAsked();
  } else if (sender == settings_.get()) {
    setMeetingList();
    presentViewController(std::make_shared<CreateMeeting>("CreateMeeting"), true);
  }
}

// Covers the settings path: a request left while the form was up is taken when this screen appears
// again.
void RecentMCU::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  joinIfAsked();
}
