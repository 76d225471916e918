// The login screen's list of saved accounts: a picker in a pop-over under
// the accounts button, with Delete and Done.
#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnProfileService.h"
#include "iPad/UI/app/login/LoginViewController.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "platform/Bundle.h"
#include "platform/ui/Bars.h"

using namespace platform::ui;

namespace {

constexpr double kListWidth = 320, kListHeight = 260, kBarHeight = 45, kPickerHeight = 216;

using ui_text::L;

}  // namespace

// Finds the list by its tag in the pop-over's content, so no pointer to it is kept. Null until
// bttouch has built a pop-over, hence the checks in the callers.
PickerView* LoginViewController::picker() const {
  if (!popoverController || !popoverController->contentViewController()) return nullptr;
  return dynamic_cast<PickerView*>(popoverController->contentViewController()->view()->viewWithTag(kPickerTag));
}

// Builds a new pop-over on each tap; one still showing is dismissed first, without animation,
// before popoverController is replaced.
void LoginViewController::bttouch(Control&) {
  if (popoverController && popoverController->isPopoverVisible()) popoverController->dismiss(false);
  auto content = std::make_shared<ViewController>();
  content->setView(std::make_shared<View>(Rect(0, 0, kListWidth, kListHeight)));
  content->view()->setBackgroundColor(Color::whiteColor());
  popoverController = std::make_shared<PopoverController>(content);

  auto toolbar = std::make_shared<Toolbar>(Rect(0, 0, kListWidth, kBarHeight));
  toolbar->setBarStyle(BarStyle::Black);
  auto deleteItem =
      BarButtonItem::withTitle(L("Delete"), BarButtonItem::Style::Done, [this](BarButtonItem&) { delete_clicked(); });
  auto doneItem =
      BarButtonItem::withTitle(L("Done"), BarButtonItem::Style::Done, [this](BarButtonItem&) { done_clicked(); });
  toolbar->setItems({deleteItem, BarButtonItem::flexibleSpace(), doneItem});
  content->view()->addSubview(toolbar);

  auto list = std::make_shared<PickerView>(Rect(0, kBarHeight, kListWidth, kPickerHeight));
  list->setTag(kPickerTag);
  list->setDelegate(this);  // first: the data source's reload asks it for the titles
  list->setDataSource(this);
  list->showsSelectionIndicator = true;
  content->view()->addSubview(list);

  content->preferredContentSize = {kListWidth, kListHeight};
  popoverController->setPopoverContentSize({kListWidth, kListHeight});
  popoverController->presentFromRect(bt->convertRect(bt->bounds(), view()), view(), PopoverArrow::Up, true);

  auto profiles = savedAccounts();
  // With nothing saved there is no row to preselect, and indexing profiles below would run past
  // its end.
  if (profiles.empty()) {
    deleteItem->setEnabled(false);
    return;
  }
  // Preselects the account named in the fields. With "1@a" and "2@a" saved and "2@a" entered, row
  // becomes 1; without a match it stays 0.
  std::string name = enteredAccountName();
  int row = 0;
  for (size_t i = 0; i < profiles.size(); ++i)
    if (profiles[i] == name) row = static_cast<int>(i);
  list->selectRow(row, 0, false);
  // Set by hand so that Done or Delete acts on the highlighted row even when the person never
  // turns the picker.
  mPickedProfile = profiles[static_cast<size_t>(row)];
  remIndex = row;
}

int LoginViewController::numberOfRows(PickerView&, int) {
  auto count = static_cast<int>(savedAccounts().size());
  // An empty list still shows one row: titleForRow gives it a blank title and didSelectRow ignores
  // it.
  return count == 0 ? 1 : count;
}

std::string LoginViewController::titleForRow(PickerView&, int row, int) {
  auto profiles = savedAccounts();
  if (row < 0 || row >= static_cast<int>(profiles.size())) return {};
  return profiles[static_cast<size_t>(row)];
}

void LoginViewController::didSelectRow(PickerView&, int row, int) {
  auto profiles = savedAccounts();
  if (row < 0 || row >= static_cast<int>(profiles.size())) return;
  mPickedProfile = profiles[static_cast<size_t>(row)];
  remIndex = row;
}

// The profile is switched first, because fillFieldsFromSettings reads the settings of the current
// account.
void LoginViewController::done_clicked() {
  if (!mPickedProfile.empty()) {
    NgnEngine::getInstance()->setProfile(mPickedProfile);
    fillFieldsFromSettings();
    auto at = mPickedProfile.find('@');
    // An account whose settings hold no user id is filled in from its own name: "1001@host" gives
    // user "1001" and server "host".
    if (userName->text().empty() && at != std::string::npos) {
      userName->setText(mPickedProfile.substr(0, at));
      domain->setText(mPickedProfile.substr(at + 1));
      remem->setOn(true);
    }
  }
  if (popoverController) popoverController->dismiss(true);
}

// Removes the picked account, then moves the pick to a neighbour. The current profile is not
// switched here; that waits for Done.
void LoginViewController::delete_clicked() {
  mProfileService->removeProfile(mPickedProfile);
  if (auto* list = picker()) list->reloadAllComponents();
  auto profiles = savedAccounts();
  if (!profiles.empty()) {
    // The next account slides into the freed row, so the index stays unless the last row went:
    // deleting row 2 of three leaves two accounts, and remIndex drops to 1.
    if (remIndex >= static_cast<int32_t>(profiles.size())) remIndex = static_cast<int32_t>(profiles.size()) - 1;
    mPickedProfile = profiles[static_cast<size_t>(remIndex)];
    if (auto* list = picker()) list->selectRow(remIndex, 0, false);
    return;
  }
  userName->setText("");
  std::string server = mConfigurationService->getStringWithKey(NETWORK_SERVER);
  domain->setText(server.empty() ? mConfigurationService->getStringWithKey(NETWORK_REALM) : server);
  password->setText("");
  // With no pick left, Done only closes the pop-over.
  mPickedProfile.clear();
}
