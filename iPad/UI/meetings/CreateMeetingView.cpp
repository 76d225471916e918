// The creation form's views and its participant picker.
#include <algorithm>
#include <cctype>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnPhoneNumber.h"
#include "iPad/UI/meetings/CreateMeeting.h"
#include "iPad/UI/meetings/FormLift.h"
#include "iPad/UI/meetings/MeetingDirectory.h"
#include "iPad/UI/app/shared/MeetingTexts.h"
#include "platform/ui/Image.h"

using namespace platform::ui;
using meetings::L;

namespace {

// The contact column keeps this width in both orientations and the meeting side gets the rest: in
// a window 1024 wide that is 1024 - 346 = 678.
constexpr double kContactWidth = 346;
// The bar sits at the top of the window, where the tabs' bars and the
// registration line are (the window has no status strip above it).
constexpr double kTop = 0;
// One string with three uses: the group id the directory is asked for, the key of the company
// section in contacts_, and its entry in arrayLetters_. titleForHeader swaps it for the group's
// display name.
const char kRootKey[] = "Root";

// Works byte by byte and keeps the length. The cast matters: a char above 127 may be negative, and
// passing that to tolower is undefined.
std::string formLower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Case and accents folded in every script ("jose" finds "José").
bool containsNoCase(const std::string& s, const std::string& t) { return NgnContact::searchMatches(s, t); }

// The size test comes first, so a name shorter than the prefix fails. An empty prefix matches
// every name.
bool beginsWithNoCase(const std::string& name, const std::string& prefix) {
  return name.size() >= prefix.size() && formLower(name.substr(0, prefix.size())) == formLower(prefix);
}

std::string withoutBlanks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// A contact without a main number yields an empty string, which then becomes the record's id and
// the key for its presence.
std::string numberOf(const NgnContact& c) {
  auto n = c.getMainPhoneNumber();
  return n ? n->number() : std::string();
}

std::string nameOf(const NgnContact& c) { return c.displayName().value_or(""); }

// Reads a field without inserting it: a missing key, or a value that has no text, gives an empty
// string.
std::string valueText(const MeetingParticipant& p, const char* key) {
  auto it = p.find(key);
  return it == p.end() ? std::string() : meetingValueText(it->second).value_or("");
}

// The contact wins over the directory member; a group row has neither and gives null. The search
// code dereferences the result directly because its rows are built from persons alone.
std::shared_ptr<NgnContact> personOf(const MeetingPickerItem& item) {
  if (item.contact) return item.contact;
  if (item.tree && item.tree->user) return item.tree->user;
  return nullptr;
}

// The presence buckets in listing order: available, busy, on the phone,
// away, vacation, 253, everything else.
int bucketOf(int status) {
  // The position in this table is the rank, not the status: status 5 sits at index 2 and so lists
  // before status 3 at index 3.
  static const int order[] = {1, 2, 5, 3, 4, 8};
  for (int i = 0; i < 6; ++i)
    if (order[i] == status) return i;
  // Any status missing from the table, such as 0, falls here. The results run from 0 to 6, so
  // callers need seven buckets.
  return 6;
}

// Takes the untranslated text and passes it through L itself, so callers must not translate it
// first.
std::shared_ptr<TextField> field(const std::string& placeholder) {
  auto f = std::make_shared<TextField>();
  f->setPlaceholder(L(placeholder));
  f->setBorderStyle(BorderStyle::RoundedRect);
  return f;
}

}  // namespace

// ---------------------------------------------------------------------------
// Views

void CreateMeeting::viewDidLoad() {
  // The views are built first and the list is loaded last: loadContactDatabase sets the Refresh
  // button, the directory bar and the table's frame, and it reads parentTreeItem_ and levels_.
  View* root = view();
  // Shown full screen: the form turns with the device.
  root->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  root->setBackgroundColor(Color::white(0.94));
  // A keyboard change runs the whole layout again, which places the form at its resting position
  // before lifting it.
  meetings::observeKeyboardForForm(this, [this] {
    Rect b = view()->bounds();
    layoutForm(b.size.height > b.size.width, false);
  });

  navBar_ = std::make_shared<NavigationBar>();
  NavigationItem& item = navigationItem();
  item.setTitle(L("New Meeting"));
  btnCancel_ = BarButtonItem::withTitle(L("Cancel"), BarButtonItem::Style::Bordered, [this](BarButtonItem&) { cancel(); });
  btnCreate_ = BarButtonItem::withTitle(L("Create"), BarButtonItem::Style::Done, [this](BarButtonItem&) { createMeeting(); });
  btnRefresh_ = BarButtonItem::system(BarButtonItem::SystemItem::Refresh, [this](BarButtonItem&) { refreshData(); });
  item.setLeftBarButtonItems({btnCancel_, btnRefresh_});
  item.setRightBarButtonItem(btnCreate_);
  navBar_->show(&item, std::nullopt, {});
  root->addSubview(navBar_);
  // Nobody is invited yet; updateCreateEnabled turns the button on once the invitee list has an
  // entry.
  btnCreate_->setEnabled(false);

  // The contact side: search field, directory bar, contact list.
  viewContact_ = std::make_shared<View>();
  viewContact_->setBackgroundColor(Color::whiteColor());
  root->addSubview(viewContact_);
  textSearch_ = field("Search or enter contact name");
  textSearch_->setDelegate(this);
  textSearch_->addTarget(ControlEvent::EditingChanged, [this](Control&) { textFieldDidChange(); }, this);
  viewContact_->addSubview(textSearch_);
  contactTable_ = std::make_shared<TableView>(Rect{}, TableView::Style::Plain);
  contactTable_->setDataSource(this);
  contactTable_->setDelegate(this);
  contactTable_->setRowHeight(54);
  viewContact_->addSubview(contactTable_);
  groupTableBar_ = std::make_shared<View>();
  groupTableBar_->setBackgroundColor(Color::white(0.97));
  groupTableBar_->setHidden(true);
  breadcrumb_ = std::make_shared<Button>(Rect{0, 0, 40, 45}, Button::Type::System);
  breadcrumb_->setTitle("<");
  // Goes one level up, to the last entry but one. With levels {root, A, B} that is index 1, A. At
  // the root there is a single level and the tap does nothing.
  breadcrumb_->addTarget(ControlEvent::TouchUpInside, [this](Control&) {
    if (levels_.size() >= 2) backToParent(levels_[levels_.size() - 2]);
  }, this);
  groupTableBar_->addSubview(breadcrumb_);
  lblGroupName_ = std::make_shared<Label>();
  lblGroupName_->setFont(Font::system(20));
  lblGroupName_->setText(kRootKey);
  groupTableBar_->addSubview(lblGroupName_);
  viewContact_->addSubview(groupTableBar_);

  // The meeting side: invitees with their filter, then the meeting's fields.
  viewNewMeeting_ = std::make_shared<View>();
  root->addSubview(viewNewMeeting_);
  searchListBar_ = std::make_shared<SearchBar>();
  searchListBar_->setDelegate(this);
  searchListBar_->setPlaceholder(L("Invitees"));
  viewNewMeeting_->addSubview(searchListBar_);
  inviteTable_ = std::make_shared<TableView>(Rect{}, TableView::Style::Plain);
  inviteTable_->setDataSource(this);
  // Its rows are deleted by a leftward swipe, as on the tablet.
  inviteTable_->allowsSwipeToDelete = true;
  inviteTable_->setDelegate(this);
  // Rows are removed with a swipe, the platform's delete gesture.
  viewNewMeeting_->addSubview(inviteTable_);
  viewContent_ = std::make_shared<View>();
  viewContent_->setBackgroundColor(Color::whiteColor());
  viewContent_->layer().cornerRadius = 8;
  // An edge of its own: lifted over the white list for the keyboard, the
  // form would otherwise melt into it.
  viewContent_->layer().borderWidth = 1;
  viewContent_->layer().borderColor = Color::white(0.8);
  viewNewMeeting_->addSubview(viewContent_);
  topic_ = field("Topic");
  password_ = field("Password");
  password_->secureTextEntry = true;
  description_ = field("Description");
  // The action is copied into the button's handler, so the temporary lambdas passed below may go
  // out of scope.
  auto makeButton = [this](const std::string& title, std::function<void()> action) {
    auto b = std::make_shared<Button>(Rect{}, Button::Type::System);
    b->setTitle(L(title));
    b->addTarget(ControlEvent::TouchUpInside, [action](Control&) { action(); }, this);
    return b;
  };
  btnDuration_ = makeButton("Duration", [this] { duration(); });
  btnStars_ = makeButton("Starts", [this] { actionDateTime(); });
  lbDuration_ = std::make_shared<Label>();
  lbStarts_ = std::make_shared<Label>();
  lbSms_ = std::make_shared<Label>();
  lbSms_->setText(L("Send SMS"));
  sendSms_ = std::make_shared<Switch>();
  sendSms_->setOn(true);
  sendSms_->addTarget(ControlEvent::ValueChanged, [this](Control&) { flipSwitch(); }, this);
  // The outlets have different pointer types; the vector converts them to ViewPtr so that one loop
  // can add them.
  for (ViewPtr v : std::vector<ViewPtr>{topic_, password_, description_, btnDuration_, lbDuration_, btnStars_, lbStarts_,
                                        lbSms_, sendSms_})
    viewContent_->addSubview(v);

  // The company entry heads the directory.
  parentTreeItem_ = std::make_shared<MeetingTreeItem>();
  // The root's group carries the id kRootKey, which makes loadCUGContactsFromDatabase take its
  // top-level branch. It is also the first entry of levels_, so a size below 2 means "at the top"
  // throughout the picker.
  parentTreeItem_->isGroup = true;
  parentTreeItem_->groupName = L("Company Groups");
  parentTreeItem_->group = NgnGroupTree::initWithGroupId(kRootKey, L("Company Groups"), std::nullopt);
  levels_ = {parentTreeItem_};
  loadContactDatabase();
  // Must follow the load: it reorders what contacts_ already holds and fetches no contacts itself.
  ReloadBBlist();
}

void CreateMeeting::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // The form's defaults are set on each appearance, not just the first. The duration is in
  // seconds, 4 x 3600 = 14400, and has to agree with the label's "4 hours".
  secondDuration_ = "14400";
  lbDuration_->setText("4 " + L("hours"));
  lbStarts_->setText(L("At time of creation"));
  isStartNow_ = "1";
  isSendSMS_ = "1";
  sendSms_->setOn(true);
  auto data = MCUdata::getInstance();
  // The list is taken over by pointer, not copied, so later choices change that same list object.
  // The pointer comparison keeps a second appearance with the same list from adding its ids to
  // arrayName_ again.
  if (auto list = data->selectedListID(); list && !list->empty() && list != arrayList_) {
    arrayList_ = list;
    // arrayName_ holds the invitees' ids, not their names. The contact rows look up their number
    // in it to decide on the tick, so each change to arrayList_ needs its counterpart here.
    for (const auto& record : *list) arrayName_.push_back(valueText(record, "id"));
  }
  contactTable_->reloadData();
  inviteTable_->reloadData();
  updateCreateEnabled();
  isMine_ = true;
  Rect b = view()->bounds();
  // The orientation is judged by the shape of the view, not by the device: higher than wide counts
  // as portrait.
  layoutForm(b.size.height > b.size.width, false);
}

void CreateMeeting::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  isMine_ = false;
}

void CreateMeeting::willRotateToInterfaceOrientation(Orientation o, double) {
  layoutForm(o == Orientation::Portrait || o == Orientation::PortraitUpsideDown, true);
}

void CreateMeeting::viewWillLayoutSubviews() {
  Rect b = view()->bounds();
  layoutForm(b.size.height > b.size.width, false);
}

void CreateMeeting::layoutForm(bool portrait, bool) {
  // The outlets are null until viewDidLoad has run, and everything below uses them unchecked.
  if (!isViewLoaded()) return;
  Rect b = view()->bounds();
  navBar_->setFrame({0, kTop, b.size.width, 44});
  double top = kTop + 44;
  viewContact_->setFrame({0, top, kContactWidth, b.size.height - top});
  textSearch_->setFrame({8, 6, kContactWidth - 16, 34});
  groupTableBar_->setFrame({0, 44, kContactWidth, 45});
  lblGroupName_->setFrame({40, 0, kContactWidth - 50, 45});
  // Needs viewContact_'s new frame, because the table's height is taken from it; called earlier,
  // it would use the old height.
  adjustTableViewFrame();
  double side = b.size.width - kContactWidth;
  viewNewMeeting_->setFrame({kContactWidth, top, side, b.size.height - top});
  searchListBar_->setFrame({0, 0, side, 44});
  double contentHeight = 296;
  if (portrait) {
    // Leaves 10 points above and below the form. For a height of 768 the table is 768 - 44 - 44 -
    // 296 - 20 = 364 high and ends at 408; the form starts at 768 - 44 - 296 - 10 = 418 and ends
    // at 714 of the side's 724.
    inviteTable_->setFrame({0, 44, side, b.size.height - top - 44 - contentHeight - 20});
    viewContent_->setFrame({(side - 408) / 2, b.size.height - top - contentHeight - 10, 408, contentHeight});
  } else {
    inviteTable_->setFrame({0, 44, side, b.size.height - top - 44 - contentHeight - 20});
    // Centred in the meeting side: with 678 points available, x is (678 - 408) / 2 = 135.
    viewContent_->setFrame({(side - 408) / 2, b.size.height - top - contentHeight - 10, 408, contentHeight});
  }
  // The text fields are the form's width less 20 on each side, 408 - 40 = 368. A change of the
  // form's width has to be repeated here.
  topic_->setFrame({20, 14, 368, 36});
  password_->setFrame({20, 58, 368, 36});
  description_->setFrame({20, 102, 368, 36});
  btnDuration_->setFrame({20, 150, 100, 36});
  lbDuration_->setFrame({130, 150, 258, 36});
  btnStars_->setFrame({20, 196, 100, 36});
  lbStarts_->setFrame({130, 196, 258, 36});
  lbSms_->setFrame({28, 244, 150, 36});
  sendSms_->setFrame({320, 247, 51, 31});
  // Has to stay after the form's frame is set; placing the form afterwards would undo the lift.
  meetings::liftFormAboveKeyboard(*viewContent_, 44);
}

void CreateMeeting::updateCreateEnabled() {
  // A form that has not loaded its views has no button, yet this is reached from code that can run
  // without them.
  if (!btnCreate_) return;
  // One invitee is the sole condition; topic and password may stay empty.
  bool on = !arrayList_->empty();
  btnCreate_->setEnabled(on);
  // The navigation bar follows its item, not the buttons' own changes.
  if (auto* button = dynamic_cast<Control*>(btnCreate_->view())) button->setEnabled(on);
}

// ---------------------------------------------------------------------------
// Building the contact list

void CreateMeeting::loadContactDatabase() {
  // The mutex is recursive because loadCUGContactsFromDatabase, called below, locks it again on
  // the same thread.
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  contacts_.clear();
  arrayLetters_.clear();
  for (auto& [group, list] : MeetingDirectory::current().sortedContactsByGroup()) {
    std::vector<MeetingPickerItem> items;
    for (auto& c : list) items.push_back({c, nullptr});
    contacts_[group] = items;
    arrayLetters_.push_back(group);
  }
  // contacts_ is a map in byte order, where "Zeta" comes before "beta". The display order is kept
  // apart in arrayLetters_ and ignores case. The sort runs before the company section is added,
  // which must stay in front whatever its key.
  std::sort(arrayLetters_.begin(), arrayLetters_.end(),
            [](const std::string& a, const std::string& b) { return formLower(a) < formLower(b); });
  // At the top level this adds the company section to the personal ones; inside a group it
  // replaces them with the group's content.
  loadCUGContactsFromDatabase();
  // Old search hits are dropped, so a caller that is still searching has to filter again.
  filtered_.clear();
  // Refresh is offered just when the load produced no section at all. Inside a group there is one
  // section even if it has no rows, so the button is off there.
  if (btnRefresh_) btnRefresh_->setEnabled(contacts_.empty());
}

MeetingTreeItemPtr CreateMeeting::initTreeViewItemFromNgnGroupTree(const std::shared_ptr<NgnGroupTree>& g,
                                                                    bool withChildren) {
  // Builds one level at most: the sub-groups are made with withChildren false, which ends the
  // recursion. Deeper levels are read from the directory when a group is opened.
  auto item = std::make_shared<MeetingTreeItem>();
  item->isGroup = true;
  item->group = g;
  item->groupName = g->groupName;
  if (!withChildren) return item;
  for (auto& child : MeetingDirectory::current().groupTrees(g->groupId))
    item->subTreeViewItemArray.push_back(initTreeViewItemFromNgnGroupTree(child, false));
  // The user is never a member to invite (nor counted, as Contacts counts).
  std::string me = MeetingDirectory::current().ownId();
  for (auto& member : MeetingDirectory::current().groupUsers(g->groupId))
    if (member && member->zevriId().value_or("") != me)
      item->subTreeViewItemArray.push_back(initTreeViewItemFromNgnGroupUser(member));
  return item;
}

MeetingTreeItemPtr CreateMeeting::initTreeViewItemFromNgnGroupUser(const std::shared_ptr<NgnGroupUser>& u) {
  // isGroup stays false and group stays null, which is how the rows and sorts tell a member from a
  // group. The user must not be null.
  auto item = std::make_shared<MeetingTreeItem>();
  item->user = u;
  // Lets the engine fetch the member's picture.
  if (!u->fields().avatar.empty()) u->setRemotePictureUrl(u->fields().avatar);
  return item;
}

std::string CreateMeeting::keyOf(const std::string& sectionKey) const { return sectionKey; }

void CreateMeeting::loadCUGContactsFromDatabase() {
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  // The group's id is the key where there is one; an item without a group, or with an empty id, is
  // looked up by its name instead.
  std::string key = parentTreeItem_->group && !parentTreeItem_->group->groupId.empty() ? parentTreeItem_->group->groupId
                                                                                       : parentTreeItem_->groupName;
  auto children = MeetingDirectory::current().groupTrees(key);
  // At the top the directory becomes one more section, and none is added when there are no groups.
  // It relies on arrayLetters_ having just been rebuilt: calling this twice in a row would insert
  // the key twice.
  if (key == kRootKey) {
    if (!children.empty()) {
      std::vector<MeetingPickerItem> items;
      for (auto& child : children) items.push_back({nullptr, initTreeViewItemFromNgnGroupTree(child, true)});
      contacts_[kRootKey] = items;
      arrayLetters_.insert(arrayLetters_.begin(), kRootKey);
    }
  } else {
    std::vector<MeetingTreeItemPtr> list;
    for (auto& child : children) list.push_back(initTreeViewItemFromNgnGroupTree(child, true));
    for (auto& member : MeetingDirectory::current().groupUsers(key)) list.push_back(initTreeViewItemFromNgnGroupUser(member));
    // Groups come before members. Groups are ordered by name; members by name_pin, and by display
    // name where two pins are equal apart from case.
    std::stable_sort(list.begin(), list.end(), [](const MeetingTreeItemPtr& a, const MeetingTreeItemPtr& b) {
      if (a->isGroup && b->isGroup) {
        if (bool(a->group) != bool(b->group)) return bool(a->group);
        return formLower(a->groupName) < formLower(b->groupName);
      }
      if (a->isGroup != b->isGroup) return a->isGroup;
      std::string pa = a->user->name_pin(), pb = b->user->name_pin();
      if (formLower(pa) == formLower(pb)) {
        pa = nameOf(*a->user);
        pb = nameOf(*b->user);
      }
      return formLower(pa) < formLower(pb);
    });
    // Runs after the name sort on purpose: members are put into the buckets in their current
    // order, so names stay sorted within each presence.
    list = sortByStatusForTreeViewItemArray(list);
    // Inside a group the personal sections loaded a moment ago are discarded, and the group is the
    // single section.
    contacts_.clear();
    std::vector<MeetingPickerItem> items;
    for (auto& i : list) items.push_back({nullptr, i});
    contacts_[key] = items;
    arrayLetters_ = {key};
  }
  showOrHideGroupTableBar();
}

std::vector<MeetingTreeItemPtr> CreateMeeting::sortByStatusForTreeViewItemArray(std::vector<MeetingTreeItemPtr> items) {
  std::vector<MeetingTreeItemPtr> out;
  // One bucket for each result of bucketOf. With Ann at status 3, Bob at 1 and Cid at 3, Bob lands
  // in bucket 0 and Ann and Cid in bucket 3, which gives Bob, Ann, Cid.
  std::vector<MeetingTreeItemPtr> buckets[7];
  std::string me = MeetingDirectory::current().ownId();
  for (auto& i : items) {
    if (i->isGroup) {
      out.push_back(i);
      continue;
    }
    // The user's own entry and members who are not service contacts are left out of the listing.
    if (!i->user || !i->user->isZEVRIContact() || i->user->zevriId().value_or("") == me) continue;
    buckets[bucketOf(MeetingDirectory::current().presenceStatus(numberOf(*i->user)))].push_back(i);
  }
  // Groups went straight into out, so they stay ahead of the members.
  for (auto& b : buckets) out.insert(out.end(), b.begin(), b.end());
  return out;
}

void CreateMeeting::sortSectionsByStatus() {
  // Sorts the personal contacts of each section by presence and then by name. The section keys are
  // untouched, so a section can end up with no rows but keeps its header.
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  for (auto it = contacts_.begin(); it != contacts_.end(); ++it) {
    std::vector<MeetingPickerItem> out;
    std::vector<std::shared_ptr<NgnContact>> buckets[7];
    for (auto& item : it->second) {
      // Directory items have no contact; they keep their order, which loadCUGContactsFromDatabase
      // has already settled.
      if (!item.contact) {
        out.push_back(item);
        continue;
      }
      // Drops contacts outside the service from the sections. The search reads the directory
      // afresh and can still find them.
      if (!item.contact->isZEVRIContact()) continue;
      buckets[bucketOf(MeetingDirectory::current().presenceStatus(numberOf(*item.contact)))].push_back(item.contact);
    }
    for (auto& b : buckets) {
      std::stable_sort(b.begin(), b.end(), [](const auto& x, const auto& y) { return x->compareName(*y) < 0; });
      for (auto& c : b) out.push_back({c, nullptr});
    }
    it->second = out;
  }
}

// Changes the data alone; a table on screen needs reloadData afterwards.
void CreateMeeting::ReloadBBlist() { sortSectionsByStatus(); }

std::vector<MeetingPickerItem> CreateMeeting::sectionItems(const std::string& key) const {
  // The rows are returned as a copy, so the caller can use them after the lock is released. find
  // is used because operator[] would add an empty section.
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  auto it = contacts_.find(key);
  return it == contacts_.end() ? std::vector<MeetingPickerItem>{} : it->second;
}

// ---------------------------------------------------------------------------
// Walking the directory

void CreateMeeting::setLabelGroupNameText() {
  if (lblGroupName_) lblGroupName_->setText(parentTreeItem_->groupName.empty() ? L("My Contacts") : parentTreeItem_->groupName);
}

void CreateMeeting::openGroup(const MeetingTreeItemPtr& item) {
  // parentTreeItem_ must equal the last entry of levels_. Both are set before the load, which
  // takes the key from the first and the visibility of the directory bar from the number of
  // levels.
  parentTreeItem_ = item;
  levels_.push_back(item);
  setLabelGroupNameText();
  loadContactDatabase();
  if (contactTable_) contactTable_->reloadData();
}

void CreateMeeting::backToParent(const MeetingTreeItemPtr& item) {
  // Levels are matched by pointer; an item that is not on the current path is ignored.
  auto it = std::find(levels_.begin(), levels_.end(), item);
  if (it == levels_.end()) return;
  // Going back to A from {root, A, B} leaves {root, A}. The breadcrumb passes a reference to an
  // element of levels_ itself; erasing only what lies behind it keeps that reference valid.
  levels_.erase(it + 1, levels_.end());
  {
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    arrayLetters_.clear();
    contacts_.clear();
  }
  parentTreeItem_ = item;
  setLabelGroupNameText();
  loadContactDatabase();
  // Back at the top the personal contacts are listed again and need their presence order;
  // openGroup can do without, as a group's members are sorted while loading.
  ReloadBBlist();
  if (contactTable_) contactTable_->reloadData();
}

void CreateMeeting::showOrHideGroupTableBar() {
  if (!groupTableBar_) return;
  // Hidden at the top, where there is no way up, and during a search, whose hits do not belong to
  // the open group.
  groupTableBar_->setHidden(levels_.size() < 2 || isSearchText_);
  adjustTableViewFrame();
}

void CreateMeeting::adjustTableViewFrame() {
  // Comes before the null check so that each caller that changes the invitees also gets the Create
  // button updated.
  updateCreateEnabled();
  if (!contactTable_ || !viewContact_) return;
  bool top = levels_.size() < 2;
  groupTableBar_->setHidden(top || isSearchText_);
  // The search field ends at 6 + 34 = 40, so the table starts at 44; with the directory bar, 45
  // high, it starts at 44 + 45 = 89.
  double y = groupTableBar_->isHidden() ? 44 : 89;
  contactTable_->setFrame({0, y, kContactWidth, viewContact_->frame().size.height - y});
}

// ---------------------------------------------------------------------------
// Choosing

void CreateMeeting::chooseRecord(const MeetingParticipant& record) {
  // Choosing toggles: a record already in the list is removed, a new one is added. Whole records
  // are compared, so a caller must build the same keys and values each time for the second choice
  // to find the first.
  auto same = std::find(arrayList_->begin(), arrayList_->end(), record);
  std::string id = valueText(record, "id");
  if (same != arrayList_->end()) {
    arrayList_->erase(same);
    auto name = std::find(arrayName_.begin(), arrayName_.end(), id);
    if (name != arrayName_.end()) arrayName_.erase(name);
  } else {
    arrayList_->push_back(record);
    arrayName_.push_back(id);
  }
}

void CreateMeeting::choosePickerItem(const MeetingPickerItem& item) {
  // A tap on a group opens it; groups cannot be invited as a whole.
  if (item.tree && item.tree->isGroup) {
    openGroup(item.tree);
    return;
  }
  auto person = personOf(item);
  if (!person) return;
  // A choice ends the search. The flag is cleared before the frame and the tables are updated,
  // since both depend on it.
  isSearchText_ = false;
  chooseRecord({{"name", platform::Value(nameOf(*person))}, {"rollUser", platform::Value("0")},
                {"id", platform::Value(numberOf(*person))}});
  if (textSearch_ && !textSearch_->text().empty()) textSearch_->setText("");
  adjustTableViewFrame();
  contactTable_->reloadData();
  inviteTable_->reloadData();
}

std::optional<MeetingPickerItem> CreateMeeting::itemAt(IndexPath p) const {
  // Returns a copy of the row, not a reference. openGroup goes on to clear contacts_, and a
  // reference into it would be left dangling during the tap.
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  // Search hits form one flat list, so the section is not looked at.
  if (isSearchText_) {
    if (p.row < int(filtered_.size())) return filtered_[p.row];
    return std::nullopt;
  }
  // A row that no longer exists, for example after the sections were rebuilt, gives no item, and
  // the callers then do nothing or show a plain cell.
  if (p.section >= int(arrayLetters_.size())) return std::nullopt;
  auto it = contacts_.find(arrayLetters_[p.section]);
  if (it == contacts_.end() || p.row >= int(it->second.size())) return std::nullopt;
  return it->second[p.row];
}

// ---------------------------------------------------------------------------
// Searching

void CreateMeeting::textFieldDidChange() {
  std::string t = textSearch_->text();
  if (t.empty()) {
    isSearchText_ = false;
    groupTableBar_->setHidden(levels_.size() < 2);
  } else {
    isSearchText_ = true;
    filterContentForSearchText(t);
    groupTableBar_->setHidden(true);
  }
  adjustTableViewFrame();
  contactTable_->reloadData();
}

void CreateMeeting::filterContentForSearchText(const std::string& text) {
  // Searches all personal contacts and the whole company directory, whichever group is open. The
  // blanks are taken out of contact names, so "annlee" finds "Ann Lee"; numbers are searched as
  // they stand.
  std::vector<MeetingPickerItem> results;
  for (auto& [group, list] : MeetingDirectory::current().sortedContactsByGroup())
    for (auto& c : list)
      if (containsNoCase(withoutBlanks(formLower(nameOf(*c))), text) || containsNoCase(numberOf(*c), text))
        results.push_back({c, nullptr});
  for (auto& member : MeetingDirectory::current().groupUsersByName(text))
    results.push_back({nullptr, initTreeViewItemFromNgnGroupUser(member)});
  // Brings entries of the same name together for the merge below. Because the sort is stable and
  // contacts were added first, a contact stands before the member of the same name and is the one
  // kept.
  std::stable_sort(results.begin(), results.end(), [](const MeetingPickerItem& a, const MeetingPickerItem& b) {
    return formLower(nameOf(*personOf(a))) < formLower(nameOf(*personOf(b)));
  });
  // One entry per service user: a person listed as a contact and as a
  // member shows once. People without a service id are never merged.
  std::vector<MeetingPickerItem> unique;
  // Each hit is compared with the one kept before it, so the merge depends on the sort above:
  // contact "Ann Lee" and member "Ann Lee" with one id become neighbours, and the second is
  // skipped.
  std::string previous;
  for (auto& r : results) {
    std::string id = personOf(r)->zevriId().value_or("");
    if (!id.empty() && id == previous) continue;
    previous = id;
    unique.push_back(r);
  }
  // The search works on local lists; the lock is needed just for the exchange.
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  filtered_ = unique;
}

bool CreateMeeting::textFieldShouldReturn(TextField& f) {
  std::string t = f.text();
  // With nothing typed, Return puts the keyboard away and adds nobody.
  if (&f != textSearch_.get() || t.empty()) {
    f.resignFirstResponder();
    adjustTableViewFrame();
    return true;
  }
  filterContentForSearchText(t);
  std::optional<MeetingParticipant> chosen;
  for (const auto& r : filtered_) {
    auto person = personOf(r);
    std::string id = numberOf(*person);
    if (std::find(arrayName_.begin(), arrayName_.end(), id) != arrayName_.end()) return true;
    // The whole name has to match apart from case; a partial hit is not chosen. The first match in
    // name order is taken.
    if (formLower(nameOf(*person)) == formLower(t)) {
      chosen = MeetingParticipant{{"name", platform::Value(nameOf(*person))}, {"id", platform::Value(id)}};
      break;
    }
  }
  // Lets someone be invited who is listed nowhere: typing 1001 with no person of that name adds a
  // record whose id and name are both 1001.
  if (!chosen) chosen = MeetingParticipant{{"id", platform::Value(t)}, {"name", platform::Value(t)}};
  arrayList_->push_back(*chosen);
  arrayName_.push_back(valueText(*chosen, "id"));
  f.setText("");
  // Cleared before the tables reload, so that the contact table shows its sections again instead
  // of the hits.
  isSearchText_ = false;
  contactTable_->reloadData();
  inviteTable_->reloadData();
  adjustTableViewFrame();
  return true;
}

void CreateMeeting::refreshData() {
  if (textSearch_) textSearch_->setText("");
  isSearchText_ = false;
  // Touches are off while the sections are rebuilt and until they are back in order.
  contactTable_->setUserInteractionEnabled(false);
  MeetingDirectory::current().refreshFromServer();
  loadContactDatabase();
  ReloadBBlist();
  contactTable_->setUserInteractionEnabled(true);
  contactTable_->reloadData();
}

// ---------------------------------------------------------------------------
// Invitee filter

void CreateMeeting::ContentForSearchText(const std::string& text) {
  // Collects copies of the invitees whose name starts with the text, so anything that removes an
  // invitee during filtering has to remove it from both lists.
  searchArrayList_.clear();
  for (const auto& record : *arrayList_)
    if (beginsWithNoCase(valueText(record, "name"), text)) searchArrayList_.push_back(record);
}

void CreateMeeting::searchBarTextDidBeginEditing(SearchBar& b) { b.setShowsCancelButton(true, true); }

void CreateMeeting::searchBarTextDidEndEditing(SearchBar& b) {
  b.setShowsCancelButton(false, true);
  b.resignFirstResponder();
}

void CreateMeeting::searchBarTextDidChange(SearchBar&, const std::string& text) {
  // Clearing the text ends the filter. searchArrayList_ keeps its old content then, which does no
  // harm because the flag decides which list is read.
  isSearchList_ = !text.empty();
  if (isSearchList_) ContentForSearchText(text);
  inviteTable_->reloadData();
}

void CreateMeeting::searchBarSearchButtonClicked(SearchBar& b) { b.resignFirstResponder(); }

void CreateMeeting::searchBarCancelButtonClicked(SearchBar& b) {
  b.setText("");
  b.resignFirstResponder();
  isSearchList_ = false;
  inviteTable_->reloadData();
}

// ---------------------------------------------------------------------------
// Tables

int CreateMeeting::numberOfSections(TableView& t) {
  if (&t == inviteTable_.get()) return 1;
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  return isSearchText_ ? 1 : int(arrayLetters_.size());
}

int CreateMeeting::numberOfRows(TableView& t, int section) {
  // The flag picks the list here, in cellForRow and in commitEditingStyle alike; the three must
  // agree or a row would stand for the wrong invitee.
  if (&t == inviteTable_.get()) return int(isSearchList_ ? searchArrayList_.size() : arrayList_->size());
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  if (isSearchText_) return int(filtered_.size());
  if (section >= int(arrayLetters_.size())) return 0;
  auto it = contacts_.find(arrayLetters_[section]);
  return it == contacts_.end() ? 0 : int(it->second.size());
}

std::string CreateMeeting::titleForHeader(TableView& t, int section) {
  // Search hits and the content of an opened group are shown without headers; the directory bar
  // names the group instead.
  if (&t == inviteTable_.get() || isSearchText_ || levels_.size() >= 2) return {};
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  if (section >= int(arrayLetters_.size())) return {};
  const std::string& key = arrayLetters_[section];
  if (key == kRootKey) return parentTreeItem_->groupName;
  // Contacts stored under an empty group name get a readable header.
  return key.empty() ? L("My Contacts") : key;
}

std::vector<std::string> CreateMeeting::sectionIndexTitles(TableView& t) {
  if (&t == inviteTable_.get() || isSearchText_ || levels_.size() >= 2) return {};
  // An index is for a list of several sections; over one it only stands in
  // the empty space below it.
  if (arrayLetters_.size() < 2) return {};
  // One title per section in the same order, so an index entry's position is also its section
  // number.
  std::vector<std::string> titles;
  for (int i = 0; i < int(arrayLetters_.size()); ++i) titles.push_back(titleForHeader(t, i));
  return titles;
}

TableViewCellPtr CreateMeeting::cellForRow(TableView& t, IndexPath p) {
  if (&t == inviteTable_.get()) {
    auto cell = t.dequeueReusableCell("InviteCell");
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Subtitle, "InviteCell");
    const MeetingParticipantList& list = isSearchList_ ? searchArrayList_ : *arrayList_;
    if (p.row < int(list.size())) {
      cell->textLabel()->setText(valueText(list[p.row], "name"));
      cell->textLabel()->setAdjustsFontSizeToFitWidth(true);
      cell->detailTextLabel()->setText(valueText(list[p.row], "id"));
    }
    return cell;
  }
  auto item = itemAt(p);
  // Group rows use their own reuse identifier because their cell style and accessory differ from
  // those of a person's row.
  if (item && item->tree && item->tree->isGroup) {
    auto cell = t.dequeueReusableCell("GroupCellCUGForCreateMeeting");
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "GroupCellCUGForCreateMeeting");
    // The group's count as Contacts shows it: its people, those of its
    // sub-groups too, each once, never the user.
    const size_t count = item->tree->group ? size_t(MeetingDirectory::current().groupPeopleCount(item->tree->group->groupId))
                                           : item->tree->subTreeViewItemArray.size();
    cell->textLabel()->setText(item->tree->groupName + "   (" + std::to_string(count) + ")");
    cell->setAccessoryView(nullptr);
    cell->setAccessoryType(TableViewCell::Accessory::DisclosureIndicator);
    return cell;
  }
  auto cell = t.dequeueReusableCell("MyCellID");
  if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Subtitle, "MyCellID");
  auto person = item ? personOf(*item) : nullptr;
  if (!person) return cell;
  cell->textLabel()->setText(nameOf(*person));
  cell->textLabel()->setAdjustsFontSizeToFitWidth(true);
  std::string number = numberOf(*person);
  cell->detailTextLabel()->setText(number);
  // Grey is the default and stays for people outside the service and for any other status. The
  // colour is set on every pass, since a reused cell still has the one of its last person.
  Color detail = Color::white(0.5);
  if (person->isZEVRIContact()) {
    int status = MeetingDirectory::current().presenceStatus(number);
    if (status == 1) detail = Color::rgb(0, 0.7, 0);
    else if (status == 2 || status == 5) detail = Color::rgb(0.7, 0, 0);
    else if (status == 3 || status == 4) detail = Color::rgb(1, 0.5, 0);
  }
  cell->detailTextLabel()->setTextColor(detail);
  // The tick follows the number alone, so a person also shows as chosen when the same number was
  // typed into the search field.
  bool chosen = std::find(arrayName_.begin(), arrayName_.end(), number) != arrayName_.end();
  auto button = std::make_shared<Button>(Rect{0, 0, 40, 40});
  ImagePtr picture;
  if (chosen) {
    picture = Image::named("checked.png");
    if (!picture) picture = Image::named("checkbox_ticked.png");
  }
  // Serves rows that are not chosen and is the fallback when neither tick image can be loaded.
  if (!picture) picture = Image::named("noavatar_icon_48.png");
  button->setImage(picture);
  button->layer().cornerRadius = 20;
  button->layer().masksToBounds = true;
  // The handler keeps the position, not the person, and looks the row up again when tapped, so it
  // acts on what the list holds at that time. The button is new for each pass, so handlers do not
  // pile up on reused cells.
  IndexPath at = p;
  button->addTarget(ControlEvent::TouchUpInside, [this, at](Control&) {
    if (auto i = itemAt(at)) choosePickerItem(*i);
  }, this);
  cell->setAccessoryView(button);
  cell->setBackgroundView(nullptr);
  return cell;
}

bool CreateMeeting::canEditRow(TableView& t, IndexPath) { return &t == inviteTable_.get(); }

TableViewCell::EditingStyle CreateMeeting::editingStyleForRow(TableView& t, IndexPath) {
  // Has to agree with canEditRow: the invitee table allows deletion and the contact table does
  // not.
  return &t == inviteTable_.get() ? TableViewCell::EditingStyle::Delete : TableViewCell::EditingStyle::None;
}

void CreateMeeting::commitEditingStyle(TableView& t, TableViewCell::EditingStyle s, IndexPath p) {
  if (&t != inviteTable_.get() || s != TableViewCell::EditingStyle::Delete) return;
  MeetingParticipant record;
  // While filtering, the row counts within the filtered list. With invitees Ann, Bob, Bea and the
  // filter "b", row 1 is Bea; she is removed there and then found by value at index 2 of
  // arrayList_.
  if (isSearchList_) {
    if (p.row >= int(searchArrayList_.size())) return;
    record = searchArrayList_[p.row];
    searchArrayList_.erase(searchArrayList_.begin() + p.row);
  } else {
    if (p.row >= int(arrayList_->size())) return;
    // Copied, not referenced: the entry is erased below and its id is still needed after that.
    record = (*arrayList_)[p.row];
  }
  auto it = std::find(arrayList_->begin(), arrayList_->end(), record);
  if (it != arrayList_->end()) arrayList_->erase(it);
  // Removing the id as well takes the tick off the person's contact row at the reload.
  auto name = std::find(arrayName_.begin(), arrayName_.end(), valueText(record, "id"));
  if (name != arrayName_.end()) arrayName_.erase(name);
  contactTable_->reloadData();
  inviteTable_->reloadData();
  // Removing the last invitee must turn Create off again.
  updateCreateEnabled();
}

void CreateMeeting::didSelectRow(TableView& t, IndexPath p) {
  if (&t != contactTable_.get()) return;
  t.deselectRow(p, false);
  // Rows and their accessory buttons lead to the same choice, so a tap anywhere on a row opens the
  // group or toggles the person.
  if (auto item = itemAt(p)) choosePickerItem(*item);
}

void CreateMeeting::accessoryButtonTapped(TableView& t, IndexPath p) { didSelectRow(t, p); }
