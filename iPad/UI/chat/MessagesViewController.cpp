// The conversation list: building the rows from the history, the unseen
// counts, the history notifications, search, deletion, composing and the
// forward mode.
#include "iPad/UI/chat/MessagesViewController.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnContactEventArgs.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEventArgs.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "engine/services/impl/NgnPhoneNumber.h"
#include "engine/services/impl/NgnSoundService.h"
#include "engine/services/impl/NgnSqlite.h"
#include "engine/services/impl/NgnStorageService.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "iPad/UI/chat/ManageScheduleViewController.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "messaging/iTulvexAppDelegate.h"
#include "messaging/iTulvexMessageManager.h"
#include "messaging/xmpp/XMPPNotificationObjects.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/ReadyMade.h"
#include "platform/ui/TabBar.h"

using namespace platform::ui;

namespace {

using ui_text::L;

navigation::ScreenNavigation& messagesNavigation() { return navigation::ScreenNavigation::current(); }

// The chat screen of the Messages tab, when there is a shell to make it.
std::shared_ptr<ChatViewController> tabChat() {
  return std::dynamic_pointer_cast<ChatViewController>(messagesNavigation().chatScreen());
}

// Seconds since the clock's epoch, the unit of an event's start, so the two can be subtracted to
// get an age.
double nowSeconds() {
  auto wall = platform::RunLoop::main().clock().wallNow();
  return std::chrono::duration<double>(wall.time_since_epoch()).count();
}

bool isRoomParty(const std::string& party) { return party.find("conference.sip") != std::string::npos; }

// The party of the push-to-talk call under way contains... : the call's room
// id is in `party`.
bool inPushToTalkCallOf(const std::string& party) {
  auto ptt = messagesNavigation().pushToTalkCall();
  // The check for an empty room id matters: find("") succeeds at position 0, so without it every
  // party would count as being in the call.
  return ptt && !ptt->room.empty() && party.find(ptt->room) != std::string::npos;
}

std::string messagesLower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 become where char is signed.
  for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A picked item is either a ready id or a contact. A contact without an id, or a null one, gives
// an empty string.
std::string idOf(const navigation::PickedItem& item) {
  if (const auto* text = std::get_if<std::string>(&item)) return *text;
  const auto& contact = std::get<std::shared_ptr<NgnContact>>(item);
  return contact ? contact->zevriId().value_or("") : std::string();
}

}  // namespace

MessagesViewController::MessagesViewController() { setTitle(L("Chats")); }

// The observers and the delegates hold the bare `this`, so they are all detached here. Blocks
// already queued for the main thread cannot be recalled; they find their weak copy of alive_
// expired and do nothing.
MessagesViewController::~MessagesViewController() {
  *alive_ = false;
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  if (tableView) {
    tableView->setDataSource(nullptr);
    tableView->setDelegate(nullptr);
  }
  if (searchBar_) searchBar_->setDelegate(nullptr);
}

// On the main thread the work runs at once, before onMain returns; from another thread it is
// queued and runs later. That is why callers pass a weak copy of alive_ and check it before they
// touch a member.
void MessagesViewController::onMain(std::function<void()> ui) {
  if (platform::dispatch::isMainThread())
    ui();
  else
    platform::dispatch::mainAsync(std::move(ui));
}

// The forward picker is shown on its own, outside both the tab bar and a navigation stack, and
// that is the only sign of the mode. The answer therefore depends on where the controller sits at
// the moment of the call.
bool MessagesViewController::isForwardMode() const { return !tabBarController() && !navigationController(); }

// ---- Life cycle ------------------------------------------------------------

void MessagesViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  auto& center = platform::NotificationCenter::defaultCenter();
  // Clears earlier registrations first, so a second load of the view would not have each
  // notification handled twice.
  center.removeObserver(this);
  View* root = view();
  root->setBackgroundColor(Color::whiteColor());
  Rect b = root->bounds();

  auto table = make<TableView>(b);
  table->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  table->setDataSource(this);
  // Its rows are deleted by a leftward swipe, as on the tablet.
  table->allowsSwipeToDelete = true;
  table->setDelegate(this);
  // While the rows show their delete controls, a tap on a row still opens
  // its conversation: a row that ignores the tap looks broken.
  table->allowsSelectionDuringEditing = true;
  tableView = table.get();
  root->addSubview(table);

  auto empty = make<View>(b);
  empty->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  empty->setBackgroundColor(Color::whiteColor());
  // The line and the button move as one group, so the gap between them
  // stays whatever height the screen turns to (with margins of their own
  // the landscape screen pressed the line onto the button).
  auto group = make<View>(Rect(0, b.height() / 2 - 80, b.width(), 94));
  group->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleTopMargin |
                             autoresizing::FlexibleBottomMargin);
  group->setBackgroundColor(Color::clear());
  auto label = make<Label>(Rect(0, 0, b.width(), 30));
  label->setAutoresizingMask(autoresizing::FlexibleWidth);
  label->setText(L("No Messages"));
  label->setTextAlignment(TextAlignment::Center);
  label->setTextColor(Color::gray());
  label->setFont(Font::boldSystem(20));
  group->addSubview(label);
  // The button starts at 50 and is 44 high, which fills the group's 94 points and leaves 20
  // between it and the line above, which ends at 30. On a width of 768 it runs from 284 to 484, in
  // the middle.
  auto compose = make<Button>(Rect(b.width() / 2 - 100, 50, 200, 44));
  compose->setAutoresizingMask(autoresizing::FlexibleLeftMargin | autoresizing::FlexibleRightMargin);
  compose->setTitle(L("Compose"));
  compose->setTitleColor(Color::systemBlue());
  compose->layer().borderColor = Color::gray();
  compose->layer().borderWidth = 2.0;
  compose->layer().cornerRadius = 10.0;
  compose->addTarget(ControlEvent::TouchUpInside, [this](Control&) { onButtonComposeClick(); }, this);
  buttonComposeMessage = compose.get();
  group->addSubview(compose);
  empty->addSubview(group);
  // Hidden until refreshView finds the list empty.
  empty->setHidden(true);
  viewNoMessages = empty.get();
  root->addSubview(empty);

  // One action serves Edit, Done and Compose; onButtonNavivationItemClick tells them apart by the
  // address of the sender, so these members must stay the very objects put in the bar.
  auto action = [this](BarButtonItem& sender) { onButtonNavivationItemClick(sender); };
  navigationItemEdit = BarButtonItem::system(BarButtonItem::SystemItem::Edit, action);
  navigationItemDone = BarButtonItem::system(BarButtonItem::SystemItem::Done, action);
  navigationItemCompose = BarButtonItem::system(BarButtonItem::SystemItem::Compose, action);
  // Scheduled messages are written in the chats: their manager sits at the bar's left, after
  // Edit, so the right keeps room for Compose and the registration line in portrait.
  navigationItemScheduled = BarButtonItem::withTitle(L("Scheduled"), BarButtonItem::Style::Plain,
                                                     [this](BarButtonItem&) { showScheduledMessages(); });
  navigationItem().setRightBarButtonItem(navigationItemCompose);
  navigationItem().setLeftBarButtonItems({navigationItemScheduled});

  modalTransitionStyle = ModalTransitionStyle::FlipHorizontal;
  modalPresentationStyle = ModalPresentationStyle::PageSheet;
  center.addObserver(this, kNgnHistoryEventArgs_Name, [this](const platform::Notification& n) { onHistoryEvent(n); });
  center.addObserver(this, kLeaveGroupChat, [this](const platform::Notification& n) { deleteGroupChat(n); });
  // A colleague's new picture or name, once the directory brings it, shows
  // in the rows already on screen.
  center.addObserver(this, kNgnContactEventArgs_Name, [this](const platform::Notification&) {
    // Taken before the hop to the main thread: the block may run after this controller is gone,
    // and the weak pointer lets it find out without touching `this`.
    std::weak_ptr<bool> alive = alive_;
    onMain([this, alive] {
      if (!alive.expired() && tableView) tableView->reloadData();
    });
  });
  // A room renamed by any member shows its new name in its row at once.
  center.addObserver(this, iTulvexMessageManager::kRoomDidSubjectChange, [this](const platform::Notification&) {
    std::weak_ptr<bool> alive = alive_;
    onMain([this, alive] {
      if (!alive.expired() && tableView) tableView->reloadData();
    });
  });
  // A room's push-to-talk flag changes its row's badge; it may change off the main thread.
  center.addObserver(this, xmppnotif::kReceivePTTPresence, [this](const platform::Notification&) {
    std::weak_ptr<bool> alive = alive_;
    onMain([this, alive] {
      if (!alive.expired() && tableView) tableView->reloadData();
    });
  });

  // While the chat server is away the list says so, as the chat does.
  center.addObserver(this, xmppnotif::kGroupChatDisconnect,
                     [this](const platform::Notification& n) { groupChatDisconnect(n); });
  // Why the chat does not connect (a refused certificate or password): the
  // banner says it instead of "Connecting..." until the chat is in.
  center.addObserver(this, xmppnotif::kConnectError, [this](const platform::Notification& n) {
    // Only a notification that carries a text says anything here. The text is copied into the
    // block, so it does not depend on the notification still being there when the block runs.
    auto why = n.objectAs<XMPPTextObject>();
    if (!why) return;
    std::weak_ptr<bool> alive = alive_;
    onMain([this, alive, text = why->text()] {
      if (alive.expired() || !connectingView) return;
      if (auto* label = dynamic_cast<Label*>(connectingView)) label->setText(L("Chat not connected: ") + text);
    });
  });
  // Starts out hidden and just above the view. groupChatDisconnect or viewDidAppear moves it to
  // the top edge and shows it.
  auto connecting = make<Label>(Rect(0, -50, b.width(), 50));
  connecting->setText(L("Connecting..."));
  connecting->setTextAlignment(TextAlignment::Center);
  connecting->setNumberOfLines(2);  // a reason may be longer than the word
  connecting->setBackgroundColor(Color::rgb255(255, 204, 102));
  connecting->setTag(kConnectingViewTag);
  connecting->setHidden(true);
  connectingView = connecting.get();
  root->addSubview(connecting);

  // The bar covers 20 to 64 from the top, and placeTable starts the table at the same 64 when
  // there is no tab bar. Change the two together.
  if (!tabBarController()) {
    // The forward picker: a toolbar with Cancel above the list.
    auto bar = make<View>(Rect(0, 20, b.width(), 44));
    bar->setAutoresizingMask(autoresizing::FlexibleWidth);
    bar->setBackgroundColor(Color::white(0.97));
    auto cancel = make<Button>(Rect(2, 7, 80, 30));
    cancel->setTitle(L("Cancel"));
    cancel->setTitleColor(Color::systemBlue());
    cancel->addTarget(ControlEvent::TouchUpInside, [this](Control&) { cancelFWView(); }, this);
    bar->addSubview(cancel);
    auto heading = make<Label>(Rect(90, 7, b.width() - 180, 30));
    heading->setAutoresizingMask(autoresizing::FlexibleWidth);
    heading->setText(L("Forward"));
    heading->setTextAlignment(TextAlignment::Center);
    heading->setFont(Font::boldSystem(17));
    bar->addSubview(heading);
    root->addSubview(bar);
  }
  // Comes last, when the table, the empty view and the banner exist: on the main thread
  // refreshData goes straight on to refreshView, which uses them.
  placeTable();
  refreshData();
}

void MessagesViewController::placeTable() {
  if (!tableView) return;
  Rect b = view()->bounds();
  // Leaves room for the picker's toolbar. With a view 1024 high the list then gets 960 points, and
  // the max keeps a very low view from giving a negative height. The empty view takes the same
  // frame, so either one can stand in for the other.
  double top = tabBarController() ? 0 : 64;
  tableView->setFrame(Rect(0, top, b.width(), std::max(0.0, b.height() - top)));
  if (viewNoMessages) viewNoMessages->setFrame(Rect(0, top, b.width(), std::max(0.0, b.height() - top)));
}

void MessagesViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  Application::shared().setStatusBarHidden(false);
  placeTable();
  // The history may have changed while the list was off screen, so the rows are built anew and not
  // just redrawn.
  refreshDataAndReload();
}

void MessagesViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  // A fresh, empty search bar each time the list comes back; but one the
  // person tapped while the list was still sliding in is being typed into:
  // it stays, with its text and results, or the typing would go nowhere.
  if (!searchBar_ || !searchBar_->isFirstResponder()) {
    isSearching_ = false;
    // The old bar gives up its delegate before it is replaced, so it can send nothing more to this
    // list.
    if (searchBar_) searchBar_->setDelegate(nullptr);
    searchBar_ = make<SearchBar>(Rect(0, 0, tableView->bounds().width(), 44));
    searchBar_->setPlaceholder(L("Search"));
    searchBar_->setScopeButtonTitles({L("All")});
    searchBar_->setDelegate(this);
    tableView->setTableHeaderView(searchBar_);
    // The results are shared with the getters, which may be called from other threads, so even
    // clearing them needs the lock.
    std::lock_guard lock(messagesMutex_);
    filteredListContent_.clear();
  }
  tableView->reloadData();
  // The second half of picking a contact: shouldContinueAfterClickContact only notes the choice,
  // and the chat opens here once the list is back on screen. The flag is cleared first, so a
  // choice opens its chat once.
  if (inComposeMessage_) {
    inComposeMessage_ = false;
    if (pickedNumber_) messagesNavigation().openChat(pickedNumber_->number(), false);
  }
  if (auto* sound = NgnEngine::getInstance()->getSoundService()) sound->setSpeakerToDefault(true);
  // A room noted for deletion does not outlive a return to the list; otherwise a later leave
  // notification without a room name would delete it.
  entryDelete_.clear();
  auto* s = ::iTulvexAppDelegate::sharedInstance();
  auto service = s ? s->xmppService() : nullptr;
  // Covers a connection made without the list having handled the notification: the banner would
  // otherwise stay up.
  if (service && service->connected() && connectingView) connectingView->setHidden(true);
  // Shown by a list opened while the chat server is away (signed in once).
  if (service && !service->connected() && !service->myJID().empty() && connectingView && !isForwardMode()) {
    Rect f = connectingView->frame();
    connectingView->setFrame(Rect(f.x(), 0, view()->bounds().width(), f.height()));
    connectingView->setHidden(false);
    view()->bringSubviewToFront(connectingView);
  }
}

void MessagesViewController::willRotateToInterfaceOrientation(Orientation o, double duration) {
  ViewController::willRotateToInterfaceOrientation(o, duration);
  placeTable();
}

// ---- Building the list -----------------------------------------------------

void MessagesViewController::mergeEvent(std::map<std::string, MessageHistoryEntryPtr>& entries,
                                        const NgnHistoryEvent& event) {
  // Events come in the order they arrived: of one second the last wins.
  auto it = entries.find(event.remoteParty());
  // An equal start replaces the entry too. If events with starts 100, 200 and 200 arrive in that
  // order, the last one is kept; a later arrival with start 150 would change nothing.
  if (it == entries.end() || it->second->start <= event.start()) {
    // A new entry starts with an unseen count of 0, even when it replaces one that had a count.
    // Callers must set the count after merging.
    auto entry = MessageHistoryEntry::initWithEvent(event);
    entries[event.remoteParty()] = entry;
  }
}

// The caller must hold messagesMutex_. The list is rebuilt from the map and shares its entries, so
// a count changed in the map shows in the list as well. The stable sort leaves parties with equal
// starts in the map's order, by party string.
void MessagesViewController::resortLocked() {
  messages_.clear();
  for (auto& [party, entry] : messagesEntries_) messages_.push_back(entry);
  std::stable_sort(messages_.begin(), messages_.end(), [](const auto& a, const auto& b) {
    return a->compareEntryByDate(*b) == MessageHistoryEntry::OrderedAscending;
  });
}

// Rebuilds the whole list in three steps: collect the newest event of each party into a local map,
// swap that map in under the lock, then update title, badge and visibility on the main thread. It
// does not reload the table; refreshDataAndReload does that as well. Without a history service the
// list becomes empty.
void MessagesViewController::refreshData() {
  auto* engine = NgnEngine::getInstance();
  NgnHistoryService* history = engine ? engine->getHistoryService() : nullptr;
  // Built from the history before the list's lock is taken: the database
  // takes its own lock, and the search takes the two the other way round.
  std::map<std::string, MessageHistoryEntryPtr> entries;
  if (history) {
    const bool autoErase = platform::UserDefaults::standard().boolForKey("chatautoerase");
    const double now = nowSeconds();
    // Unseen incoming messages within the window, counted whatever the order
    // the events come in.
    std::map<std::string, uint32_t> windowUnseen;
    std::vector<std::pair<int64_t, std::shared_ptr<NgnHistoryEvent>>> arrived;
    // Copied out so that the events can be put in order of arrival, which mergeEvent relies on
    // when two have the same start.
    for (const auto& [id, event] : history->events()) arrived.emplace_back(id, event);
    std::sort(arrived.begin(), arrived.end(),
              [](const auto& a, const auto& b) { return NgnHistoryService::arrivedBefore(a.first, b.first); });
    for (const auto& [id, event] : arrived) {
      if (!event || !(event->mediaType() & kChatMediaMask)) continue;
      const std::string& party = event->remoteParty();
      // Rooms keep their rows too: dropped, a room left on the chat screen
      // could not be opened again and its unseen messages left the badge.
      if (party.empty()) continue;
      if (autoErase) {
        // The age is in seconds and the limit in minutes: an event 5400 seconds old is compared as
        // 90. Those past the limit are skipped here, not deleted, and a party with nothing newer
        // gets no row.
        double age = now - event->start();
        platform::log::linef("passTime %f", age);
        if (age / 60.0 > kAutoEraseMinutes) continue;
        if (!event->seen() && event->status() == HistoryEventStatus_Incoming) ++windowUnseen[party];
      }
      mergeEvent(entries, *event);
    }
    // Counts are set only after all events are merged, since each merge may put in a fresh entry
    // with count 0. With auto-erase on, the history's own count would include messages too old to
    // be shown, so the count gathered above is used; a party missing from it gets 0.
    for (auto& [party, entry] : entries)
      entry->unseenCount = autoErase ? windowUnseen[party] : uint32_t(history->getUnSeenCount(kChatMediaMask, party));
  }
  {
    // The lock is held only for the swap and the sort, so readers see either the old list or the
    // new one, never a half-built one.
    std::lock_guard lock(messagesMutex_);
    messagesEntries_ = std::move(entries);
    resortLocked();
  }
  std::weak_ptr<bool> alive = alive_;
  onMain([this, alive] {
    if (alive.expired()) return;
    recalcUnSeenCount();
    refreshView();
  });
}

// On the main thread the reload has happened by the time this returns; from another thread both
// the view update and the reload are queued, in that order.
void MessagesViewController::refreshDataAndReload() {
  refreshData();
  std::weak_ptr<bool> alive = alive_;
  onMain([this, alive] {
    if (!alive.expired() && tableView) tableView->reloadData();
  });
}

// Adds up the rows' counts and shows the sum in the title and on the tab. Rows with 2 and 1 unseen
// give "Chats (3)" and the badge "3"; a sum of 0 gives the plain title and an empty optional in
// place of a badge text.
void MessagesViewController::recalcUnSeenCount() {
  uint32_t sum = 0;
  {
    std::lock_guard lock(messagesMutex_);
    for (const auto& entry : messages_) sum += entry->unseenCount;
  }
  std::optional<std::string> badge;
  if (sum > 0) {
    badge = std::to_string(sum);
    setTitle(L("Chats") + " (" + *badge + ")");
  } else {
    setTitle(L("Chats"));
  }
  navigationItem().setTitle(title());
  // The tab is found through the shell's own Messages screen: the badge goes to the tab whose
  // controller is that screen's parent. Without a tab bar at the root, or without a parent, only
  // the title changes.
  auto list = messagesNavigation().messagesScreen();
  ViewController* holder = list ? list->parentViewController() : nullptr;
  auto tabs = std::dynamic_pointer_cast<TabBarController>(messagesNavigation().rootScreen());
  if (!holder || !tabs) return;
  const auto& screens = tabs->viewControllers();
  for (size_t i = 0; i < screens.size(); ++i)
    if (screens[i].get() == holder) tabs->setBadgeValue(int(i), badge);
}

void MessagesViewController::refreshView() {
  // The history can report events before the view is loaded, when the table and the empty view do
  // not exist yet. viewDidLoad ends with a refresh that catches up.
  if (!isViewLoaded()) return;
  bool any;
  {
    std::lock_guard lock(messagesMutex_);
    // Only this flag is read under the lock. The view calls below run without it, since they may
    // lead the table to call back into methods that take it.
    any = !messages_.empty();
  }
  // In forward mode the table stays even without conversations, because its first section holds
  // the "New Chat" row.
  if (any || isForwardMode()) {
    tableView->setHidden(false);
    viewNoMessages->setHidden(true);
    navigationItem().setLeftBarButtonItems(
        {tableView->isEditing() ? navigationItemDone : navigationItemEdit, navigationItemScheduled});
  } else {
    // Editing ends before the table is hidden, so the list does not come back in edit mode with an
    // Edit button in the bar.
    tableView->setEditing(false);
    tableView->setHidden(true);
    viewNoMessages->setHidden(false);
    navigationItem().setLeftBarButtonItems({navigationItemScheduled});
  }
}

void MessagesViewController::showViewForEntries() { refreshView(); }

// Does the least that each kind of change needs: an added event is merged into its row, an update
// only renews the unseen count, and a removal rebuilds the list. It calls the views directly,
// without onMain, so it has to run on the main thread.
void MessagesViewController::onHistoryEvent(const platform::Notification& n) {
  auto args = n.objectAs<NgnHistoryEventArgs>();
  if (!args) return;
  const int type = args->eventType();
  const bool inMask = (args->mediaType() & kChatMediaMask) != 0;
  NgnHistoryService* history = NgnEngine::getInstance()->getHistoryService();
  if (type == HISTORY_EVENT_ITEM_ADDED && inMask) {
    // Looked up by id, since the notification names the event but does not hold it. It may be gone
    // from the history by now, hence the null check.
    auto event = history->eventWithId(args->eventId());
    if (event && !event->remoteParty().empty()) {
      // Counted before the list's lock is taken (see refreshData).
      const auto unseen = uint32_t(history->getUnSeenCount(kChatMediaMask, event->remoteParty()));
      {
        std::lock_guard lock(messagesMutex_);
        mergeEvent(messagesEntries_, *event);
        // The order matters: the merge may have replaced the entry and its count. The entry surely
        // exists here, because mergeEvent adds one for a party it does not know.
        messagesEntries_[event->remoteParty()]->unseenCount = unseen;
        resortLocked();
      }
      refreshView();
      recalcUnSeenCount();
      if (tableView) tableView->reloadData();
    }
  } else if (type == HISTORY_EVENT_ITEM_REMOVED && inMask) {
    // The removed event may have been the one its row showed, and then an older event has to take
    // its place. The map keeps just one event per party, so only the history can supply it.
    refreshDataAndReload();
  } else if ((type == HISTORY_EVENT_ITEM_UPDATED || type == 3) && inMask) {
    auto event = history->eventWithId(args->eventId());
    bool changed = false;
    if (event) {
      // Asked before the lock is taken, to keep the order in which refreshData takes the locks.
      const auto unseen = uint32_t(history->getUnSeenCount(kChatMediaMask, event->remoteParty()));
      std::lock_guard lock(messagesMutex_);
      auto it = messagesEntries_.find(event->remoteParty());
      // A party without a row stays without one: an update never adds a row, and the preview and
      // date are not changed here.
      if (it != messagesEntries_.end()) {
        it->second->unseenCount = unseen;
        changed = true;
      }
    }
    if (changed) {
      recalcUnSeenCount();
      if (tableView) tableView->reloadData();
    }
  } else if (type > 3) {
    // Rebuilds whatever the media type, unlike the branches above, which all test the mask.
    refreshDataAndReload();
  }
  showViewForEntries();
}

void MessagesViewController::deleteGroupChat(const platform::Notification& n) {
  NgnHistoryService* history = NgnEngine::getInstance()->getHistoryService();
  if (auto room = n.objectAs<XMPPTextObject>()) {
    history->deleteEvents(kChatMessageMediaType, room->text() + "@conference.sip");
  } else if (!entryDelete_.empty() && isRoomParty(entryDelete_)) {
    history->deleteEvents(kChatMessageMediaType, entryDelete_);
    entryDelete_.clear();
  }
}

void MessagesViewController::refeshGroupCreate() {
  // Runs before the lock is taken here, because refreshData takes the same lock itself.
  refreshData();
  std::lock_guard lock(messagesMutex_);
  // Notes the newest conversation, but does not overwrite a party already noted. deleteGroupChat
  // uses the note when a notification names no room.
  if (!messages_.empty() && entryDelete_.empty()) entryDelete_ = messages_.front()->remoteParty;
}

// Answers a copy, so the caller can walk it while another thread rebuilds the list. The entries
// themselves are shared, not copied.
std::vector<MessageHistoryEntryPtr> MessagesViewController::messages() const {
  std::lock_guard lock(messagesMutex_);
  return messages_;
}

std::vector<MessageHistoryEntryPtr> MessagesViewController::filteredListContent() const {
  std::lock_guard lock(messagesMutex_);
  return filteredListContent_;
}

MessageHistoryEntryPtr MessagesViewController::entryFor(const std::string& party) const {
  std::lock_guard lock(messagesMutex_);
  auto it = messagesEntries_.find(party);
  return it == messagesEntries_.end() ? nullptr : it->second;
}

// ---- Bar buttons and connection banner -------------------------------------

void MessagesViewController::onButtonNavivationItemClick(BarButtonItem& sender) {
  if (&sender == navigationItemCompose.get()) {
    onButtonComposeClick();
  } else if (&sender == navigationItemEdit.get() || &sender == navigationItemDone.get()) {
    tableView->setEditing(!tableView->isEditing(), true);
    // isEditing is read after the switch, so the bar shows the button that leads back: Done while
    // editing, Edit otherwise.
    navigationItem().setLeftBarButtonItems(
        {tableView->isEditing() ? navigationItemDone : navigationItemEdit, navigationItemScheduled});
  }
}

void MessagesViewController::groupChatDisconnect(const platform::Notification& n) {
  auto state = n.objectAs<XMPPTextObject>();
  if (!state || !connectingView) return;
  Rect f = connectingView->frame();
  // Both states show the same banner with whatever text it has, so a reason set by a connect error
  // stays readable through further attempts.
  if (state->text() == xmppnotif::kConnecting || state->text() == xmppnotif::kDisconnect) {
    // Under the navigation bar, in the list's own view.
    connectingView->setFrame(Rect(f.x(), 0, view()->bounds().width(), f.height()));
    connectingView->setHidden(false);
    view()->bringSubviewToFront(connectingView);
  } else if (state->text() == xmppnotif::kConnected) {
    // Puts the usual words back, since a connect error may have replaced them; the next outage
    // would otherwise show the old reason.
    if (auto* label = dynamic_cast<Label*>(connectingView)) label->setText(L("Connecting..."));
    connectingView->setFrame(Rect(f.x(), -1000, f.width(), f.height()));
    connectingView->setHidden(true);
  }
}

// ---- Table -----------------------------------------------------------------

int MessagesViewController::numberOfSections(TableView&) { return isForwardMode() ? 2 : 1; }

int MessagesViewController::numberOfRows(TableView&, int section) {
  // The "New Chat" row stands apart from the conversations and stays during a search.
  if (isForwardMode() && section == 0) return 1;
  std::lock_guard lock(messagesMutex_);
  return int(isSearching_ ? filteredListContent_.size() : messages_.size());
}

std::string MessagesViewController::titleForHeader(TableView&, int section) {
  return section == 1 ? L("Latest Chats") : std::string();
}

MessageHistoryEntryPtr MessagesViewController::entryAtRow(int row) const {
  std::lock_guard lock(messagesMutex_);
  const auto& list = isSearching_ ? filteredListContent_ : messages_;
  // The list can shrink between the table asking for the row count and asking for a row, so an
  // index past the end answers null and callers must check for it.
  return row >= 0 && row < int(list.size()) ? list[row] : nullptr;
}

TableViewCellPtr MessagesViewController::cellForRow(TableView& table, IndexPath p) {
  if (isForwardMode() && p.section == 0) {
    auto cell = table.dequeueReusableCell("cell");
    if (!cell) cell = make<TableViewCell>(TableViewCell::Style::Subtitle, "cell");
    cell->textLabel()->setText(L("New Chat"));
    cell->setAccessoryType(TableViewCell::Accessory::DisclosureIndicator);
    return cell;
  }
  auto cell = std::dynamic_pointer_cast<MessageCell>(table.dequeueReusableCell(MessageCell::kReuseIdentifier));
  if (!cell) cell = make<MessageCell>();
  // The width is set before the entry because setEntry places the push-to-talk icon from the
  // cell's bounds, and a new cell does not have its row's size yet.
  cell->setFrame(Rect(0, 0, table.bounds().width(), MessageCell::height()));
  cell->setEntry(entryAtRow(p.row));
  return cell;
}

// The "New Chat" row has no conversation behind it, so there is nothing to delete.
bool MessagesViewController::canEditRow(TableView&, IndexPath p) { return !(isForwardMode() && p.section == 0); }

void MessagesViewController::commitEditingStyle(TableView&, TableViewCell::EditingStyle style, IndexPath p) {
  if (style != TableViewCell::EditingStyle::Delete) return;
  if (auto entry = entryAtRow(p.row)) deleteConversation(entry);
}

// Refuses while the push-to-talk call of this very room is under way, and tells the person to
// leave it first. Otherwise it deletes the party's chat messages from the history; messages_ is
// not touched here but follows through onHistoryEvent.
void MessagesViewController::deleteConversation(const MessageHistoryEntryPtr& entry) {
  if (inPushToTalkCallOf(entry->remoteParty)) {
    alert_ = std::make_shared<AlertView>(L("You are in push to talk call"),
                                         L("please exit push to talk before leaving the room"), this, L("OK"));
    alert_->setTag(kPTTAlertTag);
    alert_->show();
    return;
  }
  if (isSearching_) {
    std::lock_guard lock(messagesMutex_);
    // Search results are separate entries that a rebuild of the main list does not renew, so the
    // row is taken out by hand. It is matched by pointer, which works because the entry came from
    // this same list.
    std::erase(filteredListContent_, entry);
  }
  // Whiteboard invitations stay: the reset rebuilds the list around them.
  NgnEngine::getInstance()->getHistoryService()->deleteEvents(kChatMessageMediaType, entry->remoteParty);
  if (isSearching_ && tableView) tableView->reloadData();
}

void MessagesViewController::didSelectRow(TableView& table, IndexPath p) {
  // In forward mode a tap picks the target of the pending message and never opens a chat: section
  // 0 leads to the contact picker, the other rows forward at once.
  if (isForwardMode()) {
    if (p.section == 0) {
      table.deselectRow(p, true);
      openNewChatPicker();
    } else if (auto entry = entryAtRow(p.row)) {
      forwardTo(entry);
    }
    return;
  }
  auto entry = entryAtRow(p.row);
  auto chat = tabChat();
  if (!entry || !chat) return;
  // Set before the chat opens. From a search the chat gets the text of the message found;
  // otherwise an empty string clears what an earlier search left there.
  chat->setStrSearch(isSearching_ ? entry->content : std::string());
  messagesNavigation().openChat(entry->remoteParty, false);
}

// ---- Search ----------------------------------------------------------------

void MessagesViewController::searchBarTextDidBeginEditing(SearchBar& bar) {
  bar.setShowsScopeBar(true);
  bar.sizeToFit();
  bar.setShowsCancelButton(true, true);
  // The header is set again because the scope bar has changed the search bar's height and the
  // table has to take up the new size.
  if (tableView) tableView->setTableHeaderView(searchBar_);
}

void MessagesViewController::searchBarTextDidChange(SearchBar&, const std::string& text) {
  // An empty field ends the search, and the rows come from messages_ again. The old results stay
  // in memory but are not shown; the next search clears them.
  if (NgnStringUtils::isNullOrEmpty(text)) {
    isSearching_ = false;
  } else {
    isSearching_ = true;
    filterContentForSearchText(text);
  }
  if (tableView) tableView->reloadData();
}

void MessagesViewController::searchBarSearchButtonClicked(SearchBar& bar) {
  bar.setShowsCancelButton(true, true);
  bar.resignFirstResponder();
}

void MessagesViewController::searchBarCancelButtonClicked(SearchBar& bar) {
  // The delegate is off while the text is cleared, so this does not come back through
  // searchBarTextDidChange. The state is reset below, with a single reload.
  bar.setDelegate(nullptr);
  bar.setText("");
  bar.setDelegate(this);
  bar.resignFirstResponder();
  bar.setShowsScopeBar(false);
  bar.setShowsCancelButton(false, true);
  bar.sizeToFit();
  isSearching_ = false;
  if (tableView) {
    tableView->setTableHeaderView(searchBar_);
    tableView->reloadData();
  }
}

void MessagesViewController::filterContentForSearchText(const std::string& text, const std::string&) {
  {
    std::lock_guard lock(messagesMutex_);
    // Cleared before loading, because loadHistorySMSDatabase only appends and skips parties it
    // finds in the list.
    filteredListContent_.clear();
  }
  loadHistorySMSDatabase(text);
}

// True when the party has no result yet. It takes the lock itself, so the caller must not hold it.
bool MessagesViewController::loopSearchResult(const std::string& party) const {
  std::lock_guard lock(messagesMutex_);
  return std::none_of(filteredListContent_.begin(), filteredListContent_.end(),
                      [&](const auto& e) { return e->remoteParty == party; });
}

// Searches the stored chat messages by text and by the contact's name, and adds at most one result
// per party. Without a database the results stay empty.
void MessagesViewController::loadHistorySMSDatabase(const std::string& text) {
  auto* engine = NgnEngine::getInstance();
  auto* storage = engine ? engine->getStorageService() : nullptr;
  auto database = storage ? storage->database() : nullptr;
  if (!database) return;
  struct Row {
    int64_t id = 0;
    int64_t seen = 0;
    int status = 0;
    std::string party, content;
    double start = 0, end = 0;
  };
  // The rows are read first and the statement let go before the contacts
  // and the list's lock are touched: a statement holds the database's lock.
  std::vector<Row> rows;
  {
    // The newest come first, and that decides which message stands for a party: the first match is
    // kept. If messages from 300, 200 and 100 are stored and only the last two match, the row
    // shows the one from 200.
    NgnSqlStatement statement(*database,
                              "SELECT id,seen,status,mediaType,remoteParty,start,end,content FROM hist_event "
                              "Where mediaType = ?1 ORDER BY start DESC");
    if (!statement.ok()) return;
    statement.bindInt(1, kChatMessageMediaType);
    // The column numbers follow the SELECT list and skip 3, the media type, which the query has
    // already fixed. The values must keep the order of Row's fields, where content comes before
    // start and end.
    while (statement.step() == SQLITE_ROW)
      rows.push_back(Row{statement.int64(0), statement.int64(1), int(statement.int64(2)), statement.text(4),
                         statement.text(7), statement.real(5), statement.real(6)});
  }
  const std::string needle = messagesLower(text);
  for (const Row& row : rows) {
    bool match = messagesLower(row.content).find(needle) != std::string::npos;
    // The contact is looked up only when the text itself does not match. A hit on the name makes
    // any message of that party match, so its newest one is shown.
    if (!match) {
      auto contact = row.party.empty() ? nullptr : engine->getContactByPhoneNumber(row.party);
      std::string name = contact ? contact->displayName().value_or("") : "";
      match = !name.empty() && messagesLower(name).find(needle) != std::string::npos;
    }
    if (!match || !loopSearchResult(row.party)) continue;
    auto event = NgnHistoryEvent::createSMSEventWithStatus(row.status, row.party, row.content);
    event->setId(row.id);
    // Only incoming and missed messages can be unseen; for the others the stored value is ignored
    // and they count as seen.
    event->setSeen((row.status == HistoryEventStatus_Incoming || row.status == HistoryEventStatus_Missed)
                       ? row.seen != 0
                       : true);
    event->setStatus(row.status);
    event->setStart(row.start);
    event->setEnd(row.end);
    auto entry = MessageHistoryEntry::initWithEvent(*event);
    // Locked for each result and not around the loop, because loopSearchResult takes the same
    // lock. The entry's unseen count stays 0, so result rows are drawn without a badge.
    std::lock_guard lock(messagesMutex_);
    filteredListContent_.push_back(entry);
  }
}

// ---- Composing and forwarding ----------------------------------------------

void MessagesViewController::onButtonComposeClick() {
  navigation::ContactPickerRequest request;
  request.showBack = true;
  request.showDone = false;
  request.multiSelect = false;
  picker_ = navigation::presentContactPicker(*this, request, *this);
}

void MessagesViewController::showScheduledMessages() {
  if (auto* nav = navigationController())
    nav->pushViewController(std::make_shared<ManageScheduleViewController>(), true);
}

// Several contacts may be picked here. In forward mode one choice gets the message directly, and
// several lead to a new room.
void MessagesViewController::openNewChatPicker() {
  platform::log::linef("New Chats");
  navigation::ContactPickerRequest request;
  request.showBack = true;
  request.showDone = true;
  request.multiSelect = true;
  picker_ = navigation::presentContactPicker(*this, request, *this);
}

void MessagesViewController::dismissPicker(bool animated) {
  // Emptied before the dismissal, so a second call finds nothing left to close. A picker that is
  // no longer presented is only let go.
  auto picker = std::move(picker_);
  if (picker && picker->presentingViewController()) picker->dismissViewController(animated);
}

void MessagesViewController::dismissContactView() { dismissPicker(true); }

void MessagesViewController::shouldContinueAfterClickContact(const std::shared_ptr<NgnContact>& contact) {
  // Without a navigation stack there is nowhere to open a chat, so the choice is ignored.
  if (!navigationController()) return;
  pickedNumber_ = contact ? contact->getMainPhoneNumber() : nullptr;
  pickedContact_ = contact;
  dismissPicker(true);
  auto chat = tabChat();
  if (contact && chat && pickedNumber_) {
    // The chat gets its party now, but opens in viewDidAppear, after the picker has slid away. A
    // contact without a main number closes the picker and opens nothing.
    chat->setRemoteParty(pickedNumber_->number(), pickedContact_);
    inComposeMessage_ = true;
  }
}

void MessagesViewController::shouldContinueWithMultiContact(const std::vector<navigation::PickedItem>& picked) {
  auto& navigation = messagesNavigation();
  // Outside forward mode only a single choice opens a chat; with any other number the picker just
  // closes.
  if (!isForwardMode()) {
    if (picked.size() == 1) navigation.openChat(idOf(picked.front()), false);
    dismissPicker(true);
    return;
  }
  if (picked.size() == 1) {
    const std::string id = idOf(picked.front());
    const auto* contact = std::get_if<std::shared_ptr<NgnContact>>(&picked.front());
    std::string name = contact && *contact ? (*contact)->displayName().value_or(id) : id;
    // Sent before the pending message is cleared below, as it is read from the shell at this
    // point. The name falls back to the id when the contact has none.
    iTulvexMessageManager::forwardMessage(navigation.forwardedMessage(), id);
    dismissPicker(false);
    dismissViewController(true);
    ProgressOverlay::showSuccess(L("Forward sucessfully to") + " " + name);
    navigation.setForwardedMessage(nullptr);
    return;
  }
  dismissPicker(true);
  // The pending message stays: the shell forwards it once the room is joined.
  navigation.createRoom(picked);
  dismissViewController(true);
}

void MessagesViewController::forwardTo(const MessageHistoryEntryPtr& entry) {
  auto& navigation = messagesNavigation();
  platform::log::linef("Forward to %s", entry->remoteParty.c_str());
  iTulvexMessageManager::forwardMessage(navigation.forwardedMessage(), entry->remoteParty);
  // Cleared once it is handed on, so the same message is not left pending for a later choice.
  navigation.setForwardedMessage(nullptr);
  // A room's address means little to a reader, so the notice says "group". The text is made before
  // the dismissal and captured by value, because the closing block may outlive this controller and
  // the entry.
  const std::string target = XMPPService::isMUCChat(entry->remoteParty) ? "group" : entry->remoteParty;
  dismissViewController(true, [target] { ProgressOverlay::showSuccess(L("Forward sucessfully to") + " " + target); });
}

void MessagesViewController::cancelFWView() {
  // Cancelling drops the pending message as well; left in place, it could be forwarded to a room
  // joined later.
  messagesNavigation().setForwardedMessage(nullptr);
  dismissViewController(true);
}
