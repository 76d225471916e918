/*
 * Runs a contact screen that doubles as a people picker when isShowBackBtn is set. One table shows
 * people in collapsible sections and a second, flat one shows the inside of a company group; the
 * table callbacks tell them apart by address and read the matching data vector. A row tap goes
 * through rowTapped, which either descends into a group or hands the person to OpenDetailContact,
 * where isSingle_ decides between opening details and ticking. Ticks live in checkedContacts and
 * checkedGroups, and the token field, Done and the action button are updated from them. The picker
 * flags must be set before the view loads.
 */
#include "iPad/UI/contacts/BuddylistTableViewController.h"
#include "iPad/UI/contacts/ImageConTactViewController.h"

#include <algorithm>
#include <cctype>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFavorite.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "engine/services/impl/NgnStorageService.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/contacts/ContactCells.h"
#include "iPad/UI/contacts/ContactDetailsController.h"
#include "iPad/UI/contacts/ContactPresence.h"
#include "iPad/UI/contacts/FavoriteKinds.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "platform/ui/Image.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/Popover.h"

using namespace platform::ui;
using contacts::L;

namespace {
constexpr double kToolbarHeight = 45;
// Where the search bar rests before a search widens it.
constexpr double kSearchBarRestingX = 170, kSearchBarRestingWidth = 400;
constexpr double kBuddiesBarHeight = 45;

// Closes the group path's pop-over when the system dismisses it.
class PathPopoverListener : public PopoverControllerDelegate {
 public:
  // Keeps a plain pointer to a control that the controller owns, so the controller's destructor
  // sets it to null before that control goes away.
  explicit PathPopoverListener(GroupTableView* button) : button_(button) {}
  void popoverControllerDidDismiss(PopoverController&) override {
    // Null once the owning controller has been destroyed while its pop-over was still listed here.
    if (button_) button_->forgetList();
  }
  GroupTableView* button_;
};
// One pop-over and one listener serve every instance of the controller, so presenting a new path
// list replaces the previous pair.
std::shared_ptr<PopoverController> gPathPopover;
std::unique_ptr<PathPopoverListener> gPathListener;

// Whether a picker may tick a group as a whole: only when that chooses
// someone. A group of groups ("Company Groups") or an empty group has no
// people of its own, and its tick would show beside a Done that stays grey.
// The contacts screen ticks any group (to delete it).
bool groupTickChoosesSomeone(bool picker, const std::vector<TreeViewItemPtr>& items) {
  // Outside a picker the answer is yes even for an empty group. In a picker, items holding two
  // sub-groups give false, while one sub-group plus one person gives true. An item whose person()
  // comes back null does not count.
  return !picker || std::any_of(items.begin(), items.end(), [](const TreeViewItemPtr& item) {
           return item && !item->isGroup && item->person();
         });
}
}  // namespace

// An entry is either a contact or an id typed by hand. With a contact the id comes from it, and is
// empty if it has none; without one, the typed text is the id.
std::string CheckedContact::zevriId() const { return contact ? contact->zevriId().value_or("") : text; }

BuddylistTableViewController::BuddylistTableViewController(const std::string&) { delegate_ = nullptr; }

BuddylistTableViewController::~BuddylistTableViewController() {
  // The listener is shared between instances and may by now belong to another controller's button,
  // so it is detached only when it still points at this one.
  if (gPathListener && groupTableView && gPathListener->button_ == groupTableView.get()) gPathListener->button_ = nullptr;
  // An open menu's window keeps the menu; it must not outlive its owner.
  if (stackMenu) stackMenu->releaseMenu();
  if (scanTimer) scanTimer->invalidate();
}

// Translates the key for display alone: "~" becomes "#", an empty key becomes the localized "My
// Contacts", and a key such as "B" is returned unchanged. Lookups in collapseGroups and
// checkedGroups use the raw key, so never store the title in its place.
std::string BuddylistTableViewController::groupTitle(const std::string& key) {
  if (key == "~") return "#";
  if (key == "Colleagues" || key == "Family" || key == "Blacklist") return L(key);
  if (key.empty()) return L("My Contacts");
  return key;
}

// Builds the whole view tree once. isShowBackBtn picks between the two toolbars here, so changing
// it after loading leaves the wrong controls in place. Members made in just one branch
// (contactPickerView, doneBtn, UserID, the three list buttons) stay null in the other, which is
// why later code tests them.
void BuddylistTableViewController::viewDidLoad() {
  auto* engine = NgnEngine::getInstance();
  mSipService = engine ? engine->getSipService() : nullptr;
  View* root = view();
  root->setBackgroundColor(Color::whiteColor());
  // A presented picker follows the window when the device turns.
  root->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  Rect b = root->bounds();

  // Both tables report to this controller as data source and delegate, and each callback compares
  // the table's address to know which data it is serving.
  auto makeTable = [&](bool grouped) {
    auto t = make<TableView>(b);
    t->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
    t->separatorStyle = TableView::SeparatorStyle::SingleLine;
    t->setDataSource(this);
    t->setDelegate(this);
    root->addSubview(t);
    (void)grouped;
    return t;
  };
  buddyTable = makeTable(false);
  buddyTableForPrivateContact = makeTable(true);
  buddyTableForPrivateContact->registerHeaderFooter(GroupCell::kNibName, [] { return std::make_shared<GroupCell>(); });
  buddyTableForPrivateContact->registerCell(SubCell::kNibName, [] { return std::make_shared<SubCell>(); });
  buddyTableForPrivateContact->registerCell(GroupCellCUG::kNibName, [] { return std::make_shared<GroupCellCUG>(); });
  buddyTable->registerCell(SubCell::kNibName, [] { return std::make_shared<SubCell>(); });
  buddyTable->registerCell(GroupCellCUG::kNibName, [] { return std::make_shared<GroupCellCUG>(); });
  // The sectioned table is the one on view at the start. The hidden flags and currentTableId have
  // to agree, because getTableView picks by the id and not by what is visible.
  buddyTable->setHidden(true);
  currentTableId = 0;

  // The group path bar.
  groupTableBar = make<View>(Rect(0, kToolbarHeight, b.width(), kBuddiesBarHeight));
  groupTableBar->setAutoresizingMask(autoresizing::FlexibleWidth);
  groupTableBar->setBackgroundColor(Color::white(0.97));
  // Stays hidden until the path holds more than one group; showOrHideGroupTableBar decides.
  groupTableBar->setHidden(true);
  // The arrow and the group's name are one control: a tap on either goes
  // up a level, holding either lists the path (the name no longer lies over
  // the path button).
  groupTableView = make<GroupTableView>(Rect(0, 0, 40 + b.width() / 2, kBuddiesBarHeight));
  groupTableView->setDelegate(this);
  groupTableBar->addSubview(groupTableView);
  lblGroupName = make<Label>(Rect(40, 0, b.width() / 2, kBuddiesBarHeight));
  lblGroupName->setFont(Font::system(20));
  lblGroupName->setText("Root");
  // The label lies on top of the control, so it must let touches through for a tap on the name to
  // reach the control.
  lblGroupName->setUserInteractionEnabled(false);
  groupTableView->addSubview(lblGroupName);
  root->addSubview(groupTableBar);

  auto countLabel = [] {
    auto l = make<Label>(Rect(0, 0, 120, 43));
    l->setTextAlignment(TextAlignment::Center);
    l->setTextColor(Color::rgb(0, 0, 1, 0.5));
    return l;
  };
  labelFriendsCount = countLabel();
  labelFriendsCountForPrivateContactTable = countLabel();

  call = BarButtonItem::system(BarButtonItem::SystemItem::Action, [this](BarButtonItem&) { actionClicked(); });
  // Nothing is ticked yet. updateDoneAndAction enables it, and setIsSingle puts it on the
  // navigation bar for multi-select.
  call->setEnabled(false);
  addAttachButton = BarButtonItem::system(BarButtonItem::SystemItem::Add, [this](BarButtonItem&) { addAttachmentClicked(); });
  contactSegmentedControl = make<SegmentedControl>(
      std::vector<std::string>{L("Favorites"), "Tulvex", L("All")}, Rect(2, 8, 260, 30));
  contactSegmentedControl->setSelectedSegmentIndex(1);
  contactSegmentedControl->addTarget(ControlEvent::ValueChanged, [this](Control&) { sendClicked(); }, this);
  // The hidden state is also read by configureSubCell, which gives rows no long press when this
  // control is hidden.
  if (isShowBackBtn) contactSegmentedControl->setHidden(true);
  // Has to match the segment selected above, since sendClicked sets it just when the user changes
  // the segment.
  ContactType = kPersonalContacts;
  navigationItem().setRightBarButtonItem(addAttachButton);

  // The toolbar with the search bar (or, in a picker, Back and Done).
  Itemp = make<View>(Rect(0, 0, b.width(), kToolbarHeight));
  Itemp->setAutoresizingMask(autoresizing::FlexibleWidth);
  Itemp->setBackgroundColor(Color::white(0.96));
  temp = make<SearchBar>(Rect(kSearchBarRestingX, 0, kSearchBarRestingWidth, kToolbarHeight));
  temp->textField()->autocorrection = false;
  temp->textField()->autocapitalization = false;
  temp->setDelegate(this);
  // Shown by searchContact and hidden again by the search bar's Cancel.
  temp->setHidden(true);
  Itemp->addSubview(temp);
  searchIcon = make<Button>(Rect(b.width() - 40, 8, 30, 30));
  searchIcon->setAutoresizingMask(autoresizing::FlexibleLeftMargin);
  searchIcon->setImage(Image::named("search-icon"));
  searchIcon->setTag(kSearchIconTag);
  searchIcon->setAccessibilityLabel("Search");
  searchIcon->addTarget(ControlEvent::TouchUpInside, [this](Control&) { searchContact(); }, this);
  Itemp->addSubview(searchIcon);
  root->addSubview(Itemp);

  if (isShowBackBtn) {
    backBtn = make<Button>(Rect(8, 7, 70, 30));
    backBtn->setTitle(L("Back"));
    backBtn->setTitleColor(Color::rgb255(0, 122, 255));
    backBtn->addTarget(ControlEvent::TouchUpInside, [this](Control&) { dismissView(); }, this);
    Itemp->addSubview(backBtn);
    doneBtn = make<Button>(Rect(b.width() - 78, 7, 70, 30));
    doneBtn->setAutoresizingMask(autoresizing::FlexibleLeftMargin);
    doneBtn->setTitle(L("Done"));
    doneBtn->setTitleColor(Color::rgb255(0, 122, 255));
    doneBtn->setTitleColor(Color::lightGray(), ControlState::Disabled);
    doneBtn->addTarget(ControlEvent::TouchUpInside, [this](Control&) { doneBtnPress(); }, this);
    doneBtn->setEnabled(false);
    // Visibility is settled here from the flags as they stand at load time, so a picker for
    // several people needs isShowDoneBtn set and isSingle_ cleared beforehand.
    doneBtn->setHidden(!(isShowDoneBtn && !isSingle_));
    Itemp->addSubview(doneBtn);
    // In a picker, typing into the token field does the searching, so the icon is not needed.
    searchIcon->setHidden(true);
    // Sits right under the toolbar and can change height as tokens wrap. Its lower edge is what
    // contentTop reports, so the tables follow it.
    contactPickerView = make<TokenField>(Rect(0, kToolbarHeight, b.width(), TokenField::kLineHeight));
    contactPickerView->setPlaceholder(L("Type a name or an id"));
    contactPickerView->setDelegate(this);
    root->addSubview(contactPickerView);
    auto title = make<Label>(Rect(100, 0, b.width() - 200, kToolbarHeight));
    title->setAutoresizingMask(autoresizing::FlexibleWidth);
    title->setTextAlignment(TextAlignment::Center);
    title->setFont(Font::boldSystem(17));
    title->setText(L("Contacts"));
    title->setUserInteractionEnabled(false);
    Itemp->addSubview(title);
  } else {
    navigationItem().setTitleView(contactSegmentedControl);
    UserID = make<Label>(Rect(8, 1, 300, 43));
    UserID->setFont(Font::system(16));
    UserID->setTextColor(Color::rgb255(0, 90, 200));
    Itemp->addSubview(UserID);
    gridButton = toolbarButton(L("Grid"), b.width() - 110, 62, [this] { showParticipantGrid(); });
    // Multi-select: the rows take tick boxes and the bar the action button
    // (meet, chat, call, delete the ticked contacts or groups).
    selectButton = toolbarButton(L("Select"), b.width() - 180, 66, [this] { option(); });
    // The plain list of the personal contacts, with swipe-to-delete.
    listButton = toolbarButton(L("List"), b.width() - 250, 66, [this] { showContactList(); });
  }
  // Comes last because it reads the group bar, both tables and, through contentTop, the token
  // field.
  layoutTables();
}

// The y position where the content starts: the toolbar's height of 45, or the bottom of the token
// field in a picker, however tall that has become.
double BuddylistTableViewController::contentTop() const {
  if (contactPickerView) return contactPickerView->frame().maxY();
  return kToolbarHeight;
}

// Places everything below the toolbar from the current bounds, so it can be called again after a
// turn, a resized token field or a change of the group bar. Without a picker and with the group
// bar shown, top is 45, the bar fills 45 to 90 and the tables start at 90; in a view 768 high they
// get 678. Heights are held at zero or more for very small views.
void BuddylistTableViewController::layoutTables() {
  if (!isViewLoaded()) return;
  Rect b = view()->bounds();
  double top = contentTop();
  groupTableBar->setFrame(Rect(0, top, b.width(), kBuddiesBarHeight));
  double tableTop = groupTableBar->isHidden() ? top : top + kBuddiesBarHeight;
  Rect f(0, tableTop, b.width(), std::max(0.0, b.height() - tableTop));
  buddyTable->setFrame(f);
  buddyTableForPrivateContact->setFrame(f);
  // The favourites table leaves no room for the group bar and starts directly at the content's
  // top.
  if (tbvFavorite) tbvFavorite->setFrame(Rect(0, top, b.width(), std::max(0.0, b.height() - top)));
  // Turned while a search is open: the bar follows the buttons.
  if (temp && !temp->isHidden()) temp->setFrame(searchBarFrame(temp->showsCancelButton()));
}

void BuddylistTableViewController::viewDidLayoutSubviews() { layoutTables(); }

// Each appearance starts with nothing ticked and an empty token field, also on coming back from a
// pushed screen. Callers that need the ticks must take them before the view goes away.
void BuddylistTableViewController::viewWillAppear(bool) {
  layoutTables();
  buddyTable->setTableFooterView(labelFriendsCount);
  buddyTableForPrivateContact->setTableFooterView(labelFriendsCountForPrivateContactTable);
  isSearching = false;
  checkedContacts.clear();
  checkedGroups.clear();
  if (contactPickerView) contactPickerView->removeAllTokens();
  // The normal screen falls back to single mode. A picker keeps the mode its owner chose.
  if (!isShowBackBtn) setIsSingle(true);
  call->setEnabled(false);
  navigationItem().setLeftBarButtonItem(nullptr);
  buddyTable->setUserInteractionEnabled(true);
  buddyTable->setExclusiveTouch(false);
  // Lets OpenDetailContact push again now that the details screen is gone.
  pushingDetails_ = false;
  // Keeps Back and Done above the picker's other subviews.
  if (isShowBackBtn && Itemp) view()->bringSubviewToFront(Itemp.get());
}

void BuddylistTableViewController::viewDidAppear(bool) {}

void BuddylistTableViewController::viewWillDisappear(bool) {
  // Undone in viewWillAppear, so the flat table takes touches exclusively just while the screen is
  // on its way out.
  buddyTable->setExclusiveTouch(true);
}

// ---- Tables -----------------------------------------------------------------

TableView* BuddylistTableViewController::getTableView() const {
  // Id 1 means the flat group table and any other value the sectioned one. Code that switches
  // tables must change this id along with the visible table, or reloads will go to the hidden one.
  return currentTableId == 1 ? buddyTable.get() : buddyTableForPrivateContact.get();
}

// Reloads the current one of the two contact tables, not both, plus the favourites table when it
// exists.
void BuddylistTableViewController::refeshTableView() {
  if (auto* t = getTableView()) t->reloadData();
  if (tbvFavorite) tbvFavorite->reloadData();
}

// Counterpart of showPrivateContactTable: each flips both hidden flags together so that one of the
// two tables is on view, and does nothing if its table is already showing.
void BuddylistTableViewController::showCUGTable() {
  if (!buddyTable->isHidden()) return;
  buddyTable->setHidden(false);
  buddyTableForPrivateContact->setHidden(true);
}

void BuddylistTableViewController::showPrivateContactTable() {
  if (!buddyTableForPrivateContact->isHidden()) return;
  buddyTableForPrivateContact->setHidden(false);
  buddyTable->setHidden(true);
}

// Fallback row count: it logs a reminder to supply a real one and returns zero, so a table served
// by it shows no rows.
int BuddylistTableViewController::mainTableNumberOfItemsInSection(TableView&, int) {
  platform::log::linef("\n Oops! You didn't specify the amount of Items in the Main tableview\n Please implement \"%s\" in your "
         "Tables subclass.",
         "mainTable:numberOfItemsInSection:");
  return 0;
}

// The sectioned table has one section for each top-level entry of its data; the flat and
// favourites tables have a single section.
int BuddylistTableViewController::numberOfSections(TableView& t) {
  if (&t == buddyTableForPrivateContact.get()) return int(buddyTableForPrivateContactData.size());
  return 1;
}

// Favourites are counted here because they have their own vector; the count for the contact tables
// comes from mainTableNumberOfItemsInSection.
int BuddylistTableViewController::numberOfRows(TableView& t, int section) {
  if (&t == tbvFavorite.get()) return int(favorites.size());
  return mainTableNumberOfItemsInSection(t, section);
}

double BuddylistTableViewController::heightForRow(TableView& t, IndexPath p) {
  if (&t == tbvFavorite.get()) return 44;
  if (&t == buddyTableForPrivateContact.get()) return SubCell::getHeight();
  // The flat table mixes sub-groups and people, so the height depends on the row. A row beyond the
  // data, as can happen between a change of data and the reload, gets the height of a person's
  // row.
  if (p.row < int(buddyTableData.size()) && buddyTableData[size_t(p.row)]->isGroup) return GroupCellCUG::getHeight();
  return SubCell::getHeight();
}

double BuddylistTableViewController::heightForHeader(TableView& t, int) {
  // Zero height goes with the null view that viewForHeader returns for the other tables.
  return &t == buddyTableForPrivateContact.get() ? GroupCell::getHeight() : 0;
}

std::vector<std::string> BuddylistTableViewController::sectionIndexTitles(TableView& t) {
  if (&t != buddyTableForPrivateContact.get()) return {};
  return mainTableSectionArray();
}

// Maps a letter in the side index to a section. The company groups entry, in either spelling, goes
// to section 0.
int BuddylistTableViewController::sectionForSectionIndexTitle(TableView&, const std::string& title, int) {
  if (title == L("Company Groups") || title == "CG") return 0;
  auto titles = mainTableSectionArray();
  // rfind with position 0 is a "starts with" test, and the first hit wins: with titles "CG", "A",
  // "B", the title "B" gives 2. A title that matches nothing leads to section 0.
  for (size_t i = 0; i < titles.size(); ++i)
    if (titles[i].rfind(title, 0) == 0) return int(i);
  return 0;
}

bool BuddylistTableViewController::canEditRow(TableView& t, IndexPath) { return &t == tbvFavorite.get(); }

// Deletes the favourite from storage. The favorites vector and the table's rows are not changed
// here.
void BuddylistTableViewController::commitEditingStyle(TableView& t, TableViewCell::EditingStyle s, IndexPath p) {
  if (&t != tbvFavorite.get() || s != TableViewCell::EditingStyle::Delete) return;
  if (p.row >= int(favorites.size())) return;
  if (auto* storage = NgnEngine::getInstance()->getStorageService()) storage->deleteFavorite(favorites[size_t(p.row)]);
}

// Builds the header of one section. Headers are reused, so the texts, ticks and arrow are set on
// each pass and not just when one is created. For a group called "Family" with three entries the
// text reads "Family   (3)".
ViewPtr BuddylistTableViewController::viewForHeader(TableView& t, int section) {
  if (&t != buddyTableForPrivateContact.get()) return nullptr;
  if (section < 0 || section >= int(buddyTableForPrivateContactData.size())) return nullptr;
  auto header = std::dynamic_pointer_cast<GroupCell>(t.dequeueReusableHeaderFooterView(GroupCell::kNibName));
  if (!header) header = std::make_shared<GroupCell>();
  // The tag tells the tap handler which section this header stands for at the moment, which
  // changes as headers are reused.
  header->setTag(section);
  const auto& item = buddyTableForPrivateContactData[size_t(section)];
  if (!item->isGroup) return header;
  header->group_subContact = item->subTreeViewItemArray;
  std::string n = item->groupName;
  header->itemText->setText(contacts::leftToRight(groupTitle(n)) + "   (" +
                            std::to_string(item->subTreeViewItemArray.size()) + ")");
  header->groupName = n;
  header->totalText->setHidden(true);
  // The tick box needs a mode that can use it, multi-select or a picker with Done, and in a picker
  // also a group with people directly in it.
  bool showCheck = (!isSingle_ || isShowDoneBtn) && groupTickChoosesSomeone(isShowBackBtn, item->subTreeViewItemArray);
  header->checkIMG->setHidden(!showCheck);
  header->checkctBtn->setHidden(!showCheck);
  header->checkIMG->setHighlighted(checkIsExitGroup(n));
  header->checkctBtn->setSelected(checkIsExitGroup(n));
  header->groupDelegate = this;
  header->setSubCellsAmt(int32_t(item->subTreeViewItemArray.size()));
  // A group missing from the map counts as expanded, so sections start open.
  auto it = collapseGroups.find(n);
  header->isExpanded = !(it != collapseGroups.end() && it->second);
  if (header->isExpanded) header->rotateExpandBtnToExpanded();
  else header->rotateExpandBtnToCollapsed();
  // Added once in the life of a header. A second recognizer on a reused header would handle one
  // tap twice. The closure takes a plain pointer because a shared one would make the header own
  // itself through its recognizer and never be freed.
  if (!header->headerTap) {
    GroupCell* raw = header.get();
    header->headerTap = std::make_shared<TapGestureRecognizer>([this, raw](GestureRecognizer&) {
      sectionHeaderTapped(raw->tag());
    });
    header->addGestureRecognizer(header->headerTap);
  }
  return header;
}

// Fills a person's row. Cells are reused, so each option sets both its on and its off state;
// leaving one out would let the previous person's star, status or tick show through.
void BuddylistTableViewController::configureSubCell(SubCell& cell, const std::shared_ptr<NgnContact>& person) {
  cell.itemText->setText(contacts::rowName(*person));
  auto number = person->getMainPhoneNumber();
  // The star: a favourite of any kind.
  cell.btnFavorites->setHidden(!(number && !contacts::favoriteKindsOf(number->number()).empty()));
  cell.item = person;
  // Number first, then the account in brackets: number 1001 with account "anna" reads "1001
  // (anna)". A contact without a main number contributes an empty number.
  std::string numberText = number ? number->number() : std::string();
  std::string account = person->accountName().value_or("");
  if (!account.empty()) numberText += " (" + contacts::leftToRight(account) + ")";
  cell.phoneNumber->setText(numberText);
  cell.setAvatar(contacts::avatarImage(person.get()));
  if (person->isZEVRIContact()) {
    cell.itemStatus->setHidden(false);
    cell.itemStatus->setImage(Image::named(contacts::presenceIconName(contacts::presenceStatusOf(*person))));
  } else {
    cell.itemStatus->setHidden(true);
  }
  // Tick boxes show in multi-select mode alone. Whether one is ticked is worked out from
  // checkedContacts on each pass, so a reload is enough to refresh them.
  cell.offCheckBox->setHidden(isSingle_);
  cell.offCheckBox->setHighlighted(checkIsExitContact(*person) >= 0);
  // A hidden segmented control marks a picker, where a long press must not start a conference.
  if (contactSegmentedControl->isHidden()) {
    cell.disableLongClick();
  } else {
    // The recognizer holds the contact weakly, so it does not itself keep a contact alive that the
    // list has dropped; a press on such a row then does nothing.
    std::weak_ptr<NgnContact> weakPerson = person;
    auto lp = std::make_shared<LongPressGestureRecognizer>([this, weakPerson](GestureRecognizer& g) {
      // A long press reports several states from one touch. Acting on the first alone keeps it
      // from creating several conferences.
      if (g.state() != GestureRecognizer::State::Began) return;
      if (auto p = weakPerson.lock()) createMCUConference(p);
    });
    lp->minimumPressDuration = 1.0;
    lp->allowableMovement = 100;
    cell.enableLongClick(lp);
  }
  cell.delegate = this;
  cell.setNeedsLayout();
}

// Finds the item for the row and picks the cell type from it. Every request must be answered with
// a cell, so rows outside the data do not fail but end up as a blank group cell.
TableViewCellPtr BuddylistTableViewController::cellForRow(TableView& t, IndexPath p) {
  if (&t == tbvFavorite.get()) {
    auto cell = std::dynamic_pointer_cast<FavoriteCell>(t.dequeueReusableCell(FavoriteCell::kReuseIdentifier));
    if (!cell) cell = std::make_shared<FavoriteCell>();
    cell->setFavorite(p.row < int(favorites.size()) ? favorites[size_t(p.row)] : nullptr);
    return cell;
  }
  TreeViewItemPtr item;
  if (&t == buddyTableForPrivateContact.get()) {
    if (p.section < int(buddyTableForPrivateContactData.size())) {
      const auto& rows = buddyTableForPrivateContactData[size_t(p.section)]->subTreeViewItemArray;
      if (p.row < int(rows.size())) item = rows[size_t(p.row)];
    }
  } else if (p.row < int(buddyTableData.size())) {
    item = buddyTableData[size_t(p.row)];
  }
  // Null for a group as well as for an entry whose person can no longer be had; the second case
  // also gets the blank cell below.
  auto person = item && !item->isGroup ? item->person() : nullptr;
  if (!item || item->isGroup || !person) {
    auto cell = std::dynamic_pointer_cast<GroupCellCUG>(t.dequeueReusableCell(GroupCellCUG::kNibName));
    if (!cell) cell = std::make_shared<GroupCellCUG>();
    cell->title->setText(item && item->isGroup ? item->displayGroupName() + "   (" +
                                                     std::to_string(item->subTreeViewItemArray.size()) + ")"
                                               : std::string());
    return cell;
  }
  auto cell = std::dynamic_pointer_cast<SubCell>(t.dequeueReusableCell(SubCell::kNibName));
  if (!cell) cell = std::make_shared<SubCell>();
  configureSubCell(*cell, person);
  return cell;
}

// A favourite starts its call or chat right here. Rows of the contact tables are first resolved to
// an item, dropping taps outside the data, and then handed to rowTapped.
void BuddylistTableViewController::didSelectRow(TableView& t, IndexPath p) {
  t.deselectRow(p, true);
  if (&t == tbvFavorite.get()) {
    if (p.row >= int(favorites.size())) return;
    auto f = favorites[size_t(p.row)];
    // The stored kind chooses the action: 1 is an audio call, 2 and 3 are video calls, 4 opens the
    // chat. Other values do nothing.
    switch (f->mediaType()) {
      case 4: {
        if (navigationController()) navigation::ScreenNavigation::current().pushChat(f->number(), *navigationController(), true);
        break;
      }
      case 1: navigation::ScreenNavigation::current().placeCall(f->number(), navigation::CallMedia::Audio); break;
      case 2:
      case 3: navigation::ScreenNavigation::current().placeCall(f->number(), navigation::CallMedia::AudioVideo); break;
      default: break;
    }
    return;
  }
  TreeViewItemPtr item;
  if (&t == buddyTableForPrivateContact.get()) {
    if (p.section >= int(buddyTableForPrivateContactData.size())) return;
    const auto& rows = buddyTableForPrivateContactData[size_t(p.section)]->subTreeViewItemArray;
    if (p.row >= int(rows.size())) return;
    item = rows[size_t(p.row)];
  } else {
    if (p.row >= int(buddyTableData.size())) return;
    item = buddyTableData[size_t(p.row)];
  }
  rowTapped(item);
}

// Shared end point for taps on contact rows. A person entry with no contact behind it is ignored.
void BuddylistTableViewController::rowTapped(const TreeViewItemPtr& item) {
  if (item->isGroup) onCUGGroupClick(item);
  else if (auto person = item->person()) OpenDetailContact(person);
}

// A header tap either ticks the group or folds it. In a picker or in multi-select, an open section
// that has someone to choose is ticked; a closed one is opened first. So with "Family" closed, the
// first tap opens it and the second ticks its people.
void BuddylistTableViewController::sectionHeaderTapped(int section) {
  if (section < 0 || section >= int(buddyTableForPrivateContactData.size())) return;
  const auto& item = buddyTableForPrivateContactData[size_t(section)];
  const std::string& n = item->groupName;
  // Asking count first keeps the lookup from adding an entry for a group that was never folded.
  bool collapsed = collapseGroups.count(n) && collapseGroups[n];
  if ((isShowBackBtn || !isSingle_) && !collapsed && groupTickChoosesSomeone(isShowBackBtn, item->subTreeViewItemArray)) {
    CheckCTwithGroupName(n, item->subTreeViewItemArray);
    return;
  }
  collapseGroups[n] = !collapsed;
  getTableView()->reloadSections({section});
}

// ---- Opening, favourites ----------------------------------------------------

void BuddylistTableViewController::OpenDetailContact(const std::shared_ptr<NgnContact>& contact) {
  // Picking someone ends the search input: the segments, disabled when editing began, become
  // usable again and the keyboard goes away.
  contactSegmentedControl->setEnabled(true);
  temp->setShowsCancelButton(false);
  temp->resignFirstResponder();
  // The owner's hook runs for a pick in either mode, before the tick or the push. The delegate's
  // members are optional callbacks, so each is tested before use.
  if (delegate_ && delegate_->shouldContinueAfterClickContact) delegate_->shouldContinueAfterClickContact(contact);
  if (!isSingle_) {
    toggleContact(contact);
    return;
  }
  // pushingDetails_ stops a quick second tap from pushing the details screen twice; viewWillAppear
  // clears it. Without a navigation controller there is nowhere to push.
  if (!contact || pushingDetails_ || !navigationController()) return;
  pushingDetails_ = true;
  auto details = std::make_shared<ContactDetailsController>("ContactDetails");
  details->setContact(contact);
  navigationController()->pushViewController(details, true);
}

void BuddylistTableViewController::addFavorites(const std::shared_ptr<NgnContact>& contact) {
  auto number = contact ? contact->getMainPhoneNumber() : nullptr;
  // A favourite is stored by number, so a contact without one cannot become a favourite.
  if (!number || number->number().empty()) {
    refeshTableView();
    return;
  }
  // The kind the favourite is kept as: a tap on it then calls, video-calls
  // or opens the chat.
  favoriteSheet_ = contacts::favoriteKindSheet(number->number(), false, [this, n = number->number()](int mediaType) {
    // Zero stands for no kind chosen: nothing is stored and no alert appears.
    if (mediaType == 0) return;
    if (contacts::addFavoriteOfKind(n, mediaType))
      alert_ = std::make_shared<AlertView>(L("Information"), L("Sucessful. Contact added to Favorites!"), this, L("OK"));
    else
      alert_ = std::make_shared<AlertView>(L("Warning"), L("The same favorite already exists!"), this, L("OK"));
    alert_->show();
    refeshTableView();
  });
  // The posted block may run after the controller is gone, so it checks a weak reference before
  // touching this. It carries its own reference to the sheet, unaffected if favoriteSheet_ is
  // replaced meanwhile.
  std::weak_ptr<ViewController> self = weak_from_this();
  auto sheet = favoriteSheet_;
  // Once the picker that chose the contact has gone.
  platform::RunLoop::main().post([self, sheet, this] {
    if (self.lock()) sheet->showInView(view());
  });
}

// ---- Picker -----------------------------------------------------------------

void BuddylistTableViewController::setIsSingle(bool single) {
  // Switches between opening contacts and ticking them. Before the view is loaded just the flag is
  // stored, which is how an owner prepares a picker; afterwards the navigation bar is changed to
  // match.
  if (single == isSingle_) return;
  isSingle_ = single;
  if (!isViewLoaded()) return;
  // Single mode shows the segments, except in a picker, and the add button. Multi-select clears
  // the title and puts the action button on the right.
  if (single) {
    navigationItem().setTitleView(isShowBackBtn ? nullptr : contactSegmentedControl);
    navigationItem().setRightBarButtonItem(addAttachButton);
    navigationItem().setTitle(L("Contacts"));
  } else {
    navigationItem().setTitleView(nullptr);
    navigationItem().setTitle("");
    navigationItem().setRightBarButtonItem(call);
  }
  updateSelectButton();
}

// Toggles multi-select. When it is left with people ticked, they are cleared along with the group
// ticks and tokens, so no choice lingers behind tick boxes that are no longer shown.
void BuddylistTableViewController::option() {
  if (!isViewLoaded()) return;
  if (isSingle_) {
    setIsSingle(false);
  } else {
    if (!checkedContacts.empty()) {
      checkedContacts.clear();
      checkedGroups.clear();
      if (contactPickerView) contactPickerView->removeAllTokens();
      getTableView()->reloadData();
    }
    setIsSingle(true);
    call->setEnabled(false);
  }
  navigationItem().setLeftBarButtonItem(nullptr);
  refeshTableView();
}

void BuddylistTableViewController::dismissView() {
  if (delegate_ && delegate_->dismissContactView) delegate_->dismissContactView();
}

// Hands over the ticked entries as they are. Entries typed by hand have a null contact, so the
// receiver has to go by zevriId().
void BuddylistTableViewController::doneBtnPress() {
  if (delegate_ && delegate_->shouldContinueWithMultiContact) delegate_->shouldContinueWithMultiContact(checkedContacts);
}

// Returns the position in checkedContacts, or -1. Entries are matched by id and not by object, so
// a person ticked in the list and the same id typed by hand count as one.
int BuddylistTableViewController::checkIsExistZevriId(const std::string& id) const {
  for (size_t i = 0; i < checkedContacts.size(); ++i)
    if (checkedContacts[i].zevriId() == id) return int(i);
  return -1;
}

int BuddylistTableViewController::checkIsExitContact(const NgnContact& contact) const {
  return checkIsExistZevriId(contact.zevriId().value_or(""));
}

bool BuddylistTableViewController::checkIsExitGroup(const std::string& name) const {
  return std::find(checkedGroups.begin(), checkedGroups.end(), name) != checkedGroups.end();
}

std::string BuddylistTableViewController::checkGroupOfContact(const std::shared_ptr<NgnContact>& contact) {
  // Compares pointers, so the contact has to be the very object the list holds. If it is in
  // several groups the first one wins; if in none, the result is an empty string.
  for (const auto& [group, list] : BuddyList())
    if (std::find(list.begin(), list.end(), contact) != list.end()) return group;
  return {};
}

// The action button works on people or groups, so either enables it. Done passes on
// checkedContacts alone and therefore waits for a person.
void BuddylistTableViewController::updateDoneAndAction() {
  call->setEnabled(!checkedContacts.empty() || !checkedGroups.empty());
  if (doneBtn) doneBtn->setEnabled(!checkedContacts.empty());
}

// Ticks or unticks one person and keeps the group's tick in step through a count per group. With
// two of three people in "B" ticked, ticking the third makes the count 3, equal to the group's
// size, and "B" is ticked too. Unticking one brings it back to 2 and removes the group's tick.
void BuddylistTableViewController::toggleContact(const std::shared_ptr<NgnContact>& c) {
  if (!c) return;
  std::string g = checkGroupOfContact(c);
  int n = BuddyListCheckElementCount.count(g) ? BuddyListCheckElementCount[g] : 0;
  int i = checkIsExitContact(*c);
  std::string id = c->zevriId().value_or("");
  if (i < 0) {
    if (contactPickerView) contactPickerView->addToken(id, c->displayName().value_or(id));
    checkedContacts.push_back({c, {}});
    BuddyListCheckElementCount[g] = n + 1;
    auto groups = BuddyList();
    if (groups.count(g) && n + 1 == int(groups[g].size()) && !checkIsExitGroup(g)) checkedGroups.push_back(g);
  } else {
    if (contactPickerView) contactPickerView->removeToken(id);
    checkedContacts.erase(checkedContacts.begin() + i);
    // Keeps the count from dropping below zero.
    if (n > 0) BuddyListCheckElementCount[g] = n - 1;
    checkedGroups.erase(std::remove(checkedGroups.begin(), checkedGroups.end(), g), checkedGroups.end());
  }
  // The action button too: it waits for something ticked, a person as well
  // as a group.
  updateDoneAndAction();
  getTableView()->reloadData();
}

// Ticks or unticks a group with the people directly in it; sub-groups inside it are skipped. A
// group already ticked can be unticked even if it has no one left to choose. In single mode no
// tick changes.
void BuddylistTableViewController::CheckCTwithGroupName(const std::string& g, const std::vector<TreeViewItemPtr>& items) {
  if (!isSingle_ && (checkIsExitGroup(g) || groupTickChoosesSomeone(isShowBackBtn, items))) {
    if (checkIsExitGroup(g)) {
      checkedGroups.erase(std::remove(checkedGroups.begin(), checkedGroups.end(), g), checkedGroups.end());
      for (const auto& item : items) {
        if (item->isGroup) continue;
        auto person = item->person();
        if (!person) continue;
        // Looked up afresh for each person, because every erase shifts the positions after it.
        int i = checkIsExitContact(*person);
        if (i < 0) continue;
        if (contactPickerView) contactPickerView->removeToken(person->zevriId().value_or(""));
        checkedContacts.erase(checkedContacts.begin() + i);
      }
      // With its people unticked, the group starts counting from zero again in toggleContact.
      BuddyListCheckElementCount[g] = 0;
    } else {
      checkedGroups.push_back(g);
      int position = 0;
      for (const auto& item : items) {
        ++position;
        if (item->isGroup) continue;
        auto person = item->person();
        // Someone ticked earlier on their own is passed over, which avoids a second entry and a
        // second token.
        if (!person || checkIsExitContact(*person) >= 0) continue;
        std::string id = person->zevriId().value_or("");
        if (contactPickerView) contactPickerView->addToken(id, person->displayName().value_or(id));
        checkedContacts.push_back({person, {}});
        BuddyListCheckElementCount[g] = position;
      }
    }
  }
  updateDoneAndAction();
  getTableView()->reloadData();
}

// ---- Token field --------------------------------------------------------------

void BuddylistTableViewController::tokenFieldTextDidChange(TokenField&, const std::string& text) { SearchTable(text); }

void BuddylistTableViewController::tokenFieldDidRemoveToken(TokenField&, const std::string& id) {
  // The field has already dropped its token; this drops the matching entry so that Done does not
  // hand over someone the field no longer shows.
  int i = checkIsExistZevriId(id);
  if (i >= 0) {
    checkedContacts.erase(checkedContacts.begin() + i);
    if (doneBtn) doneBtn->setEnabled(!checkedContacts.empty());
  }
  getTableView()->reloadData();
}

// Return on typed text: a person the list or the directory knows by that id
// is ticked as if picked; any other user id (digits) is kept as typed. Other
// text names nobody: it would be invited as a member no one is, so it is
// not added, stays in the field, and the user is told.
void BuddylistTableViewController::tokenFieldDidEnterText(TokenField& field, const std::string& text) {
  // Accepts 1 to 32 digits: "1234" passes, "12a" and empty text do not. The unsigned char
  // parameter matters because isdigit is undefined for negative values, which bytes of non-ASCII
  // text can be.
  auto isUserIdText = [](const std::string& t) {
    return !t.empty() && t.size() <= 32 &&
           std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
  };
  std::shared_ptr<NgnContact> known;
  // The loaded list comes first and its first match is kept; the engine is asked only if the list
  // has no one with this id.
  for (const auto& [group, list] : BuddyList())
    for (const auto& c : list)
      if (!known && c && c->zevriId().value_or("") == text) known = c;
  if (!known && !text.empty()) {
    auto found = NgnEngine::getInstance()->getContactByPhoneNumber(text);
    // The lookup goes by phone number and may find someone whose id is different, so the id is
    // compared again.
    if (found && found->zevriId().value_or("") == text) known = found;
  }
  if (known) {
    // The token under the bare id goes first so that the new one can carry the display name.
    // Someone already ticked gets just the token back, since toggling would untick them.
    field.removeToken(text);
    if (checkIsExitContact(*known) < 0) toggleContact(known);
    else if (contactPickerView) contactPickerView->addToken(text, known->displayName().value_or(text));
    return;
  }
  if (!isUserIdText(text)) {
    field.removeToken(text);
    field.textField()->setText(text);
    alert_ = std::make_shared<AlertView>(L("Warning"), "\"" + text + "\" " + L("is not a user id. Pick people from the list."),
                                         nullptr, L("OK"));
    alert_->show();
    return;
  }
  // Kept with no contact, the typed text serving as the id. Typing the same id twice leaves one
  // entry.
  if (checkIsExistZevriId(text) < 0) checkedContacts.push_back({nullptr, text});
  if (doneBtn) doneBtn->setEnabled(true);
  getTableView()->reloadData();
}

// A field that grows or shrinks by a line moves contentTop, so the tables must be placed again.
void BuddylistTableViewController::tokenFieldDidResize(TokenField&) { layoutTables(); }

// ---- Segments and search ------------------------------------------------------

void BuddylistTableViewController::sendClicked() {
  // The index follows the order of titles given in viewDidLoad: 0 is favourites, 1 personal, 2
  // all. Adding or moving a segment means changing these branches as well. Favourites are shown
  // and hidden by notification, not directly.
  int index = contactSegmentedControl->selectedSegmentIndex();
  if (index == 1) {
    ContactType = kPersonalContacts;
    NgnNotificationCenter::postNotificationOnMainThreadWithName("hideFavorites", nullptr);
    loadSegmentClick();
    ReloadBBlist();
  } else if (index == 2) {
    ContactType = kAllContacts;
    NgnNotificationCenter::postNotificationOnMainThreadWithName("hideFavorites", nullptr);
    loadSegmentClick();
  } else if (index == 0) {
    ContactType = kFavorites;
    NgnNotificationCenter::postNotificationOnMainThreadWithName("addFavorites", nullptr);
  }
  updateSelectButton();
  refeshTableView();
}

void BuddylistTableViewController::searchContact() {
  // The icon and the bar take turns. Giving the bar focus leads to searchBarTextDidBeginEditing,
  // which widens it.
  searchIcon->setHidden(true);
  temp->setHidden(false);
  temp->becomeFirstResponder();
}

void BuddylistTableViewController::searchBarTextDidBeginEditing(SearchBar& bar) {
  // The segments stay disabled until Cancel or the pick of a contact, so the list cannot be
  // switched in the middle of a search.
  contactSegmentedControl->setEnabled(false);
  View::animate(0.3, [&] { bar.setFrame(searchBarFrame(true)); });
  bar.setShowsCancelButton(true);
  // The widened bar covers the own number: what is typed is not drawn over it.
  if (UserID) UserID->setHidden(true);
  isSearching = true;
  addAttachButton->setEnabled(false);
}

void BuddylistTableViewController::searchBarTextDidEndEditing(SearchBar&) {
  // Leaving the text does not close the search: the wide bar and its Cancel button stay, with the
  // results, until Cancel is pressed.
  contactSegmentedControl->setHidden(isShowBackBtn);
  isSearching = false;
  addAttachButton->setEnabled(true);
}

void BuddylistTableViewController::searchBarTextDidChange(SearchBar&, const std::string& text) {
  SearchTable(text);
  refeshTableView();
}

void BuddylistTableViewController::searchBarSearchButtonClicked(SearchBar& bar) {
  // Runs the search with the final text, then closes the keyboard; the text is left in the bar.
  SearchTable(bar.text());
  bar.resignFirstResponder();
}

// The bar widens over the own number but stops short of the toolbar's
// buttons: List, Select and Grid stay in reach while a search is open.
Rect BuddylistTableViewController::searchBarFrame(bool wide) const {
  // Example for a toolbar 1024 wide whose leftmost button starts at 774: the right edge is the
  // smaller of 1016 and 766, so 766. Wide, the bar runs from 8 and is 758 across; at rest it
  // starts at 170, where 596 would fit, and is capped at 400. On a toolbar too narrow for it the
  // width is zero, not negative.
  double left = wide && UserID ? 8 : kSearchBarRestingX;
  double right = Itemp->bounds().width() - 8;
  for (const auto& button : {listButton, selectButton, gridButton})
    if (button && !button->isHidden()) right = std::min(right, button->frame().x() - 8);
  double width = std::max(0.0, right - left);
  return Rect(left, 0, wide ? width : std::min(width, kSearchBarRestingWidth), kToolbarHeight);
}

// Reverses what searchBarTextDidBeginEditing did to the segments, the bar and the own number. The
// add button is handled when editing ends.
void BuddylistTableViewController::endSearchLayout() {
  contactSegmentedControl->setEnabled(true);
  temp->setFrame(searchBarFrame(false));
  temp->setShowsCancelButton(false);
  if (UserID) UserID->setHidden(false);
}

void BuddylistTableViewController::searchBarCancelButtonClicked(SearchBar& bar) {
  endSearchLayout();
  bar.setText("");
  // Clearing the bar's text is followed by an explicit empty search, so the list is not left
  // filtered by the old text.
  SearchTable("");
  bar.resignFirstResponder();
  refeshTableView();
  bar.setHidden(true);
  searchIcon->setHidden(false);
}

// ---- Company groups -------------------------------------------------------------

void BuddylistTableViewController::onCUGGroupClick(const TreeViewItemPtr& g) {
  // Goes down into a group. The group must join the path before showOrHideGroupTableBar, which
  // goes by the path's length, and parentTreeItem is set before the contacts are loaded again.
  setCurrentTableIdForCUG();
  showCUGTable();
  parentTreeItem = g;
  groupTableView->addGroupForParentArray(g);
  setLabelGroupNameText(g->displayGroupName());
  showOrHideGroupTableBar();
  loadContactDatabase();
  refeshTableView();
}

void BuddylistTableViewController::backToParent(const TreeViewItemPtr& g) {
  // Goes up to a group already on the path. Its id is used if there is one, otherwise its name;
  // "Root" leads back to the sectioned table and anything else stays in the flat one. The path is
  // not shortened here.
  std::string id = g->group && !g->group->groupId.empty() ? g->group->groupId : g->groupName;
  if (id == "Root") {
    setCurrentTableIdForPrivateContact();
    showPrivateContactTable();
  } else {
    setCurrentTableIdForCUG();
    showCUGTable();
  }
  parentTreeItem = g;
  setLabelGroupNameText(g->displayGroupName());
  showOrHideGroupTableBar();
  loadContactDatabase();
  refeshTableView();
}

void BuddylistTableViewController::showOrHideGroupTableBar() {
  // A path of one entry has no level to go back to, so the bar appears from the second entry on.
  bool show = groupTableView->groupArray().size() > 1;
  // Leaves early when the bar is already as wanted, so moving between deeper levels does not
  // animate the tables.
  if (show == !groupTableBar->isHidden()) return;
  groupTableBar->setHidden(!show);
  View::animate(0.3, [this] { layoutTables(); });
}

void BuddylistTableViewController::setLabelGroupNameText(const std::string& text) {
  // A group without a name gets the same title here as in groupTitle.
  lblGroupName->setText(text.empty() ? L("My Contacts") : text);
}

void BuddylistTableViewController::presentGroupTableViewController(ViewControllerPtr vc) {
  // The old pop-over is let go before the listener it reported to is replaced. The new listener is
  // attached before presenting so that a dismissal is not missed.
  gPathPopover = std::make_shared<PopoverController>(vc);
  gPathListener = std::make_unique<PathPopoverListener>(groupTableView.get());
  gPathPopover->setDelegate(gPathListener.get());
  gPathPopover->setPopoverContentSize(vc->preferredContentSize);
  gPathPopover->presentFromRect(groupTableView->chevron->bounds(), groupTableView->chevron.get(), PopoverArrow::Any,
                                true);
}

void BuddylistTableViewController::dismissGroupTableViewController(bool animated, std::function<void()> completion) {
  if (gPathPopover) {
    // Detached first so that this dismissal is not reported to the listener as well; forgetList is
    // called directly below, whether or not a pop-over was open.
    gPathPopover->setDelegate(nullptr);
    gPathPopover->dismiss(animated);
    gPathPopover.reset();
  }
  groupTableView->forgetList();
  // Runs straight after the dismissal has been started and does not wait for an animation to
  // finish.
  if (completion) completion();
}

void BuddylistTableViewController::showParticipantGrid() {
  if (!navigationController()) return;
  // Created on first use and kept, so later visits push the same grid.
  if (!participantGrid) participantGrid = std::make_shared<ImageConTactViewController>();
  navigationController()->pushViewController(participantGrid, true);
}
