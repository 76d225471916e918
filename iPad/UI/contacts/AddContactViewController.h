// Adding a friend from the operator's directory: a search bar over a list
// of records, 20 at a time (the load-more footer asks for the next page
// after a 3 s pause), a row opens the record's card, its "Add" button picks
// the group and runs the add flow.
//
// Threads: main thread; searches and pages run on global queues and come
// back to the main thread. A page that belongs to an older search is
// dropped.
// Ownership: pushed by the buddy list; the navigation keeps it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "iPad/UI/contacts/AddContactFlow.h"
#include "platform/Value.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Controls.h"
#include "platform/ui/LoadMoreFooter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

class NgnContact;

class AddContactViewController : public platform::ui::ViewController,
                                 public platform::ui::TableViewDataSource,
                                 public platform::ui::TableViewDelegate,
                                 public platform::ui::SearchBarDelegate,
                                 public platform::ui::LoadMoreFooterDelegate,
                                 public platform::ui::AlertViewDelegate {
 public:
  static constexpr int kPageSize = 20;
  static constexpr double kNextPageDelaySeconds = 3;
  static constexpr int kNewGroupAlertTag = 111;

  AddContactViewController();
  ~AddContactViewController() override;
  const char* className() const override { return "AddContactViewController"; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  // Searches the directory under a masked overlay ("Click To Cancel"): a
  // tap on it (hudTapped) gives the screen back while the search goes on.
  void filterContactbyText(const std::string& text);
  void hudTapped();
  void reloadData();
  void addFriend(int row);
  void categoryDoneButtonPressed();
  contacts::GroupPicker* groupPicker() const { return groupPicker_.get(); }

  int numberOfRows(platform::ui::TableView&, int) override { return int(visableArray.size()); }
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  double heightForRow(platform::ui::TableView&, platform::ui::IndexPath) override { return 60; }
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void scrollViewDidScroll(platform::ui::ScrollView& s) override;
  void scrollViewDidEndDragging(platform::ui::ScrollView& s, bool decelerate) override;
  void searchBarSearchButtonClicked(platform::ui::SearchBar& bar) override;
  void searchBarTextDidBeginEditing(platform::ui::SearchBar& bar) override;
  void searchBarCancelButtonClicked(platform::ui::SearchBar& bar) override;
  void loadMoreFooterDidTriggerLoad(platform::ui::LoadMoreFooter&) override;
  bool loadMoreFooterIsLoading(platform::ui::LoadMoreFooter&) override { return isLoadMoreing; }
  void alertViewClickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;

  std::shared_ptr<platform::ui::SearchBar> mySearch;
  std::shared_ptr<platform::ui::TableView> myTableView;
  std::vector<platform::Value> visableArray;
  int indexLoad = 0;
  bool isLoadMoreing = false;
  std::shared_ptr<platform::ui::LoadMoreFooter> footer;
  // Under the search bar when a search shows nobody: "No results", or that
  // the directory could not be reached (an empty list alone reads as both).
  std::shared_ptr<platform::ui::Label> emptyNote;
  std::shared_ptr<NgnContact> contact;
  std::vector<std::string> dataArray;
  std::string Group;

 private:
  void hideSearchOverlay();
  std::shared_ptr<NgnContact> contactOfRecord(const platform::Value& record) const;
  void showSearchOutcome(bool reached);
  std::shared_ptr<contacts::GroupPicker> groupPicker_;
  std::shared_ptr<platform::ui::AlertView> alert_;
  // Bumped by every search: a page of an older search is dropped.
  uint64_t searchGeneration_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
