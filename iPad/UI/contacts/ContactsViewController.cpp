/*
 * Fills a table of contacts from the friend service, narrowed by the toolbar filter and the search
 * text. refreshData is the one place that rebuilds the rows: it regroups the contacts by section
 * name, then derives the sorted section order from those groups. The table callbacks turn a
 * section number into a name through that order and the name into a list, so the two must change
 * together under the lock. Toolbar taps, typing and contact notifications call refreshData and
 * then reloadData, in that order. A swipe delete goes to the server first and touches the local
 * rows only after it succeeds.
 */
#include "iPad/UI/contacts/ContactsViewController.h"

#include <algorithm>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnContactEventArgs.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "iPad/UI/contacts/ContactCells.h"
#include "iPad/UI/contacts/ContactDetailsController.h"
#include "iPad/UI/contacts/ContactPresence.h"
#include "messaging/NgnFriendPresence.h"
#include "messaging/NgnFriendService.h"
#include "messaging/NgnPresenceService.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Image.h"
#include "platform/ui/Navigation.h"

using namespace platform::ui;
using contacts::L;

namespace {
constexpr double kContactsToolbarHeight = 44;
NgnFriendService* contactsFriends() { return NgnEngine::getInstance()->getFriendService(); }
// Works byte by byte. The unsigned char parameter matters: tolower is undefined for negative
// values, which plain char can give for bytes above 127.
std::string contactsLower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}
}  // namespace

ContactsViewController::ContactsViewController() { setTitle(L("Contacts")); }

// The observers added in viewDidLoad capture this, so they must be gone before the object is.
ContactsViewController::~ContactsViewController() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

void ContactsViewController::viewDidLoad() {
  View* root = view();
  root->setBackgroundColor(Color::whiteColor());
  Rect b = root->bounds();
  toolBar = make<Toolbar>(Rect(0, 0, b.width(), kContactsToolbarHeight));
  toolBar->setAutoresizingMask(autoresizing::FlexibleWidth);
  // Each filter button carries its own filter value, so one handler serves all three.
  auto filter = [this](const std::string& title, int which) {
    return BarButtonItem::withTitle(L(title), BarButtonItem::Style::Bordered,
                                    [this, which](BarButtonItem&) { onButtonToolBarItemClick(which); });
  };
  barButtonItemAll = filter("All", kFilterAll);
  barButtonItemAll->setStyle(BarButtonItem::Style::Done);
  barButtonItemMiddle = filter("Groups", kFilterMiddle);
  barButtonItemOnline = filter("Online", kFilterOnline);
  barButtonItemAdd = BarButtonItem::system(BarButtonItem::SystemItem::Add, [this](BarButtonItem&) { addAction(); });
  toolBar->setItems({barButtonItemAll, barButtonItemMiddle, barButtonItemOnline, BarButtonItem::flexibleSpace(),
                     barButtonItemAdd});
  root->addSubview(toolBar);
  // The table takes what the toolbar leaves: in a view 1024 high it starts at 44 and is 980 high.
  tableView = make<TableView>(Rect(0, kContactsToolbarHeight, b.width(), b.height() - kContactsToolbarHeight));
  tableView->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  tableView->setDataSource(this);
  // Its rows are deleted by a leftward swipe, as on the tablet.
  tableView->allowsSwipeToDelete = true;
  tableView->setDelegate(this);
  tableView->registerCell(ContactViewCell::kReuseIdentifier, [] { return std::make_shared<ContactViewCell>(); });
  searchBar = make<SearchBar>(Rect(0, 0, b.width(), 44));
  searchBar->textField()->autocorrection = false;
  searchBar->setDelegate(this);
  tableView->setTableHeaderView(searchBar);
  root->addSubview(tableView);
  filterGroup = kFilterAll;
  // Fills the lists before the table first asks for rows. It reads the search bar and filterGroup,
  // so both are set up above.
  refreshData();
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kNgnContactEventArgs_Name, [this](const platform::Notification& n) {
        auto args = n.objectAs<NgnContactEventArgs>();
        // Only event types 0 to 2 rebuild the list; a notification with another type, or without
        // contact arguments, is ignored.
        if (args && args->eventType() >= 0 && args->eventType() <= 2) {
          refreshData();
          tableView->reloadData();
        }
      });
  // The rows' presence icons follow the presence as it changes.
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kNgnPresenceEventArgs_Name, [this](const platform::Notification&) {
        // Presence changes no membership here, so the rows are redrawn without rebuilding the
        // lists; cellForRow asks for the status afresh.
        if (tableView) tableView->reloadData();
      });
  searching = false;
  letUserSelectRow = true;
}

void ContactsViewController::viewWillAppear(bool) {
  auto* nav = navigationController();
  if (!nav) return;
  nav->setNavigationBarHidden(true, false);
  // Pushed over another screen: with the bar hidden, the toolbar leads back.
  bool pushed = !nav->viewControllers().empty() && nav->viewControllers().front().get() != this;
  // The button is made once and kept, since this method runs again each time the screen comes
  // back.
  if (pushed && !barButtonItemBack)
    barButtonItemBack = BarButtonItem::withTitle(L("Back"), BarButtonItem::Style::Bordered, [this](BarButtonItem&) {
      if (auto* n = navigationController()) n->popViewController(true);
    });
  // The right end of the band shows the registration state while the
  // navigation bar is hidden: the add button keeps left of it.
  std::vector<BarButtonItemPtr> items{barButtonItemAll, barButtonItemMiddle, barButtonItemOnline, barButtonItemAdd,
                                      BarButtonItem::flexibleSpace()};
  // Back is put in only for this pass, because the item list is built anew on each appearance.
  if (pushed) items.insert(items.begin(), barButtonItemBack);
  toolBar->setItems(items);
}

// Undoes the hiding done in viewWillAppear, so the next screen on the stack gets its navigation
// bar back.
void ContactsViewController::viewWillDisappear(bool) {
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, false);
}

// Rebuilds both containers from nothing under the lock. It does not redraw: callers follow it with
// reloadData, or the table keeps row counts that no longer match.
void ContactsViewController::refreshData() {
  std::lock_guard lock(lock_);
  contacts.clear();
  // The search bar may not exist yet; a missing bar counts as an empty search, which matches
  // everybody.
  std::string search = searchBar ? searchBar->text() : std::string();
  if (filterGroup == kFilterAll) {
    auto* f = contactsFriends();
    // Without a friend service the loop runs over an empty vector, leaving no sections at all.
    for (const auto& c : f ? f->contacts() : std::vector<std::shared_ptr<NgnContact>>{}) {
      std::string name = c->displayName().value_or("");
      // A contact without a display name is left out even when no search is active.
      if (name.empty()) continue;
      if (!search.empty() && !NgnContact::searchMatches(name, search)) continue;
      contacts["Normal"].push_back(c);
    }
  }
  // The online filter has no list of its own on this service: it lists
  // nobody, like the middle filter.
  orderedSections.clear();
  for (const auto& [name, list] : contacts) orderedSections.push_back(name);
  // The map sorts capitals first, so "Zoo" would come before "alpha"; comparing in lower case
  // gives "alpha", "Zoo".
  std::sort(orderedSections.begin(), orderedSections.end(),
            [](const std::string& a, const std::string& b) { return contactsLower(a) < contactsLower(b); });
}

void ContactsViewController::onButtonToolBarItemClick(int which) {
  for (auto& item : {barButtonItemAll, barButtonItemMiddle, barButtonItemOnline})
    item->setStyle(BarButtonItem::Style::Bordered);
  (which == kFilterAll ? barButtonItemAll : which == kFilterOnline ? barButtonItemOnline : barButtonItemMiddle)
      ->setStyle(BarButtonItem::Style::Done);
  // The search text has to be cleared and the filter stored before refreshData, which reads both.
  searchBar->setText("");
  filterGroup = which;
  refreshData();
  tableView->reloadData();
}

void ContactsViewController::addAction() {
  if (auto* nav = navigationController()) nav->pushViewController(std::make_shared<AddUser>(), true);
}

// The local copy is dropped only after the server's result checks as 0. On any other result
// nothing local changes, and the caller can keep its row.
bool ContactsViewController::DeleteUser_id(const std::string& userId) {
  if (NgnWebServiceUtils::checkResult(NgnWebServiceUtils::deleteContactByZevriId(userId)) != 0) return false;
  if (auto* f = contactsFriends()) f->DeleteContact(userId);
  return true;
}

// Same order as DeleteUser_id: the server renames first, and the local group follows only on
// result 0.
bool ContactsViewController::ChangeGroupName(const std::string& oldName, const std::string& newName) {
  if (NgnWebServiceUtils::checkResult(NgnWebServiceUtils::changeGroupname(oldName, newName)) != 0) return false;
  if (auto* f = contactsFriends()) f->ChangeGroupName(oldName, newName);
  return true;
}

// Starts the fetch and returns; the rows stay as they are until a later refreshData.
void ContactsViewController::getPersonalList() {
  if (auto* f = contactsFriends()) f->asyncGetAllZEVRIContactsFromServer();
}

int ContactsViewController::numberOfSections(TableView&) {
  std::lock_guard lock(lock_);
  return int(orderedSections.size());
}

// A section past the end has no rows. The check also keeps the map lookup to names that
// refreshData put there, as operator[] would insert an unknown one.
int ContactsViewController::numberOfRows(TableView&, int section) {
  std::lock_guard lock(lock_);
  if (section >= int(orderedSections.size())) return 0;
  return int(contacts[orderedSections[size_t(section)]].size());
}

std::string ContactsViewController::titleForHeader(TableView&, int section) {
  std::lock_guard lock(lock_);
  if (section >= int(orderedSections.size())) return {};
  const std::string& name = orderedSections[size_t(section)];
  return name.empty() ? L("My Contacts") : name;
}

// No index strip while the search field is being edited. Otherwise the titles are the raw section
// names, which sectionForSectionIndexTitle relies on to find them by exact match.
std::vector<std::string> ContactsViewController::sectionIndexTitles(TableView&) {
  std::lock_guard lock(lock_);
  if (searching) return {};
  return orderedSections;
}

int ContactsViewController::sectionForSectionIndexTitle(TableView&, const std::string& title, int index) {
  std::lock_guard lock(lock_);
  auto it = std::find(orderedSections.begin(), orderedSections.end(), title);
  // An unknown title falls back to the position the table passed in.
  return it == orderedSections.end() ? index : int(it - orderedSections.begin());
}

double ContactsViewController::heightForRow(TableView&, IndexPath) { return ContactViewCell::getHeight(); }

TableViewCellPtr ContactsViewController::cellForRow(TableView& t, IndexPath p) {
  auto cell = std::dynamic_pointer_cast<ContactViewCell>(t.dequeueReusableCell(ContactViewCell::kReuseIdentifier));
  if (!cell) cell = std::make_shared<ContactViewCell>();
  // The shared pointer is copied under the lock and used after it is released, so the contact
  // stays alive even if the lists are rebuilt, and the name and picture lookups do not hold the
  // lock.
  std::shared_ptr<NgnContact> c;
  {
    std::lock_guard lock(lock_);
    if (p.section < int(orderedSections.size())) {
      const auto& list = contacts[orderedSections[size_t(p.section)]];
      if (p.row < int(list.size())) c = list[size_t(p.row)];
    }
  }
  // A row that no longer exists still needs a cell, so one is returned without setting its
  // contents.
  if (!c) return cell;
  cell->setDisplayName(contacts::rowName(*c));
  cell->setUserName(c->zevriId().value_or(""));
  cell->setimageViewAvatar(contacts::avatarImage(c.get()));
  auto number = c->getMainPhoneNumber();
  // The person's status as every other list shows it: an offline colleague
  // is no online one because the service reported him.
  cell->setimageViewStatus(Image::named(contacts::presenceIconName(contacts::presenceStatusOf(*c))));
  return cell;
}

void ContactsViewController::didSelectRow(TableView& t, IndexPath p) {
  t.deselectRow(p, true);
  // Taps have no effect until the end of viewDidLoad sets this flag.
  if (!letUserSelectRow) return;
  std::shared_ptr<NgnContact> c;
  {
    std::lock_guard lock(lock_);
    if (p.section >= int(orderedSections.size())) return;
    const auto& list = contacts[orderedSections[size_t(p.section)]];
    if (p.row >= int(list.size())) return;
    c = list[size_t(p.row)];
  }
  // One card is reused for all rows, so the contact must be set before each push.
  if (!contactDetailsController) contactDetailsController = std::make_shared<ContactDetailsController>("ContactDetails");
  contactDetailsController->setContact(c);
  if (auto* nav = navigationController()) nav->pushViewController(contactDetailsController, true);
}

void ContactsViewController::commitEditingStyle(TableView& t, TableViewCell::EditingStyle s, IndexPath p) {
  if (s != TableViewCell::EditingStyle::Delete) return;
  // The online filter allows no deletion: the swipe is closed and the server is not asked.
  if (filterGroup == kFilterOnline) {
    t.setEditing(false);
    return;
  }
  std::shared_ptr<NgnContact> c;
  {
    std::lock_guard lock(lock_);
    if (p.section >= int(orderedSections.size())) return;
    auto& list = contacts[orderedSections[size_t(p.section)]];
    if (p.row >= int(list.size())) return;
    c = list[size_t(p.row)];
  }
  // A refused delete keeps the row: the contact is still on the server.
  if (!DeleteUser_id(c->zevriId().value_or(""))) {
    t.setEditing(false);
    t.reloadData();
    return;
  }
  {
    std::lock_guard lock(lock_);
    auto& list = contacts[orderedSections[size_t(p.section)]];
    // Matches the contact itself, not the row number, because the lock was released during the
    // server call. If the contact has already left this list, nothing is erased.
    list.erase(std::remove(list.begin(), list.end(), c), list.end());
  }
  t.reloadData();
}

// The search bar keeps its place under the toolbar: moved up into the top
// band it would lie under the registration line drawn there.
void ContactsViewController::searchBarTextDidBeginEditing(SearchBar& bar) {
  // Set before the reload, so that sectionIndexTitles returns nothing when the table asks again.
  searching = true;
  letUserSelectRow = true;
  bar.setShowsCancelButton(true);
  tableView->reloadData();
}

void ContactsViewController::searchBarTextDidEndEditing(SearchBar& bar) {
  bar.setShowsCancelButton(false);
  searching = false;
}

// The passed text is not used; refreshData reads the bar itself.
void ContactsViewController::searchBarTextDidChange(SearchBar&, const std::string&) {
  refreshData();
  tableView->reloadData();
}

void ContactsViewController::searchBarCancelButtonClicked(SearchBar& bar) {
  // Emptied before refreshData, so the full list returns.
  bar.setText("");
  bar.resignFirstResponder();
  refreshData();
  tableView->reloadData();
}

// Only puts the keyboard away; the text and the filtered rows stay.
void ContactsViewController::searchBarSearchButtonClicked(SearchBar& bar) { bar.resignFirstResponder(); }
