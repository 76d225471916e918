// The older list of the user's personal contacts: a search bar that
// filters by display name, a filter toolbar (all, the middle filter,
// online), swipe-to-delete, a row that opens the contact card and an add
// button that opens the add form. The buddy list's "List" pushes it; it
// hides the navigation bar, so its toolbar then starts with "Back".
//
// Threads: main thread only; the table data is read and written under
// `lock_`.
// Ownership: the buddy list keeps the one it pushes; the card is made on
// the first row tap and kept.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/Bars.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

class NgnContact;
class ContactDetailsController;

class ContactsViewController : public platform::ui::ViewController,
                               public platform::ui::TableViewDataSource,
                               public platform::ui::TableViewDelegate,
                               public platform::ui::SearchBarDelegate {
 public:
  enum Filter { kFilterAll = 0, kFilterOnline = 1, kFilterMiddle = 2 };
  ContactsViewController();
  ~ContactsViewController() override;
  const char* className() const override { return "ContactsViewController"; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  void refreshData();
  void addAction();
  // Deletes on the service, then from the friend service; false when the
  // service refused.
  bool DeleteUser_id(const std::string& userId);
  bool ChangeGroupName(const std::string& oldName, const std::string& newName);
  void getPersonalList();
  void onButtonToolBarItemClick(int filter);

  int numberOfSections(platform::ui::TableView&) override;
  int numberOfRows(platform::ui::TableView&, int section) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  std::string titleForHeader(platform::ui::TableView&, int section) override;
  std::vector<std::string> sectionIndexTitles(platform::ui::TableView&) override;
  int sectionForSectionIndexTitle(platform::ui::TableView&, const std::string& title, int index) override;
  void commitEditingStyle(platform::ui::TableView&, platform::ui::TableViewCell::EditingStyle s,
                          platform::ui::IndexPath p) override;
  double heightForRow(platform::ui::TableView&, platform::ui::IndexPath) override;
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void searchBarTextDidBeginEditing(platform::ui::SearchBar&) override;
  void searchBarTextDidEndEditing(platform::ui::SearchBar&) override;
  void searchBarTextDidChange(platform::ui::SearchBar&, const std::string&) override;
  void searchBarCancelButtonClicked(platform::ui::SearchBar&) override;
  void searchBarSearchButtonClicked(platform::ui::SearchBar&) override;

  std::shared_ptr<platform::ui::TableView> tableView;
  std::shared_ptr<platform::ui::SearchBar> searchBar;
  std::shared_ptr<platform::ui::Toolbar> toolBar;
  platform::ui::BarButtonItemPtr barButtonItemAll, barButtonItemMiddle, barButtonItemOnline, barButtonItemAdd;
  // Shown first on the toolbar when the list was pushed over another screen.
  platform::ui::BarButtonItemPtr barButtonItemBack;
  std::map<std::string, std::vector<std::shared_ptr<NgnContact>>> contacts;
  std::vector<std::string> orderedSections;
  int filterGroup = kFilterAll;
  bool searching = false;
  bool letUserSelectRow = false;
  std::shared_ptr<ContactDetailsController> contactDetailsController;

 private:
  std::recursive_mutex lock_;
};
