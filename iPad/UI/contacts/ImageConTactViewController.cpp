/*
 * Shows contacts in a grid beneath a carousel of cards, where each card stands for a group of
 * people often invited together. The contacts come from the friend service, flattened and put in
 * the user's stored order. When the meeting history has changed in length, a background queue
 * computes new groups, saves them to the user defaults and returns to the main thread, which reads
 * them back; otherwise the saved groups are used directly. topUser and listFriendsFromTop are
 * parallel lists, a card's person and that card's members. lock_ guards the contact lists, which
 * both threads use.
 */
#include "iPad/UI/contacts/ImageConTactViewController.h"

#include <algorithm>
#include <ctime>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnContactEventArgs.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnImage.h"
#include "engine/services/impl/NgnPhoneNumber.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/app/shared/CellCollectionCell.h"
#include "iPad/UI/app/shared/MCUdata.h"
#include "iPad/UI/app/shared/MeetingDatabase.h"
#include "iPad/UI/app/shared/MeetingInfo.h"
#include "iPad/UI/contacts/ContactPresence.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "messaging/NgnFriendPresence.h"
#include "messaging/NgnFriendService.h"
#include "messaging/NgnPresenceService.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

using namespace platform::ui;
using contacts::L;

namespace {
const Color kNameGreen{0, 1, 0, 1};
constexpr double kCarouselHeight = 250, kCardNameHeight = 30;

// UTC time for the log lines around the grouping steps; the text takes 19 characters, so the
// buffer has room for it and the terminator.
std::string now() {
  std::time_t t = std::time(nullptr);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", std::gmtime(&t));
  return buf;
}

// The keys of a counter file; a missing or unreadable file has none.
std::set<std::string> counterKeys(const std::filesystem::path& path) {
  std::set<std::string> keys;
  if (auto v = platform::plist::readFile(path))
    if (const auto* d = v->dictionary())
      for (const auto& [k, _] : *d) keys.insert(k);
  // Only the keys matter to the grouping; the counts stored under them are ignored.
  return keys;
}

// An archive as the user defaults can hold it: property lists have no
// null, so absent fields are left out (decoding reads them as absent).
platform::Value withoutNulls(const platform::Value& v) {
  if (const auto* d = v.dictionary()) {
    platform::Dictionary out;
    for (const auto& [k, item] : *d)
      if (!item.isNull()) out[k] = withoutNulls(item);
    return platform::Value(std::move(out));
  }
  if (const auto* a = v.array()) {
    platform::Array out;
    // Dropping an item closes the gap, so later items move to lower positions.
    for (const auto& item : *a)
      if (!item.isNull()) out.push_back(withoutNulls(item));
    return platform::Value(std::move(out));
  }
  return v;
}

platform::Value archiveContacts(const ImageConTactViewController::ContactList& list) {
  platform::Array a;
  for (const auto& c : list)
    if (c) a.push_back(withoutNulls(c->encodeWithCoder()));
  return platform::Value(std::move(a));
}

// A value that is not an array gives an empty list, and items that cannot be decoded are left out,
// so the result can be shorter than what was stored.
ImageConTactViewController::ContactList unarchiveContacts(const platform::Value& v) {
  ImageConTactViewController::ContactList out;
  if (const auto* a = v.array())
    for (const auto& item : *a)
      if (auto c = NgnContact::initWithCoder(item)) out.push_back(c);
  return out;
}
}  // namespace

// The grouping waits on the main thread for the grid's list, so it runs on
// a queue of its own that nothing on the main thread waits for. Never
// destroyed: a computation may still run when the process ends.
platform::dispatch::SerialQueue& ImageConTactViewController::groupingQueue() {
  static auto* queue = new platform::dispatch::SerialQueue("frequent-partner-groups");
  return *queue;
}

// Returned by reference so that showTip can set it. It is shared by all instances, which limits
// the tip to once per run of the process.
bool& ImageConTactViewController::tipShown() {
  static bool shown = false;
  return shown;
}

ImageConTactViewController::ImageConTactViewController() = default;

ImageConTactViewController::~ImageConTactViewController() {
  if (isFirstResponder()) resignFirstResponder();
  // Both timers and the notification observers call back through a plain this pointer, so they
  // have to be gone before the object is.
  reloadTimer_.cancel();
  tipTimer_.cancel();
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  if (stackMenu) stackMenu->releaseMenu();
}

// Puts the current profile in place of the first %@, which keeps the saved lists of different
// profiles apart: with profile p1, listTopFriends_%@ becomes listTopFriends_p1. Without an engine
// or profile the placeholder is simply removed.
std::string ImageConTactViewController::key(const std::string& format) const {
  auto* engine = NgnEngine::getInstance();
  const std::string profile = engine ? engine->profile().value_or("") : std::string();
  const auto at = format.find("%@");
  return at == std::string::npos ? format : format.substr(0, at) + profile + format.substr(at + 2);
}

// ---- lifecycle ------------------------------------------------------------------------------

void ImageConTactViewController::loadView() {
  ViewController::loadView();
  View* v = view();
  v->setFrame(Rect(0, 0, 768, 984));
  v->setBackgroundColor(Color::white(0.12));
  const double w = v->bounds().width(), h = v->bounds().height();

  carousel = make<Carousel>(Rect(0, 0, w, kCarouselHeight));
  carousel->setAutoresizingMask(autoresizing::FlexibleWidth);
  v->addSubview(carousel);

  nameVip = make<Label>(Rect(0, kCarouselHeight, w, kCardNameHeight));
  nameVip->setAutoresizingMask(autoresizing::FlexibleWidth);
  nameVip->setTextAlignment(TextAlignment::Center);
  nameVip->setFont(Font::boldSystem(20));
  nameVip->setTextColor(kNameGreen);
  v->addSubview(nameVip);

  FlowLayout layout;
  layout.itemSize = CellCollectionCell::cellSize(90);
  layout.minimumInteritemSpacing = 10;
  layout.minimumLineSpacing = 10;
  layout.sectionInset = EdgeInsets{10, 20, 10, 20};
  // The grid starts below the carousel and the name line, at 250 + 30 + 5 = 285, and takes the
  // remaining height, 699 of the initial 984.
  const double top = kCarouselHeight + kCardNameHeight + 5;
  collectionView = make<CollectionView>(Rect(0, top, w, h - top), layout);
  collectionView->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  collectionView->setBackgroundColor(Color::white(0.18));
  collectionView->registerCell(
      "cellID", [] { return std::make_shared<CellCollectionCell>(Rect(Point{}, CellCollectionCell::cellSize(90))); });
  v->addSubview(collectionView);
}

void ImageConTactViewController::viewDidLoad() {
  if (auto* engine = NgnEngine::getInstance()) mSipService = engine->getSipService();
  cellSizeImage = 90;
  // Starts false so that the first appearance fills the carousel from the plain contact list,
  // before any groups have been loaded.
  loadSmartBuddyList = false;
  carousel->setType(CarouselType::Rotary);
  carousel->setNumberOfVisibleItems(9);
  carousel->setItemWidth(141);
  carousel->setDelegate(this);
  carousel->setDataSource(this);
  collectionView->allowsMultipleSelection = true;
  collectionView->setDelegate(this);
  collectionView->setDataSource(this);

  btnAction = BarButtonItem::system(BarButtonItem::SystemItem::Action, [this](BarButtonItem&) { Action(); });
  btnSizeImage =
      BarButtonItem::withTitle(L("Small"), BarButtonItem::Style::Plain, [this](BarButtonItem&) { ActionSize(); });
  btnLeftAction = BarButtonItem::system(BarButtonItem::SystemItem::Refresh, [this](BarButtonItem&) { refreshList(); });
  navigationItem().setRightBarButtonItems({btnAction, btnSizeImage});
  navigationItem().setLeftBarButtonItem(btnLeftAction);
  setTitle(L("Start"));

  // The handler reads the panSelect member when the gesture fires; capturing the shared pointer
  // instead would make the recognizer own itself.
  panSelect = std::make_shared<PanGestureRecognizer>([this](GestureRecognizer&) { handleGesture(*panSelect); });
  panSelect->minimumNumberOfTouches = 1;
  panSelect->maximumNumberOfTouches = 1;
  view()->addGestureRecognizer(panSelect);

  // These two observers last until the destructor, so contact and presence changes are handled
  // even while the screen is not visible.
  auto& center = platform::NotificationCenter::defaultCenter();
  center.addObserver(this, kNgnContactEventArgs_Name, [this](const platform::Notification& n) { onContactEvent(n); });
  center.addObserver(this, kNgnPresenceEventArgs_Name, [this](const platform::Notification& n) { onPresenceEvent(n); });
}

void ImageConTactViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // Until groups are available, the carousel holds one card for the user's own contact, with the
  // full list as its members. Once they are loaded, the lists are kept as they are.
  if (!loadSmartBuddyList) {
    reloadFullList();
    auto* engine = NgnEngine::getInstance();
    topUser.clear();
    if (engine && engine->myContact()) topUser.push_back(engine->myContact());
    listFriendsFromTop = {listfriends};
    reloadGrid();
    carousel->reloadData();
  }
  btnAction->setEnabled(false);
  view()->setUserInteractionEnabled(true);
  setTitle(L("Start"));
  layoutForOrientation();
}

void ImageConTactViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  showTip();
  // Checked on every appearance, so a meeting added to the history while another screen was in
  // front leads to new groups.
  reloadGroupingIfNeeded();
  becomeFirstResponder();
  reloadGrid();
  // Added here and removed in viewWillDisappear, so meeting service results reach this screen only
  // between those two calls.
  platform::NotificationCenter::defaultCenter().addObserver(this, kPostMCUservices,
                                                            [this](const platform::Notification& n) { getResault(n); });
}

void ImageConTactViewController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  resignFirstResponder();
  // The selection is held in several places: the index and contact lists, the collection view, and
  // the look of the visible cells. All are cleared together, otherwise the next appearance could
  // show marks that no longer match the lists.
  selectedIdx.clear();
  passListChecked.clear();
  for (auto p : collectionView->indexPathsForSelectedItems()) collectionView->deselectItem(p, false);
  for (auto* c : collectionView->visibleCells())
    if (auto* cell = dynamic_cast<CellCollectionCell*>(c)) setCellSelection(*cell, false);
  platform::NotificationCenter::defaultCenter().removeObserver(this, kPostMCUservices);
}

void ImageConTactViewController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  if (stackMenu) stackMenu->dismiss();
}

void ImageConTactViewController::willRotateToInterfaceOrientation(Orientation o, double duration) {
  ViewController::willRotateToInterfaceOrientation(o, duration);
  hideTip();
  layoutForOrientation();
}

// Before platform version 8 the platform keeps the screen's portrait bounds
// as the interface turns: the screen stays 768 points wide in landscape, and
// a 1024-point grid would run past its right edge.
void ImageConTactViewController::layoutForOrientation() {
  const bool wide =
      isLandscape(Application::shared().statusBarOrientation()) && Application::shared().systemVersionNumber() >= 8;
  view()->setFrame(wide ? Rect(0, 0, 1024, 728) : Rect(0, 0, 768, 984));
}

// ---- frequent-partner groups ------------------------------------------------------------

void ImageConTactViewController::loadContact() {
  auto* engine = NgnEngine::getInstance();
  auto* friends = engine ? engine->getFriendService() : nullptr;
  GroupMap groups = friends ? friends->sortedContactsByGroup(true) : GroupMap{};
  std::lock_guard<std::mutex> lock(lock_);
  buddylist = std::move(groups);
}

// Flattens the groups, applies the order the user last dragged the grid into, and stores the
// result as listfriends as well as returning it. A contact in several groups appears once for
// each. The caller must not hold lock_, because it is taken here and is not recursive.
ImageConTactViewController::ContactList ImageConTactViewController::NewArrayFromNSDictionary(const GroupMap& groups) {
  ContactList result;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& [_, members] : groups)
      for (const auto& c : members)
        if (c) result.push_back(c);
    std::vector<std::string> stored;
    const platform::Value order = platform::UserDefaults::standard().objectForKey(key("storeIndexDrag_%@"));
    if (const auto* a = order.array())
      for (const auto& v : *a) stored.push_back(v.asString());
    std::vector<std::string> names;
    // A contact without a display name still adds an empty string, which keeps names and result
    // aligned for the positions dragOrder returns.
    for (const auto& c : result) names.push_back(c->displayName().value_or(""));
    ContactList ordered;
    for (size_t i : contacts::dragOrder(names, stored)) ordered.push_back(result[i]);
    result = std::move(ordered);
  }
  // The lock has to be released by now: setFriendList takes it again on the main thread while this
  // thread waits, so holding it would deadlock.
  platform::dispatch::mainSync([this, &result] { setFriendList(result); });
  return result;
}

void ImageConTactViewController::setFriendList(const ContactList& list) {
  std::lock_guard<std::mutex> lock(lock_);
  listfriends = list;
}

void ImageConTactViewController::reloadFullList() {
  loadContact();
  GroupMap groups;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Works on a copy, since NewArrayFromNSDictionary takes the same lock itself.
    groups = buddylist;
  }
  NewArrayFromNSDictionary(groups);
}

void ImageConTactViewController::reloadGroupingIfNeeded() {
  const auto stored = platform::UserDefaults::standard().objectForKey(key("dataHistoryMCU_%@"));
  const size_t storedCount = stored.array() ? stored.array()->size() : 0;
  const auto current = MeetingDatabase().loadHistoryDataBuddy();
  const size_t currentCount = current ? current->size() : 0;
  // The length of the history saved with the last grouping decides: 12 meetings then and 12 now
  // reuse the saved groups, while 13 now start a new computation. An empty history always takes
  // the long way, which ends in the plain list.
  if (storedCount == currentCount && currentCount != 0) {
    loadSmartBuddyList = true;
    finishReloadBuddyList();
    return;
  }
  // The queued task holds a weak reference, so a screen closed before its turn is not kept alive
  // and the work is skipped. Once started, the task holds the screen until it is done.
  // shared_from_this requires the controller to be owned by a shared pointer.
  auto weak = std::weak_ptr<ImageConTactViewController>(
      std::static_pointer_cast<ImageConTactViewController>(shared_from_this()));
  ++groupingsRunning;
  groupingQueue().async([weak] {
    if (auto self = weak.lock()) {
      self->createNodeForMatrixBuddy();
      // The screen is let go on the main thread, as views must be.
      platform::dispatch::mainAsync([self = std::move(self)]() mutable {
        // The counter is lowered before the reference is dropped, because reset may destroy the
        // screen; both its changes happen on the main thread.
        --self->groupingsRunning;
        self.reset();
      });
    }
  });
}

// Computes the groups on the grouping queue. Contacts known to the person counter become numbered
// candidates, the pair counter supplies the edges between them, and the clusters become cards that
// are saved before the main thread is told to show them.
void ImageConTactViewController::createNodeForMatrixBuddy() {
  platform::log::linef("Start Algorithum %s", now().c_str());
  // The database the creation form keeps: read here without making a form,
  // which would fill the meeting being edited with its defaults.
  MeetingDatabase db;
  const auto pairKeys = counterKeys(db.tmpCount2NodeFile());
  const auto personKeys = counterKeys(db.tmpCountNodeFile());
  const auto history = db.loadHistoryDataBuddy();

  loadContact();
  GroupMap groups;
  {
    std::lock_guard<std::mutex> lock(lock_);
    groups = buddylist;
  }
  const ContactList full = NewArrayFromNSDictionary(groups);
  platform::log::linef("start add matrix Algorithum %s", now().c_str());

  // candidates and ids grow together: a position in one is the same person in the other, and it is
  // also the number used in the edges.
  ContactList candidates;
  std::vector<std::string> ids;
  for (const auto& c : full) {
    const std::string id = c->zevriId().value_or("");
    if (!personKeys.count(id)) continue;
    // The full list can repeat a contact that is in several groups; here each gets a single
    // position.
    if (std::find(candidates.begin(), candidates.end(), c) != candidates.end()) continue;
    candidates.push_back(c);
    ids.push_back(id);
  }
  platform::log::linef("start matrix Algorithum %s", now().c_str());
  auto* engine = NgnEngine::getInstance();
  // The first card is the user's own contact with the full list; the groups found follow, one hub
  // and one member list at a time, so that equal indexes belong together.
  ContactList hubs;
  if (engine && engine->myContact()) hubs.push_back(engine->myContact());
  std::vector<ContactList> members{full};

  // Without pairs or history there is nothing to cluster. The flag then makes
  // finishReloadBuddyList build the single-card view, and the saved lists are left untouched.
  if (pairKeys.empty() || !history || history->empty()) {
    platform::dispatch::mainSync([this] { loadSmartBuddyList = false; });
  } else {
    const auto edges = contacts::partnerEdges(ids, pairKeys);
    std::vector<int32_t> rows;
    // Flattens the edges to two integers a row, the layout announced to partition by the 2: edges
    // (0,1) and (1,2) become 0, 1, 1, 2.
    for (const auto& [a, b] : edges) rows.insert(rows.end(), {a, b});
    const auto found = partition(rows.data(), int(edges.size()), 2, 0.2f);
    for (const auto& group : found) {
      const auto hub = contacts::hubOf(group);
      ContactList list;
      for (int m : hub.members) list.push_back(candidates[size_t(m)]);
      // A group has at least one edge, so its hub is a valid position. The hub is also among its
      // own members and therefore appears in the card's list.
      hubs.push_back(candidates[size_t(hub.hub)]);
      members.push_back(std::move(list));
      std::string line;
      for (const auto& [a, b] : group) line += std::to_string(a) + "," + std::to_string(b) + " ";
      platform::log::linef("%s \n", line.c_str());
    }
    auto& defaults = platform::UserDefaults::standard();
    platform::Array archivedHistory;
    for (const auto& m : *history)
      if (m) archivedHistory.push_back(withoutNulls(platform::Value(m->encodeWithCoder())));
    // Saved for the length comparison in reloadGroupingIfNeeded the next time the screen appears.
    defaults.set(key("dataHistoryMCU_%@"), platform::Value(std::move(archivedHistory)));
    defaults.synchronize();
    defaults.set(key("listTopFriends_%@"), archiveContacts(hubs));
    defaults.synchronize();
    platform::Array lists;
    for (const auto& l : members) lists.push_back(archiveContacts(l));
    defaults.set(key("listFriendsFromTop_%@"), platform::Value(std::move(lists)));
    defaults.synchronize();
    // Set only after the lists are stored, because finishReloadBuddyList reads them back from the
    // defaults whenever the flag is true.
    platform::dispatch::mainSync([this] { loadSmartBuddyList = true; });
  }
  platform::log::linef("End Algorithum %s", now().c_str());
  auto weak = std::weak_ptr<ImageConTactViewController>(
      std::static_pointer_cast<ImageConTactViewController>(shared_from_this()));
  platform::dispatch::mainAsync([weak] {
    if (auto self = weak.lock()) self->finishReloadBuddyList();
  });
}

// Both a new computation and a reuse of saved groups end here, so the carousel is filled from the
// stored form either way. Runs on the main thread.
void ImageConTactViewController::finishReloadBuddyList() {
  if (loadSmartBuddyList) {
    auto& defaults = platform::UserDefaults::standard();
    topUser = unarchiveContacts(defaults.objectForKey(key("listTopFriends_%@")));
    listFriendsFromTop.clear();
    const platform::Value lists = defaults.objectForKey(key("listFriendsFromTop_%@"));
    if (const auto* a = lists.array())
      for (const auto& l : *a) listFriendsFromTop.push_back(unarchiveContacts(l));
  } else {
    topUser.clear();
    if (auto* engine = NgnEngine::getInstance(); engine && engine->myContact()) topUser.push_back(engine->myContact());
    listFriendsFromTop = {listfriends};
  }
  if (carousel) carousel->reloadData();
  // Called directly because the lists behind the current card have been replaced, even if its
  // index is still the same.
  carouselCurrentItemIndexDidChange(*carousel);
}

// ---- events ---------------------------------------------------------------------------------

void ImageConTactViewController::onContactEvent(const platform::Notification& n) {
  auto args = n.objectAs<NgnContactEventArgs>();
  if (!args) return;
  const int type = args->eventType();
  // Type 0 rebuilds the contact list at once. Types 1 and 2 only redraw the grid, after a delay
  // that gathers several of them; other types are ignored.
  if (type == 0) {
    reloadFullList();
    reloadGrid();
  } else if (type == 1 || type == 2) {
    scheduleCoalescedReload();
  }
}

void ImageConTactViewController::onPresenceEvent(const platform::Notification& n) {
  auto args = n.objectAs<NgnPresenceEventArgs>();
  if (!args) return;
  // A single change counts only if it carries a presence; a change of all needs none.
  if (args->eventType() == PRESENCE_EVENT_ALL_CHANGED ||
      (args->eventType() == PRESENCE_EVENT_CHANGED && args->presence()))
    scheduleCoalescedReload();
}

void ImageConTactViewController::scheduleCoalescedReload() {
  // The first event of a burst starts the timer and later ones neither restart nor extend it, so
  // the grid reloads once, kReloadDelay seconds after the first.
  if (isWaitingForLoadingContactList) return;
  isWaitingForLoadingContactList = true;
  platform::log::line("==== START TIMER Reload collection view ====");
  reloadTimer_ = platform::RunLoop::main().postAfter(platform::seconds(kReloadDelay),
                                                     [this] { updateDisplayNameAndAvatarChange(); });
}

void ImageConTactViewController::updateDisplayNameAndAvatarChange() {
  reloadGrid();
  // Lets the next event start a timer again; if it stayed set, no further delayed reload would
  // happen.
  isWaitingForLoadingContactList = false;
}

// ---- tip ------------------------------------------------------------------------------------

void ImageConTactViewController::showTip() {
  if (tipShown()) return;
  tipShown() = true;
  // A balloon over the top right corner; touches go through it.
  pv = make<Label>(Rect(view()->bounds().width() - 30 - 300, 8, 300, 44));
  pv->setText(L("Chose images and make MCU call"));
  pv->setTextAlignment(TextAlignment::Center);
  pv->setTextColor(Color::whiteColor());
  pv->setBackgroundColor(Color::rgb(0.1, 0.3, 0.6, 0.95));
  pv->layer().cornerRadius = 8;
  pv->setUserInteractionEnabled(false);
  pv->setAutoresizingMask(autoresizing::FlexibleLeftMargin);
  view()->addSubview(pv);
  tipTimer_ = platform::RunLoop::main().postAfter(platform::seconds(kTipSeconds), [this] { hideTip(); });
}

// Reached from the timer or from a rotation, whichever comes first; releasing pv makes a second
// call do nothing more.
void ImageConTactViewController::hideTip() {
  tipTimer_.cancel();
  if (pv) {
    pv->removeFromSuperview();
    pv.reset();
  }
}
