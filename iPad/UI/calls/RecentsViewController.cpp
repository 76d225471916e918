/*
 * Runs the call history screen, a table of past calls beside a dial pad. Calls are held in mEvents
 * and grouped into mHistories, and the one table shows either the groups or, in detail mode, the
 * calls of a single group. Notifications about history, contacts and registration lead back to the
 * same regroup, reload and status steps. The open group is remembered by name as well as by index,
 * because regrouping can move it. Key presses edit the number text, and delayed checks turn a held
 * key into another character or a repeated delete.
 */
#include "iPad/UI/calls/RecentsViewController.h"

#include <algorithm>
#include <utility>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnContactEventArgs.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnSoundService.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/calls/CallLogScreen.h"
#include "iPad/UI/calls/CallViewController.h"
#include "iPad/UI/calls/DialKeys.h"
#include "iPad/UI/calls/RecentCell.h"
#include "messaging/NgnPresenceService.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Image.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/Registry.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/Window.h"

using namespace platform::ui;

namespace {

constexpr char kRecentsInterfaceName[] = "RecentsView";

using ui_text::L;

// The status area's dark bar.
Color statusBackground() { return Color::rgb255(28, 28, 30); }

// The screen's views; the owner's outlets are bound here.
std::vector<ViewPtr> buildRecentsInterface(platform::Object* owner) {
  // An owner of another type gets the bare view tree, with no key pad, outlets or actions. For the
  // right owner, the handlers below hold a plain pointer to the screen, so the views must not be
  // used after it is gone.
  auto* screen = dynamic_cast<RecentsViewController*>(owner);
  auto views = calllog::buildViews(true);
  if (!screen) return {views.root};
  auto pad = dialkeys::build(Size{300, 360}, screen,
                             {[screen](Button& b) { screen->onButtonNumpadDown(b); },
                              [screen](Button& b) { screen->onButtonNumpadUp(b); },
                              [screen](Button& b) { screen->DeleteInputText(b); }});
  views.root->addSubview(pad.view);

  // The view outlets are plain pointers and do not keep the views alive; they are good only as
  // long as the tree under the returned root holds them.
  screen->tableView = views.table.get();
  screen->toolbar = views.bar.get();
  screen->toolbarBack = views.backBar.get();
  screen->viewStatus = views.status.get();
  screen->labelStatus = views.identity.get();
  screen->labelLogin = views.caption.get();
  screen->labelEmpty = views.empty.get();
  screen->loginStatus = views.login.get();
  screen->activityIndicator = views.spinner.get();
  screen->labelNumber = views.field.get();
  screen->numView = pad.view.get();
  screen->deleteInputText = pad.deleteKey.get();
  screen->bindNumberKeys(*pad.view, pad.deleteKey.get(), *views.field);
  auto items =
      calllog::addFilterItems(*views.bar, [screen](BarButtonItem& sender) { screen->onButtonToolBarItemClick(sender); });
  screen->barButtonItemAll = items.all;
  screen->barButtonItemMissed = items.missed;
  screen->barButtonItemClear = items.clear;
  screen->barButtonItemBack = BarButtonItem::withTitle(
      "Back", BarButtonItem::Style::Bordered, [screen](BarButtonItem&) { screen->backIconClick(); });
  views.backBar->setItems({screen->barButtonItemBack, BarButtonItem::flexibleSpace()});
  views.login->addTarget(
      ControlEvent::ValueChanged,
      [screen](Control& c) {
        // Turning the switch off signs out. Turning it on only redraws the status from the real
        // registration state.
        if (!static_cast<Switch&>(c).isOn()) screen->onExitbutton();
        else screen->updateStatus();
      },
      screen);
  views.field->addTarget(ControlEvent::EditingDidEndOnExit, [screen](Control&) { screen->textFieldReturn(); }, screen);
  return {views.root};
}

}  // namespace

RecentsViewController::RecentsViewController() : CallLogScreen(kRecentsInterfaceName) {
  setTitle("Recents");
  auto& registry = InterfaceRegistry::shared();
  // The registry is shared, so the first screen adds the builder and later ones find it there.
  if (!registry.contains(kRecentsInterfaceName)) registry.add(kRecentsInterfaceName, buildRecentsInterface);
}

RecentsViewController::~RecentsViewController() = default;

void RecentsViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  auto& center = platform::NotificationCenter::defaultCenter();
  // Clears earlier registrations, so that loading the view a second time does not leave each
  // handler installed twice.
  center.removeObserver(this);
  auto* engine = NgnEngine::getInstance();
  mEvents.clear();
  mHistories.clear();
  mStatusFilter = CallHistory::kFilterAll;
  mHistoryService = engine->getHistoryService();
  if (barButtonItemBack) barButtonItemBack->setEnabled(false);
  refreshData();
  // Tells the next viewWillAppear that the rows are fresh; it reads the flag once and clears it.
  rowsFromLoad_ = true;
  setTitle(L("History"));
  if (tableView) {
    RecentCell::registerWith(*tableView);
    tableView->setDataSource(this);
    // Its rows are deleted by a leftward swipe, as on the tablet.
    tableView->allowsSwipeToDelete = true;
    tableView->setDelegate(this);
  }
  center.addObserver(this, kNgnContactEventArgs_Name, [this](const platform::Notification& n) { onContactEvent(n); });
  center.addObserver(this, kNgnHistoryEventArgs_Name, [this](const platform::Notification& n) { onHistoryEvent(n); });
  // Must be set before updateStatus, which takes a missing service to mean not registered.
  mSipService = engine->getSipService();
  mConfigurationService = engine->getConfigurationService();
  updateStatus();
  center.addObserver(this, kNgnRegistrationEventArgs_Name,
                     [this](const platform::Notification& n) { onRegistrationEvent(n); });
}

void RecentsViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // Falls back to the first group. In detail mode findDetailRow then looks for the remembered
  // party and corrects the index.
  _buttonAtIndexpath = 0;
  // The first appearance lists what the load just read: reading and
  // grouping thousands of calls twice doubled the time to open.
  if (!std::exchange(rowsFromLoad_, false)) {
    refreshDataAndReload();
  } else {
    // Needed even though the rows are fresh, because the index was just reset to 0.
    findDetailRow();
    if (tableView) tableView->reloadData();
  }
  // Exactly one of the two toolbars is visible, chosen by the mode that was kept while the screen
  // was away.
  if (toolbar) toolbar->setHidden(isDetail_);
  if (toolbarBack) toolbarBack->setHidden(!isDetail_);
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, animated);
  updateStatus();
}

void RecentsViewController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  // Undoes the hiding done in viewWillAppear. The contact screens are pushed on this same
  // controller and would otherwise appear without a bar.
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, animated);
  // The shell's badge follows the history's reset notification.
  if (mHistoryService) mHistoryService->setSeen(MediaType_AudioVideo, std::nullopt);
}

void RecentsViewController::viewDidUnload() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  mEvents.clear();
  mHistories.clear();
  // Undoes viewDidLoad. Code that runs after this finds no service and relies on its null checks,
  // for example updateStatus, which then shows the user as not registered.
  mHistoryService = nullptr;
  mSipService = nullptr;
  mConfigurationService = nullptr;
}

// The list on the left with its toolbars, the number and key pad centred on
// the right, the status area across the top.
void RecentsViewController::viewWillLayoutSubviews() {
  // The outlets are bound together when the view is built, so a bound table stands for the others
  // used below without a check.
  if (!isViewLoaded() || !tableView) return;
  viewStatus->setBackgroundColor(statusBackground());
  calllog::layout(view()->bounds().size, {viewStatus, loginStatus, activityIndicator, labelStatus, tableView, toolbar,
                                         labelNumber, numView, labelLogin, labelEmpty});
  // Both toolbars take the same place, since only one is shown at a time.
  toolbarBack->setFrame(toolbar->frame());
}

// ---- Data --------------------------------------------------------------------

void RecentsViewController::refreshData() {
  CallLogScreen::refreshData();
  // Has to follow the base class's read, because the groups are built from mEvents.
  rebuildRows();
}

void RecentsViewController::rebuildRows() {
  mHistories = CallHistory::group(mEvents);
  // Grouping replaces the whole list, so the index of the open group may now point at another
  // party and is looked up again.
  findDetailRow();
}

// Finds the open group again by its remote name; the first match wins. If that group moved from
// row 2 to row 0, the index becomes 0. Without a match the index stays as it was, and detailRow
// deals with one that is out of range.
void RecentsViewController::findDetailRow() {
  if (!isDetail_) return;
  for (size_t i = 0; i < mHistories.size(); ++i)
    if (mHistories[i]->_remoteName() == currRemotePartyDisplayName) {
      _buttonAtIndexpath = static_cast<int>(i);
      break;
    }
}

// Gives the group that detail mode shows. An index outside the list falls back to the first group,
// so index 4 with three groups gives group 0; only an empty list gives null, which callers must
// check.
std::shared_ptr<CallHistory> RecentsViewController::detailRow() const {
  if (mHistories.empty()) return nullptr;
  if (_buttonAtIndexpath >= 0 && _buttonAtIndexpath < static_cast<int>(mHistories.size()))
    return mHistories[_buttonAtIndexpath];
  return mHistories.front();
}

void RecentsViewController::updateStatus() {
  if (!viewStatus) return;
  viewStatus->setBackgroundColor(statusBackground());
  bool registered = mSipService && mSipService->isRegistered();
  showRegistration(registered);
  // The identity is written only while registered.
  if (registered && mConfigurationService) showIdentity(mConfigurationService->getStringWithKey(IDENTITY_IMPI));
}

void RecentsViewController::onExitbutton() { calllog::signOut(); }

// ---- Observers -----------------------------------------------------------------

void RecentsViewController::onContactEvent(const platform::Notification& n) {
  auto args = n.objectAs<NgnContactEventArgs>();
  // Rows take their names from the address book when they are filled, so these two kinds of
  // contact change need the list read and drawn again. Other kinds, and a notification without
  // contact arguments, are ignored.
  if (args && (args->eventType() == 0 || args->eventType() == 1)) refreshDataAndReload();
}

void RecentsViewController::onRegistrationEvent(const platform::Notification&) { updateStatus(); }

void RecentsViewController::onHistoryEvent(const platform::Notification& n) {
  auto args = n.objectAs<NgnHistoryEventArgs>();
  if (!args) return;
  // applyHistoryEvent works on mEvents directly and answers how much must be redone. Changed means
  // the groups no longer match mEvents, so they are rebuilt before the table is redrawn. Reload
  // only redraws, and Refresh reads everything again.
  switch (calllog::applyHistoryEvent(*args, mHistoryService, mStatusFilter, mEvents)) {
    case calllog::HistoryChange::None:
      break;
    case calllog::HistoryChange::Changed:
      rebuildRows();
      [[fallthrough]];
    case calllog::HistoryChange::Reload:
      if (tableView) tableView->reloadData();
      break;
    case calllog::HistoryChange::Refresh:
      refreshDataAndReload();
      break;
  }
}

// ---- Table -----------------------------------------------------------------------

int RecentsViewController::numberOfRows(TableView&, int) {
  // The list has a row for each group, detail mode a row for each call of the open group.
  // cellForRow and commitEditingStyle choose by the same flag, so a change of isDetail_ must be
  // followed by a table reload.
  if (!isDetail_) return showRowCount(static_cast<int>(mHistories.size()));
  auto row = detailRow();
  return showRowCount(row ? static_cast<int>(row->_historyDetails().size()) : 0);
}

TableViewCellPtr RecentsViewController::cellForRow(TableView& table, IndexPath p) {
  auto cell = std::dynamic_pointer_cast<RecentCell>(table.dequeueReusableCell(RecentCell::kReuseIdentifier));
  if (!cell) cell = std::make_shared<RecentCell>();
  auto button = Button::withType(Button::Type::DetailDisclosure);
  button->setFrame(Rect(237, 6, 29, 31));
  // The tag carries the row to nextIconClick, which subtracts the same base. The button is made
  // anew for each filling, so a reused cell cannot report the row it stood for before.
  button->setTag(p.row + kAccessoryTagBase);
  button->addTarget(ControlEvent::TouchUpInside, [this](Control& sender) { nextIconClick(sender); }, this);
  cell->setAccessoryView(button);
  if (!isDetail_) {
    // A row beyond the current data is returned unfilled instead of reading past the end of the
    // list.
    if (p.row < static_cast<int>(mHistories.size())) cell->setHistory(*mHistories[p.row]);
  } else if (auto row = detailRow(); row && p.row < static_cast<int>(row->_historyDetails().size())) {
    cell->setEvent(row->_historyDetails()[p.row]);
  }
  return cell;
}

void RecentsViewController::commitEditingStyle(TableView&, TableViewCell::EditingStyle style, IndexPath p) {
  if (style != TableViewCell::EditingStyle::Delete || !mHistoryService) return;
  if (!isDetail_) {
    if (p.row < static_cast<int>(mHistories.size())) {
      // A copy, so the loop stays valid even if a deletion's notification regroups mHistories
      // while it runs.
      auto calls = mHistories[p.row]->_historyDetails();
      for (const auto& call : calls) mHistoryService->deleteEvent(call);
    }
  } else if (auto row = detailRow(); row && p.row < static_cast<int>(row->_historyDetails().size())) {
    auto call = row->_historyDetails()[p.row];
    // Deleting the only call empties the group, and detailRow would then fall back to some other
    // party. The screen goes back to the list first; the call and its group are already held by
    // pointer, so the mode change does not affect them.
    if (row->_historyDetails().size() == 1) showListMode();
    mHistoryService->deleteEvent(call);
  }
  refreshDataAndReload();
}

void RecentsViewController::didSelectRow(TableView&, IndexPath p) { showRowSheet(p.row); }

// ---- Toolbars and modes ------------------------------------------------------------

void RecentsViewController::showListMode() {
  // Changes only the mode and the toolbars. The table still shows the old rows until it is
  // reloaded.
  isDetail_ = false;
  if (toolbar) toolbar->setHidden(false);
  if (toolbarBack) toolbarBack->setHidden(true);
  if (barButtonItemBack) barButtonItemBack->setEnabled(false);
}

void RecentsViewController::showDetailMode() {
  isDetail_ = true;
  if (toolbar) toolbar->setHidden(true);
  if (toolbarBack) toolbarBack->setHidden(false);
  if (barButtonItemBack) barButtonItemBack->setEnabled(true);
}

void RecentsViewController::onButtonToolBarItemClick(BarButtonItem& sender) {
  if (&sender == barButtonItemAll.get()) {
    // A change of filter changes the groups, so any open detail is left. Tapping the filter
    // already in force skips this and only reads the list again.
    if (mStatusFilter == CallHistory::kFilterMissed) {
      isDetail_ = false;
      barButtonItemBack->setEnabled(false);
    }
    mStatusFilter = CallHistory::kFilterAll;
    calllog::showFilter({barButtonItemAll, barButtonItemMissed, barButtonItemClear}, mStatusFilter);
    refreshDataAndReload();
  } else if (&sender == barButtonItemMissed.get()) {
    if (mStatusFilter == CallHistory::kFilterAll) {
      isDetail_ = false;
      barButtonItemBack->setEnabled(false);
    }
    mStatusFilter = CallHistory::kFilterMissed;
    calllog::showFilter({barButtonItemAll, barButtonItemMissed, barButtonItemClear}, mStatusFilter);
    refreshDataAndReload();
  } else if (&sender == barButtonItemClear.get()) {
    // While the table is being edited this button reads "Finish"; a tap then ends editing and
    // restores its title instead of opening the sheet.
    if (tableView->isEditing()) {
      tableView->setEditing(false, false);
      barButtonItemClear->setTitle(L("Clear"));
      return;
    }
    // Titled: a sheet of bare buttons left a person guessing what "Edit" edits.
    sheet_ = std::make_shared<ActionSheet>(L(calllog::kClearSheetTitle), this, L("Cancel"), L("Clear All Recents"),
                                           std::vector<std::string>{L("Edit")});
    // Both sheets answer to the same method, which tells them apart by this tag.
    sheet_->setTag(kClearSheetTag);
    sheet_->actionSheetStyle = ActionSheet::Style::BlackTranslucent;
    sheet_->showInView(tableView);
  }
}

void RecentsViewController::nextIconClick(Control& sender) {
  platform::log::linef("nextIconClick %i", sender.tag());
  // The accessory is hidden on single calls, so the index always refers to a group. The name is
  // stored too, because findDetailRow needs it once the groups have been rebuilt.
  _buttonAtIndexpath = sender.tag() - kAccessoryTagBase;
  if (_buttonAtIndexpath >= 0 && _buttonAtIndexpath < static_cast<int>(mHistories.size()))
    currRemotePartyDisplayName = mHistories[_buttonAtIndexpath]->_remoteName();
  showDetailMode();
  tableView->reloadData();
}

void RecentsViewController::backIconClick() {
  showListMode();
  tableView->reloadData();
}

// ---- Sheets ----------------------------------------------------------------------

void RecentsViewController::showRowSheet(int row) {
  // In detail mode the actions are for the open group's party, whichever of its calls was tapped.
  auto group = isDetail_ ? detailRow()
                         : (row >= 0 && row < static_cast<int>(mHistories.size()) ? mHistories[row] : nullptr);
  if (!group || group->_historyDetails().empty()) return;
  const std::string& party = group->_historyDetails().front()->remoteParty();
  auto found = NgnEngine::getInstance()->getContactByPhoneNumber(party);
  bool known = found && found->displayName() && !found->displayName()->empty();
  // Kept for onRowAction, since the answer comes later. That method checks the row against the
  // list again.
  sheetRow_ = row;
  // A meeting's row joins the meeting again; it is nobody to write to.
  std::vector<std::string> actions{L("Voice call"), L("Video call")};
  if (!RecentCell::meetingName(party)) {
    actions.push_back(L("Messages"));
    actions.push_back(known ? L("Contact Information") : L("Add Contact"));
  }
  sheet_ = std::make_shared<ActionSheet>(L("Choice actions"), this, L("Cancel"), "", actions);
  sheet_->setTag(kRowSheetTag);
  auto root = navigation::ScreenNavigation::current().rootScreen();
  View* host = root ? root->view() : view();
  sheet_->showInView(host);
}

void RecentsViewController::actionSheetClickedButtonAtIndex(ActionSheet& sheet, int index) {
  if (sheet.tag() == kClearSheetTag) {
    // Index 0 clears all calls and leaves detail mode, as no group remains to show. Index 1 starts
    // editing and turns the button into "Finish". Cancel matches neither and changes nothing.
    if (index == 0) {
      if (mHistoryService) mHistoryService->deleteEvents(MediaType_AudioVideo);
      showListMode();
    } else if (index == 1) {
      tableView->setEditing(true, true);
      barButtonItemClear->setTitle(L("Finish"));
    }
  } else if (sheet.tag() == kRowSheetTag && index != sheet.cancelButtonIndex()) {
    onRowAction(index);
  }
}

void RecentsViewController::onRowAction(int index) {
  // The row may have gone while the sheet was up.
  std::shared_ptr<CallHistory> group;
  if (isDetail_) group = detailRow();
  else if (sheetRow_ >= 0 && sheetRow_ < static_cast<int>(mHistories.size())) group = mHistories[sheetRow_];
  if (!group || group->_historyDetails().empty()) return;
  // A copy, so the party text stays valid if starting a call or chat changes the history it came
  // from.
  std::string party = group->_historyDetails().front()->remoteParty();
  auto stack = mSipService ? mSipService->getSipStack() : nullptr;
  auto& navigation = navigation::ScreenNavigation::current();
  switch (index) {
    case 0:
      platform::log::linef("%s", party.c_str());
      CallViewController::makeAudioCallWithRemoteParty(party, stack);
      break;
    case 1:
      CallViewController::makeAudioVideoCallWithRemoteParty(party, stack);
      break;
    case 2:
      navigation.openChat(party, false);
      break;
    case 3: {
      auto* nav = navigationController();
      if (!nav) break;
      // Looked up again instead of remembered from the sheet, because the contact may have been
      // added or removed while the sheet was up.
      auto found = NgnEngine::getInstance()->getContactByPhoneNumber(party);
      const bool known = found && found->displayName() && !found->displayName()->empty();
      if (auto screen = known ? navigation.contactCard(found) : navigation.addContactForm(party))
        nav->pushViewController(screen, true);
      break;
    }
    default:
      break;
  }
}

// ---- Key pad ---------------------------------------------------------------------

double RecentsViewController::now() const {
  // Seconds on the run loop's clock. Only differences between two readings are used, never the
  // value as a date.
  return std::chrono::duration<double>(platform::RunLoop::main().clock().now().time_since_epoch()).count();
}

void RecentsViewController::scheduleLongClick(Button* key, double delay) {
  // Checks that have already run are dropped first, so the list does not grow with every key
  // press.
  std::erase_if(pendingChecks_, [](const platform::DelayedHandle& h) { return !h.isPending(); });
  pendingChecks_.push_back(calllog::postLongClick(*key, delay, [this, key] { onLongClick(key); }));
}

void RecentsViewController::onButtonNumpadDown(Button& sender) {
  int tag = sender.tag();
  auto* sound = NgnEngine::getInstance()->getSoundService();
  auto stack = mSipService ? mSipService->getSipStack() : nullptr;
  // The digit keys carry their own digit as tag, so it serves as both the text and the tone.
  // Characters are entered on press, not on release.
  if (tag >= 0 && tag <= 9) {
    setNumber(number() + std::to_string(tag));
    if (sound) sound->playDtmf(tag);
    if (tag == 1) {
      // The press time must be set before the check is scheduled, because onLongClick measures the
      // hold from it. Only 1 and star have a second character.
      timeStamp = now();
      scheduleLongClick(&sender, kLongPressDelay);
    }
  } else if (tag == dialkeys::kStar) {
    setNumber(number() + "*");
    if (sound) sound->playDtmf(10);
    timeStamp = now();
    scheduleLongClick(&sender, kLongPressDelay);
  } else if (tag == dialkeys::kHash) {
    setNumber(number() + "#");
    if (sound) sound->playDtmf(11);
  } else if (calllog::dial(tag, number(), stack)) {
    setNumber("");
  } else if (tag == dialkeys::kChat) {
    auto* nav = navigationController();
    auto& navigation = navigation::ScreenNavigation::current();
    // With a chat already on this stack, going back one screen is used instead of opening another.
    // Otherwise a chat opens for the typed number, and an empty number does nothing.
    if (nav && navigation.holdsChat(*nav)) {
      nav->popViewController(true);
    } else if (!number().empty()) {
      navigation.openChat(number(), false);
    }
  } else if (tag == dialkeys::kMessages) {
    calllog::presentMessages();
  }
}

// Moves the time to the release, which defeats a check still pending. For a key let go 0.2 seconds
// after the press, the check finds 0.2 seconds less than the threshold and leaves the character
// alone.
void RecentsViewController::onButtonNumpadUp(Button&) { timeStamp = now(); }

void RecentsViewController::onLongClick(Button* sender) {
  if (!sender) return;
  int tag = sender->tag();
  if (sender == deleteInputText) {
    std::string text = number();
    // Repeats only while the finger is still on the key and text is left. Each round removes one
    // character and schedules the next, so letting go or emptying the number ends the chain.
    if (!text.empty() && sender->isTracking() && sender->isHighlighted()) {
      text.pop_back();
      setNumber(text);
      scheduleLongClick(sender, kDeleteRepeatInterval);
    }
    return;
  }
  if (tag != dialkeys::kStar && tag != 1) return;
  std::string text = number();
  // Timers fire on time here, so a check exactly one threshold after the
  // press counts as held.
  if (now() - timeStamp >= kLongPressDelay - 1e-9 && !text.empty()) {
    text.pop_back();
    // Replaces the character typed on press: "12*" becomes "12@", and a lone "1" becomes "+".
    setNumber(text + (tag == dialkeys::kStar ? "@" : "+"));
    // Starts the hold afresh, so another check still pending from an earlier press does not
    // replace a second character straight away.
    timeStamp = now();
  }
}

void RecentsViewController::DeleteInputText(Button& sender) {
  // The first character goes at once. If the key stays down, onLongClick removes more, first after
  // the longer-named delay kDeleteRepeatDelay and then at every kDeleteRepeatInterval.
  setNumber(calllog::withoutLast(number()));
  scheduleLongClick(&sender, kDeleteRepeatDelay);
}
