// The favourites screen: the stored favourites sorted by name (media icon,
// presence of the number, avatar), an empty panel when there is none, Edit
// and Done to delete rows, Add to pick a contact from the contact picker
// (stored as a messages favourite). A row calls, video-calls or opens the
// chat, as its media type says.
//
// Threads: main thread only.
// Ownership: the Favorites tab keeps it in its navigation; the picker lives
// while it is shown.
#pragma once

#include <memory>
#include <vector>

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
                                public platform::ui::TableViewDelegate {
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
  platform::ui::BarButtonItemPtr navigationItemEdit, navigationItemDone, navigationItemAdd;
  std::shared_ptr<BuddyListContact> newContact;
  std::vector<std::shared_ptr<NgnFavorite>> favorites;

 private:
  std::shared_ptr<platform::ui::Label> noFavoritesLabel_;
  std::shared_ptr<platform::ui::ImageView> star_;
  TableDelegate pickerListener_;
  std::shared_ptr<platform::ui::AlertView> alert_;
};
