/*
 * Carries the state a call-log screen works on (the filtered calls, the typed number, the keys
 * that depend on it) and, in calllog, the functions that build, place and update such a screen.
 * The history service is filtered into mEvents, and the table is then told to reload. A later
 * history notice goes through applyHistoryEvent, which either edits a given list in place or tells
 * its caller to read again. A typed number enables the keys, and dial converts it where needed
 * before starting the call. Views are built first and placed afterwards, since layout works from
 * the pad's existing size.
 */
#include "iPad/UI/calls/CallLogScreen.h"

#include <algorithm>
#include <chrono>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryEventArgs.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "iPad/UI/calls/CallHistory.h"
#include "iPad/UI/calls/CallViewController.h"
#include "iPad/UI/calls/DialKeys.h"
#include "iPad/UI/calls/RecentCell.h"
#include "messaging/NgnPresenceService.h"
#include "platform/Bundle.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/Window.h"

using namespace platform::ui;

CallLogScreen::~CallLogScreen() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  // Delayed work and the views' back pointers are dropped here, because a table, sheet or timer
  // that outlives the screen would otherwise call into a destroyed object.
  for (auto& check : pendingChecks_) check.cancel();
  if (tableView) {
    tableView->setDataSource(nullptr);
    tableView->setDelegate(nullptr);
  }
  if (sheet_) sheet_->setDelegate(nullptr);
}

void CallLogScreen::refreshData() {
  // Replaces the whole list, and leaves it empty when there is no history service. The table is
  // not told; refreshDataAndReload does that.
  mEvents = mHistoryService ? CallHistory::listedCalls(*mHistoryService, mStatusFilter)
                            : std::vector<std::shared_ptr<NgnHistoryEvent>>{};
}

void CallLogScreen::refreshDataAndReload() {
  refreshData();
  if (tableView) tableView->reloadData();
}

void CallLogScreen::textFieldReturn() {
  if (labelNumber) labelNumber->resignFirstResponder();
}

double CallLogScreen::heightForRow(TableView&, IndexPath) { return RecentCell::kHeight; }

std::string CallLogScreen::number() const { return labelNumber ? labelNumber->text() : std::string(); }

void CallLogScreen::setNumber(const std::string& text) {
  if (labelNumber) labelNumber->setText(text);
  // The keys are brought up to date directly, so they are right whether or not setting text from
  // code fires the field's EditingChanged.
  updateNumberKeys();
}

// Finds the keys by tag among the pad's direct subviews and keeps plain pointers to them, so the
// pad must live as long as they are used. A key that is missing stays null and is skipped later.
void CallLogScreen::bindNumberKeys(View& pad, Button* deleteKey, TextField& field) {
  numberDeleteKey = deleteKey;
  for (auto& key : pad.subviews()) {
    if (key->tag() == dialkeys::kVoiceCall) buttonMakeAudioCall = dynamic_cast<Button*>(key.get());
    // The delete key may carry the chat tag too; comparing pointers keeps it from being taken for
    // the chat key.
    if (key->tag() == dialkeys::kChat && key.get() != deleteKey) chatKey = dynamic_cast<Button*>(key.get());
    if (key->tag() == dialkeys::kVideoCall) videoKey = dynamic_cast<Button*>(key.get());
  }
  field.addTarget(ControlEvent::EditingChanged, [this](Control&) { updateNumberKeys(); }, this);
  // Sets the starting state, as no edit has happened yet.
  updateNumberKeys();
}

void CallLogScreen::updateNumberKeys() {
  for (Button* key : {chatKey, buttonMakeAudioCall, videoKey, numberDeleteKey})
    if (key) key->setEnabled(!number().empty());
}

void CallLogScreen::showRegistration(bool registered) {
  if (loginStatus) loginStatus->setOn(registered);
  if (labelLogin) labelLogin->setText(platform::Bundle::main().localizedString(registered ? "Online" : "Offline"));
}

void CallLogScreen::showIdentity(const std::string& account) {
  if (!labelStatus) return;
  labelStatus->setText(account);
  // Fitting depends on both the text and the label's bounds, so it is repeated after each change
  // of text here and after each new frame in layout.
  calllog::fitIdentity(*labelStatus);
}

// Hands the count back unchanged, so a caller can show or hide the empty-list label and return the
// number in one step.
int CallLogScreen::showRowCount(int rows) {
  if (labelEmpty) labelEmpty->setHidden(rows > 0);
  return rows;
}

namespace calllog {

namespace {
constexpr double kStatusHeight = 44;
constexpr double kLogBarHeight = 44;
constexpr double kLogListWidth = 320;
}  // namespace

// Only the root gets a frame here; layout places most of the rest. The number pad is not made
// here, and the optional back bar is not placed by layout, so both are left to the caller.
Views buildViews(bool withBackBar) {
  Views v;
  Rect frame = Screen::applicationFrame();
  v.root = std::make_shared<View>(Rect(Point{}, frame.size));
  v.root->setBackgroundColor(Color::rgb255(236, 238, 242));
  v.root->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  v.status = std::make_shared<View>();
  v.identity = std::make_shared<Label>();
  v.identity->setTextColor(Color::whiteColor());
  v.identity->setFont(Font::boldSystem(16));
  v.login = std::make_shared<Switch>();
  v.spinner = std::make_shared<ActivityIndicator>(ActivityIndicator::Style::White);
  for (ViewPtr part : {ViewPtr(v.identity), ViewPtr(v.login), ViewPtr(v.spinner)}) v.status->addSubview(part);
  v.caption = std::make_shared<Label>();
  v.caption->setTextColor(Color::white(0.85));
  v.caption->setFont(Font::system(15));
  v.caption->setTextAlignment(TextAlignment::Right);
  v.status->addSubview(v.caption);
  v.root->addSubview(v.status);
  v.table = std::make_shared<TableView>();
  v.root->addSubview(v.table);
  v.empty = std::make_shared<Label>();
  v.empty->setText(platform::Bundle::main().localizedString("No recent calls"));
  v.empty->setTextColor(Color::gray());
  v.empty->setFont(Font::system(17));
  v.empty->setTextAlignment(TextAlignment::Center);
  // The label lies over the table, so it must let touches through to it.
  v.empty->setUserInteractionEnabled(false);
  v.root->addSubview(v.empty);
  auto blackBar = [&] {
    auto bar = std::make_shared<Toolbar>();
    bar->setBarStyle(BarStyle::Black);
    v.root->addSubview(bar);
    return bar;
  };
  v.bar = blackBar();
  if (withBackBar) v.backBar = blackBar();
  v.field = std::make_shared<TextField>();
  v.field->setFont(Font::boldSystem(34));
  v.field->setTextAlignment(TextAlignment::Center);
  v.field->setPlaceholder("Number");
  v.field->setBackgroundColor(Color::whiteColor());
  v.root->addSubview(v.field);
  return v;
}

void layout(Size size, const Layout& v) {
  // On a 1024-point width the list takes 320; below 640 it takes half, leaving the other half to
  // the number and pad.
  double listWidth = std::min(kLogListWidth, size.width / 2);
  v.status->setFrame(Rect(0, 0, size.width, kStatusHeight));
  // The right end of the bar (276 points) is left to the shell's registration
  // status.
  v.login->setFrame(Rect(size.width - 340, 8, 51, 31));
  if (v.caption) v.caption->setFrame(Rect(size.width - 440, 0, 92, kStatusHeight));
  v.spinner->setFrame(Rect(size.width - 472, 12, 20, 20));
  v.identity->setFrame(Rect(12, 0, size.width - 492, kStatusHeight));
  fitIdentity(*v.identity);
  v.table->setFrame(Rect(0, kStatusHeight, listWidth, size.height - kStatusHeight - kLogBarHeight));
  if (v.empty) v.empty->setFrame(Rect(0, kStatusHeight + 40, listWidth, 30));
  v.bar->setFrame(Rect(0, size.height - kLogBarHeight, listWidth, kLogBarHeight));
  double right = size.width - listWidth;
  Size pad = v.pad->frame().size;
  // Centres field and pad in the height under the status bar, at least 16 points below it. With a
  // height of 768 and a pad of 400, top is 44 + (768 - 44 - 400 - 84) / 2 = 164, and the pad
  // starts at 240, 16 points under the 60-point field.
  double top = kStatusHeight + std::max(16.0, (size.height - kStatusHeight - pad.height - 84) / 2);
  v.number->setFrame(Rect(listWidth + (right - pad.width) / 2, top, pad.width, 60));
  v.pad->setFrame(Rect(listWidth + (right - pad.width) / 2, top + 76, pad.width, pad.height));
}

// Tries one line at 16 down to 12 points, then two lines at 14 down to 10, and stops at the first
// size that fits.
void fitIdentity(Label& identity) {
  const std::string& text = identity.text();
  const Size room = identity.bounds().size;
  identity.setLineBreakMode(LineBreakMode::TruncateTail);
  identity.setNumberOfLines(1);
  for (double size = 16; size >= 12; --size) {
    if (measureText(text, Font::boldSystem(size)).width <= room.width) {
      identity.setFont(Font::boldSystem(size));
      return;
    }
  }
  identity.setNumberOfLines(2);
  for (double size = 14; size >= 10; --size) {
    Font font = Font::boldSystem(size);
    Size all = measureText(text, font, room.width, LineBreakMode::WordWrap, 0);
    Size two = measureText(text, font, room.width, LineBreakMode::WordWrap, 2);
    identity.setFont(font);
    // The text fits when unlimited wrapping is no taller than two lines and the label has room for
    // it. The font is set before this test, so if nothing fits, 10 points stays and the tail is
    // cut.
    if (all.height <= two.height && all.height <= room.height) return;
  }
}

// The three items share one handler, which tells them apart by the item it receives. "All" starts
// highlighted; showFilter must be called if another filter is in force.
FilterItems addFilterItems(Toolbar& bar, std::function<void(BarButtonItem&)> onTap) {
  FilterItems items;
  items.all = BarButtonItem::withTitle("All", BarButtonItem::Style::Done, onTap);
  items.missed = BarButtonItem::withTitle("Missed", BarButtonItem::Style::Bordered, onTap);
  items.clear = BarButtonItem::withTitle("Clear", BarButtonItem::Style::Bordered, onTap);
  bar.setItems({items.all, items.missed, BarButtonItem::flexibleSpace(), items.clear});
  return items;
}

void showFilter(const FilterItems& items, int filter) {
  bool missed = filter == CallHistory::kFilterMissed;
  items.missed->setStyle(missed ? BarButtonItem::Style::Done : BarButtonItem::Style::Bordered);
  items.all->setStyle(missed ? BarButtonItem::Style::Bordered : BarButtonItem::Style::Done);
}

// Refresh and Reload leave `events` untouched and ask the caller to act; Changed means any edit
// needed has been made here.
HistoryChange applyHistoryEvent(const NgnHistoryEventArgs& args, NgnHistoryService* history, int filter,
                                std::vector<std::shared_ptr<NgnHistoryEvent>>& events) {
  bool calls = (args.mediaType() & MediaType_AudioVideo) != 0;
  switch (args.eventType()) {
    case HISTORY_EVENT_ITEM_UPDATED:
      // A call is listed from its start and rewritten as it goes on and
      // ends: its status (and so its row and the filter) may change.
      return calls ? HistoryChange::Refresh : HistoryChange::None;
    case 3:
      return calls ? HistoryChange::Reload : HistoryChange::None;
    case HISTORY_EVENT_ITEM_REMOVED:
      if (!calls) return HistoryChange::None;
      std::erase_if(events, [&](const auto& e) { return e->id() == args.eventId(); });
      return HistoryChange::Changed;
    case HISTORY_EVENT_ITEM_ADDED: {
      if (!calls || !history) return HistoryChange::None;
      auto event = history->eventWithId(args.eventId());
      // A room is not a call of the log, whichever road its entry takes.
      if (!event || !CallHistory::isListedCall(*event, filter)) return HistoryChange::Changed;
      // The notice of a call logged just before the screen read the history
      // comes after the reading: the call is listed once.
      if (std::none_of(events.begin(), events.end(), [&](const auto& e) { return e->id() == event->id(); }))
        events.insert(events.begin(), event);
      return HistoryChange::Changed;
    }
    default:
      return HistoryChange::Refresh;
  }
}

void signOut() {
  auto* engine = NgnEngine::getInstance();
  auto* sip = engine->getSipService();
  // Both automatic-login settings go off, and presence goes offline, before the unregistration is
  // asked for, so that the sign-out is not followed by an automatic login.
  sip->setAllowAutoLoginAfterOffline(false);
  engine->getConfigurationService()->setBoolWithKey(AUTO_LOGIN, false);
  if (auto* presence = engine->getPresenceService()) presence->setMyPresence(NgnPresenceStatus_Offline);
  sip->unRegisterIdentity();
}

std::string withoutLast(std::string text) {
  if (!text.empty()) text.pop_back();
  return text;
}

// The converted form is used only if the engine's contact check accepts the typed number or the
// result equals the engine's own zevriID; otherwise the number is dialled as typed.
std::string dialledNumber(const std::string& typed) {
  std::string id = NgnContact::covertToZEVRIId(typed);
  if (id == typed) return typed;
  auto* engine = NgnEngine::getInstance();
  if (engine->checkContactByPhoneNumber(typed) || engine->zevriID().value_or("") == id) return id;
  return typed;
}

// Returns false for a tag that is neither call key, so the caller can handle that key itself.
bool dial(int tag, const std::string& number, const std::shared_ptr<NgnSipStack>& stack) {
  if (tag == dialkeys::kVoiceCall)
    CallViewController::makeAudioCallWithRemoteParty(dialledNumber(number), stack);
  else if (tag == dialkeys::kVideoCall)
    CallViewController::makeAudioVideoCallWithRemoteParty(dialledNumber(number), stack);
  else
    return false;
  return true;
}

void presentMessages() {
  navigation::ScreenNavigation::current().showMessages();
}

// `delay` is in seconds. The weak reference skips the call once the key is gone, but it guards
// only the key: whatever onLongClick captures must be kept valid by the caller, or the returned
// handle cancelled.
platform::DelayedHandle postLongClick(Button& key, double delay, std::function<void()> onLongClick) {
  std::weak_ptr<View> keep = std::static_pointer_cast<View>(key.shared_from_this());
  return platform::RunLoop::main().postAfter(
      std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(delay)),
      [keep, onLongClick = std::move(onLongClick)] {
        if (keep.lock()) onLongClick();
      });
}

}  // namespace calllog
