/*
 * Shows the user's contacts as a grouped list, a company group as a flat one, and a favourites
 * segment on top of them. A rebuild reads contacts_ from the stores, turns it into rows in
 * buildTree and puts them on screen in showBuilt, followed by refeshTableView. Contact and
 * presence events lead either to an immediate rebuild or to a delayed one whose building runs on a
 * global queue. The stores and row arrays are shared between those threads under lock_, which is
 * taken again in nested calls and so has to be recursive.
 */
#include "iPad/UI/contacts/BuddyListContact.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnContactEventArgs.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFavorite.h"
#include "engine/services/impl/NgnFavoriteEventArgs.h"
#include "engine/services/impl/NgnHistoryEventArgs.h"
#include "engine/services/impl/NgnStorageService.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "iPad/UI/contacts/ContactPresence.h"
#include "messaging/NgnFriendPresence.h"
#include "messaging/NgnFriendService.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Image.h"

using namespace platform::ui;
using contacts::L;

namespace {
constexpr char kRootId[] = "Root";

// Works byte by byte, so in the default C locale only A to Z change and multi-byte UTF-8 letters
// stay as they are. The unsigned char parameter matters: passing a negative char to tolower is
// undefined.
std::string buddyLower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}
bool containsIgnoringCase(const std::string& text, const std::string& key) {
  return NgnContact::searchMatches(text, key);
}
// The user's own ids: the sign-in id and the service's id for it.
bool isOwnId(const std::string& id) {
  // A missing id reads as "" on both sides, so without this test a contact without an id would
  // pass for the user while the engine has no id.
  if (id.empty()) return false;
  auto* engine = NgnEngine::getInstance();
  if (!engine) return false;
  if (auto* config = engine->getConfigurationService(); config && config->getStringWithKey(IDENTITY_IMPI) == id)
    return true;
  return engine->zevriID().value_or("") == id;
}
// Who a listed person is, for counting each once: the service id, or the
// contact itself for a person of the address book.
std::string personKey(const NgnContact& c) {
  std::string id = c.zevriId().value_or("");
  // The address tells apart people who have no id. Such a key means something only while the
  // contact object lives, so it suits a single count and must not be stored.
  return id.empty() ? "@" + std::to_string(reinterpret_cast<uintptr_t>(&c)) : id;
}
NgnFriendService* buddyFriends() {
  auto* engine = NgnEngine::getInstance();
  return engine ? engine->getFriendService() : nullptr;
}
// The company comparator: groups with a node first, then by name; groups
// before people; people by index key, then by display name.
bool companyLess(const TreeViewItemPtr& a, const TreeViewItemPtr& b) {
  if (a->isGroup && b->isGroup) {
    // Exactly one of the two has a node here, so a goes first if it is the one.
    if (bool(a->group) != bool(b->group)) return bool(a->group);
    return buddyLower(a->displayGroupName()) < buddyLower(b->displayGroupName());
  }
  if (a->isGroup != b->isGroup) return a->isGroup;
  // A row without a person compares as an empty string and therefore sorts ahead of named people.
  auto pa = a->person(), pb = b->person();
  std::string ka = pa ? pa->name_pin() : "", kb = pb ? pb->name_pin() : "";
  if (buddyLower(ka) == buddyLower(kb)) {
    ka = pa ? pa->displayName().value_or("") : "";
    kb = pb ? pb->displayName().value_or("") : "";
  }
  return buddyLower(ka) < buddyLower(kb);
}
}  // namespace

// Connects the favourites picker to its owner: choosing a contact closes the picker and then adds
// the favourite, while dismissing just closes it. The owner is a raw pointer; it holds this object
// in favoriteListen, so the two end together.
FavoriteListen::FavoriteListen(BuddyListContact* owner) : mOwner(owner) {
  shouldContinueAfterClickContact = [this](const std::shared_ptr<NgnContact>& contact) {
    BuddyListContact* owner = mOwner;
    owner->dismissViewController(true, nullptr);
    owner->addFavorites(contact);
  };
  dismissContactView = [this] { mOwner->dismissViewController(true, nullptr); };
}

BuddyListContact::BuddyListContact() : BuddylistTableViewController("BuddylistTableViewController") {
  setTitle(L("Contacts"));
}

BuddyListContact::~BuddyListContact() {
  *alive_ = false;
  // The headers point back to this object as their delegate, and another holder could keep them
  // longer. They are null if the view was never loaded.
  for (auto& pull : {pullGroups_, pullCompany_})
    if (pull) pull->setDelegate(nullptr);
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void BuddyListContact::viewDidLoad() {
  // The base class goes first: the tables used below have to exist before headers and notices can
  // be attached to them.
  BuddylistTableViewController::viewDidLoad();
  parentTreeItem = initTreeViewItemFromGroupName(L("Company Groups"), 0);
  // The root id is what makes buildTree take its branch with the company row followed by the
  // contact groups; any other id lists a single company group.
  parentTreeItem->group = NgnGroupTree::initWithGroupId(kRootId, L("Company Groups"), std::nullopt);
  groupTableView->addGroupForParentArray(parentTreeItem);
  for (auto* table : {buddyTableForPrivateContact.get(), buddyTable.get()}) {
    Rect b = table->bounds();
    // Placed one table height above the first row, so it is out of sight until the list is pulled
    // down.
    auto pull = make<PullToRefreshView>(Rect(0, -b.height(), b.width(), b.height()));
    pull->setAutoresizingMask(autoresizing::FlexibleWidth);
    pull->setDelegate(this);
    table->addSubview(pull);
    (table == buddyTable.get() ? pullCompany_ : pullGroups_) = pull;
    auto notice = make<Label>(Rect(0, 0, b.width(), 40));
    notice->setTextAlignment(TextAlignment::Center);
    notice->setNumberOfLines(2);
    notice->setTextColor(Color::rgb255(170, 40, 30));
    notice->setBackgroundColor(Color::rgb255(255, 240, 225));
    (table == buddyTable.get() ? noticeCompany_ : noticeGroups_) = notice;
  }
  // The lists are filled before the observers below are added, so an event handler finds rows and
  // notices already in place.
  loadContactDatabase();
  ReloadBBlist();
  showNotice();
  refeshTableView();
  auto& center = platform::NotificationCenter::defaultCenter();
  center.addObserver(this, kNgnRegistrationEventArgs_Name, [this](const platform::Notification& n) {
    auto args = n.objectAs<NgnRegistrationEventArgs>();
    if (args && (int(args->eventType()) == 0 || int(args->eventType()) == 2)) resetMyId();
  });
  center.addObserver(this, kNgnContactEventArgs_Name, [this](const platform::Notification& n) {
    if (auto args = n.objectAs<NgnContactEventArgs>()) onContactEvent(args->eventType());
  });
  center.addObserver(this, kNgnPresenceEventArgs_Name, [this](const platform::Notification& n) { onPresenceEvent(n); });
  center.addObserver(this, "addFavorites", [this](const platform::Notification&) { addFavoriteView(); });
  center.addObserver(this, kNgnFavoriteEventArgs_Name, [this](const platform::Notification& n) { onFavoritesEvent(n); });
  center.addObserver(this, kNgnHistoryEventArgs_Name, [this](const platform::Notification&) {
    // History changes matter here just for the favourites; the other segments are left as they
    // are.
    if (!favoritesShown()) return;
    refreshDataFavorites();
    refeshTableView();
  });
  resetMyId();
}

void BuddyListContact::viewWillAppear(bool animated) {
  BuddylistTableViewController::viewWillAppear(animated);
  // Coming back to a directory that could not be loaded asks for it again.
  if (auto* f = buddyFriends(); f && f->directoryUnavailable()) f->refreshFromServer();
  showNotice();
  refeshTableView();
}

// ---- What the lists say, and pulling them down ----------------------------------

std::string BuddyListContact::noticeText() const {
  auto* f = buddyFriends();
  if (!f) return {};
  std::string text;
  if (f->directoryUnavailable()) text = L(kNotLoadedText);
  // With both conditions true the texts are joined by a line break, which showNotice looks for
  // when it chooses the height.
  if (f->storageFull()) text += (text.empty() ? "" : "\n") + L(kStorageFullText);
  return text;
}

void BuddyListContact::showNotice() {
  if (!isViewLoaded()) return;
  std::string text = noticeText();
  for (auto* table : {buddyTableForPrivateContact.get(), buddyTable.get()}) {
    auto& notice = table == buddyTable.get() ? noticeCompany_ : noticeGroups_;
    if (!notice) continue;
    if (text.empty()) {
      // The header is taken away only if it is the notice, so a different header view stays in
      // place.
      if (table->tableHeaderView() == notice) table->setTableHeaderView(nullptr);
      continue;
    }
    bool twoLines = text.find('\n') != std::string::npos;
    notice->setText(text);
    // One message gets 40 points and two get 56. The frame is set before the label becomes the
    // header, so the table takes it in at its new height.
    notice->setFrame(Rect(0, 0, table->bounds().width(), twoLines ? 56 : 40));
    table->setTableHeaderView(notice);
  }
}

// Finds the pull header that belongs to a scrolling table. The favourites table also reports to
// this object and gets null here, so scrolling it moves no header.
PullToRefreshView* BuddyListContact::pullHeaderOf(ScrollView& s) const {
  if (&s == buddyTable.get()) return pullCompany_.get();
  if (&s == buddyTableForPrivateContact.get()) return pullGroups_.get();
  return nullptr;
}

void BuddyListContact::scrollViewDidScroll(ScrollView& s) {
  if (auto* pull = pullHeaderOf(s)) pull->refreshScrollViewDidScroll(s);
}

void BuddyListContact::scrollViewDidEndDragging(ScrollView& s, bool) {
  if (auto* pull = pullHeaderOf(s)) pull->refreshScrollViewDidEndDragging(s);
}

void BuddyListContact::pullToRefreshDidTriggerRefresh(PullToRefreshView&) {
  auto* f = buddyFriends();
  if (!f) return;
  // Set before the refresh starts, because endPull does nothing unless a pull is marked as
  // running.
  pulling_ = true;
  // The refresh's end (a type 4 event) lets the header rest again.
  if (!f->refreshFromServer()) {
    // No refresh was started, so no end event can be counted on and the header is released from
    // here. That happens in a later main-thread turn, after the header's own trigger call has
    // returned. The weak pointer expires with this object, which the block holds only as a raw
    // pointer.
    std::weak_ptr<bool> alive = alive_;
    platform::dispatch::mainAsync([this, alive] {
      if (alive.lock()) endPull();
    });
  }
}

void BuddyListContact::endPull() {
  // A refresh can also end without a pull, such as the one viewWillAppear starts. After a pull
  // both headers are told, since it is not recorded which of them was used.
  if (!pulling_) return;
  pulling_ = false;
  if (pullGroups_) pullGroups_->refreshScrollViewDataSourceDidFinishedLoading(*buddyTableForPrivateContact);
  if (pullCompany_) pullCompany_->refreshScrollViewDataSourceDidFinishedLoading(*buddyTable);
}

void BuddyListContact::resetMyId() {
  if (!UserID) return;
  auto* engine = NgnEngine::getInstance();
  UserID->setText(L("My Number: ") + (engine ? engine->zevriID().value_or("") : std::string()));
}

// ---- Stores and tree -------------------------------------------------------------

void BuddyListContact::loadStoreLocked() {
  // Expects lock_ to be held. It refills contacts_ along with the cached copy for the current
  // segment; any other ContactType leaves contacts_ unchanged.
  if (ContactType == kAllContacts) {
    contacts_ = NgnEngine::getInstance()->getAllContactsByGroup();
    allContacts = contacts_;
  } else if (ContactType == kPersonalContacts) {
    auto* f = buddyFriends();
    contacts_ = f ? f->sortedContactsByGroup(true) : Store{};
    contactZevri = contacts_;
  }
}

void BuddyListContact::loadContactDatabase() {
  // Held across reading the store and building the tree, so a background reload cannot replace
  // contacts_ in between. buildTree and showBuilt lock again on this same thread.
  std::lock_guard lock(lock_);
  loadStoreLocked();
  loadGroupTreeDataFromDatabase();
}

void BuddyListContact::loadSegmentClick() {
  std::lock_guard lock(lock_);
  if (ContactType == kAllContacts) {
    // An empty cache means either that nothing was read yet or that onContactEvent cleared it
    // after a change; both lead to a fresh read of the store.
    if (!allContacts.empty()) contacts_ = allContacts;
    else loadStoreLocked();
  } else if (ContactType == kPersonalContacts) {
    if (!contactZevri.empty()) contacts_ = contactZevri;
    else loadStoreLocked();
  }
  loadGroupTreeDataFromDatabase();
}

// What the list is filtered by: a picker's field, else the search bar. A
// rebuild that missed it would put the whole tree under a finger reaching
// for a result.
std::string BuddyListContact::currentSearch() const {
  if (contactPickerView && !contactPickerView->text().empty()) return contactPickerView->text();
  return temp ? temp->text() : std::string();
}

void BuddyListContact::loadGroupTreeDataFromDatabase() {
  // While a search text is present buildTree returns a skipped result and showBuilt ignores it, so
  // the search results stay on screen.
  showBuilt(buildTree(currentSearch()));
}

int BuddyListContact::getItemsCountForGroupTree(const std::string& groupId) {
  // Counted as every list counts a company group: its people and those of
  // its sub-groups, each once, never the user.
  auto* friends = NgnEngine::getInstance()->getFriendService();
  return friends ? friends->countGroupPeople(groupId) : 0;
}

void BuddyListContact::collectGroupPeople(const std::string& groupId, std::set<std::string>& people, int depth) {
  // The depth starts at 0, so 33 levels are read before the recursion stops.
  if (depth > 32) return;  // a directory whose groups loop
  auto* engine = NgnEngine::getInstance();
  // The set is shared by the whole recursion: someone in a group and in two of its sub-groups
  // gives the same key three times and counts once.
  for (const auto& user : engine->getGroupUsersByGroupId(groupId))
    if (user && !isOwnId(user->zevriId().value_or(""))) people.insert(personKey(*user));
  for (const auto& child : engine->getGroupTreesFromDatabaseByParentGroupTreeId(groupId))
    collectGroupPeople(child->groupId, people, depth + 1);
}

TreeViewItemPtr BuddyListContact::initTreeViewItemFromNgnGroupTree(const std::shared_ptr<NgnGroupTree>& tree) {
  auto item = std::make_shared<TreeViewItem>();
  item->isGroup = true;
  item->group = tree;
  item->groupName = tree->groupName;
  item->itemsCount = getItemsCountForGroupTree(tree->groupId);
  return item;
}

TreeViewItemPtr BuddyListContact::initTreeViewItemFromGroupName(const std::string& name, int32_t count) {
  auto item = std::make_shared<TreeViewItem>();
  item->isGroup = true;
  item->groupName = name;
  item->itemsCount = count;
  return item;
}

TreeViewItemPtr BuddyListContact::initTreeViewItemFromNgnContact(const std::shared_ptr<NgnContact>& contact) {
  auto item = std::make_shared<TreeViewItem>();
  item->isContact = true;
  item->contact = contact;
  return item;
}

TreeViewItemPtr BuddyListContact::initTreeViewItemFromNgnGroupUser(const std::shared_ptr<NgnGroupUser>& user) {
  auto item = std::make_shared<TreeViewItem>();
  item->user = user;
  if (user) user->setRemotePictureUrl(user->fields().avatar);
  return item;
}

// Fills one level: sub-groups get a row with their count but no children of their own. The user is
// left out, as in the count.
void BuddyListContact::fillGroupChildren(const TreeViewItemPtr& item, const std::shared_ptr<NgnGroupTree>& tree) {
  auto* engine = NgnEngine::getInstance();
  for (const auto& child : engine->getGroupTreesFromDatabaseByParentGroupTreeId(tree->groupId))
    item->subTreeViewItemArray.push_back(initTreeViewItemFromNgnGroupTree(child));
  for (const auto& user : engine->getGroupUsersByGroupId(tree->groupId))
    if (user && !isOwnId(user->zevriId().value_or("")))
      item->subTreeViewItemArray.push_back(initTreeViewItemFromNgnGroupUser(user));
}

std::vector<TreeViewItemPtr> BuddyListContact::sortByStatusForTreeViewItemArray(
    const std::vector<TreeViewItemPtr>& items) {
  // The sign-in id of the user, whose own row is dropped below.
  std::string own;
  if (auto* engine = NgnEngine::getInstance())
    if (auto* config = engine->getConfigurationService()) own = config->getStringWithKey(IDENTITY_IMPI);
  static const int kOrder[] = {1, 2, 5, 3, 4, 8};
  // Rows are distributed over the buckets and joined again at the end. Within a bucket they keep
  // the order they came in, so an earlier sort by name survives the grouping by status.
  std::vector<TreeViewItemPtr> groups, buckets[8];  // six statuses, the rest, non-users
  for (const auto& item : items) {
    if (item->isGroup) {
      groups.push_back(item);
      continue;
    }
    auto person = item->person();
    if (!person) continue;
    auto id = person->zevriId();
    if (id && !id->empty() && *id == own) continue;
    // While participants are being added to a group, people already invited are left out. A
    // contact without an id cannot be matched and stays in the list.
    if (isAddGroupParticipant && id) {
      bool invited = std::any_of(listInvited.begin(), listInvited.end(), [&](const std::shared_ptr<NgnContact>& c) {
        return c && c->zevriId() == id;
      });
      if (invited) continue;
    }
    if (!person->isZEVRIContact()) {
      buckets[7].push_back(item);
      continue;
    }
    int status = contacts::presenceStatusOf(*person);
    // The slot is the position of the status in kOrder: status 5 stands at index 2 and goes to
    // slot 2, ahead of status 3 in slot 3. A status that is not listed, such as 7, stays in slot
    // 6, before the non-users in slot 7.
    int slot = 6;
    for (int i = 0; i < 6; ++i)
      if (kOrder[i] == status) slot = i;
    buckets[slot].push_back(item);
  }
  for (auto& b : buckets) groups.insert(groups.end(), b.begin(), b.end());
  return groups;
}

BuddyListContact::Built BuddyListContact::buildTree(const std::string& searchText) {
  std::lock_guard lock(lock_);
  Built built;
  // The result keeps its skipped mark, and newds and groupSorted are left untouched, so a rebuild
  // during a search changes nothing the search relies on.
  if (!searchText.empty()) return built;
  built.skipped = false;
  ++buildCount_;
  newds = contacts_;
  auto* engine = NgnEngine::getInstance();
  // The node's id is preferred, then the item's name if the id is empty, and the root when there
  // is no parent item.
  std::string id = parentTreeItem && parentTreeItem->group && !parentTreeItem->group->groupId.empty()
                       ? parentTreeItem->group->groupId
                       : (parentTreeItem ? parentTreeItem->groupName : std::string(kRootId));
  auto children = engine->getGroupTreesFromDatabaseByParentGroupTreeId(id);
  // The count under the lists: each person listed once, the user never
  // (a colleague both in a company group and among the contacts is one).
  std::set<std::string> people;
  // Used in both branches, so the people of a company group enter the overall count even though
  // its row shows just one level of them.
  auto fill = [&](const std::shared_ptr<NgnGroupTree>& tree) {
    auto item = initTreeViewItemFromNgnGroupTree(tree);
    collectGroupPeople(tree->groupId, people, 0);
    fillGroupChildren(item, tree);
    return item;
  };
  if (id == kRootId) {
    groupSorted.clear();
    for (const auto& [key, list] : newds) groupSorted.push_back(key);
    // The company row comes first, so it is section 0 and the contact groups follow from section
    // 1. mainTableSectionArray depends on this order.
    auto company = initTreeViewItemFromGroupName(L("Company Groups"), 0);
    for (const auto& tree : children) company->subTreeViewItemArray.push_back(fill(tree));
    company->subTreeViewItemArray = sortByStatusForTreeViewItemArray(company->subTreeViewItemArray);
    built.rows.push_back(company);
    std::vector<std::string> shownKeys;
    for (const auto& key : groupSorted) {
      const auto& list = newds[key];
      std::vector<TreeViewItemPtr> members;
      for (const auto& c : list) members.push_back(initTreeViewItemFromNgnContact(c));
      members = sortByStatusForTreeViewItemArray(members);
      // An index letter left without anyone (the user's own) is no section;
      // a personal group stays, even empty.
      if (members.empty() && ContactType == kAllContacts) continue;
      for (const auto& m : members)
        if (auto person = m->person()) people.insert(personKey(*person));
      // The size is taken after filtering: a group of five that includes the user shows 4.
      auto group = initTreeViewItemFromGroupName(key, int32_t(members.size()));
      group->subTreeViewItemArray = std::move(members);
      built.rows.push_back(group);
      shownKeys.push_back(key);
    }
    groupSorted = std::move(shownKeys);  // the section index names what is shown
  } else {
    built.cug = true;
    for (const auto& tree : children) built.rows.push_back(fill(tree));
    auto members = engine->getGroupUsersByGroupId(id);
    for (const auto& user : members) built.rows.push_back(initTreeViewItemFromNgnGroupUser(user));
    // Sorted by name first and by status afterwards. The status pass keeps the incoming order
    // within each bucket, so people with the same status remain alphabetical.
    std::stable_sort(built.rows.begin(), built.rows.end(), companyLess);
    built.rows = sortByStatusForTreeViewItemArray(built.rows);
    // Group rows are passed over because fill has already added their people. Someone listed here
    // and also in a sub-group has the same key and counts once.
    for (const auto& row : built.rows)
      if (auto person = row->isGroup ? nullptr : row->person()) people.insert(personKey(*person));
  }
  built.count = int32_t(people.size());
  return built;
}

void BuddyListContact::showBuilt(const Built& built) {
  // A skipped result would otherwise wipe the search results, and before the view is loaded there
  // are no labels or tables to update.
  if (built.skipped || !isViewLoaded()) return;
  {
    // The row arrays are also read under this lock by the table's row count, so they are replaced
    // under it too.
    std::lock_guard lock(lock_);
    count_ = built.count;
    if (built.cug) buddyTableData = built.rows;
    else buddyTableForPrivateContactData = built.rows;
  }
  // One friend is no plural (the localised forms of "%d Friends").
  std::string text = L(built.count == 1 ? "%d Friend" : "%d Friends");
  auto at = text.find("%d");
  // The placeholder is replaced by hand, and a translation without "%d" is shown as it is. A count
  // of 3 gives "3 Friends".
  if (at != std::string::npos) text.replace(at, 2, std::to_string(built.count));
  labelFriendsCount->setText(text);
  labelFriendsCountForPrivateContactTable->setText(text);
  if (built.cug) {
    setCurrentTableIdForCUG();
    showCUGTable();
  } else {
    setCurrentTableIdForPrivateContact();
    showPrivateContactTable();
  }
  showOrHideGroupTableBar();
}

// ---- Search, index, counts --------------------------------------------------------

void BuddyListContact::SearchTable(const std::string& keyword) {
  std::lock_guard lock(lock_);
  newds.clear();
  if (keyword.empty()) {
    // An empty keyword ends the search: the store is read again and the full tree takes the place
    // of the results.
    setCurrentTableIdForPrivateContact();
    showPrivateContactTable();
    loadStoreLocked();
    showBuilt(buildTree(""));
    refeshTableView();
    return;
  }
  setCurrentTableIdForCUG();
  showCUGTable();
  buddyTableData.clear();
  std::vector<std::pair<std::string, TreeViewItemPtr>> found;
  // Searches contacts_, which holds the people of the current segment; newds was emptied above.
  for (const auto& [group, list] : contacts_)
    for (const auto& c : list) {
      std::string name = c->displayName().value_or("");
      // Results are sorted and shown by name, so a contact without one is left out even if its
      // number matches.
      if (name.empty()) continue;
      auto number = c->getMainPhoneNumber();
      if (containsIgnoringCase(name, keyword) || (number && containsIgnoringCase(number->number(), keyword)) ||
          containsIgnoringCase(c->accountName().value_or(""), keyword))
        found.push_back({buddyLower(name), initTreeViewItemFromNgnContact(c)});
    }
  for (const auto& user : NgnEngine::getInstance()->getGroupUsersByName(keyword))
    found.push_back({buddyLower(user->userName()), initTreeViewItemFromNgnGroupUser(user)});
  // With equal names the stable sort keeps a contact ahead of the directory entry, because
  // contacts were collected first. The contact is then the one that survives the removal of
  // duplicates below.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Each person once (a colleague among the contacts and in the directory),
  // the user never; people of the address book have no id and are each
  // their own.
  std::set<std::string> listed;
  for (const auto& [name, item] : found) {
    auto person = item->person();
    if (!person) continue;
    std::string id = person->zevriId().value_or("");
    if (isOwnId(id)) continue;
    // insert reports false in second when the id is already in the set, and that marks the
    // duplicate. Empty ids skip the test, or all people without an id would collapse into one row.
    if (!id.empty() && !listed.insert(id).second) continue;
    buddyTableData.push_back(item);
  }
  count_ = int32_t(buddyTableData.size());
  std::string text = L("Your search result comprises of %d friends");
  auto at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(count_));
  labelFriendsCount->setText(text);
  labelFriendsCountForPrivateContactTable->setText(text);
  // Hidden before layoutTables runs, so the layout is done with the bar already out of the way.
  groupTableBar->setHidden(true);
  layoutTables();
  refeshTableView();
  // The results replace the list: they open at their first row, not where
  // the replaced list (a long company group) was scrolled to.
  if (buddyTable) buddyTable->setContentOffset(Point{0, -buddyTable->contentInset().top});
}

BuddyListContact::Store BuddyListContact::BuddyList() {
  std::lock_guard lock(lock_);
  return newds;
}

std::vector<std::string> BuddyListContact::mainTableSectionArray() {
  std::lock_guard lock(lock_);
  if (ContactType != kAllContacts || !isSingle()) return {};
  // One title for each section, in the same order: the company row, then the groups that are
  // shown. Keys A, B and ~ give CG, A, B and #.
  std::vector<std::string> titles{"CG"};
  for (const auto& key : groupSorted) titles.push_back(key == "~" ? "#" : key);
  return titles;
}

int BuddyListContact::mainTableNumberOfItemsInSection(TableView& table, int section) {
  std::lock_guard lock(lock_);
  if (&table == buddyTableForPrivateContact.get()) {
    if (section < 0 || section >= int(buddyTableForPrivateContactData.size())) return 0;
    const auto& item = buddyTableForPrivateContactData[size_t(section)];
    // The collapsed state is looked up by group name, and a group without an entry counts as open.
    // A collapsed section reports 0 rows but keeps its items, so opening it needs no rebuild.
    auto it = collapseGroups.find(item->groupName);
    if (it != collapseGroups.end() && it->second) return 0;
    return int(item->subTreeViewItemArray.size());
  }
  // The other table is a flat list, so the section number plays no part.
  return int(buddyTableData.size());
}

// ---- Deleting -----------------------------------------------------------------------

bool BuddyListContact::DeleteUsers(const std::vector<std::string>& ids) {
  auto reply = NgnWebServiceUtils::deleteContacts(ids);
  // The server decides first. If it refuses, the local store is left alone and still matches the
  // server.
  if (NgnWebServiceUtils::checkResult(reply) != 0) return false;
  if (auto* f = buddyFriends()) f->DeleteContacts(ids);
  return true;
}

bool BuddyListContact::DeleteGroup(const std::string& name) {
  auto reply = NgnWebServiceUtils::deleteGroup(name);
  if (NgnWebServiceUtils::checkResult(reply) != 0) return false;
  // The group leaves the local store before the reload below, so the rebuilt tree no longer
  // contains it.
  if (auto* f = buddyFriends()) f->DeleteGroup(name);
  loadContactDatabase();
  refeshTableView();
  return true;
}

// ---- Events and the coalesced reload ---------------------------------------------------

void BuddyListContact::onContactEvent(int type) {
  // Type 4 marks the end of a refresh, whether it worked or not: the header is released, and the
  // notice shows what is still wrong.
  if (type == 4) {
    endPull();
    showNotice();
    return;
  }
  if (type >= 0 && type <= 3) {
    // The lists kept for a segment not shown are out of date now: the
    // segment reads them afresh when it is chosen (a group made while
    // another segment showed is there at once).
    std::lock_guard lock(lock_);
    allContacts.clear();
    contactZevri.clear();
  }
  // Type 3 rebuilds at once, even while favourites are shown, and type 0 does so only when they
  // are not. Types 1 and 2 go through the delayed reload, which merges a burst of them into one
  // rebuild.
  if (type == 3 || (type == 0 && !favoritesShown())) {
    loadContactDatabase();
    ReloadBBlist();
    refeshTableView();
  } else if ((type == 1 || type == 2) && !favoritesShown()) {
    requestCoalescedReload();
  }
}

void BuddyListContact::onPresenceEvent(const platform::Notification& n) {
  auto args = n.objectAs<NgnPresenceEventArgs>();
  if (!args || favoritesShown()) return;
  // A change for one person counts only if the event carries a presence, because the log line
  // below reads from it.
  bool one = args->eventType() == PRESENCE_EVENT_CHANGED && args->presence();
  if (one)
    platform::log::linef("The user %s's status change to %d", args->presence()->user().c_str(),
                         int(args->presence()->presenceStatus()));
  if (args->eventType() == PRESENCE_EVENT_ALL_CHANGED || one) requestCoalescedReload();
}

void BuddyListContact::requestCoalescedReload() {
  // A build that is already running may have read the store before this change, so another round
  // is noted. While a timer or a build is pending, no second timer is started.
  if (building_) again_ = true;
  if (waiting_) return;
  waiting_ = true;
  platform::log::linef("==== START TIMER Reload BB list ====");
  // The timer does not keep the screen alive: the weak pointer expires with the object, and the
  // block then does nothing.
  std::weak_ptr<bool> alive = alive_;
  // Events within 1.5 seconds share one rebuild: with the first at 0 ms, those at 400 and 900 ms
  // are absorbed and the build starts at 1500 ms.
  platform::dispatch::mainAfter(std::chrono::milliseconds(1500), [this, alive] {
    if (alive.lock()) updateDisplayNameAndAvatarChange();
  });
}

void BuddyListContact::updateDisplayNameAndAvatarChange() {
  auto self = std::static_pointer_cast<BuddyListContact>(shared_from_this());
  // Read here on the main thread because it takes its text from views; the background block works
  // with the copy.
  std::string search = currentSearch();
  building_ = true;
  again_ = false;
  platform::dispatch::globalAsync([self, search] {
    Built built;
    {
      // Covers both steps, so the tree is built from the store just read and not from one that
      // another call put in its place.
      std::lock_guard lock(self->lock_);
      self->loadStoreLocked();
      built = self->buildTree(search);
    }
    platform::dispatch::mainAsync([self, built] {
      self->showBuilt(built);
      self->ReloadBBlist();
      self->refeshTableView();
      // Cleared only after the rows are on screen, so requests that arrive during the build set
      // again_ instead of starting a second build alongside.
      self->waiting_ = false;
      self->building_ = false;
      // Something changed during the build. One more delayed round picks it up, however many
      // events came in.
      if (self->again_) {
        self->again_ = false;
        self->requestCoalescedReload();
      }
    });
  });
}

// ---- Favourites segment ---------------------------------------------------------------

void BuddyListContact::addFavoriteView() {
  if (!isViewLoaded()) return;
  // The notification can arrive more than once, so the views of an earlier call are taken off
  // before new ones are made.
  if (viewNoFavorite) viewNoFavorite->removeFromSuperview();
  if (tbvFavorite) tbvFavorite->removeFromSuperview();
  Rect b = view()->bounds();
  unsigned grow = autoresizing::FlexibleWidth | autoresizing::FlexibleHeight;
  viewNoFavorite = make<View>(Rect(0, 0, b.width(), b.height()));
  viewNoFavorite->setAutoresizingMask(grow);
  viewNoFavorite->setBackgroundColor(Color::lightGray());
  auto label = make<Label>(Rect(0, 200, b.width(), 29));
  label->setAutoresizingMask(autoresizing::FlexibleWidth);
  label->setText(L("No favorites yet"));
  label->setTextColor(Color::darkGray());
  label->setFont(Font::named("Helvetica", 24));
  label->setTextAlignment(TextAlignment::Center);
  label->setBackgroundColor(Color::clear());
  viewNoFavorite->addSubview(label);
  // Centred by hand: in a view 768 points wide the left edge is (768 - 128) / 2 = 320. The
  // flexible margins keep it centred when the width changes.
  auto star = make<ImageView>(Rect((b.width() - 128) / 2, 300, 128, 128));
  star->setAutoresizingMask(autoresizing::FlexibleLeftMargin | autoresizing::FlexibleRightMargin);
  star->setImage(Image::named("star_128.png"));
  star->setAlpha(0.345);
  viewNoFavorite->addSubview(star);
  view()->addSubview(viewNoFavorite);
  tbvFavorite = make<TableView>(Rect(0, 0, b.width(), b.height()));
  tbvFavorite->setAutoresizingMask(grow);
  tbvFavorite->setDataSource(this);
  // Its rows are deleted by a leftward swipe, as on the tablet.
  tbvFavorite->allowsSwipeToDelete = true;
  tbvFavorite->setDelegate(this);
  view()->addSubview(tbvFavorite);
  view()->bringSubviewToFront(Itemp.get());
  layoutTables();
  // Copied after layoutTables, so the empty note covers the same area as the table it alternates
  // with.
  viewNoFavorite->setFrame(tbvFavorite->frame());
  platform::NotificationCenter::defaultCenter().addObserver(this, "hideFavorites",
                                                            [this](const platform::Notification&) { hideFavoriteView(); });
  refreshDataFavorites();
  tbvFavorite->reloadData();
}

void BuddyListContact::hideFavoriteView() {
  if (viewNoFavorite) viewNoFavorite->setHidden(true);
  if (tbvFavorite) tbvFavorite->setHidden(true);
  // Undoes refreshViewFavorites, which stops this table from scrolling while the favourites cover
  // it.
  buddyTable->setScrollEnabled(true);
  platform::NotificationCenter::defaultCenter().removeObserver(this, "hideFavorites");
}

void BuddyListContact::refreshDataFavorites() {
  if (!favoritesShown()) return;
  // Cleared before the storage is asked for, so without a storage service the list ends up empty
  // and the "No favorites yet" view appears.
  favorites.clear();
  if (auto* storage = NgnEngine::getInstance()->getStorageService())
    for (const auto& [id, f] : storage->favorites()) favorites.push_back(f);
  std::stable_sort(favorites.begin(), favorites.end(), [](const auto& a, const auto& b) {
    return NgnFavorite::compareFavoriteByDisplayName(*a, *b) < 0;
  });
  refreshViewFavorites();
}

void BuddyListContact::refreshViewFavorites() {
  if (!favoritesShown() || !tbvFavorite) return;
  buddyTable->setScrollEnabled(false);
  // Exactly one of the two views is visible: the note for an empty list, the table otherwise.
  viewNoFavorite->setHidden(!favorites.empty());
  tbvFavorite->setHidden(favorites.empty());
}

void BuddyListContact::onFavoritesEvent(const platform::Notification& n) {
  auto args = n.objectAs<NgnFavoriteEventArgs>();
  if (!args || !favoritesShown() || !tbvFavorite) return;
  // Looked up before the event type is examined, because adding must avoid a duplicate and
  // removing needs the position.
  auto listed = std::find_if(favorites.begin(), favorites.end(),
                             [&](const auto& f) { return f->id1() == args->favoriteId(); });
  if (args->eventType() == 0) {
    auto all = NgnEngine::getInstance()->getStorageService()->favorites();
    auto it = all.find(args->favoriteId());
    // Events come later than the store's change: a re-read in between
    // already lists the new favourite.
    if (it == all.end() || listed != favorites.end()) return;
    favorites.push_back(it->second);
  } else if (args->eventType() == 1) {
    // A re-read in between may already have dropped the favourite, and erasing at end() would be
    // undefined.
    if (listed == favorites.end()) return;
    favorites.erase(listed);
  } else if (args->eventType() == FAVORITE_RESET) {
    // Rows of cleared favourites would still call their numbers.
    refreshDataFavorites();
  }
  refreshViewFavorites();
  tbvFavorite->reloadData();
}

void BuddyListContact::addFavorites() {
  // Created once and kept by this object, because the picker is given a plain pointer to it as its
  // delegate.
  if (!favoriteListen) favoriteListen = std::make_unique<FavoriteListen>(this);
  favoritePicker_ = std::make_shared<BuddyListContact>();
  favoritePicker_->setDelegate(favoriteListen.get());
  favoritePicker_->setIsShowBackBtn(true);
  favoritePicker_->setIsShowDoneBtn(false);
  // A weak pointer, so the completion block does not keep the picker alive if it is replaced or
  // closed first.
  std::weak_ptr<BuddyListContact> weak = favoritePicker_;
  presentViewController(favoritePicker_, true, [weak] {
    if (auto picker = weak.lock()) {
      // Applied in the completion block, once the picker has been presented, and not together with
      // the settings made before it.
      picker->setIsSingle(false);
      picker->option();
    }
  });
}
