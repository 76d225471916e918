// The meetings tab's shortcuts along the bottom of its list: the participant
// grid, and the participants of the meetings stored on the device, picked in
// a table alert and shown in the recent-participants screen.
#include <map>
#include <string>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnPhoneNumber.h"
#include "iPad/UI/meetings/MeetingDirectory.h"
#include "iPad/UI/app/shared/MeetingDatabase.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"
#include "iPad/UI/app/shared/MeetingTexts.h"
#include "iPad/UI/meetings/QuickMeetingViewController.h"
#include "iPad/UI/meetings/RecentMCU.h"
#include "platform/ui/Navigation.h"

using namespace platform::ui;
using meetings::L;

namespace {

// How many sets of participants the alert offers.
constexpr size_t kRecentSets = 5;

// The names of the user's contacts by their main number, as the
// participant pickers show them.
std::map<std::string, std::string> contactNames() {
  std::map<std::string, std::string> names;
  for (const auto& [group, list] : MeetingDirectory::current().sortedContactsByGroup())
    for (const auto& contact : list)
      if (auto number = contact ? contact->getMainPhoneNumber() : nullptr)
        names.emplace(number->number(), contact->displayName().value_or(""));
  return names;
}

// "id,role,id,role..." as the recent-participants screen takes it
// ("id,name;id,name"), each person named by the contact of the id (else the
// id); the user is left out. `names` gets the names joined by ", ".
std::string participantItems(const std::string& text, const std::string& me,
                             const std::map<std::string, std::string>& known, std::string& names) {
  std::string items;
  size_t start = 0;
  for (int index = 0; start <= text.size(); ++index) {
    size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (index % 2 == 0 && !part.empty() && part != me) {
      std::string name;
      if (auto it = known.find(part); it != known.end()) {
        name = it->second;
      } else if (auto contact = NgnEngine::getInstance()->getContactByPhoneNumber(part)) {
        name = contact->displayName().value_or("");
      }
      if (name.empty()) name = part;
      items += (items.empty() ? "" : ";") + part + "," + name;
      names += (names.empty() ? "" : ", ") + name;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

}  // namespace

void MeetingRoomsController::showQuickMeeting() {
  closePopover();
  presentViewController(std::make_shared<QuickMeetingViewController>(), true);
}

void MeetingRoomsController::showRecentParticipants() {
  closePopover();
  recentParticipants_.clear();
  std::vector<platform::Value> rows;
  const std::string me = meetings::ownId();
  const auto known = contactNames();
  MeetingDatabase database;
  for (const auto& text : database.recentParticipantTexts(kRecentSets)) {
    std::string names;
    std::string items = participantItems(text, me, known, names);
    if (items.empty()) continue;
    recentParticipants_.push_back(items);
    rows.push_back(platform::Value(names));
  }
  if (rows.empty()) {
    // An empty table says nothing: the alert tells where the rows come from.
    recentNote_ = std::make_shared<AlertView>(
        L("No recent participants"), L("The participants of the meetings you create on this device are offered here."),
        nullptr, L("OK"));
    recentNote_->show();
    return;
  }
  const std::string title = L("Recent Participants");
  // No row is ticked: the alert only picks one.
  recentAlert_ = AlertTableView::initWithCaller(this, std::move(rows), title, nullptr,
                                                platform::Dictionary{{"rowSelected", platform::Value("-1")}}, 0, 0);
  recentAlert_->show();
}

void MeetingRoomsController::didSelectRowAtIndex(int row, int, std::shared_ptr<platform::Object>,
                                                 const std::string& value, platform::Dictionary*, int) {
  // "-1" is Cancel, "-2" Uncheck: nothing to open.
  if (value == "-1" || value == "-2" || row < 0 || row >= int(recentParticipants_.size())) return;
  auto recent = std::make_shared<RecentMCU>();
  recent->setStrParticipants(recentParticipants_[size_t(row)]);
  auto nav = std::make_shared<NavigationController>(recent);
  ViewController* presented = nav.get();
  recent->navigationItem().setLeftBarButtonItem(
      BarButtonItem::withTitle(L("Close"), BarButtonItem::Style::Bordered,
                               [presented](BarButtonItem&) { presented->dismissViewController(true); }));
  presentViewController(nav, true);
}
