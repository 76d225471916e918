// The meetings tab's views: the meeting list with its bar, the detail pane
// (participants, the meeting's fields) and the placeholder without meetings.
#include <algorithm>
#include <cstdio>

#include "engine/sip/NgnSipEventArgs.h"
#include "iPad/UI/meetings/CreateMeeting.h"
#include "iPad/UI/meetings/FormLift.h"
#include "iPad/UI/meetings/MeetingGuide.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"

#include <cstdio>
#include "iPad/UI/app/shared/MeetingTexts.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Image.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/TabBar.h"

using namespace platform::ui;
using meetings::L;

namespace {

// The list pane keeps this width in both orientations; the detail pane gets what is left, 664 of
// 1024 points or 408 of 768.
constexpr double kRoomsListWidth = 360;
// The bars sit at the top of the tab, as the other tabs' navigation bars do.
constexpr double kBarTop = 0;

// An absent value becomes an empty string, so a meeting without a status matches none of the "0",
// "1" and "2" tests below.
std::string roomsText(const std::optional<std::string>& s) { return s.value_or(""); }

// The placeholder is passed as the untranslated key and goes through L here, so callers must not
// translate it first.
std::shared_ptr<TextField> roomsField(const std::string& placeholder) {
  auto f = std::make_shared<TextField>();
  f->setPlaceholder(L(placeholder));
  f->setBorderStyle(BorderStyle::RoundedRect);
  return f;
}

std::shared_ptr<Button> formButton(const std::string& title) {
  auto b = std::make_shared<Button>(Rect{}, Button::Type::System);
  b->setTitle(L(title));
  return b;
}

// Whether `name` begins with `prefix`, ignoring case (ASCII letters).
bool beginsWith(const std::string& name, const std::string& prefix) {
  // This test keeps the loop from reading past the end of a name shorter than the prefix. An empty
  // prefix matches every name; "an" matches "Anna" but not "Joanna", since only the start is
  // compared.
  if (name.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// A missing key and a value without text both give an empty string, so table cells and the filter
// need no check of their own. The lookup uses find because the participant is const and must not
// gain keys.
std::string roomsValueText(const MeetingParticipant& p, const char* key) {
  auto it = p.find(key);
  return it == p.end() ? std::string() : meetingValueText(it->second).value_or("");
}

}  // namespace

// Builds the whole view tree once: the list pane, the detail pane with its form, then the
// placeholder. Frames are left empty here, because layoutViews sets them all and dereferences
// nearly every view made here, so a new view must exist before the call at the end.
void MeetingRoomsController::viewDidLoad() {
  View* root = view();
  root->setBackgroundColor(Color::white(0.94));
  // The keyboard callback only runs the layout again; the form's shift is worked out at the end of
  // layoutViews.
  meetings::observeKeyboardForForm(this, [this] { layoutViews(); });

  listPane_ = std::make_shared<View>();
  listPane_->setBackgroundColor(Color::whiteColor());
  root->addSubview(listPane_);
  listBar_ = std::make_shared<NavigationBar>();
  listItem_.setTitle(L("Meeting Rooms"));
  addItem_ = BarButtonItem::system(BarButtonItem::SystemItem::Add, [this](BarButtonItem&) { showCreateMeeting(); });
  joinItem_ = BarButtonItem::withTitle(L("Join by ID"), BarButtonItem::Style::Bordered,
                                       [this](BarButtonItem&) { joinMeeting(); });
  refreshItem_ =
      BarButtonItem::system(BarButtonItem::SystemItem::Refresh, [this](BarButtonItem&) { startTheBackgroundJob(); });
  // The item reads "Edit" but starts deleteMeeting. It is kept in a member, like the other bar
  // items.
  deleteItem_ = BarButtonItem::withTitle(L("Edit"), BarButtonItem::Style::Bordered, [this](BarButtonItem&) { deleteMeeting(); });
  listItem_.setLeftBarButtonItem(addItem_);
  listItem_.setRightBarButtonItems({deleteItem_, refreshItem_});
  listBar_->show(&listItem_, std::nullopt, {});
  listPane_->addSubview(listBar_);
  tableView_ = std::make_shared<TableView>(Rect{}, TableView::Style::Plain);
  // This controller is data source and delegate for both this table and inviteTable_, so the table
  // methods below compare the address of the table they receive before they use a section or row.
  tableView_->setDataSource(this);
  // Its rows are deleted by a leftward swipe, as on the tablet.
  tableView_->allowsSwipeToDelete = true;
  tableView_->setDelegate(this);
  tableView_->setRowHeight(60);
  listPane_->addSubview(tableView_);
  shortcutBar_ = std::make_shared<Toolbar>();
  quickItem_ = BarButtonItem::withTitle(L("Quick Meeting"), BarButtonItem::Style::Plain,
                                        [this](BarButtonItem&) { showQuickMeeting(); });
  recentItem_ = BarButtonItem::withTitle(L("Recent Participants"), BarButtonItem::Style::Plain,
                                         [this](BarButtonItem&) { showRecentParticipants(); });
  shortcutBar_->setItems({quickItem_, BarButtonItem::flexibleSpace(), recentItem_});
  listPane_->addSubview(shortcutBar_);

  historyView_ = std::make_shared<View>();
  historyView_->setBackgroundColor(Color::white(0.94));
  root->addSubview(historyView_);
  detailBar_ = std::make_shared<NavigationBar>();
  barCallItem_ = BarButtonItem::withTitle(L("Join"), BarButtonItem::Style::Done, [this](BarButtonItem&) { btnCallAction(); });
  detailItem_.setRightBarButtonItem(barCallItem_);
  // joinItem_ was made together with the list's buttons but is placed in the detail bar, beside
  // the guide.
  detailItem_.setLeftBarButtonItems({BarButtonItem::withTitle(L("Guide"), BarButtonItem::Style::Plain,
                                                               [this](BarButtonItem&) { InitTutoriuosMCU(); }),
                                      joinItem_});
  detailBar_->show(&detailItem_, std::nullopt, {});
  historyView_->addSubview(detailBar_);
  searchListBar_ = std::make_shared<SearchBar>();
  searchListBar_->setDelegate(this);
  searchListBar_->setPlaceholder(L("Search participants"));
  historyView_->addSubview(searchListBar_);
  inviteTable_ = std::make_shared<TableView>(Rect{}, TableView::Style::Plain);
  inviteTable_->setDataSource(this);
  inviteTable_->setDelegate(this);
  inviteTable_->setRowHeight(60);
  // Participant rows are for viewing only; canEditRow refuses them as well.
  inviteTable_->setEditing(false);
  historyView_->addSubview(inviteTable_);

  viewContent_ = std::make_shared<View>();
  viewContent_->setBackgroundColor(Color::whiteColor());
  viewContent_->layer().cornerRadius = 8;
  // An edge of its own: lifted over the white list for the keyboard, the
  // form would otherwise melt into it.
  viewContent_->layer().borderWidth = 1;
  viewContent_->layer().borderColor = Color::white(0.8);
  // Added after the participant table, so the form is drawn over it when the two overlap.
  historyView_->addSubview(viewContent_);
  topic_ = roomsField("Topic");
  password_ = roomsField("Password");
  password_->secureTextEntry = true;
  description_ = roomsField("Description");
  btnDuration_ = formButton("Duration");
  btnDuration_->addTarget(ControlEvent::TouchUpInside, [this](Control&) { duration(); }, this);
  btnStars_ = formButton("Starts");
  btnStars_->addTarget(ControlEvent::TouchUpInside, [this](Control&) { actionDateTime(); }, this);
  btnSendSMS_ = formButton("Send SMS");
  lbDuration_ = std::make_shared<Label>();
  lbStarts_ = std::make_shared<Label>();
  switchSendSMS_ = std::make_shared<Switch>();
  switchSendSMS_->addTarget(ControlEvent::ValueChanged, [this](Control&) { flipSwitch(); }, this);
  // The form's views are children of viewContent_, so their frames are relative to it and they
  // move along when the form is lifted.
  for (ViewPtr v : std::vector<ViewPtr>{topic_, password_, description_, btnDuration_, lbDuration_, btnStars_,
                                        lbStarts_, btnSendSMS_, switchSendSMS_})
    viewContent_->addSubview(v);

  viewEmptyMeeting_ = std::make_shared<View>();
  viewEmptyMeeting_->setBackgroundColor(Color::white(0.94));
  emptyLabel_ = std::make_shared<Label>();
  showEmptyText();
  emptyLabel_->setTextAlignment(TextAlignment::Center);
  emptyLabel_->setTextColor(Color::white(0.45));
  viewEmptyMeeting_->addSubview(emptyLabel_);
  createMeetingBnt_ = std::make_shared<Button>(Rect{}, Button::Type::System);
  createMeetingBnt_->setTitle(L("Create new meeting"));
  createMeetingBnt_->addTarget(ControlEvent::TouchUpInside, [this](Control&) { showCreateMeeting(); }, this);
  viewEmptyMeeting_->addSubview(createMeetingBnt_);
  // The placeholder covers the same area as historyView_. Of the two, the code shows one at a time
  // when a meeting is selected or none is left, by setting both hidden flags.
  root->addSubview(viewEmptyMeeting_);

  // Until a meeting is selected the detail pane has nothing to show, so the tab starts with the
  // placeholder.
  historyView_->setHidden(true);
  viewEmptyMeeting_->setHidden(false);
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kNgnInviteEventArgs_Name, [this](const platform::Notification& n) { onInviteEvent(n); });
  layoutViews();
}

void MeetingRoomsController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // The tab draws its own bars, listBar_ and detailBar_, so the navigation controller's bar would
  // be a second one above them.
  if (navigationController()) navigationController()->setNavigationBarHidden(true, false);
  bool any = false;
  {
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    // One filled section is enough to hide the placeholder. The lock covers only this scan and is
    // released before the views are touched.
    for (const auto& [title, list] : dictionaryInfo_) any |= !list.empty();
  }
  viewEmptyMeeting_->setHidden(any);
  showEmptyText();
  layoutViews();
  // The refresh comes last, so the tab first shows what is already held and the job starts only
  // when needRefresh says so.
  if (needRefresh()) startTheBackgroundJob();
}

void MeetingRoomsController::showEmptyText() {
  // The label exists only after viewDidLoad has made it, hence the test. After a failed load the
  // text differs from the one for an empty list, so a failure is not read as having no meetings.
  if (emptyLabel_) emptyLabel_->setText(L(loadFailed() ? kNotLoadedText : kNoMeetingsText));
}

void MeetingRoomsController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  // A requested join is acted on here, once the tab is on screen. selectMeeting carries the same
  // request across its reset of MCUdata so that it is still there to be taken.
  if (auto join = MCUdata::getInstance()->takeCallMCUNow()) callRoom(join->meetingId, join->password);
}

void MeetingRoomsController::viewWillLayoutSubviews() { layoutViews(); }

void MeetingRoomsController::willRotateToInterfaceOrientation(Orientation, double) { layoutViews(); }

void MeetingRoomsController::layoutViews() {
  // Rotation and layout callbacks can come before the view is loaded, when the panes used below
  // have not been created.
  if (!isViewLoaded()) return;
  Rect b = view()->bounds();
  bool portrait = b.size.height > b.size.width;
  double detailWidth = b.size.width - kRoomsListWidth;
  listPane_->setFrame({0, 0, kRoomsListWidth, b.size.height});
  listBar_->setFrame({0, kBarTop, kRoomsListWidth, 44});
  // The 88 points taken off are the 44 of the bar above and the 44 of the shortcut bar below. In
  // bounds 768 high the table gets 680.
  tableView_->setFrame({0, kBarTop + 44, kRoomsListWidth, b.size.height - kBarTop - 88});
  shortcutBar_->setFrame({0, b.size.height - 44, kRoomsListWidth, 44});
  Rect detail{kRoomsListWidth, 0, detailWidth, b.size.height};
  historyView_->setFrame(detail);
  viewEmptyMeeting_->setFrame(detail);
  emptyLabel_->setFrame({0, b.size.height / 2 - 60, detailWidth, 30});
  createMeetingBnt_->setFrame({detailWidth / 2 - 110, b.size.height / 2 - 20, 220, 44});
  // From here on, frames are relative to historyView_, which already starts at the list's right
  // edge, so x begins at 0 again.
  detailBar_->setFrame({0, kBarTop, detailWidth, 44});
  searchListBar_->setFrame({0, kBarTop + 44, detailWidth, 44});
  double listTop = kBarTop + 88;
  double contentHeight = 300;
  // Height left between the search bar and the form. With bounds 1024 by 768 it is 768 - 88 - 300
  // - 20 = 360, so the table ends at 448 and the form starts at 458. In portrait, 1024 high, it is
  // 606, which leaves a gap of 20 instead of 10.
  double listHeight = portrait ? b.size.height - listTop - contentHeight - 30 : b.size.height - listTop - contentHeight - 20;
  // The floor of 120 keeps some rows visible in low bounds; in landscape it takes effect below a
  // height of 528.
  inviteTable_->setFrame({0, listTop, detailWidth, std::max(120.0, listHeight)});
  // At most 408 wide, with at least 10 points free on each side: a 664 pane gives 408 at x = 128,
  // a 408 pane gives 388 at x = 10.
  double contentWidth = std::min(408.0, detailWidth - 20);
  viewContent_->setFrame({(detailWidth - contentWidth) / 2, b.size.height - contentHeight - 10, contentWidth, contentHeight});
  // Text fields have margins of 20. The labels start at 140, so they take w - 120 to end at the
  // same right edge: for 408, w is 368 and a label runs from 140 to 388.
  double w = contentWidth - 40;
  topic_->setFrame({20, 14, w, 36});
  password_->setFrame({20, 58, w, 36});
  description_->setFrame({20, 102, w, 36});
  btnDuration_->setFrame({20, 150, 110, 36});
  lbDuration_->setFrame({140, 150, w - 120, 36});
  btnStars_->setFrame({20, 196, 110, 36});
  lbStarts_->setFrame({140, 196, w - 120, 36});
  btnSendSMS_->setFrame({20, 244, 110, 36});
  switchSendSMS_->setFrame({contentWidth - 80, 247, 51, 31});
  // Must follow the setFrame of viewContent_ above, which puts the form back at its resting place
  // and would undo the lift. The second argument is the lower edge of the search bar.
  meetings::liftFormAboveKeyboard(*viewContent_, kBarTop + 88);
}

// ---------------------------------------------------------------------------
// Tables

const MeetingParticipantList& MeetingRoomsController::shownParticipants() const {
  // Row count and cell contents both come from here, so they cannot disagree about whether the
  // filter is on. The result refers to a member and changes with the next selection or search.
  return isSearchList_ ? searchArrayList_ : participants_;
}

int MeetingRoomsController::numberOfSections(TableView& t) {
  if (&t == inviteTable_.get()) return 1;
  // One section for each title in arrayLetters_, filled or not, so section numbers stay fixed.
  // Other methods rely on that: 1 gets the footer and 2 is the history.
  return int(arrayLetters_.size());
}

int MeetingRoomsController::numberOfRows(TableView& t, int section) {
  if (&t == inviteTable_.get()) return int(shownParticipants().size());
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  // A title without an entry counts as zero rows, and find does not add one to the dictionary.
  auto it = dictionaryInfo_.find(arrayLetters_[section]);
  return it == dictionaryInfo_.end() ? 0 : int(it->second.size());
}

std::string MeetingRoomsController::titleForHeader(TableView& t, int section) {
  if (&t == inviteTable_.get()) return {};
  return arrayLetters_[section];
}

// Under the upcoming meetings: how many later ones the list leaves out.
std::string MeetingRoomsController::titleForFooter(TableView& t, int section) {
  // The footer belongs to section 1 alone and disappears when nothing was left out.
  if (&t == inviteTable_.get() || section != 1 || leftOut_ == 0) return {};
  char text[128];
  // The translated text is the format string, so each translation must keep the single %zu.
  // Anything beyond 127 characters is cut off, not written past the buffer.
  std::snprintf(text, sizeof text, L("%zu later meetings not listed").c_str(), leftOut_);
  return text;
}

TableViewCellPtr MeetingRoomsController::cellForRow(TableView& t, IndexPath p) {
  // Both tables use the same reuse identifier, so each branch has to set the image and the
  // accessory even when it wants neither.
  auto cell = t.dequeueReusableCell("MeetingCell");
  if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Subtitle, "MeetingCell");
  if (&t == inviteTable_.get()) {
    const auto& list = shownParticipants();
    if (p.row < int(list.size())) {
      cell->textLabel()->setText(roomsValueText(list[p.row], "name"));
      cell->textLabel()->setAdjustsFontSizeToFitWidth(true);
      cell->detailTextLabel()->setText(roomsValueText(list[p.row], "id"));
    }
    cell->imageView()->setImage(nullptr);
    cell->setAccessoryType(TableViewCell::Accessory::None);
    return cell;
  }
  // The shared pointer is copied under the lock and read after it is released, so the meeting
  // stays alive even if the list is replaced in between.
  MeetingInfoPtr m;
  {
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    auto& list = dictionaryInfo_[arrayLetters_[p.section]];
    if (p.row < int(list.size())) m = list[p.row];
  }
  if (!m) return cell;
  // "1" is in progress, "0" pending and "2" started; other values get no icon, and the null image
  // clears one left from the cell's earlier use.
  std::string status = roomsText(m->meeting_status());
  const char* icon = status == "1"   ? "meeting_state_inprogress"
                     : status == "0" ? "meeting_state_pending"
                     : status == "2" ? "meeting_state_started"
                                     : nullptr;
  cell->imageView()->setImage(icon ? Image::named(icon) : nullptr);
  cell->textLabel()->setText(roomsText(m->topic()));
  cell->detailTextLabel()->setText(meetings::localStartText(m->start_time()));
  cell->setAccessoryType(TableViewCell::Accessory::DisclosureIndicator);
  return cell;
}

bool MeetingRoomsController::canEditRow(TableView& t, IndexPath) { return &t == tableView_.get(); }

void MeetingRoomsController::commitEditingStyle(TableView& t, TableViewCell::EditingStyle s, IndexPath p) {
  if (&t != tableView_.get() || s != TableViewCell::EditingStyle::Delete) return;
  // Sections 0 and 1 hold meetings that have to be cancelled, so they go to cancelMeeting and the
  // row is not removed here.
  if (p.section < 2) {
    cancelMeeting(p.section, p.row);
    return;
  }
  // History: only the local row changes; nothing is sent.
  auto& history = dictionaryInfo_[arrayLetters_[2]];
  // The swipe's row may no longer exist if the list became shorter in the meantime.
  if (p.row >= int(history.size())) return;
  auto store = std::make_shared<CreateMeeting>();
  // The stored record goes first, because its id is read from the row; after the erase the same
  // index would name the next meeting.
  store->deleteHitory(roomsText(history[p.row]->meeting_id()));
  history.erase(history.begin() + p.row);
  tableView_->reloadData();
}

void MeetingRoomsController::didSelectRow(TableView& t, IndexPath p) {
  if (&t != tableView_.get()) return;
  MeetingInfoPtr m;
  {
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    auto& list = dictionaryInfo_[arrayLetters_[p.section]];
    if (p.row < int(list.size())) m = list[p.row];
  }
  // No meeting is found when the row lies past the end of its section; the current selection then
  // stays as it is.
  if (!m) return;
  selectMeeting(m);
  // Set after selectMeeting, because for status "2" that call resets MCUdata and an id written
  // earlier would be lost.
  MCUdata::getInstance()->setMeeting_id(m->meeting_id());
}

// Selects the first meeting of the first section that has one, in section order: with section 0
// empty and two meetings in section 1, that is row 0 of section 1. If all three are empty, the
// placeholder replaces the detail pane.
void MeetingRoomsController::selectRow1() {
  for (int section = 0; section < 3; ++section) {
    if (meetings(arrayLetters_[section]).empty()) continue;
    viewEmptyMeeting_->setHidden(true);
    tableView_->selectRow(IndexPath{section, 0}, true, TableView::ScrollPosition::None);
    // Calling the handler directly fills the detail pane and MCUdata; selectRow above is there for
    // the highlight in the list.
    didSelectRow(*tableView_, IndexPath{section, 0});
    return;
  }
  viewEmptyMeeting_->setHidden(false);
  historyView_->setHidden(true);
}

void MeetingRoomsController::selectMeeting(const MeetingInfoPtr& m) {
  // Held for the whole method. The mutex has to be recursive, since searchBarTextDidChange, called
  // near the end, locks it again on the same thread.
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  historyView_->setHidden(false);
  viewEmptyMeeting_->setHidden(true);
  setInfoMeeting_ = m;
  detailItem_.setTitle(roomsText(m->topic()));
  // The bar is shown again so that it picks up the changed title.
  detailBar_->show(&detailItem_, std::nullopt, {});
  topic_->setText(roomsText(m->topic()));
  lbDuration_->setText(meetings::durationText(m->duration()));
  std::string status = roomsText(m->meeting_status());
  auto setEditable = [&](bool on) {
    for (TextField* f : {topic_.get(), password_.get(), description_.get()}) f->setEnabled(on);
    btnDuration_->setEnabled(on);
    btnStars_->setEnabled(on);
  };
  // Filled only for status "2", from the record on the device, as a fallback for when
  // getParticipant has no answer.
  std::optional<MeetingParticipantList> stored;
  if (status == "1" || status == "0") {
    barCallItem_->setTitle(status == "1" ? L("Join") : L("Edit"));
    // The tag carries the button's role independently of its translated title: 0 is Create, 1
    // Edit, 2 Join.
    barCallItem_->tag = status == "1" ? 2 : 1;
    // With status "0" the button reads "Edit" but cannot be pressed.
    barCallItem_->setEnabled(status == "1");
    // Pending and running meetings are shown read-only; status "2" opens the same fields so that a
    // new meeting can be made from them.
    setEditable(false);
    lbStarts_->setText(meetings::localStartText(m->start_time()));
    btnSendSMS_->setHidden(true);
    switchSendSMS_->setHidden(true);
  } else if (status == "2") {
    barCallItem_->setTitle(L("Create"));
    barCallItem_->tag = 0;
    barCallItem_->setEnabled(true);
    setEditable(true);
    // A join the create answer asked for outlives the record's reset.
    auto join = MCUdata::getInstance()->takeCallMCUNow();
    MCUdata::resetInstance();
    if (join) MCUdata::getInstance()->setCallMCUNow(*join);
    auto store = std::make_shared<CreateMeeting>();
    store->getDataforMeetingid(roomsText(m->meeting_id()));
    // Fetched only after the reset and the store's call for this meeting id, so the start, SMS and
    // participant values below are not the previously selected meeting's.
    auto data = MCUdata::getInstance();
    // A meeting marked to start at once has no chosen time to show, so the label says so; without
    // the mark its start time is shown.
    lbStarts_->setText(data->isStartNow().value_or("") == "1" ? L("At time of creation")
                                                                : meetings::localStartText(m->start_time()));
    btnSendSMS_->setHidden(false);
    switchSendSMS_->setHidden(false);
    switchSendSMS_->setOn(data->isSendSMS().value_or("") == "1");
    if (auto list = data->selectedListID()) stored = *list;
  }
  // The description shown is the selected meeting's, as stored on this
  // device (another meeting's text would be taken for it, and a re-create
  // would send that instead of the meeting's own).
  if (status == "0" || status == "1" || status == "2")
    description_->setText(MeetingDatabase().descriptionOf(roomsText(m->meeting_id())).value_or(""));
  detailBar_->setNeedsLayout();
  auto participants = getParticipant(roomsText(m->meeting_id()));
  // A past meeting the service no longer knows still shows whom it invited.
  if (!participants && stored) participants = stored;
  // The list is always made, empty if need be, but is handed to MCUdata only when participants
  // were found. participants_ takes its own copy, so the table does not depend on the shared one.
  auto shared = std::make_shared<MeetingParticipantList>(participants.value_or(MeetingParticipantList{}));
  if (participants) MCUdata::getInstance()->setSelectedListID(shared);
  participants_ = *shared;
  // An active filter still holds the previous meeting's people. It is run again on the text in the
  // bar, which works only after participants_ has been replaced.
  if (isSearchList_) searchBarTextDidChange(*searchListBar_, searchListBar_->text());
  inviteTable_->reloadData();
}

// ---------------------------------------------------------------------------
// Participant filter

void MeetingRoomsController::searchBarTextDidBeginEditing(SearchBar& b) { b.setShowsCancelButton(true, true); }

void MeetingRoomsController::searchBarTextDidEndEditing(SearchBar& b) { b.setShowsCancelButton(false, true); }

void MeetingRoomsController::searchBarTextDidChange(SearchBar&, const std::string& t) {
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  // Emptying the text switches the filter off, and shownParticipants goes back to the full list.
  // Matches are always rebuilt from participants_, so deleting a letter brings people back.
  isSearchList_ = !t.empty();
  searchArrayList_.clear();
  if (isSearchList_)
    for (const auto& p : participants_)
      if (beginsWith(roomsValueText(p, "name"), t)) searchArrayList_.push_back(p);
  inviteTable_->reloadData();
}

void MeetingRoomsController::searchBarSearchButtonClicked(SearchBar& b) { b.resignFirstResponder(); }

void MeetingRoomsController::searchBarCancelButtonClicked(SearchBar& b) {
  b.setText("");
  b.resignFirstResponder();
  // The filter is cleared by hand here, so the full list returns whether or not setText reports a
  // text change.
  isSearchList_ = false;
  searchArrayList_.clear();
  inviteTable_->reloadData();
}

// ---------------------------------------------------------------------------
// Guide pages

void MeetingRoomsController::InitTutoriuosMCU() {
  // A guide opened earlier is stopped before its pointer is replaced; afterwards this controller
  // could no longer reach it.
  if (MCUController) MCUController->stopScrolling();
  MCUController = std::make_shared<MeetingGuide>(std::vector<MeetingGuide::Page>{
      {"Picture 1", "", "MCUGuipage1.png"},
      {"Picture 2", "", "MCUGuipage2.png"},
  });
  MCUController->setTitle(L("Meeting guide"));
  MCUController->modalPresentationStyle = ModalPresentationStyle::FormSheet;
  // Inside a tab bar the sheet is presented by the tab controller, otherwise by this controller.
  if (TabBarController* tabs = tabBarController())
    tabs->presentViewController(MCUController, true);
  else
    presentViewController(MCUController, true);
  // Scrolling starts once the guide has been presented.
  MCUController->startScrolling();
}
