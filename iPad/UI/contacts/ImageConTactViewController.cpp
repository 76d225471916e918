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
const Color kCardMenuTitle{0, 1, 1, 1};  // cyan
const Color kGreen{0, 1, 0, 1};
const Color kOrange{1, 0.5, 0, 1};
const Color kRed{1, 0, 0, 1};
const Color kSelectedBlue = Color::rgb255(0, 122, 255);
constexpr int kSelectionMarkTag = 100;
constexpr double kCarouselHeight = 250, kCardNameHeight = 30;

std::string cardMainNumber(const NgnContact& c) {
  auto n = c.getMainPhoneNumber();
  return n ? n->number() : std::string();
}

ImagePtr avatarOf(const std::shared_ptr<NgnContact>& contact) {
  if (contact)
    if (auto picture = contact->getLocalAvatar())
      if (auto png = picture->pngData()) return Image::fromData(std::vector<uint8_t>(png->begin(), png->end()));
  return nullptr;
}

std::string now() {
  std::time_t t = std::time(nullptr);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", std::gmtime(&t));
  return buf;
}

// Cell status and status-line colour of a presence (no line when none).
struct CellLook {
  int status;
  std::optional<Color> line;
};
CellLook lookOf(std::optional<NgnPresenceStatus> presence) {
  switch (presence ? int(*presence) : -1) {
    case 1:
      return {0, kGreen};
    case 2:
    case 5:
      return {3, kRed};
    case 3:
    case 4:
      return {2, kOrange};
    case 8:
      return {4, kOrange};
    default:
      return {1, std::nullopt};
  }
}

// The keys of a counter file; a missing or unreadable file has none.
std::set<std::string> counterKeys(const std::filesystem::path& path) {
  std::set<std::string> keys;
  if (auto v = platform::plist::readFile(path))
    if (const auto* d = v->dictionary())
      for (const auto& [k, _] : *d) keys.insert(k);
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

bool& ImageConTactViewController::tipShown() {
  static bool shown = false;
  return shown;
}

ImageConTactViewController::ImageConTactViewController() = default;

ImageConTactViewController::~ImageConTactViewController() {
  if (isFirstResponder()) resignFirstResponder();
  reloadTimer_.cancel();
  tipTimer_.cancel();
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  if (stackMenu) stackMenu->releaseMenu();
}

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
  nameVip->setTextColor(kGreen);
  v->addSubview(nameVip);

  FlowLayout layout;
  layout.itemSize = CellCollectionCell::cellSize(90);
  layout.minimumInteritemSpacing = 10;
  layout.minimumLineSpacing = 10;
  layout.sectionInset = EdgeInsets{10, 20, 10, 20};
  const double top = kCarouselHeight + kCardNameHeight + 5;
  collectionView = make<CollectionView>(Rect(0, top, w, h - top), layout);
  collectionView->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  collectionView->setBackgroundColor(Color::white(0.18));
  collectionView->registerCell("cellID", [] {
    return std::make_shared<CellCollectionCell>(Rect(Point{}, CellCollectionCell::cellSize(90)));
  });
  v->addSubview(collectionView);
}

void ImageConTactViewController::viewDidLoad() {
  if (auto* engine = NgnEngine::getInstance()) mSipService = engine->getSipService();
  cellSizeImage = 90;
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
  btnSizeImage = BarButtonItem::withTitle(L("Small"), BarButtonItem::Style::Plain, [this](BarButtonItem&) { ActionSize(); });
  btnLeftAction = BarButtonItem::system(BarButtonItem::SystemItem::Refresh, [this](BarButtonItem&) { refreshList(); });
  navigationItem().setRightBarButtonItems({btnAction, btnSizeImage});
  navigationItem().setLeftBarButtonItem(btnLeftAction);
  setTitle(L("Start"));

  panSelect = std::make_shared<PanGestureRecognizer>([this](GestureRecognizer&) { handleGesture(*panSelect); });
  panSelect->minimumNumberOfTouches = 1;
  panSelect->maximumNumberOfTouches = 1;
  view()->addGestureRecognizer(panSelect);

  auto& center = platform::NotificationCenter::defaultCenter();
  center.addObserver(this, kNgnContactEventArgs_Name, [this](const platform::Notification& n) { onContactEvent(n); });
  center.addObserver(this, kNgnPresenceEventArgs_Name,
                     [this](const platform::Notification& n) { onPresenceEvent(n); });
}

void ImageConTactViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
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
  reloadGroupingIfNeeded();
  becomeFirstResponder();
  reloadGrid();
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kPostMCUservices, [this](const platform::Notification& n) { getResault(n); });
}

void ImageConTactViewController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  resignFirstResponder();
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
  const bool wide = isLandscape(Application::shared().statusBarOrientation()) &&
                    Application::shared().systemVersionNumber() >= 8;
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
    for (const auto& c : result) names.push_back(c->displayName().value_or(""));
    ContactList ordered;
    for (size_t i : contacts::dragOrder(names, stored)) ordered.push_back(result[i]);
    result = std::move(ordered);
  }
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
    groups = buddylist;
  }
  NewArrayFromNSDictionary(groups);
}

void ImageConTactViewController::reloadGroupingIfNeeded() {
  const auto stored = platform::UserDefaults::standard().objectForKey(key("dataHistoryMCU_%@"));
  const size_t storedCount = stored.array() ? stored.array()->size() : 0;
  const auto current = MeetingDatabase().loadHistoryDataBuddy();
  const size_t currentCount = current ? current->size() : 0;
  if (storedCount == currentCount && currentCount != 0) {
    loadSmartBuddyList = true;
    finishReloadBuddyList();
    return;
  }
  auto weak = std::weak_ptr<ImageConTactViewController>(
      std::static_pointer_cast<ImageConTactViewController>(shared_from_this()));
  ++groupingsRunning;
  groupingQueue().async([weak] {
    if (auto self = weak.lock()) {
      self->createNodeForMatrixBuddy();
      // The screen is let go on the main thread, as views must be.
      platform::dispatch::mainAsync([self = std::move(self)]() mutable {
        --self->groupingsRunning;
        self.reset();
      });
    }
  });
}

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

  ContactList candidates;
  std::vector<std::string> ids;
  for (const auto& c : full) {
    const std::string id = c->zevriId().value_or("");
    if (!personKeys.count(id)) continue;
    if (std::find(candidates.begin(), candidates.end(), c) != candidates.end()) continue;
    candidates.push_back(c);
    ids.push_back(id);
  }
  platform::log::linef("start matrix Algorithum %s", now().c_str());
  auto* engine = NgnEngine::getInstance();
  ContactList hubs;
  if (engine && engine->myContact()) hubs.push_back(engine->myContact());
  std::vector<ContactList> members{full};

  if (pairKeys.empty() || !history || history->empty()) {
    platform::dispatch::mainSync([this] { loadSmartBuddyList = false; });
  } else {
    const auto edges = contacts::partnerEdges(ids, pairKeys);
    std::vector<int32_t> rows;
    for (const auto& [a, b] : edges) rows.insert(rows.end(), {a, b});
    const auto found = partition(rows.data(), int(edges.size()), 2, 0.2f);
    for (const auto& group : found) {
      const auto hub = contacts::hubOf(group);
      ContactList list;
      for (int m : hub.members) list.push_back(candidates[size_t(m)]);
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
    defaults.set(key("dataHistoryMCU_%@"), platform::Value(std::move(archivedHistory)));
    defaults.synchronize();
    defaults.set(key("listTopFriends_%@"), archiveContacts(hubs));
    defaults.synchronize();
    platform::Array lists;
    for (const auto& l : members) lists.push_back(archiveContacts(l));
    defaults.set(key("listFriendsFromTop_%@"), platform::Value(std::move(lists)));
    defaults.synchronize();
    platform::dispatch::mainSync([this] { loadSmartBuddyList = true; });
  }
  platform::log::linef("End Algorithum %s", now().c_str());
  auto weak = std::weak_ptr<ImageConTactViewController>(
      std::static_pointer_cast<ImageConTactViewController>(shared_from_this()));
  platform::dispatch::mainAsync([weak] {
    if (auto self = weak.lock()) self->finishReloadBuddyList();
  });
}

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
  carouselCurrentItemIndexDidChange(*carousel);
}

// ---- grid ---------------------------------------------------------------------------------

void ImageConTactViewController::reloadGrid() {
  if (!collectionView) return;
  ++gridReloads;
  collectionView->reloadData();
  for (auto p : collectionView->indexPathsForSelectedItems())
    if (!selectedIdx.count(std::to_string(p.row))) collectionView->deselectItem(p, false);
  for (const auto& [k, _] : selectedIdx) collectionView->selectItem(IndexPath{0, std::stoi(k)}, false);
}

int ImageConTactViewController::numberOfItems(CollectionView&, int) { return int(listfriends.size()); }

Size ImageConTactViewController::sizeForItem(CollectionView&, IndexPath) {
  return CellCollectionCell::cellSize(cellSizeImage);
}

CollectionViewCellPtr ImageConTactViewController::cellForItem(CollectionView& cv, IndexPath p) {
  auto cell = std::dynamic_pointer_cast<CellCollectionCell>(cv.dequeueReusableCell("cellID", p));
  if (!cell || p.row < 0 || size_t(p.row) >= listfriends.size()) return cell;
  const auto& contact = listfriends[size_t(p.row)];
  ImagePtr avatar = avatarOf(contact);
  cell->avarta = avatar ? avatar : Image::named("noavatar_icon_48.png");
  if (contact && !contact->displayName().value_or("").empty()) cell->name = *contact->displayName();
  cell->index = p.row;
  cell->contactDT = contact.get();
  cell->status = 1;
  cell->statusLine->setHidden(true);
  if (contact && contact->isZEVRIContact()) {
    std::optional<NgnPresenceStatus> presence;
    if (auto* engine = NgnEngine::getInstance())
      if (auto* service = engine->getPresenceService())
        if (auto pr = service->getPresence(cardMainNumber(*contact))) presence = pr->presenceStatus();
    const CellLook look = lookOf(presence);
    cell->status = look.status;
    cell->statusLine->setHidden(!look.line);
    if (look.line) cell->statusLine->setBackgroundColor(*look.line);
  }
  View* mark = cell->viewWithTag(kSelectionMarkTag);
  if (!mark) {
    auto m = make<Label>(Rect(0, 0, 24, 24));
    m->setText("\u2713");
    m->setTextAlignment(TextAlignment::Center);
    m->setTextColor(Color::whiteColor());
    m->setFont(Font::boldSystem(16));
    m->setBackgroundColor(kSelectedBlue);
    m->layer().masksToBounds = true;
    m->layer().cornerRadius = 12;
    m->setTag(kSelectionMarkTag);
    cell->contentView()->addSubview(m);
    mark = m.get();
  }
  cell->initUI(Rect(cell->frame().origin, CellCollectionCell::cellSize(cellSizeImage)));
  mark->setFrame(Rect(cellSizeImage - 28, 4, 24, 24));
  mark->setAlpha(0);
  setCellSelection(*cell, selectedIdx.count(std::to_string(p.row)) > 0);
  return cell;
}

void ImageConTactViewController::setCellSelection(CellCollectionCell& cell, bool selected) {
  if (cell.image) cell.image->setOpaque(true);
  View* mark = cell.viewWithTag(kSelectionMarkTag);
  if (selected) {
    if (mark) mark->setAlpha(1);
    cell.layer().borderColor = kSelectedBlue;
    cell.layer().borderWidth = 1.7;
    cell.scrollLabel->setBackgroundColor(kSelectedBlue);
    cell.scrollLabel->setTextColor(Color::whiteColor());
  } else {
    if (mark) mark->setAlpha(0);
    cell.layer().borderWidth = 0;
    const CellLook look = [&] {
      switch (cell.status) {
        case 0:
          return CellLook{0, kGreen};
        case 2:
        case 4:
          return CellLook{cell.status, kOrange};
        case 3:
          return CellLook{3, kRed};
        default:
          return CellLook{cell.status, std::nullopt};
      }
    }();
    cell.statusLine->setHidden(!look.line);
    if (look.line) cell.statusLine->setBackgroundColor(*look.line);
    cell.scrollLabel->setBackgroundColor(Color::darkGray());
    cell.scrollLabel->setTextColor(Color::whiteColor());
  }
  cell.setNeedsDisplay();
}

void ImageConTactViewController::updateTitle() {
  if (selectedIdx.empty()) {
    setTitle(L("Start"));
  } else {
    setTitle(std::to_string(selectedIdx.size()) + " " + L("contacts selected"));
  }
}

void ImageConTactViewController::selectPosition(int row) {
  if (row < 0 || size_t(row) >= listfriends.size()) return;
  if (auto* cell = dynamic_cast<CellCollectionCell*>(collectionView->cellForItem(IndexPath{0, row})))
    setCellSelection(*cell, true);
  collectionView->selectItem(IndexPath{0, row}, false);
  selectedIdx[std::to_string(row)] = "1";
  // A contact is invited once, however many of its cells are selected.
  const auto& contact = listfriends[size_t(row)];
  if (std::find(passListChecked.begin(), passListChecked.end(), contact) == passListChecked.end())
    passListChecked.push_back(contact);
  if (!selectedIdx.empty()) {
    btnAction->setEnabled(true);
    updateTitle();
  }
}

void ImageConTactViewController::deselectPosition(int row) {
  if (auto* cell = dynamic_cast<CellCollectionCell*>(collectionView->cellForItem(IndexPath{0, row})))
    setCellSelection(*cell, false);
  collectionView->deselectItem(IndexPath{0, row}, false);
  selectedIdx.erase(std::to_string(row));
  if (row >= 0 && size_t(row) < listfriends.size()) {
    const auto contact = listfriends[size_t(row)];
    std::erase(passListChecked, contact);
  }
  if (!passListChecked.empty()) {
    updateTitle();
  } else {
    btnAction->setEnabled(false);
    setTitle(L("Start"));
  }
}

void ImageConTactViewController::didSelectItem(CollectionView&, IndexPath p) { selectPosition(p.row); }

void ImageConTactViewController::didDeselectItem(CollectionView&, IndexPath p) { deselectPosition(p.row); }

void ImageConTactViewController::handleGesture(PanGestureRecognizer& pan) {
  hideTip();
  const auto state = pan.state();
  if (state == GestureRecognizer::State::Ended || state == GestureRecognizer::State::Cancelled) {
    lastAccessed.reset();
    collectionView->setScrollEnabled(true);
    return;
  }
  if (state == GestureRecognizer::State::Began) collectionView->setScrollEnabled(false);
  const Point at = pan.locationInView(collectionView.get());
  for (auto* c : collectionView->visibleCells()) {
    const Rect f = c->frame();
    if (at.x < f.minX() || at.x > f.maxX() || at.y < f.minY() || at.y > f.maxY()) continue;
    auto p = collectionView->indexPathForCell(c);
    if (!p || p == lastAccessed) continue;
    if (selectedIdx.count(std::to_string(p->row)))
      deselectPosition(p->row);
    else
      selectPosition(p->row);
    lastAccessed = p;
  }
}

void ImageConTactViewController::moveItem(CollectionView&, IndexPath from, IndexPath to) {
  const int f = from.row;
  if (f < 0 || size_t(f) >= listfriends.size()) return;
  auto moved = listfriends[size_t(f)];
  listfriends.erase(listfriends.begin() + f);
  const int t = std::clamp(to.row, 0, int(listfriends.size()));
  listfriends.insert(listfriends.begin() + t, moved);
  const bool fromSelected = selectedIdx.count(std::to_string(f)) > 0;
  const bool toSelected = selectedIdx.count(std::to_string(t)) > 0;
  if (fromSelected != toSelected) {
    // The selection follows the contact that changed place.
    const int newPlace = fromSelected ? t : f, oldPlace = fromSelected ? f : t;
    selectedIdx.erase(std::to_string(oldPlace));
    selectedIdx[std::to_string(newPlace)] = "1";
    collectionView->deselectItem(IndexPath{0, oldPlace}, false);
    collectionView->selectItem(IndexPath{0, newPlace}, false);
    updateTitle();
  }
  ++gridReloads;  // the collection reloads after every step
}

void ImageConTactViewController::willEndMovingItem(CollectionView&, IndexPath) {
  dragUsersName.clear();
  platform::Array names;
  for (const auto& c : listfriends) {
    dragUsersName.push_back(c->displayName().value_or(""));
    names.push_back(platform::Value(dragUsersName.back()));
  }
  auto& defaults = platform::UserDefaults::standard();
  defaults.set(key("storeIndexDrag_%@"), platform::Value(std::move(names)));
  defaults.synchronize();
}

void ImageConTactViewController::didEndMovingItem(CollectionView&, IndexPath) {
  for (auto p : collectionView->indexPathsForVisibleItems()) deselectPosition(p.row);
}

// ---- carousel -----------------------------------------------------------------------------

int ImageConTactViewController::numberOfItemsInCarousel(Carousel&) { return int(topUser.size()); }

ViewPtr ImageConTactViewController::carouselViewForItem(Carousel&, int index, ViewPtr reusing) {
  std::shared_ptr<Button> button;
  if (reusing && !reusing->subviews().empty()) button = std::dynamic_pointer_cast<Button>(reusing->subviews().front());
  if (!button) {
    reusing = make<View>(Rect(0, 160, 140, 141));
    button = make<Button>(Rect(0, 0, 140, 140));
    button->layer().cornerRadius = 70;
    button->layer().borderWidth = 3;
    button->layer().borderColor = kGreen;
    button->layer().masksToBounds = true;
    button->setTitleColor(Color::clear());
    button->titleLabel()->setFont(Font::system(50));
    button->addTarget(ControlEvent::TouchUpInside, [this](Control& b) { buttonTappedAtIndex(b.tag()); });
    reusing->addSubview(button);
  }
  button->setTag(index);
  ImagePtr avatar = size_t(index) < topUser.size() ? avatarOf(topUser[size_t(index)]) : nullptr;
  if (!avatar) avatar = Image::named("User-Administrator-Blue-icon");
  if (!avatar) avatar = Image::named("noavatar_icon_48.png");
  button->setBackgroundImage(avatar);
  if (size_t(index) < topUser.size()) button->setAccessibilityLabel(topUser[size_t(index)]->displayName().value_or(""));
  return reusing;
}

void ImageConTactViewController::carouselCurrentItemIndexDidChange(Carousel& c) {
  const int k = c.currentItemIndex();
  if (topUser.empty() || k < 0 || size_t(k) >= topUser.size()) return;
  // A contact without a name is shown by its id; the user's own, before
  // the profile is filled, as "Me".
  const auto& hub = topUser[size_t(k)];
  std::string name = hub->displayName().value_or("");
  if (name.empty()) name = hub->zevriId().value_or("");
  if (name.empty() && k == 0) name = L("Me");
  nameVip->setText(name);
  nameVip->setTextColor(kGreen);
}

void ImageConTactViewController::showCentredMembers() {
  const int k = carousel->currentItemIndex();
  if (k < 0 || size_t(k) >= listFriendsFromTop.size() || listFriendsFromTop[size_t(k)].empty()) return;
  listfriends = listFriendsFromTop[size_t(k)];
  reloadGrid();
}

void ImageConTactViewController::carouselDidEndScrollingAnimation(Carousel& c) {
  carouselCurrentItemIndexDidChange(c);
  showCentredMembers();
}

void ImageConTactViewController::carouselWillBeginScrollingAnimation(Carousel&) { refreshSelectID(); }

void ImageConTactViewController::carouselDidEndDragging(Carousel&, bool) { showCentredMembers(); }

void ImageConTactViewController::carouselDidSelectItemAtIndex(Carousel&, int) { showCentredMembers(); }

void ImageConTactViewController::buttonTappedAtIndex(int index) {
  if (!selectedIdx.empty() || !passListChecked.empty()) {
    refreshSelectID();
    return;
  }
  if (index == carousel->currentItemIndex()) {
    passListChecked = listfriends;
    for (size_t i = 0; i < listfriends.size(); ++i) selectedIdx[std::to_string(i)] = "1";
    reloadGrid();
    setTitle(std::to_string(passListChecked.size()) + " " + L("contacts selected"));
  }
  if (!passListChecked.empty()) btnAction->setEnabled(true);
}

void ImageConTactViewController::refreshSelectID() {
  if (!passListChecked.empty() || !selectedIdx.empty()) {
    selectedIdx.clear();
    passListChecked.clear();
    reloadGrid();
  }
  btnAction->setEnabled(false);
  setTitle(L("Start"));
}

void ImageConTactViewController::refreshList() {
  reloadFullList();
  refreshSelectID();
  reloadGrid();
}

void ImageConTactViewController::ActionSize() {
  if (btnSizeImage->title() == L("Small")) {
    btnSizeImage->setTitle(L("Large"));
    cellSizeImage = 144;
  } else {
    btnSizeImage->setTitle(L("Small"));
    cellSizeImage = 90;
  }
  collectionView->layout().itemSize = CellCollectionCell::cellSize(cellSizeImage);
  reloadGrid();
}

// ---- menus and actions ------------------------------------------------------------------------

void ImageConTactViewController::Action() {
  if (stackMenu) {
    stackMenu->releaseMenu();
    stackMenu.reset();
  }
  if (passListChecked.empty()) return;
  std::vector<std::string> titles, images;
  int tag = 2;
  if (passListChecked.size() == 1) {
    titles = {"Invite to MCU conference", "Chat", "Audio Call", "Video Call"};
    images = {"action_meeting_scheduler.png", "action_messaging.png", "action_voice_call.png", "action_video_call.png"};
    tag = 1;
  } else {
    titles = {"Invite to MCU conference"};
    images = {"action_meeting_scheduler.png"};
  }
  std::vector<std::string> localized;
  std::vector<ImagePtr> pictures;
  for (const auto& t : titles) localized.push_back(L(t));
  for (const auto& i : images) pictures.push_back(Image::named(i));
  stackMenu = StackMenu::initWithTitles(localized, pictures, Point{view()->bounds().width() - 68, 109}, view(), 40, 4);
  stackMenu->setTag(tag);
  stackMenu->setParentID(this);
  for (const auto& item : stackMenu->items()) item->stackTitleLabel()->setTextColor(kCardMenuTitle);
  stackMenu->show([] {});
}

void ImageConTactViewController::touchEvent(int index) {
  if (index == 0) {
    if (passListChecked.empty()) return;
    view()->setUserInteractionEnabled(false);
    std::vector<navigation::MeetingInvitee> invitees;
    for (const auto& c : passListChecked) invitees.push_back({cardMainNumber(*c), c->displayName().value_or("")});
    navigation::ScreenNavigation::current().createMeeting(invitees);
  } else if (index == 1) {
    if (passListChecked.size() != 1) return;
    navigation::ScreenNavigation::current().openChat(passListChecked.front()->zevriId().value_or(""), false);
  } else if (index == 2 || index == 3) {
    if (passListChecked.empty()) return;
    const std::string number = cardMainNumber(*passListChecked.front());
    navigation::ScreenNavigation::current().placeCall(number, index == 2 ? navigation::CallMedia::Audio : navigation::CallMedia::AudioVideo);
  }
}

void ImageConTactViewController::callMCU() {
  if (passListChecked.empty()) return;
  if (passListChecked.size() == 1) {
    touchEvent(3);
  } else {
    touchEvent(0);
  }
}

void ImageConTactViewController::getResault(const platform::Notification&) {
  if (isViewLoaded()) view()->setUserInteractionEnabled(true);
}

// ---- events ---------------------------------------------------------------------------------

void ImageConTactViewController::onContactEvent(const platform::Notification& n) {
  auto args = n.objectAs<NgnContactEventArgs>();
  if (!args) return;
  const int type = args->eventType();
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
  if (args->eventType() == PRESENCE_EVENT_ALL_CHANGED ||
      (args->eventType() == PRESENCE_EVENT_CHANGED && args->presence()))
    scheduleCoalescedReload();
}

void ImageConTactViewController::scheduleCoalescedReload() {
  if (isWaitingForLoadingContactList) return;
  isWaitingForLoadingContactList = true;
  platform::log::line("==== START TIMER Reload collection view ====");
  reloadTimer_ = platform::RunLoop::main().postAfter(platform::seconds(kReloadDelay), [this] {
    updateDisplayNameAndAvatarChange();
  });
}

void ImageConTactViewController::updateDisplayNameAndAvatarChange() {
  reloadGrid();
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

void ImageConTactViewController::hideTip() {
  tipTimer_.cancel();
  if (pv) {
    pv->removeFromSuperview();
    pv.reset();
  }
}
