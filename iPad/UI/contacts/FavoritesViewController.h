// The favourites screen: the stored favourites sorted by name (media icon,
// presence of the number, avatar), an empty panel when there is none, Edit
// and Done to delete rows, Add to pick a contact from the contact picker
// (stored as a messages favourite), "Address Book" to pick a number of a
// person of the device's address book and store it as a voice, video or
// messages favourite (a sheet asks which). A row calls, video-calls or
// opens the chat, as its media type says.
//
// Threads: main thread only.
// Ownership: the Favorites tab keeps it in its navigation; a picker lives
// while it is shown.
#pragma once

#include <memory>
#include <vector>

#include "iPad/UI/app/shared/PeoplePicker.h"
#include "iPad/UI/contacts/BuddylistTableViewController.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Bars.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class BuddyListContact;
class NgnFavorite;
class NgnPhoneNumber;

class FavoritesViewController : public platform::ui::ViewController,
                                public platform::ui::TableViewDataSource,
                                public platform::ui::TableViewDelegate,
                                public PeoplePickerDelegate {
 public:
  FavoritesViewController();
  ~FavoritesViewController() override;
  const char* className() const override { return "FavoritesViewController"; }
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidLayoutSubviews() override;

  void refreshData();
  void refreshView();
  void onButtonAddFavoriteClick();
  // The address book's people picker; a picked person's number is offered
  // as a voice, video or messages favourite.
  void onButtonAddressBookClick();
  // The number picked from the address book: the sheet asking which kind
  // of favourite it becomes (tag kAddAsSheetTag).
  void pickNumber(const std::string& number);
  static constexpr int kNumberSheetTag = 1, kAddAsSheetTag = 2;
  // Media types of the "Add ... to Favorites as" sheet's buttons, in order.
  static constexpr int kAddAsMediaTypes[] = {1, 3, 4};
  void peoplePickerDidSelect(const std::shared_ptr<platform::addressbook::Person>& person) override;
  void peoplePickerNavigationControllerDidCancel() override;
  // Stores `number` as a favourite of `mediaType` unless the same pair
  // exists (then the "Warning" alert says so).
  void addFavorite(const std::string& number, int mediaType);

  int numberOfRows(platform::ui::TableView&, int) override { return int(favorites.size()); }
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void commitEditingStyle(platform::ui::TableView&, platform::ui::TableViewCell::EditingStyle s,
                          platform::ui::IndexPath p) override;

  std::shared_ptr<platform::ui::TableView> tableView;
  std::shared_ptr<platform::ui::View> viewNoFavorites;
  std::shared_ptr<platform::ui::Button> buttonAddFavorite;
  platform::ui::BarButtonItemPtr navigationItemEdit, navigationItemDone, navigationItemAdd, navigationItemAddressBook;
  std::string pickedNumber;
  std::shared_ptr<platform::ui::ActionSheet> actionSheet;
  std::shared_ptr<BuddyListContact> newContact;
  std::vector<std::shared_ptr<NgnFavorite>> favorites;

 private:
  // Where the sheets show: the tab bar's view while it is on screen.
  platform::ui::View* sheetHost();
  std::shared_ptr<platform::ui::Label> noFavoritesLabel_;
  std::shared_ptr<platform::ui::ImageView> star_;
  TableDelegate pickerListener_;
  std::shared_ptr<platform::ui::AlertView> alert_;
};
