/*
 * Shows the messages waiting for later delivery and lets a swipe cancel one. Each appearance of
 * the screen asks the chat service for the list; the answer comes back as a notification, is
 * sorted into list_, and the table then reads its rows from there. A refresh notification asks
 * again while the screen exists. list_ is shared between the notification's thread and the main
 * thread, so it is touched under listMutex_, which is not recursive: release it before calling
 * anything that may come back for the rows.
 */
#include "iPad/UI/chat/ManageScheduleViewController.h"

#include <algorithm>
#include <chrono>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnDateTimeUtils.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnImage.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "messaging/iTulvexAppDelegate.h"
#include "messaging/iTulvexMessageManager.h"
#include "messaging/xmpp/XMPPNotificationObjects.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/ReadyMade.h"

using namespace platform::ui;

namespace {

using ui_text::L;

// Null when there is no application delegate, so callers test the result before use.
std::shared_ptr<XMPPService> scheduleChatService() {
  auto* shell = ::iTulvexAppDelegate::sharedInstance();
  return shell ? shell->xmppService() : nullptr;
}

// Each step may come up empty: no contact, no picture, no PNG data, or data that does not decode.
// All of them fall through to the placeholder.
ImagePtr scheduleAvatar(const std::shared_ptr<NgnContact>& contact) {
  if (contact)
    if (auto picture = contact->getLocalAvatar())
      if (auto png = picture->pngData())
        if (auto image = Image::fromData(std::vector<uint8_t>(png->begin(), png->end()))) return image;
  return Image::named("noavatar_icon_48.png");
}

// A subtitle row whose detail takes two lines (time, then recipient).
class ScheduleCell : public TableViewCell {
 public:
  // The reuse identifier must match the one cellForRow dequeues with, or rows are not recycled.
  ScheduleCell() : TableViewCell(Style::Subtitle, "Cell") {}
  void layoutSubviews() override {
    TableViewCell::layoutSubviews();
    if (!hasTextLabel()) return;
    Rect t = textLabel()->frame();
    // The base layout runs first because x and width are taken from it. The title then covers 4 to
    // 26 and the detail 25 to 57, inside the 60-point row.
    textLabel()->setFrame(Rect(t.x(), 4, t.width(), 22));
    detailTextLabel()->setFrame(Rect(t.x(), 25, t.width(), 32));
  }
};

}  // namespace

ManageScheduleViewController::ManageScheduleViewController() { setTitle(L("Schedule message manager")); }

ManageScheduleViewController::~ManageScheduleViewController() {
  *alive_ = false;
  // Both observers capture a bare this, so they must be gone before the object is.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  if (SchTable) {
    SchTable->setDataSource(nullptr);
    SchTable->setDelegate(nullptr);
  }
}

void ManageScheduleViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  auto table = make<TableView>(view()->bounds());
  table->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  table->setDataSource(this);
  table->setDelegate(this);
  // A scheduled message is taken back with a swipe across its row.
  table->allowsSwipeToDelete = true;
  // A plain pointer that does not keep the table alive; the view it is added to does.
  SchTable = table.get();
  view()->addSubview(table);
  isGettingList_ = false;
  auto& center = platform::NotificationCenter::defaultCenter();
  center.addObserver(this, xmppnotif::kReceiveScheduleList,
                     [this](const platform::Notification& n) { DataComed(n); });
  center.addObserver(this, iTulvexMessageManager::kRefreshScheduleList,
                     [this](const platform::Notification& n) { RefeshList(n); });
  std::lock_guard lock(listMutex_);
  list_.clear();
}

void ManageScheduleViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  askForList();
  isGettingList_ = true;
}

void ManageScheduleViewController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  std::lock_guard lock(listMutex_);
  // The next appearance fetches the list afresh. A row drawn after this point fails the range
  // check in cellForRow.
  list_.clear();
}

void ManageScheduleViewController::askForList() {
  // The overlay comes down in DataComed, or in numberOfRows when the list is empty.
  ProgressOverlay::show(L("Loading Data..."));
  if (auto service = scheduleChatService()) service->getScheduleList();
}

void ManageScheduleViewController::RefeshList(const platform::Notification&) {
  // A delivery confirmed while the first request is under way asks nothing more.
  if (isGettingList_) return;
  // The queued block may run after the screen is destroyed; the weak pointer has expired by then
  // and the block does nothing.
  std::weak_ptr<bool> alive = alive_;
  auto ask = [this, alive] {
    if (!alive.expired()) askForList();
  };
  if (platform::dispatch::isMainThread())
    ask();
  else
    platform::dispatch::mainAsync(ask);
}

void ManageScheduleViewController::DataComed(const platform::Notification& n) {
  auto object = n.objectAs<XMPPValueObject>();
  // A notification without the expected object leaves the list, the overlay and the request flag
  // as they were.
  if (!object) return;
  std::vector<platform::Value> items;
  // A value that is not an array counts as an empty list and clears the rows.
  if (const auto* array = object->value().array()) items.assign(array->begin(), array->end());
  {
    std::lock_guard lock(listMutex_);
    list_ = sortListArray(std::move(items));
  }
  std::weak_ptr<bool> alive = alive_;
  auto show = [this, alive] {
    if (alive.expired()) return;
    if (SchTable) SchTable->reloadData();
    ProgressOverlay::dismiss();
  };
  if (platform::dispatch::isMainThread())
    show();
  else
    platform::dispatch::mainAsync(show);
  isGettingList_ = false;
}

std::vector<platform::Value> ManageScheduleViewController::sortListArray(std::vector<platform::Value> items) {
  // Ids compare as numbers, so 9 comes before 10, where text order would reverse them. Equal ids
  // keep the order they arrived in.
  std::stable_sort(items.begin(), items.end(),
                   [](const platform::Value& a, const platform::Value& b) {
                     return a["id"].asReal() < b["id"].asReal();
                   });
  return items;
}

std::string ManageScheduleViewController::datetoformat(platform::WallTime date) {
  static const NgnDateFormatter format = NgnDateFormatter::withPattern("yy/MM/dd HH:mm");
  return format.stringFromDate(date);
}

std::vector<platform::Value> ManageScheduleViewController::ListScheduleAvaible() const {
  std::lock_guard lock(listMutex_);
  return list_;
}

int ManageScheduleViewController::numberOfRows(TableView&, int) {
  size_t count;
  {
    std::lock_guard lock(listMutex_);
    count = list_.size();
  }
  // A server that never answers leaves the overlay until the list is counted empty.
  if (count == 0) ProgressOverlay::dismiss();
  return int(count);
}

TableViewCellPtr ManageScheduleViewController::cellForRow(TableView& table, IndexPath p) {
  auto cell = table.dequeueReusableCell("Cell");
  if (!cell) cell = make<ScheduleCell>();
  platform::Value item;
  {
    std::lock_guard lock(listMutex_);
    // The list can shrink on another thread between counting and drawing, so the row is checked
    // again under the lock.
    if (p.row < 0 || p.row >= int(list_.size())) return cell;
    item = list_[p.row];
  }
  const std::string type = item["type"].asString();
  Label* title = cell->textLabel();
  // A recycled cell may still carry the grey, faded look of a photo or video row.
  title->setTextColor(Color::black());
  title->setAlpha(1.0);
  if (type == "message") {
    title->setText(item["message"].asString());
  } else if (type == "photo" || type == "video") {
    title->setText(type == "photo" ? "Photo" : "video");
    title->setTextColor(Color::gray());
    title->setAlpha(0.6);
  } else {
    title->setText("");
  }
  const std::string to = item["to"].asString();
  // "123@host" gives "123". Without an "@", find returns npos and the whole text is taken.
  const std::string user = to.substr(0, to.find('@'));
  auto contact = user.empty() ? nullptr : NgnEngine::getInstance()->getContactByPhoneNumber(user);
  // The timestamp is in microseconds: 1500000 becomes 1.5 seconds.
  const double seconds = item["timestamp"].asReal() / 1000000.0;
  auto when = platform::WallTime(
      std::chrono::duration_cast<platform::WallTime::duration>(std::chrono::duration<double>(seconds)));
  Label* detail = cell->detailTextLabel();
  detail->setNumberOfLines(0);
  detail->setLineBreakMode(LineBreakMode::WordWrap);
  detail->setTextColor(Color::orange());
  detail->setAlpha(0.7);
  // A recipient who is not among the contacts is named by number: an empty
  // "to:" left the user guessing whom the message was for.
  std::string recipient = contact ? contact->displayName().value_or("") : "";
  if (recipient.empty()) recipient = user;
  detail->setText(datetoformat(when) + "\nto:" + recipient);
  auto picture = scheduleAvatar(contact);
  // Pictures come in any size: the row shows them at 44 points.
  if (picture) picture = picture->scaledTo(Size{44, 44})->renamed(picture->name());
  cell->imageView()->setImage(picture);
  return cell;
}

void ManageScheduleViewController::commitEditingStyle(TableView& table, TableViewCell::EditingStyle style,
                                                      IndexPath p) {
  if (style != TableViewCell::EditingStyle::Delete) return;
  std::string id;
  {
    std::lock_guard lock(listMutex_);
    if (p.row < 0 || p.row >= int(list_.size())) return;
    // The id is copied before the erase, since the row index means another message afterwards.
    id = list_[p.row]["id"].asString();
    list_.erase(list_.begin() + p.row);
  }
  if (auto service = scheduleChatService()) service->deleteScheduleSms(id);
  // Its bubble in the chat says so.
  iTulvexMessageManager::scheduledMessageCancelled(id);
  // The item has already left list_, so numberOfRows agrees with the table once the row is
  // removed. The lock is free by now, because the table may ask for the count during this call.
  table.deleteRows({p});
}
