/*
 * Shows the stored favourites sorted by display name, or a panel with an add button when there are
 * none. The storage service holds the real list and the favorites member is a copy for the table:
 * adding and deleting go to the store, and the favourite notifications bring the change back into
 * the copy. A new favourite starts in one of two pickers, passes through pickNumber, which asks
 * for the kind, and ends in addFavorite. Tapping a row calls the number or opens its chat,
 * depending on the media type.
 */
#include "iPad/UI/contacts/FavoritesViewController.h"

#include <algorithm>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFavorite.h"
#include "engine/services/impl/NgnFavoriteEventArgs.h"
#include "engine/services/impl/NgnHistoryEventArgs.h"
#include "engine/services/impl/NgnStorageService.h"
#include "iPad/UI/contacts/BuddyListContact.h"
#include "iPad/UI/contacts/ContactCells.h"
#include "iPad/UI/contacts/ContactPresence.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "messaging/NgnFriendPresence.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/addressbook/Person.h"
#include "platform/ui/Image.h"
#include "platform/ui/Navigation.h"

using namespace platform::ui;
using contacts::L;

namespace {
NgnStorageService* storage() { return NgnEngine::getInstance()->getStorageService(); }
}  // namespace

FavoritesViewController::FavoritesViewController() { setTitle(L("Favorites")); }

FavoritesViewController::~FavoritesViewController() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void FavoritesViewController::viewDidLoad() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // Dropping earlier registrations first means that loading the view again does not make each
  // notification run twice.
  center.removeObserver(this);
  View* root = view();
  root->setBackgroundColor(Color::whiteColor());
  Rect b = root->bounds();
  unsigned grow = autoresizing::FlexibleWidth | autoresizing::FlexibleHeight;
  tableView = make<TableView>(b);
  tableView->setAutoresizingMask(grow);
  tableView->setDataSource(this);
  // Its rows are deleted by a leftward swipe, as on the tablet.
  tableView->allowsSwipeToDelete = true;
  tableView->setDelegate(this);
  tableView->setRowHeight(44);
  tableView->registerCell(FavoriteCell::kReuseIdentifier, [] { return std::make_shared<FavoriteCell>(); });
  root->addSubview(tableView);

  viewNoFavorites = make<View>(b);
  viewNoFavorites->setAutoresizingMask(grow);
  viewNoFavorites->setBackgroundColor(Color::white(0.93));
  auto label = noFavoritesLabel_ = make<Label>(Rect(0, 200, b.width(), 29));
  label->setText(L("No favorites yet"));
  label->setTextColor(Color::darkGray());
  label->setFont(Font::named("Helvetica", 24));
  label->setTextAlignment(TextAlignment::Center);
  viewNoFavorites->addSubview(label);
  auto star = star_ = make<ImageView>(Rect((b.width() - 128) / 2, 250, 128, 128));
  star->setImage(Image::named("star_128.png"));
  star->setAlpha(0.345);
  viewNoFavorites->addSubview(star);
  buttonAddFavorite = make<Button>(Rect((b.width() - 200) / 2, 410, 200, 44));
  buttonAddFavorite->setTitle(L("Add Favorite"));
  buttonAddFavorite->setTitleColor(Color::darkGray());
  buttonAddFavorite->layer().borderWidth = 2;
  buttonAddFavorite->layer().borderColor = Color::gray();
  buttonAddFavorite->layer().cornerRadius = 10;
  buttonAddFavorite->addTarget(ControlEvent::TouchUpInside, [this](Control&) { onButtonAddFavoriteClick(); }, this);
  viewNoFavorites->addSubview(buttonAddFavorite);
  root->addSubview(viewNoFavorites);

  // Type 1 removes one favourite, type 0 adds one, and types 2 and 3 only redraw. Other types
  // re-read the whole store. A single added favourite goes to the end of the list and takes its
  // sorted place at the next refreshData.
  center.addObserver(this, kNgnFavoriteEventArgs_Name, [this](const platform::Notification& n) {
    auto args = n.objectAs<NgnFavoriteEventArgs>();
    if (!args) return;
    if (args->eventType() == 1) {
      auto it = std::find_if(favorites.begin(), favorites.end(),
                             [&](const auto& f) { return f->id1() == args->favoriteId(); });
      if (it != favorites.end()) favorites.erase(it);
    } else if (args->eventType() == 0) {
      // Events come later than the store's change: a re-read in between
      // already lists the new favourite.
      bool listed = std::any_of(favorites.begin(), favorites.end(),
                                [&](const auto& f) { return f->id1() == args->favoriteId(); });
      auto all = storage()->favorites();
      if (auto it = all.find(args->favoriteId()); it != all.end() && !listed) favorites.push_back(it->second);
    } else if (args->eventType() != 2 && args->eventType() != 3) {
      refreshData();
    }
    tableView->reloadData();
    refreshView();
  });
  center.addObserver(this, kNgnHistoryEventArgs_Name, [this](const platform::Notification&) {
    refreshData();
    tableView->reloadData();
  });
  center.addObserver(this, kNgnPresenceEventArgs_Name, [this](const platform::Notification& n) {
    auto args = n.objectAs<NgnPresenceEventArgs>();
    if (!args) return;
    // A change to one person counts only when the event carries that presence; a change to all
    // needs none.
    if (args->eventType() == PRESENCE_EVENT_ALL_CHANGED || (args->eventType() == PRESENCE_EVENT_CHANGED && args->presence())) {
      refreshData();
      tableView->reloadData();
    }
  });
  // Edit and Done switch the table's mode first, then refreshView picks the button that fits the
  // new mode.
  navigationItemEdit = BarButtonItem::system(BarButtonItem::SystemItem::Edit, [this](BarButtonItem&) {
    tableView->setEditing(true, true);
    refreshView();
  });
  navigationItemDone = BarButtonItem::system(BarButtonItem::SystemItem::Done, [this](BarButtonItem&) {
    tableView->setEditing(false, true);
    refreshView();
  });
  navigationItemAdd =
      BarButtonItem::system(BarButtonItem::SystemItem::Add, [this](BarButtonItem&) { onButtonAddFavoriteClick(); });
  navigationItemAddressBook = BarButtonItem::withTitle(L("Address Book"), BarButtonItem::Style::Bordered,
                                                       [this](BarButtonItem&) { onButtonAddressBookClick(); });
  // "Address Book" sits at the left, after Edit, so the right keeps room for the registration line.
  navigationItem().setLeftBarButtonItems({navigationItemEdit, navigationItemAddressBook});
  navigationItem().setRightBarButtonItem(navigationItemAdd);

  pickerListener_.shouldContinueAfterClickContact = [this](const std::shared_ptr<NgnContact>& contact) {
    // The numbers are copied before the picker is closed and released, so the later steps do not
    // need the contact. Only the first number is offered; a contact without one just closes the
    // picker.
    auto numbers = contact ? contact->phoneNumbers() : NgnContact::NumberList{};
    dismissViewController(true);
    newContact.reset();
    // The kind is asked once the picker has gone, as for a number of the
    // address book.
    if (!numbers.empty())
      platform::RunLoop::main().post([this, number = numbers.front()->number()] { pickNumber(number); });
  };
  pickerListener_.dismissContactView = [this] {
    dismissViewController(true);
    newContact.reset();
  };
  // Comes last because it ends in refreshView, which uses the table, the empty panel and the bar
  // buttons made above.
  refreshData();
}

// Recomputes the same frames as viewDidLoad from the current width: at 768 the star starts at (768
// - 128) / 2 = 320 and the button at 284.
void FavoritesViewController::viewDidLayoutSubviews() {
  // The empty panel's pieces stay centred in either orientation.
  double w = view()->bounds().width();
  noFavoritesLabel_->setFrame(Rect(0, 200, w, 29));
  star_->setFrame(Rect((w - 128) / 2, 250, 128, 128));
  buttonAddFavorite->setFrame(Rect((w - 200) / 2, 410, 200, 44));
}

void FavoritesViewController::viewDidAppear(bool) {
  refreshData();
  tableView->reloadData();
}

// Replaces the copy with what the store holds now. Favourites whose names compare equal keep the
// order the store listed them in, because the sort is stable.
void FavoritesViewController::refreshData() {
  favorites.clear();
  if (auto* s = storage())
    for (const auto& [id, f] : s->favorites()) favorites.push_back(f);
  std::stable_sort(favorites.begin(), favorites.end(), [](const auto& a, const auto& b) {
    return NgnFavorite::compareFavoriteByDisplayName(*a, *b) < 0;
  });
  refreshView();
}

void FavoritesViewController::refreshView() {
  // The panel and table exist only once the view is loaded, so an earlier call does nothing.
  if (!isViewLoaded()) return;
  bool any = !favorites.empty();
  // When the last favourite goes, editing is ended too; otherwise the table would still be in edit
  // mode when the next favourite appears.
  if (!any && tableView->isEditing()) tableView->setEditing(false);
  tableView->setHidden(!any);
  viewNoFavorites->setHidden(any);
  if (any) {
    navigationItem().setLeftBarButtonItems(
        {tableView->isEditing() ? navigationItemDone : navigationItemEdit, navigationItemAddressBook});
  } else {
    navigationItem().setLeftBarButtonItems({navigationItemAddressBook});
  }
}

void FavoritesViewController::onButtonAddFavoriteClick() {
  // The picker is held in a member until one of the pickerListener_ callbacks closes and resets
  // it.
  newContact = std::make_shared<BuddyListContact>();
  newContact->setDelegate(&pickerListener_);
  newContact->setIsShowBackBtn(true);
  presentViewController(newContact, true);
}

void FavoritesViewController::onButtonAddressBookClick() {
  auto picker = std::make_shared<PeoplePickerNavigationController>();
  picker->setPeoplePickerDelegate(this);
  presentViewController(picker, true);
}

void FavoritesViewController::peoplePickerNavigationControllerDidCancel() { dismissViewController(true); }

void FavoritesViewController::peoplePickerDidSelect(const std::shared_ptr<platform::addressbook::Person>& person) {
  dismissViewController(true);
  auto phones = person ? person->phones() : std::vector<platform::addressbook::LabeledValue>{};
  // A person without a number adds nothing.
  if (phones.size() == 1) pickNumber(phones.front().value);
  if (phones.size() < 2) return;
  // Which of the person's numbers, as the person's details would offer them.
  std::vector<std::string> titles;
  for (const auto& p : phones) titles.push_back(platform::addressbook::localizedLabel(p.label) + " " + p.value);
  actionSheet = std::make_shared<ActionSheet>(person->compositeName(), nullptr, L("Cancel"), "", titles);
  actionSheet->setTag(kNumberSheetTag);
  // The numbers are captured by value, since the local list is gone by the time a button is
  // tapped. The index is used directly as a position: with three numbers, 0 to 2 are accepted.
  actionSheet->setCallback([this, phones](ActionSheet& sheet, int index) {
    if (index == sheet.cancelButtonIndex() || index < 0 || size_t(index) >= phones.size()) return;
    // Posted rather than called, because pickNumber replaces actionSheet, and that could release
    // the sheet whose callback is still running.
    platform::RunLoop::main().post([this, number = phones[size_t(index)].value] { pickNumber(number); });
  });
  actionSheet->showInView(sheetHost());
}

// Prefers the root screen's view, but only if it is loaded and in a window; otherwise the sheet is
// shown in this screen's own view.
View* FavoritesViewController::sheetHost() {
  auto tabs = navigation::ScreenNavigation::current().rootScreen();
  return tabs && tabs->isViewLoaded() && tabs->view()->window() ? tabs->view() : view();
}

void FavoritesViewController::pickNumber(const std::string& number) {
  // Kept in a member because the sheet answers later, and its callback reads the number from here.
  pickedNumber = number;
  if (number.empty()) return;
  // These titles must stay in the order of kAddAsMediaTypes, as the button index selects the entry
  // there.
  std::vector<std::string> kinds{L("Voice call"), L("Video call"), L("Messages")};
  actionSheet = std::make_shared<ActionSheet>(L("Add") + " " + number + " " + L("to Favorites as") + ":", nullptr,
                                              L("Cancel"), "", kinds);
  actionSheet->setTag(kAddAsSheetTag);
  actionSheet->actionSheetStyle = ActionSheet::Style::BlackTranslucent;
  actionSheet->setCallback([this](ActionSheet& sheet, int index) {
    if (index == sheet.cancelButtonIndex() || index < 0 || index >= int(std::size(kAddAsMediaTypes))) return;
    addFavorite(pickedNumber, kAddAsMediaTypes[index]);
  });
  actionSheet->showInView(sheetHost());
}

// Leaves the favorites copy alone; a new row comes through the type 0 branch of the favourite
// observer. The same number may be stored once for each kind, so only an equal number and media
// type brings the warning.
void FavoritesViewController::addFavorite(const std::string& number, int mediaType) {
  auto* s = storage();
  if (!s || number.empty()) return;
  if (s->favoriteWithNumber(number, mediaType)) {
    alert_ = std::make_shared<AlertView>(L("Warning"), L("The same favorite already exists!"), nullptr, L("OK"));
    alert_->show();
    return;
  }
  s->addFavorite(NgnFavorite::initWithNumber(number, mediaType));
}

TableViewCellPtr FavoritesViewController::cellForRow(TableView& t, IndexPath p) {
  auto cell = std::dynamic_pointer_cast<FavoriteCell>(t.dequeueReusableCell(FavoriteCell::kReuseIdentifier));
  if (!cell) cell = std::make_shared<FavoriteCell>();
  // A row beyond the list clears the cell by giving it no favourite.
  cell->setFavorite(p.row < int(favorites.size()) ? favorites[size_t(p.row)] : nullptr);
  return cell;
}

void FavoritesViewController::didSelectRow(TableView& t, IndexPath p) {
  t.deselectRow(p, true);
  if (p.row >= int(favorites.size())) return;
  auto f = favorites[size_t(p.row)];
  switch (f->mediaType()) {
    case 4: {
      // A chat is pushed on this screen's navigation controller, so without one the tap does
      // nothing; the calls do not need it.
      if (navigationController()) navigation::ScreenNavigation::current().pushChat(f->number(), *navigationController(), false);
      break;
    }
    case 1: navigation::ScreenNavigation::current().placeCall(f->number(), navigation::CallMedia::Audio); break;
    // Type 2 is treated as a video call, just like 3.
    case 2:
    case 3: navigation::ScreenNavigation::current().placeCall(f->number(), navigation::CallMedia::AudioVideo); break;
    default: break;
  }
}

void FavoritesViewController::commitEditingStyle(TableView&, TableViewCell::EditingStyle s, IndexPath p) {
  if (s != TableViewCell::EditingStyle::Delete || p.row >= int(favorites.size())) return;
  // Only the store is changed here. The row goes when the type 1 notification reaches the
  // observer, which also brings up the empty panel if this was the last one.
  storage()->deleteFavorite(favorites[size_t(p.row)]);
}
