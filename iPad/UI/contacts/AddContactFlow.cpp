/*
 * Lets the user choose a contact group on a wheel in a pop-over, and adds a contact to that group
 * through the web service. The default group has two forms: the translated "My Contacts" on screen
 * and an empty name in requests. groupChoices and preselectedGroup give the first form,
 * groupToSend turns it into the second. addContactFlow blocks the screen, does the request on a
 * background queue and returns to the main queue to show the outcome.
 */
#include "iPad/UI/contacts/AddContactFlow.h"

#include <algorithm>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "iPad/UI/contacts/ContactPresence.h"
#include "messaging/NgnFriendService.h"
#include "messaging/iTulvexMessageManager.h"
#include "platform/Dispatch.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/ReadyMade.h"

using namespace platform::ui;

namespace contacts {

namespace {
// The result may be null, so each caller here tests it before use.
NgnFriendService* friends() { return NgnEngine::getInstance()->getFriendService(); }

std::string textOf(const platform::Value& record, const char* key) {
  const platform::Value& v = record[key];
  if (v.isNull()) return {};
  return NgnStringUtils::objectToNSString(v);
}

// The navigation controller's view is included because it holds the bar, whose back button could
// otherwise leave the screen during the request. Each call that disables needs a matching one that
// enables.
void setInteraction(ViewController& screen, bool enabled) {
  if (screen.isViewLoaded()) screen.view()->setUserInteractionEnabled(enabled);
  if (auto* nav = screen.navigationController()) nav->view()->setUserInteractionEnabled(enabled);
}

// Keeps the latest alert alive after the block that shows it has ended; touched on the main queue
// only.
std::shared_ptr<AlertView> gAlert;
}  // namespace

// The filter runs before the renaming, so an unnamed group survives it and is then shown as "My
// Contacts". Groups "" and "Work" with withNewGroup give "My Contacts", "Work", "New Group".
std::vector<std::string> groupChoices(bool withNewGroup) {
  std::vector<std::string> out;
  auto* f = friends();
  if (f)
    for (const auto& [name, list] : f->contactsByGroup())
      if (name != L("My Contacts")) out.push_back(name);
  if (withNewGroup) out.push_back(L("New Group"));
  for (auto& n : out)
    if (n.empty()) n = L("My Contacts");
  return out;
}

// Only the first group counts when the contact is in several.
std::string preselectedGroup(const std::string& id) {
  auto* f = friends();
  auto groups = f ? f->groupsIncludeContact(id) : std::vector<std::string>{};
  if (groups.empty() || groups.front().empty()) return L("My Contacts");
  return groups.front();
}

std::string groupToSend(const std::string& shown) { return shown == L("My Contacts") ? std::string() : shown; }

GroupPicker::GroupPicker(std::vector<std::string> names, const std::string& selected,
                         std::function<void(const std::string&)> done)
    : names_(std::move(names)), chosen_(selected), done_(std::move(done)) {
  // The group Done would take is on the wheel, first, when the list does not
  // offer it (My Contacts beside a user's own groups): what the wheel shows
  // is what Done takes.
  if (!selected.empty() && std::find(names_.begin(), names_.end(), selected) == names_.end())
    names_.insert(names_.begin(), selected);
  content_ = std::make_shared<ViewController>();
  auto root = make<View>(Rect(0, 0, 320, 244));
  root->setBackgroundColor(Color::whiteColor());
  auto bar = make<Toolbar>(Rect(0, 0, 300, 44));
  bar->setBarStyle(BarStyle::Black);
  // The button's closure, like the wheel's data source and delegate below, uses a bare this, so
  // the GroupPicker must outlive its pop-over's use.
  bar->setItems({BarButtonItem::flexibleSpace(),
                 BarButtonItem::system(BarButtonItem::SystemItem::Done, [this](BarButtonItem&) { pressDone(); })});
  root->addSubview(bar);
  picker_ = make<PickerView>(Rect(0, 44, 320, 200));
  picker_->setDataSource(this);
  picker_->setDelegate(this);
  root->addSubview(picker_);
  content_->setView(root);
  // Row 0 stands when nothing matches, which can only happen with an empty selection.
  int row = 0;
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == selected) row = int(i);
  picker_->selectRow(row, 0);
  // With an empty selection, Done takes the row the wheel already shows, even if the user never
  // turns it.
  if (!names_.empty() && chosen_.empty()) chosen_ = names_[size_t(row)];
  popover_ = std::make_shared<PopoverController>(content_);
  popover_->setPopoverContentSize(Size{320, 244});
}

void GroupPicker::presentFromRect(const Rect& rect, View* in) { popover_->presentFromRect(rect, in, PopoverArrow::Any, true); }

void GroupPicker::presentFromBarButtonItem(const BarButtonItemPtr& item) {
  popover_->presentFromBarButtonItem(item, PopoverArrow::Up, true);
}

void GroupPicker::dismiss() { popover_->dismiss(true); }

// An unnamed group gets a title only for display; chosen_ keeps the empty name, which groupToSend
// passes through unchanged.
std::string GroupPicker::titleForRow(PickerView&, int row, int) {
  if (row < 0 || row >= int(names_.size())) return {};
  return names_[size_t(row)].empty() ? L("My Contacts") : names_[size_t(row)];
}

void GroupPicker::didSelectRow(PickerView&, int row, int) {
  if (row >= 0 && row < int(names_.size())) chosen_ = names_[size_t(row)];
}

// Hands over the choice without closing the pop-over; that takes a call to dismiss().
void GroupPicker::pressDone() {
  if (done_) done_(chosen_);
}

// Call on the main thread with a non-null screen, as its views are changed at once. The blocks
// hold copies of the shared pointer, so the screen lives until the outcome is shown. An empty
// failure text stands for success.
void addContactFlow(const std::string& id, const std::string& group, std::shared_ptr<ViewController> screen) {
  std::string send = groupToSend(group);
  setInteraction(*screen, false);
  ProgressOverlay::show(L("Adding..."));
  platform::dispatch::globalAsync([id, send, screen] {
    std::string failure;
    auto* f = friends();
    if (id.empty()) {
      // Nothing to add: refused before any request.
      failure = L("Failed to add contact!");
    } else if (f && f->isMyPrivateFriendByUri(id)) {
      // Only a personal contact is there already: a colleague the company
      // directory lists is added like anyone else.
      failure = L("Contact is exist!");
    } else {
      // The reply is the return value, so this call holds up its thread, hence the background
      // queue. A result of 0 means the contact was added.
      auto reply = NgnWebServiceUtils::addContact(id, send);
      if (NgnWebServiceUtils::checkResult(reply) != 0) {
        failure = L("Failed to add contact!") + "\r\n\r\n" + L(NgnWebServiceUtils::getResultInfo(reply));
      } else {
        // The local list is filled from the records in the reply, not from id. A reply without a
        // "contacts" array adds nothing locally but still counts as success.
        const platform::Array* list = reply["contacts"].array();
        if (list && f)
          for (const auto& record : *list)
            f->AddContact(textOf(record, "user_id"), textOf(record, "accountName"), textOf(record, "name"),
                          textOf(record, "email"), textOf(record, "avatar"), send);
        iTulvexMessageManager::sendContactMessage("add_contact", id);
      }
    }
    platform::dispatch::mainAsync([screen, failure] {
      if (!failure.empty()) {
        gAlert = std::make_shared<AlertView>("Add Contact", failure, nullptr, "OK");
        gAlert->show();
      }
      // Runs for success and failure alike, so the screen cannot stay blocked. It must precede the
      // pop: afterwards the screen may have no navigation controller, and that view would stay
      // disabled. On failure the screen remains open.
      setInteraction(*screen, true);
      ProgressOverlay::dismiss();
      if (failure.empty())
        if (auto* nav = screen->navigationController()) nav->popViewController(true);
    });
  });
}

}  // namespace contacts
