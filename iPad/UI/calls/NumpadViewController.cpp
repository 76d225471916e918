/*
 * Runs the dial pad screen: edits the number, starts calls and chats, and lists recent calls. The
 * interface builder fills the outlets and routes control events to the screen's methods;
 * viewDidLoad then fetches the services, loads the list and starts observing. History
 * notifications update mEvents under the current mStatusFilter and redraw the table, while
 * registration notifications redraw the header. Key touches change the number at once and may post
 * a delayed check that revises it while the key is held.
 */
#include "iPad/UI/calls/NumpadViewController.h"

#include <algorithm>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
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
#include "platform/NotificationCenter.h"
#include "platform/ui/Image.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/Registry.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/Window.h"

using namespace platform::ui;

namespace {

// The constructor both registers the builder under this name and hands the name to the base class,
// so the two uses must stay the same.
constexpr char kNumpadInterfaceName[] = "NumpadView";
const Color kRegistered = Color::rgb255(36, 92, 176);
const Color kUnregistered = Color::rgb255(120, 124, 130);

using ui_text::L;

std::vector<ViewPtr> buildNumpadInterface(platform::Object* owner) {
  auto* screen = dynamic_cast<NumpadViewController*>(owner);
  auto views = calllog::buildViews(false);
  views.spinner->setHidesWhenStopped(true);
  // For an owner of another type only the bare root view comes back, with no key pad and no
  // outlets set.
  if (!screen) return {views.root};

  // Delete and ordinary touch downs both go to onButtonNumpadDown, which recognises delete by
  // comparing with the deleteKey outlet; that outlet must therefore be set before a key can be
  // touched.
  auto pad = dialkeys::build(Size{300, 360}, screen,
                             {[screen](Button& b) { screen->onButtonNumpadDown(b); },
                              [screen](Button& b) { screen->onButtonNumpadUp(b); },
                              [screen](Button& b) { screen->onButtonNumpadDown(b); }});
  views.root->addSubview(pad.view);
  // These outlets are plain pointers and keep nothing alive; they are good only as long as the
  // views themselves exist.
  screen->viewStatus = views.status.get();
  screen->labelStatus = views.identity.get();
  screen->labelLogin = views.caption.get();
  screen->labelEmpty = views.empty.get();
  screen->loginStatus = views.login.get();
  screen->activityIndicator = views.spinner.get();
  screen->tableView = views.table.get();
  screen->toolbar = views.bar.get();
  screen->labelNumber = views.field.get();
  screen->numView = pad.view.get();
  screen->deleteKey = pad.deleteKey.get();
  auto items =
      calllog::addFilterItems(*views.bar, [screen](BarButtonItem& sender) { screen->onButtonToolBarItemClick(sender); });
  screen->barButtonItemAll = items.all;
  screen->barButtonItemMissed = items.missed;
  screen->barButtonItemClear = items.clear;
  views.login->addTarget(
      ControlEvent::ValueChanged,
      [screen](Control& c) {
        // Only switching off acts on the account. Switching on starts no registration here; it
        // just redraws the header from the state the SIP service reports.
        if (!static_cast<Switch&>(c).isOn()) screen->onLoginSwitch();
        else screen->updateStatus();
      },
      screen);
  views.field->addTarget(ControlEvent::EditingDidEndOnExit, [screen](Control&) { screen->textFieldReturn(); }, screen);
  screen->bindNumberKeys(*pad.view, pad.deleteKey.get(), *views.field);
  return {views.root};
}

}  // namespace

NumpadViewController::NumpadViewController() : CallLogScreen(kNumpadInterfaceName) {
  setTitle("Dial Pad");
  auto& registry = InterfaceRegistry::shared();
  // The registry is shared by the whole process, so a second dial pad finds the name present and
  // does not add the builder again.
  if (!registry.contains(kNumpadInterfaceName)) registry.add(kNumpadInterfaceName, buildNumpadInterface);
}

// The delayed check for the 0 key captures this screen, so it must not fire once the screen is
// gone.
NumpadViewController::~NumpadViewController() { zeroCheck_.cancel(); }

void NumpadViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  auto& center = platform::NotificationCenter::defaultCenter();
  // Clearing earlier registrations first keeps a repeated load from leaving two observers, which
  // would handle each event twice.
  center.removeObserver(this);
  auto* engine = NgnEngine::getInstance();
  mSipService = engine->getSipService();
  mConfigurationService = engine->getConfigurationService();
  updateStatus();
  center.addObserver(this, kNgnRegistrationEventArgs_Name,
                     [this](const platform::Notification& n) { onRegistrationEvent(n); });
  mStatusFilter = CallHistory::kFilterAll;
  mHistoryService = engine->getHistoryService();
  refreshData();
  if (tableView) {
    RecentCell::registerWith(*tableView);
    tableView->setDataSource(this);
    tableView->setDelegate(this);
  }
  // Observing history starts last, so the first event finds the service, the filter and the list
  // already set up.
  center.addObserver(this, kNgnHistoryEventArgs_Name, [this](const platform::Notification& n) { onHistoryEvent(n); });
}

void NumpadViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  routeToSpeaker();
  // The bar is hidden only while the pad shows; viewWillDisappear brings it back, so a chat pushed
  // from a row has its navigation bar.
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, animated);
}

void NumpadViewController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, animated);
}

void NumpadViewController::viewDidUnload() {
  // Observers go first, so no notification reaches the screen after its services are dropped. The
  // other methods test these pointers for null, and the emptied list makes row checks fail.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  mSipService = nullptr;
  mConfigurationService = nullptr;
  mEvents.clear();
  mHistoryService = nullptr;
}

void NumpadViewController::viewWillLayoutSubviews() {
  if (!isViewLoaded() || !tableView) return;
  calllog::layout(view()->bounds().size, {viewStatus, loginStatus, activityIndicator, labelStatus, tableView, toolbar,
                                         labelNumber, numView, labelLogin, labelEmpty});
}

void NumpadViewController::updateStatus() {
  if (!viewStatus) return;
  // A missing service counts as not registered, which is also the state after viewDidUnload.
  bool registered = mSipService && mSipService->isRegistered();
  viewStatus->setBackgroundColor(registered ? kRegistered : kUnregistered);
  showRegistration(registered);
  if (registered && mConfigurationService) showIdentity(mConfigurationService->getStringWithKey(IDENTITY_IMPI));
}

void NumpadViewController::onLoginSwitch() { calllog::signOut(); }

void NumpadViewController::routeToSpeaker() {
  // An already enabled speaker is left alone. This runs when the screen appears and again before
  // each key tone, since the route may have changed in between.
  if (auto* sound = NgnEngine::getInstance()->getSoundService(); sound && !sound->isSpeakerEnabled())
    sound->setKeytoneToSpeaker();
}

// ---- Observers -----------------------------------------------------------------

void NumpadViewController::onHistoryEvent(const platform::Notification& n) {
  auto args = n.objectAs<NgnHistoryEventArgs>();
  if (!args) return;
  // The result tells how much to redraw: Reload and Changed show mEvents as it now stands, Refresh
  // goes through refreshDataAndReload, and None leaves the table untouched.
  switch (calllog::applyHistoryEvent(*args, mHistoryService, mStatusFilter, mEvents)) {
    case calllog::HistoryChange::None:
      break;
    case calllog::HistoryChange::Reload:
    case calllog::HistoryChange::Changed:
      if (tableView) tableView->reloadData();
      break;
    case calllog::HistoryChange::Refresh:
      refreshDataAndReload();
      break;
  }
}

void NumpadViewController::onRegistrationEvent(const platform::Notification& n) {
  auto args = n.objectAs<NgnRegistrationEventArgs>();
  if (!args) return;
  // Both directions of a registration in progress start the spinner, and other events except a
  // replacement stop it. A replacement signs out before the alert is shown, and alert_ holds the
  // alert.
  switch (args->eventType()) {
    case REGISTRATION_INPROGRESS:
    case UNREGISTRATION_INPROGRESS:
      if (activityIndicator) activityIndicator->startAnimating();
      break;
    case REGISTRATION_REPLACED:
      calllog::signOut();
      alert_ = std::make_shared<AlertView>(
          L("Login lost"), "The same ID login at the other place.\nYou are offline forcely by the server!", nullptr,
          L("OK"));
      alert_->show();
      break;
    default:
      if (activityIndicator) activityIndicator->stopAnimating();
      break;
  }
  // This runs after every event type and reads the service's own state, not the event, so the
  // header follows isRegistered().
  updateStatus();
}

// ---- Table ---------------------------------------------------------------------

int NumpadViewController::numberOfRows(TableView&, int) { return showRowCount(static_cast<int>(mEvents.size())); }

TableViewCellPtr NumpadViewController::cellForRow(TableView& table, IndexPath p) {
  auto cell = std::dynamic_pointer_cast<RecentCell>(table.dequeueReusableCell(RecentCell::kReuseIdentifier));
  if (!cell) cell = std::make_shared<RecentCell>();
  // The range check keeps a row beyond the current list from reading past mEvents; such a row gets
  // no event.
  if (p.row < static_cast<int>(mEvents.size())) cell->setEvent(mEvents[p.row]);
  return cell;
}

void NumpadViewController::commitEditingStyle(TableView& table, TableViewCell::EditingStyle style, IndexPath p) {
  if (style != TableViewCell::EditingStyle::Delete || p.row >= static_cast<int>(mEvents.size())) return;
  // Neither mEvents nor the table's rows are changed here; history changes reach the list through
  // onHistoryEvent.
  if (mHistoryService) mHistoryService->deleteEvent(mEvents[p.row]);
  table.setEditing(false, false);
}

void NumpadViewController::didSelectRow(TableView&, IndexPath p) {
  // Only the row number is remembered, so actionSheetClickedButtonAtIndex checks it against the
  // list again before using it.
  sheetRow_ = p.row;
  // The order of the titles matters: the click handler takes 0 as voice call, 1 as video call and
  // 2 as messages, so both places must change together.
  sheet_ = std::make_shared<ActionSheet>(L("Choice actions"), this, L("Cancel"), "",
                                         std::vector<std::string>{L("Voice call"), L("Video call"), L("Messages")});
  sheet_->setTag(kRowSheetTag);
  auto root = navigation::ScreenNavigation::current().rootScreen();
  sheet_->showInView(root ? root->view() : view());
}

// ---- Toolbar and sheets ------------------------------------------------------------

void NumpadViewController::onButtonToolBarItemClick(BarButtonItem& sender) {
  if (&sender == barButtonItemAll.get()) {
    // The filter is set before the refresh, so the list is refreshed under the new choice.
    mStatusFilter = CallHistory::kFilterAll;
    calllog::showFilter({barButtonItemAll, barButtonItemMissed, barButtonItemClear}, mStatusFilter);
    refreshDataAndReload();
  } else if (&sender == barButtonItemMissed.get()) {
    mStatusFilter = CallHistory::kFilterMissed;
    calllog::showFilter({barButtonItemAll, barButtonItemMissed, barButtonItemClear}, mStatusFilter);
    refreshDataAndReload();
  } else if (&sender == barButtonItemClear.get()) {
    // The red button is index 0 and deletes all the audio and video history; "Clear" is index 1
    // and only puts the table in editing mode, for deleting row by row.
    sheet_ = std::make_shared<ActionSheet>(L(calllog::kClearSheetTitle), this, L("Cancel"), L("Clear All Recents"),
                                           std::vector<std::string>{L("Clear")});
    sheet_->setTag(kClearSheetTag);
    sheet_->actionSheetStyle = ActionSheet::Style::BlackTranslucent;
    sheet_->showInView(tableView);
  }
}

void NumpadViewController::actionSheetClickedButtonAtIndex(ActionSheet& sheet, int index) {
  if (sheet.tag() == kClearSheetTag) {
    // The list empties through the history's reset notification.
    if (index == 0 && mHistoryService) mHistoryService->deleteEvents(MediaType_AudioVideo);
    else if (index == 1 && tableView) tableView->setEditing(true, true);
    return;
  }
  // One handler serves both sheets, told apart by tag; the row sheet's cancel button ends here.
  if (sheet.tag() != kRowSheetTag || index == sheet.cancelButtonIndex()) return;
  // The row may have gone while the sheet was up.
  if (sheetRow_ < 0 || sheetRow_ >= static_cast<int>(mEvents.size())) return;
  std::string party = mEvents[sheetRow_]->remoteParty();
  auto stack = mSipService ? mSipService->getSipStack() : nullptr;
  if (index == 0) {
    CallViewController::makeAudioCallWithRemoteParty(party, stack);
  } else if (index == 1) {
    CallViewController::makeAudioVideoCallWithRemoteParty(party, stack);
  } else if (index == 2) {
    if (auto* nav = navigationController()) navigation::ScreenNavigation::current().pushChat(party, *nav, false);
  }
}

// ---- Key pad ---------------------------------------------------------------------

void NumpadViewController::setDialled(const std::string& text) { setNumber(text); }

void NumpadViewController::scheduleLongClick(Button* key, double delay) {
  // Finished checks are dropped at each new one, so the list does not grow while a held delete key
  // keeps posting.
  std::erase_if(pendingChecks_, [](const platform::DelayedHandle& h) { return !h.isPending(); });
  auto handle = calllog::postLongClick(*key, delay, [this, key] { onLongClick(key); });
  // The 0 key's check is kept apart so that its release can cancel it. A delete check is not
  // cancelled on release; onLongClick looks at the key's touch state instead.
  if (key->tag() == 0) zeroCheck_ = handle;
  else pendingChecks_.push_back(handle);
}

void NumpadViewController::onButtonNumpadDown(Button& sender) {
  int tag = sender.tag();
  auto* sound = NgnEngine::getInstance()->getSoundService();
  auto stack = mSipService ? mSipService->getSipStack() : nullptr;
  // Delete is tested by address before any tag, because its tag equals the chat key's. One
  // character goes at once and the held repeat starts after kLongPressDelay.
  if (&sender == deleteKey) {
    setDialled(calllog::withoutLast(number()));
    scheduleLongClick(&sender, kLongPressDelay);
  } else if (tag >= 0 && tag <= 9) {
    setDialled(number() + std::to_string(tag));
    // The 0 is typed right away and the check may later turn it into "+"; the other digits have no
    // held meaning.
    if (tag == 0) scheduleLongClick(&sender, kLongPressDelay);
    routeToSpeaker();
    if (sound) sound->playDtmf(tag);
  } else if (tag == dialkeys::kStar || tag == dialkeys::kHash) {
    setDialled(number() + (tag == dialkeys::kStar ? "*" : "#"));
    routeToSpeaker();
    // The tag doubles as the tone number, 10 for "*" and 11 for "#", just as digits pass their own
    // value.
    if (sound) sound->playDtmf(tag);
  } else if (calllog::dial(tag, number(), stack)) {
    // The remaining keys are offered to dial first. The number is cleared only when it returns
    // true; otherwise it stays for another try.
    setDialled("");
  } else if (tag == dialkeys::kMessages) {
    calllog::presentMessages();
  }
}

void NumpadViewController::onButtonNumpadUp(Button& sender) {
  // Released before the delay, the key leaves its "0" in the number; cancelling keeps the check
  // from changing it later.
  if (sender.tag() == 0) zeroCheck_.cancel();
  // Chat acts on release, not on touch down. The address test is needed because the delete key
  // reports its release here too, with the same tag; an empty number opens nothing.
  if (sender.tag() == dialkeys::kChat && &sender != deleteKey) {
    sender.setBackgroundImage(Image::named("sms_o.png"), ControlState::Highlighted);
    if (!number().empty()) navigation::ScreenNavigation::current().openChat(number(), false);
  }
}

void NumpadViewController::onLongClick(Button* sender) {
  if (!sender) return;
  std::string text = number();
  if (sender == deleteKey) {
    // Repeating stops once the number is empty or the finger has lifted or slid off. Held on
    // "1234", touch down leaves "123", the first check "12", and each later one takes another
    // character.
    if (!text.empty() && sender->isTracking() && sender->isHighlighted()) {
      text.pop_back();
      setDialled(text);
      scheduleLongClick(sender, kDeleteRepeatInterval);
    }
  } else if (sender->tag() == 0 && !text.empty() && text.back() == '0') {
    // Only a "0" that is still last is replaced: "120" becomes "12+", but if 5 was typed
    // meanwhile, "1205" stays as it is.
    text.pop_back();
    setDialled(text + "+");
  }
}
