// The video reports screen: three pages side by side in a paged scroll
// view. Page 0 holds the settings (helper messages, single-video player,
// the upload server, video quality, background colour), page 1 the stored
// videos as a table or a grid with the record button and a search bar,
// page 2 the upload list. Settings live with the screen only.
//
// Threads: main thread only; descriptions finishing on workers are handed
// to the main loop. Ownership: it sits in a navigation controller (it uses
// the right bar button and pushes the colour picker); it owns its
// recorder/uploader, the upload list and everything they made.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "iPad/UI/app/shared/CustomCheckBox.h"
#include "iPad/UI/app/shared/CustomDropDownListViewController.h"
#include "iPad/UI/reports/MVideoInfo.h"
#include "iPad/UI/reports/UploadTableViewController.h"
#include "iPad/UI/reports/VideoManagerUtil.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"
#include "whiteboard/ColorPickerController.h"

class PageController : public platform::ui::ViewController,
                       public VideoDelegate,
                       public DropDownPickerDelegate,
                       public platform::ui::TableViewDataSource,
                       public platform::ui::TableViewDelegate,
                       public platform::ui::SearchBarDelegate,
                       public platform::ui::TextFieldDelegate,
                       public ColorPickerDelegate {
 public:
  static constexpr int kVideoTableTag = 1001;
  static constexpr int kRecordButtonTag = 6000;
  static constexpr int kServerFieldTag = 105;
  static constexpr int kQualityValueTag = 101;
  static constexpr int kColorValueTag = 102;
  static constexpr int kGridButtonTag = 5000;

  PageController();
  ~PageController() override;
  const char* className() const override { return "PageController"; }
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewWillLayoutSubviews() override;
  void viewDidUnload() override;
  void willRotateToInterfaceOrientation(platform::ui::Orientation o, double duration) override;

  void initSettingPage();
  void initVideoListpage();
  void initGridView();
  void reloadVideoData();
  void reloadTheData();
  void changePage();
  void back();
  void deleteButtonPress();

  // VideoDelegate.
  void videoRecordComplete() override { reloadVideoData(); }
  void setRightBarButton() override;
  // The drop-down's choice; the colour picker's answers.
  void dropDownItemSelected(const std::string& item) override;
  void colorPickerSaved(const platform::ui::Color& color, const std::string& hex);
  void colorPickerCancelled();
  // The whiteboard's colour picker answers here.
  void colorPickerSaved(ColorPickerController& picker) override;
  void colorPickerCancelled(ColorPickerController& picker) override;
  // Makes the colour picker "Select a color" pushes; by default the
  // whiteboard's ColorPickerController on red with this screen its delegate.
  // An empty factory restores the default.
  using ColorPickerFactory = std::function<platform::ui::ViewControllerPtr(PageController&)>;
  static void setColorPickerFactory(ColorPickerFactory factory);

  // Video table (page 1).
  int numberOfRows(platform::ui::TableView& t, int section) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  double heightForRow(platform::ui::TableView&, platform::ui::IndexPath) override { return 110; }
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  void commitEditingStyle(platform::ui::TableView& t, platform::ui::TableViewCell::EditingStyle style,
                          platform::ui::IndexPath p) override;
  // Paging.
  void scrollViewDidScroll(platform::ui::ScrollView& s) override;
  void scrollViewDidEndDecelerating(platform::ui::ScrollView& s) override { scrollingEnded(s); }
  void scrollViewDidEndDragging(platform::ui::ScrollView& s, bool decelerate) override {
    if (!decelerate) scrollingEnded(s);
  }
  void scrollViewDidEndScrollingAnimation(platform::ui::ScrollView& s) override { scrollingEnded(s); }
  // Search.
  void searchBarTextDidChange(platform::ui::SearchBar& bar, const std::string& text) override;
  void searchBarSearchButtonClicked(platform::ui::SearchBar& bar) override;
  void searchBarCancelButtonClicked(platform::ui::SearchBar& bar) override;
  // Server field.
  void textFieldDidEndEditing(platform::ui::TextField& field) override;
  bool textFieldShouldReturn(platform::ui::TextField& field) override;

  // For tests and the shell.
  platform::ui::ScrollView* scrollView() const { return scrollView_.get(); }
  platform::ui::PageControl* pageControl() const { return pageControl_.get(); }
  platform::ui::TableView* tableView() const { return tableView_.get(); }
  platform::ui::TableView* uploadTableView() const { return uploadTableView_.get(); }
  platform::ui::ScrollView* gridView() const { return _scrollGridView.get(); }
  platform::ui::SearchBar* searchBar() const { return searchBar_.get(); }
  platform::ui::SegmentedControl* dataSegmentedControl() const { return dataSegmentedControl_.get(); }
  platform::ui::Label* emptyListNote() const { return emptyListNote_.get(); }
  platform::ui::Label* emptyUploadNote() const { return emptyUploadNote_.get(); }
  const platform::ui::BarButtonItemPtr& editButton() const { return btnEdit; }
  const std::shared_ptr<VideoManagerUtil>& videoManager() const { return videoUtils; }
  UploadTableViewController* uploadList() const { return uploadTableController.get(); }
  const std::vector<std::shared_ptr<MVideoInfo>>& videos() const { return _videoInfo; }
  int videoQuality() const { return videoQuality_; }
  bool isSearching() const { return searching; }

 private:
  void layoutPages();
  void rebuildGrid();
  void showEmptyNotes();
  void scrollingEnded(platform::ui::ScrollView& s);
  void showDropDown(int type, const std::vector<std::string>& items, platform::ui::Rect from);
  void applyBackground(const platform::ui::Color& color);
  void recordPressed();
  void segmentChanged();
  const std::vector<std::shared_ptr<MVideoInfo>>& shownVideos() const { return searching ? copyListOfitem : _videoInfo; }
  int currentPage() const;

  std::shared_ptr<VideoManagerUtil> videoUtils;
  std::unique_ptr<UploadTableViewController> uploadTableController;
  std::vector<std::shared_ptr<MVideoInfo>> _videoInfo, copyListOfitem;
  bool searching = false, editMode = false, isInEdit = false, isServerEditEnable = false;
  bool pageControlBeingUsed = false;
  int videoQuality_ = 1;
  int _popOverType = 0;

  std::shared_ptr<platform::ui::ScrollView> scrollView_;
  std::shared_ptr<platform::ui::PageControl> pageControl_;
  std::shared_ptr<platform::ui::TableView> tableView_, uploadTableView_;
  std::shared_ptr<platform::ui::ScrollView> _scrollGridView;
  std::shared_ptr<platform::ui::View> pages_[3];
  std::shared_ptr<platform::ui::SegmentedControl> dataSegmentedControl_;
  std::shared_ptr<platform::ui::SearchBar> searchBar_;
  std::shared_ptr<platform::ui::Button> recordButton_;
  std::shared_ptr<platform::ui::TextField> serverField_;
  std::shared_ptr<platform::ui::View> settingsBox_;
  // Over an empty video list and an empty upload list: what the page is
  // for, instead of a blank page.
  std::shared_ptr<platform::ui::Label> emptyListNote_, emptyUploadNote_;
  platform::ui::BarButtonItemPtr btnEdit;
  std::shared_ptr<CustomDropDownListViewController> _dropDownPicker;
  std::shared_ptr<platform::ui::PopoverController> _dropDownPickerPopover;
  platform::ui::Color background_ = platform::ui::Color::lightGray();
  // The size the pages were last laid out for.
  platform::ui::Size laidOutFor_;
};
