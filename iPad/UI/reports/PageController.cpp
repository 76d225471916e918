/*
 * Runs a three-page screen of stored video reports: settings, the videos as list or grid, and
 * those waiting to upload. reloadVideoData reads both folders into shared records, gives the
 * pending ones to the upload table's controller and redraws everything. The grid starts the
 * description of records that have none, and a finished one comes back as a notification that
 * redraws on the main thread. The page control holds the current page, and scrollingEnded reads
 * the folders again after a page turn. loadView makes the views without their final frames, and
 * viewDidLoad must fill the pages before layoutPages sizes them.
 */
#include "iPad/UI/reports/PageController.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>

#include "iPad/UI/app/shared/LocalizedText.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/ui/Application.h"
#include "platform/ui/Navigation.h"

using namespace platform::ui;
namespace fs = std::filesystem;

namespace {

using ui_text::L;

// One factory shared by every screen of this kind, made empty on first use; while it is empty,
// dropDownItemSelected falls back on defaultColorPicker.
PageController::ColorPickerFactory& colorPickerFactory() {
  static PageController::ColorPickerFactory factory;
  return factory;
}

// The files of a folder under the documents folder, as the file system
// lists them.
std::vector<std::string> filesIn(const char* folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that is missing or unreadable sets `ec` in the constructor, so the loop is skipped
  // and the list comes out empty instead of an exception being thrown.
  for (fs::directory_iterator it(platform::paths::documents() / folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) names.push_back(it->path().filename().string());
  return names;
}

bool nameHasIgnoringCase(const std::string& text, const std::string& part) {
  // Compares byte by byte, so "CLIP" is found in "myclip.mp4". The casts are needed because
  // tolower is undefined for a negative char, which bytes above 127 can be.
  auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
                        [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); });
  return it != text.end();
}

constexpr double kPageTop = 20;
constexpr double kPageControlHeight = 30;

}  // namespace

void PageController::setColorPickerFactory(ColorPickerFactory factory) { colorPickerFactory() = std::move(factory); }

namespace {
// Starts on red and answers to the screen as its delegate, through the colorPickerSaved and
// colorPickerCancelled that take a ColorPickerController.
ViewControllerPtr defaultColorPicker(PageController& screen) {
  auto picker = std::make_shared<ColorPickerController>(Color::rgb(1, 0, 0), L("Color Picker"));
  picker->setDelegate(&screen);
  return picker;
}
}  // namespace

PageController::PageController() : ViewController("PageController") { setTitle(L("Video Reports")); }

// The notification centre, the drop-down and the video helper each hold a plain pointer to this
// screen, so all three have to let go of it here.
PageController::~PageController() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  if (_dropDownPicker) _dropDownPicker->set_delegate(nullptr);
  if (videoUtils) videoUtils->setVideoDelegate(nullptr);
}

void PageController::loadView() {
  auto root = make<View>(Rect(0, 0, 1024, 768));
  root->setBackgroundColor(Color::whiteColor());
  root->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  scrollView_ = make<ScrollView>();
  pageControl_ = make<PageControl>();
  pageControl_->setPageIndicatorTintColor(Color::lightGray());
  pageControl_->setCurrentPageIndicatorTintColor(Color::darkGray());
  pageControl_->addTarget(ControlEvent::ValueChanged, [this](Control&) { changePage(); }, this);
  for (auto& page : pages_) {
    page = make<View>();
    scrollView_->addSubview(page);
  }
  tableView_ = make<TableView>();
  // The tag is how cellForRow and didSelectRow recognise this table.
  tableView_->setTag(kVideoTableTag);
  uploadTableView_ = make<TableView>();
  root->addSubview(scrollView_);
  root->addSubview(pageControl_);
  setView(root);
}

void PageController::viewDidLoad() {
  ViewController::viewDidLoad();
  scrollView_->setPagingEnabled(true);
  scrollView_->showsHorizontalScrollIndicator = false;
  scrollView_->showsVerticalScrollIndicator = false;
  scrollView_->setDelegate(this);
  pageControl_->setNumberOfPages(3);
  // The screen opens on the video list, page 1. layoutPages reads this number to choose the scroll
  // offset, so it is set before the first layout.
  pageControl_->setCurrentPage(1);
  videoUtils = VideoManagerUtil::initWithViewController(this);
  videoUtils->setVideoDelegate(this);
  VideoManagerUtil::createVideoUploaded();
  platform::NotificationCenter::defaultCenter().addObserver(this, MVideoInfo::kFinishThumNail,
                                                            [this](const platform::Notification&) {
                                                              // Posted on a describing worker.
                                                              platform::dispatch::mainAsync([this] { reloadTheData(); });
                                                            });
  // The order from here on matters: layoutPages uses the settings box, search bar, segmented
  // control, grid and both notes without a null check, so all of them must exist before it runs.
  // reloadVideoData comes last because it also needs the upload controller.
  initSettingPage();
  initVideoListpage();
  uploadTableController = std::make_unique<UploadTableViewController>();
  uploadTableController->setServerAddress(UploadTableViewController::defaultServer());
  uploadTableController->setManager(videoUtils);
  uploadTableController->initLocation();
  uploadTableController->setTableView(uploadTableView_.get());
  uploadTableView_->setDataSource(uploadTableController.get());
  // Its rows are deleted by a leftward swipe, as on the tablet.
  uploadTableView_->allowsSwipeToDelete = true;
  uploadTableView_->setDelegate(uploadTableController.get());
  uploadTableView_->setRowHeight(110);
  pages_[2]->addSubview(uploadTableView_);
  initGridView();
  // Makes a centred note, hidden at first and without a frame: layoutPages places it and
  // showEmptyNotes decides when it shows.
  auto note = [](const std::string& text, View& page) {
    auto label = make<Label>(Rect());
    label->setText(text);
    label->setTextAlignment(TextAlignment::Center);
    label->setNumberOfLines(2);
    label->setFont(Font::boldSystem(20));
    label->setTextColor(Color::darkGray());
    label->setHidden(true);
    page.addSubview(label);
    return label;
  };
  emptyListNote_ = note(L("No video reports yet. Tap the camera to record one."), *pages_[1]);
  emptyUploadNote_ = note(L("No videos waiting to upload"), *pages_[2]);
  layoutPages();
  scrollView_->setContentOffset({scrollView_->bounds().size.width, 0}, false);
  reloadVideoData();
}

void PageController::viewDidUnload() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

void PageController::initSettingPage() {
  View* page = pages_[0].get();
  settingsBox_ = make<View>(Rect(40, 30, 640, 400));
  page->addSubview(settingsBox_);
  const char* captions[] = {"Show helper message for using features", "Disable tulvex player from playing single video",
                            "Use following server for uploading"};
  for (int i = 0; i < 3; ++i) {
    auto box = CustomCheckBox::initWithFrame(Rect(0, 10 + 50 * i, 560, 40));
    box->setTitle(L(captions[i]));
    box->setTitleColor(Color::black());
    box->setCheck(i == 0);
    box->setTag(201 + i);
    settingsBox_->addSubview(box);
    // Of the three boxes only this one has an action here. The box starts unchecked, the flag
    // false and the field hidden, and each tap flips the flag and the field together.
    if (i == 2)
      box->addTarget(
          ControlEvent::TouchUpInside,
          [this](Control&) {
            isServerEditEnable = !isServerEditEnable;
            serverField_->setHidden(!isServerEditEnable);
          },
          this);
  }
  serverField_ = make<TextField>(Rect(40, 160, 420, 36));
  serverField_->setTag(kServerFieldTag);
  serverField_->setText(UploadTableViewController::defaultServer());
  serverField_->setBackgroundColor(Color::whiteColor());
  serverField_->setBorderStyle(BorderStyle::RoundedRect);
  serverField_->returnKeyType = ReturnKeyType::Done;
  serverField_->setDelegate(this);
  serverField_->setHidden(true);
  settingsBox_->addSubview(serverField_);
  // Builds one settings line: a caption, and a button carrying the present value. `row` captures
  // by reference but is called only inside this method; the button's handler outlives it and so
  // keeps its own copy of `action`.
  auto row = [&](double y, const std::string& caption, int valueTag, const std::string& value,
                 std::function<void()> action) {
    auto label = make<Label>(Rect(0, y + 5, 270, 30));
    label->setText(L(caption));
    label->setFont(Font::named("Helvetica-Bold", 17));
    label->setTextColor(Color::darkGray());
    settingsBox_->addSubview(label);
    auto button = make<Button>(Rect(280, y, 200, 40));
    button->setBackgroundImage(Image::named("but-bg-active.png"));
    button->setBackgroundImage(Image::named("but-bg-no-active.png"), ControlState::Selected);
    button->setBackgroundColor(Color::rgb255(70, 110, 160));
    button->layer().cornerRadius = 6;
    button->addTarget(ControlEvent::TouchUpInside, [action](Control&) { action(); }, this);
    auto valueLabel = make<Label>(Rect(0, 0, 200, 40));
    // dropDownItemSelected finds the label again by this tag to write the chosen text into it.
    valueLabel->setTag(valueTag);
    valueLabel->setText(L(value));
    valueLabel->setFont(Font::named("Helvetica-Bold", 17));
    valueLabel->setTextColor(Color::whiteColor());
    valueLabel->setBackgroundColor(Color::clear());
    valueLabel->setTextAlignment(TextAlignment::Center);
    // The label covers the whole button, so it must let touches through or the button would not
    // get the tap.
    valueLabel->setUserInteractionEnabled(false);
    button->addSubview(valueLabel);
    settingsBox_->addSubview(button);
  };
  row(220, "Video quality :", kQualityValueTag, "Medium",
      [this] { showDropDown(0, {L("Low"), L("Medium"), L("High")}, Rect(200, 200, 200, 200)); });
  row(280, "Change background color:", kColorValueTag, "Default",
      [this] { showDropDown(1, {L("Default"), L("White"), L("Select a color")}, Rect(200, 310, 200, 200)); });
  // The same value dropDownItemSelected gives for "Medium", so it agrees with the caption shown at
  // the start.
  videoQuality_ = 1;
  isServerEditEnable = false;
}

void PageController::initVideoListpage() {
  View* page = pages_[1].get();
  recordButton_ = make<Button>(Rect(10, 10, 50, 50));
  recordButton_->setTag(kRecordButtonTag);
  recordButton_->setImage(Image::named("video_camera_record.png"));
  recordButton_->setAccessibilityLabel("Record");
  recordButton_->addTarget(ControlEvent::TouchUpInside, [this](Control&) { recordPressed(); }, this);
  page->addSubview(recordButton_);
  searchBar_ = make<SearchBar>();
  searchBar_->setShowsCancelButton(true);
  searchBar_->setDelegate(this);
  page->addSubview(searchBar_);
  dataSegmentedControl_ = make<SegmentedControl>(std::vector<std::string>{L("List"), L("Grid")});
  dataSegmentedControl_->setTintColor(Color::rgb255(40, 160, 60));
  dataSegmentedControl_->setSelectedSegmentIndex(0);
  dataSegmentedControl_->addTarget(ControlEvent::ValueChanged, [this](Control&) { segmentChanged(); }, this);
  page->addSubview(dataSegmentedControl_);
  // One Edit button serves two pages: on page 2 it switches the upload table's editing, otherwise
  // deleteButtonPress switches the video table's. Its title is changed in both branches, since the
  // same button is shown on either page.
  btnEdit = BarButtonItem::withTitle(L("Edit"), BarButtonItem::Style::Bordered, [this](BarButtonItem&) {
    if (currentPage() == 2) {
      bool entering = !uploadTableView_->isEditing();
      uploadTableView_->setEditing(entering, true);
      isInEdit = entering;
      btnEdit->setTitle(L(entering ? "Done" : "Edit"));
    } else {
      deleteButtonPress();
    }
  });
  tableView_->setDataSource(this);
  tableView_->allowsSwipeToDelete = true;
  tableView_->setDelegate(this);
  tableView_->setRowHeight(110);
}

void PageController::initGridView() {
  _scrollGridView = make<ScrollView>();
  _scrollGridView->setBackgroundColor(Color::lightGray());
  pages_[1]->addSubview(_scrollGridView);
  // Added after the grid, so the table lies on top of it. Switching between list and grid is
  // therefore only a matter of hiding or showing the table.
  pages_[1]->addSubview(tableView_);
  tableView_->setHidden(false);
}

// Places everything from the view's present size and may run any number of times. On a 1024 by 768
// view the scroll view takes y 20 to 738, the page dots the last 30 points, and the pages start at
// x 0, 1024 and 2048.
void PageController::layoutPages() {
  Size screen = view()->bounds().size;
  // Remembered so that viewWillLayoutSubviews lays out again only when the size has really
  // changed.
  laidOutFor_ = screen;
  double width = screen.width, height = screen.height;
  scrollView_->setFrame(Rect(0, kPageTop, width, height - kPageTop - kPageControlHeight));
  pageControl_->setFrame(Rect(0, height - kPageControlHeight, width, kPageControlHeight));
  double pageHeight = scrollView_->bounds().size.height;
  for (int i = 0; i < 3; ++i) pages_[i]->setFrame(Rect(width * i, 0, width, pageHeight));
  scrollView_->setContentSize({width * 3, pageHeight});
  searchBar_->setFrame(Rect(0, 70, width, 44));
  dataSegmentedControl_->setFrame(Rect(width - 140, 12, 120, 45));
  // The search bar ends at 114, so a filled list starts at 120. An empty one may start at 80, as
  // reloadVideoData hides the bar then. That method repeats this choice, because the number of
  // videos can change without a new layout.
  double tableTop = _videoInfo.empty() ? 80 : 120;
  tableView_->setFrame(Rect(0, tableTop, width, pageHeight - tableTop));
  _scrollGridView->setFrame(Rect(0, 120, width, pageHeight - 120));
  // The upload page holds nothing else: its list starts at the page's top.
  uploadTableView_->setFrame(Rect(0, 0, width, pageHeight));
  // Centred, but at least 20 from the left edge: a width of 1024 gives 192, a width of 768 gives
  // 64.
  settingsBox_->setFrame(Rect(std::max(20.0, (width - 640) / 2), 30, 640, 400));
  emptyListNote_->setFrame(Rect(20, 160, width - 40, 60));
  emptyUploadNote_->setFrame(Rect(20, 80, width - 40, 60));
  int page = pageControl_->currentPage();
  // The page width may have changed, so the old offset could lie between two pages. Page 0 needs
  // no move, its offset being 0 at any width.
  if (page >= 1) scrollView_->setContentOffset({width * page, 0}, false);
  rebuildGrid();
}

void PageController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  layoutPages();
}

void PageController::viewWillLayoutSubviews() {
  ViewController::viewWillLayoutSubviews();
  // The tab bar sizes the screen after it appears (its bar takes the
  // bottom): the page dots follow the size it gets, not the screen's.
  if (view()->bounds().size != laidOutFor_) layoutPages();
}

void PageController::willRotateToInterfaceOrientation(Orientation o, double duration) {
  ViewController::willRotateToInterfaceOrientation(o, duration);
  // The view takes its new size after this: lay out for it now.
  bool portrait = o == Orientation::Portrait || o == Orientation::PortraitUpsideDown;
  Rect frame = view()->frame();
  // Width and height swap while the space taken by bars stays taken off the height: 1024 by 719
  // turns into 768 by 975, which is 719 + 1024 - 768. A view that already has the new width keeps
  // its height.
  double w = portrait ? 768 : 1024, h = frame.size.height + frame.size.width - w;
  view()->setFrame(Rect(frame.origin.x, frame.origin.y, w, h));
  layoutPages();
}

void PageController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  videoUtils->pauseVideo();
}

// The page control is the one record of the current page; the scroll offset may be halfway through
// an animation.
int PageController::currentPage() const { return pageControl_->currentPage(); }

// ------------------------------------------------------------------ videos

void PageController::reloadVideoData() {
  // A video still in the same folder keeps its record (and description):
  // a reload on every page turn must not send an upload's times as 0.
  auto recordFor = [this](const std::string& name, bool isUploaded) {
    // The folder is part of the match, so a video that moved from pending to uploaded gets a new
    // record and is described again. The lock is needed because a worker may be writing
    // `isUploaded` at this moment.
    for (const auto& old : _videoInfo) {
      std::lock_guard<std::mutex> guard(old->lock());
      if (old->_name == name && old->isUploaded == isUploaded) return old;
    }
    auto info = MVideoInfo::initWithName(name);
    // No lock here: no other thread knows the new record yet.
    info->isUploaded = isUploaded;
    return info;
  };
  std::vector<std::shared_ptr<MVideoInfo>> pending, all;
  for (const auto& name : filesIn(MVideoInfo::kPendingFolder)) pending.push_back(recordFor(name, false));
  // Both lists hold the same records, so one description serves the video list and the upload
  // list. Pending videos come first.
  all = pending;
  for (const auto& name : filesIn(MVideoInfo::kUploadedFolder)) all.push_back(recordFor(name, true));
  // Replaced only after both folders are read, because recordFor looks for the old records in
  // `_videoInfo`.
  _videoInfo = std::move(all);
  // The results of a running search are built anew from the search bar's text, or they would go on
  // listing records of deleted files.
  if (searching) {
    copyListOfitem.clear();
    std::string text = searchBar_->text();
    for (const auto& v : _videoInfo)
      if (nameHasIgnoringCase(v->_name, text)) copyListOfitem.push_back(v);
  }
  // Must come before reloadTheData, which reloads the upload table and asks this controller
  // whether its note should show.
  uploadTableController->setData(pending);
  reloadTheData();
  int page = currentPage();
  if (page == 1) {
    if (!_videoInfo.empty()) {
      navigationItem().setRightBarButtonItem(btnEdit);
      searchBar_->setHidden(false);
    } else {
      // With nothing left to edit, the button goes away and editing ends with it, so that the
      // title and flags are back at their start when a video appears again.
      tableView_->setEditing(false);
      navigationItem().setRightBarButtonItem(nullptr);
      btnEdit->setTitle(L("Edit"));
      isInEdit = editMode = false;
      searchBar_->setHidden(true);
    }
  } else if (page == 2) {
    if (!pending.empty()) {
      navigationItem().setRightBarButtonItem(btnEdit);
    } else {
      uploadTableView_->setEditing(false);
      btnEdit->setTitle(L("Edit"));
      isInEdit = false;
      navigationItem().setRightBarButtonItem(nullptr);
    }
  }
  // The list may have turned empty or filled since the last layout, which moves the table's top.
  double pageHeight = scrollView_->bounds().size.height;
  double tableTop = _videoInfo.empty() ? 80 : 120;
  tableView_->setFrame(Rect(0, tableTop, pages_[1]->bounds().size.width, pageHeight - tableTop));
}

void PageController::reloadTheData() {
  tableView_->reloadData();
  rebuildGrid();
  uploadTableView_->reloadData();
  showEmptyNotes();
}

void PageController::showEmptyNotes() {
  if (emptyListNote_) emptyListNote_->setHidden(!_videoInfo.empty());
  // Stays hidden while there is no upload controller to ask.
  if (emptyUploadNote_) emptyUploadNote_->setHidden(!uploadTableController || !uploadTableController->data().empty());
}

// Throws away the whole grid and builds it again from `_videoInfo`. A running search does not
// narrow it: results are shown in the table only.
void PageController::rebuildGrid() {
  if (!_scrollGridView) return;
  // Walks a copy, since removing a view changes the list of subviews being walked.
  for (auto v : std::vector<ViewPtr>(_scrollGridView->subviews())) v->removeFromSuperview();
  for (size_t i = 0; i < _videoInfo.size(); ++i) {
    auto& info = _videoInfo[i];
    // Three columns on a 250-point raster: video 4 is in column 1 of row 1, so both x and y are 15
    // + 250 = 265.
    double x = 15 + 250.0 * double(i % 3), y = 15 + 250.0 * double(i / 3);
    auto button = make<Button>(Rect(x + 10, y, 190, 175));
    button->setTag(kGridButtonTag + int(i));
    button->setBackgroundColor(Color::white(0.2));
    button->addTarget(
        ControlEvent::TouchUpInside,
        [this, i](Control&) {
          if (i < _videoInfo.size())
            videoUtils->playMovieWithPath(std::string(MVideoInfo::kPendingFolder) + _videoInfo[i]->_name,
                                          _videoInfo[i]->_name);
        },
        this);
    auto play = make<ImageView>(Rect(x + 75, y + 52, 70, 70));
    play->setImage(Image::named("gtk_media_play_ltr.png"));
    play->setUserInteractionEnabled(false);
    auto name = make<Label>(Rect(x, y + 180, 220, 20));
    auto text = make<Label>(Rect(x, y + 200, 220, 20));
    for (auto& l : {name, text}) {
      l->setTextAlignment(TextAlignment::Center);
      l->setTextColor(Color::darkGray());
      l->setFont(Font::system(15));
    }
    bool start = false;
    {
      std::lock_guard<std::mutex> guard(info->lock());
      name->setText(info->_name);
      // Thumbnail and text are read under the lock, as a worker may be replacing them. A record
      // still being described shows "N/A" and is not started a second time.
      if (info->status == MVideoInfo::kDescribed) {
        button->setBackgroundImage(info->_thumb);
        text->setText(videocell::information(*info));
      } else {
        text->setText("N/A");
        start = info->status == MVideoInfo::kNotDescribed;
      }
    }
    // start() takes the record's lock itself, so calling it inside the block above would deadlock.
    // When the description is finished, its notification leads back here and the picture appears.
    if (start) info->start();
    _scrollGridView->addSubview(button);
    _scrollGridView->addSubview(play);
    _scrollGridView->addSubview(name);
    _scrollGridView->addSubview(text);
  }
  // Rounds up to whole rows: 7 videos give (7 + 2) / 3 = 3 rows and a content height of 765.
  size_t rows = (_videoInfo.size() + 2) / 3;
  _scrollGridView->setContentSize({_scrollGridView->bounds().size.width, 250.0 * double(rows) + 15});
}

// Counts the same list that cellForRow, didSelectRow and commitEditingStyle index, so row numbers
// agree between them.
int PageController::numberOfRows(TableView&, int) { return int(shownVideos().size()); }

TableViewCellPtr PageController::cellForRow(TableView& table, IndexPath p) {
  auto cell = table.dequeueReusableCell("Cell");
  if (!cell) {
    cell = videocell::make(table.backgroundColor());
    auto uploaded = make<Label>(Rect(590, 45, 120, 20));
    // The label takes over the tag of the icon. The icon has to be looked up and removed before
    // the label is added, or two views in the cell would answer to the same tag.
    uploaded->setTag(videocell::kIcon);
    uploaded->setText(L("Upload"));
    uploaded->setTextColor(Color::red());
    // The upload icon's place is the "Upload" mark's here.
    if (auto* icon = cell->viewWithTag(videocell::kIcon)) icon->removeFromSuperview();
    cell->contentView()->addSubview(uploaded);
    // Extra views are added only when a cell is made; a reused cell already has them.
    if (table.tag() == kVideoTableTag) {
      auto play = make<ImageView>(Rect(55, 25, 60, 60));
      play->setTag(17);
      play->setImage(Image::named("gtk_media_play_ltr.png"));
      cell->contentView()->addSubview(play);
    }
  }
  auto& info = shownVideos().at(size_t(p.row));
  videocell::show(*cell, info);
  bool uploaded;
  {
    // Copied out under the lock because a describing worker may write it.
    std::lock_guard<std::mutex> guard(info->lock());
    uploaded = info->isUploaded;
  }
  // Set in both directions for every row, since a reused cell still carries the state of the row
  // it showed before.
  cell->viewWithTag(videocell::kIcon)->setHidden(!uploaded);
  return cell;
}

void PageController::didSelectRow(TableView& table, IndexPath p) {
  table.deselectRow(p, false);
  if (table.tag() != kVideoTableTag) return;
  const auto& info = shownVideos().at(size_t(p.row));
  videoUtils->playMovieWithPath(std::string(MVideoInfo::kPendingFolder) + info->_name, info->_name);
}

void PageController::commitEditingStyle(TableView&, TableViewCell::EditingStyle style, IndexPath p) {
  if (style != TableViewCell::EditingStyle::Delete) return;
  // A copy, because reloadVideoData at the end replaces the records the row number refers to.
  std::string name = shownVideos().at(size_t(p.row))->_name;
  std::error_code ec;
  auto path = MVideoInfo::pathOf(name);
  if (!fs::remove(path, ec)) LOG_ERROR("cannot delete %s: %s", path.c_str(), ec.message().c_str());
  // Runs whether or not the removal worked, so the list shows what is on disk: a file that could
  // not be deleted keeps its row.
  reloadVideoData();
}

// ------------------------------------------------------------ the controls

void PageController::recordPressed() {
  searchBar_->resignFirstResponder();
  searching = false;
  videoUtils->RecordVideo(videoQuality_);
}

void PageController::segmentChanged() {
  if (dataSegmentedControl_->selectedSegmentIndex() == 0) {
    tableView_->setHidden(false);
    // The grid lies under the table here, but is brought up to date for the next switch.
    rebuildGrid();
  } else if (!tableView_->isEditing()) {
    tableView_->setHidden(true);
  }
}

void PageController::searchBarTextDidChange(SearchBar& bar, const std::string& text) {
  if (!text.empty()) {
    // Results exist only as table rows, so the table is shown even when the grid is chosen;
    // clearing the text hides it again.
    tableView_->setHidden(false);
    searching = true;
    copyListOfitem.clear();
    // Filters the full list rather than the previous results, so shortening the text brings videos
    // back.
    for (const auto& v : _videoInfo)
      if (nameHasIgnoringCase(v->_name, text)) copyListOfitem.push_back(v);
  } else {
    searching = false;
    if (dataSegmentedControl_->selectedSegmentIndex() == 1) tableView_->setHidden(true);
    bar.resignFirstResponder();
  }
  if (btnEdit) btnEdit->setEnabled(!searching);
  tableView_->reloadData();
}

void PageController::searchBarSearchButtonClicked(SearchBar& bar) { bar.resignFirstResponder(); }
void PageController::searchBarCancelButtonClicked(SearchBar& bar) { bar.resignFirstResponder(); }

void PageController::textFieldDidEndEditing(TextField& field) {
  // The address takes effect when editing ends, not with each key.
  if (field.tag() == kServerFieldTag) uploadTableController->setServerAddress(field.text());
}

bool PageController::textFieldShouldReturn(TextField& field) {
  // Giving up the keyboard ends the editing, and through textFieldDidEndEditing the typed address
  // reaches the upload controller.
  field.resignFirstResponder();
  return true;
}

// Switches the video table in or out of editing. Deleting needs rows, so the table comes to the
// front on entering, and on leaving it is hidden again if the grid is the chosen form.
void PageController::deleteButtonPress() {
  bool entering = !tableView_->isEditing();
  tableView_->setEditing(entering, true);
  if (entering) {
    tableView_->setHidden(false);
  } else if (dataSegmentedControl_->selectedSegmentIndex() == 1) {
    tableView_->setHidden(true);
  }
  editMode = !editMode;
  isInEdit = entering;
  btnEdit->setTitle(L(entering ? "Done" : "Edit"));
}

void PageController::setRightBarButton() { navigationItem().setRightBarButtonItem(btnEdit); }

void PageController::back() { dismissViewController(true); }

void PageController::showDropDown(int type, const std::vector<std::string>& items, Rect from) {
  // The picker and its popover are made once and reused for both settings; only the items and the
  // remembered type change with each opening.
  if (!_dropDownPicker) {
    _dropDownPicker = CustomDropDownListViewController::initWithStyle(TableView::Style::Plain);
    _dropDownPicker->set_delegate(this);
    _dropDownPicker->preferredContentSize = {245, 140};
    _dropDownPickerPopover = std::make_shared<PopoverController>(_dropDownPicker);
    _dropDownPickerPopover->setPopoverContentSize({245, 140});
  }
  _popOverType = type;
  _dropDownPicker->setDropDownArray(items);
  _dropDownPicker->tableView()->reloadData();
  _dropDownPickerPopover->presentFromRect(from, view(), PopoverArrow::Up, true);
}

void PageController::dropDownItemSelected(const std::string& item) {
  // Type 0 is the quality label and type 1 the label with the next tag, so the two tag constants
  // have to stay consecutive in this order.
  if (auto* label = dynamic_cast<Label*>(view()->viewWithTag(kQualityValueTag + _popOverType))) label->setText(item);
  if (_dropDownPickerPopover) _dropDownPickerPopover->dismiss(true);
  // The choice is recognised by its translated text, not by its row or type. The items passed to
  // showDropDown must therefore use the same L() keys, and no two of the six may translate alike,
  // or the first one tested would win.
  if (item == L("Default")) {
    applyBackground(Color::lightGray());
  } else if (item == L("White")) {
    applyBackground(Color::whiteColor());
  } else if (item == L("Select a color")) {
    // A factory that is set decides alone: if it returns null, no picker is shown.
    auto picker = colorPickerFactory() ? colorPickerFactory()(*this) : defaultColorPicker(*this);
    if (picker) {
      picker->setTitle(L("Color Picker"));
      if (auto* nav = navigationController()) nav->pushViewController(picker, true);
    }
  } else if (item == L("Low")) {
    // The numbers run against the order of the menu: Low, Medium and High are rows 0, 1 and 2 but
    // store 2, 1 and 0. RecordVideo receives the stored number at the next recording.
    videoQuality_ = 2;
  } else if (item == L("Medium")) {
    videoQuality_ = 1;
  } else if (item == L("High")) {
    videoQuality_ = 0;
  }
}

void PageController::colorPickerSaved(const Color& color, const std::string& hex) {
  if (auto* nav = navigationController()) nav->popViewController(true);
  applyBackground(color);
  // Replaces the "Select a color" text that the drop-down left in the label with the colour's hex
  // value.
  if (auto* label = dynamic_cast<Label*>(view()->viewWithTag(kColorValueTag))) label->setText(hex);
}

void PageController::colorPickerCancelled() {
  if (auto* nav = navigationController()) nav->popViewController(true);
}

// Passes the standard picker's answer on to the version taking a colour and its text, so both ways
// of picking end in the same steps.
void PageController::colorPickerSaved(ColorPickerController& picker) {
  colorPickerSaved(picker.selectedColor(), ColorPickerController::hexValueFromColor(picker.selectedColor()));
}

void PageController::colorPickerCancelled(ColorPickerController&) { colorPickerCancelled(); }

// Gives all the lists one colour; cells made later by cellForRow take it from their table.
void PageController::applyBackground(const Color& color) {
  background_ = color;
  scrollView_->setBackgroundColor(color);
  tableView_->setBackgroundColor(color);
  uploadTableView_->setBackgroundColor(color);
  _scrollGridView->setBackgroundColor(color);
  reloadTheData();
}

// ------------------------------------------------------------------ paging

void PageController::scrollViewDidScroll(ScrollView& s) {
  // Ignores other scrolling views, and also the animation started by a tap on the dots: its
  // halfway positions would set the page control back to pages being passed.
  if (&s != scrollView_.get() || pageControlBeingUsed) return;
  double width = s.bounds().size.width;
  if (width <= 0) return;
  // The page changes at the halfway point. With a width of 1024, offset 1500 gives floor(0.96) + 1
  // = 1 and offset 1600 gives floor(1.06) + 1 = 2.
  int page = int(std::floor((s.contentOffset().x - width / 2) / width)) + 1;
  pageControl_->setCurrentPage(page);
}

void PageController::scrollingEnded(ScrollView& s) {
  if (&s != scrollView_.get()) return;
  // Ends what changePage began, so that swipes move the dots again.
  pageControlBeingUsed = false;
  if (currentPage() == 0)
    navigationItem().setRightBarButtonItem(nullptr);
  else
    navigationItem().setRightBarButtonItem(btnEdit);
  reloadVideoData();
}

void PageController::changePage() {
  double width = scrollView_->bounds().size.width;
  // Set before the scroll starts, so that scrollViewDidScroll leaves the chosen page alone until
  // scrollingEnded.
  pageControlBeingUsed = true;
  scrollView_->setContentOffset({width * pageControl_->currentPage(), 0}, true);
}
