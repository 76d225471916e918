// The chat screen's message list: its copy of the party's messages from the
// history, the page of the last 20 that grows by pulling the list down, the
// rows (one bubble each), their heights and the following of the history's
// notifications.
#include <algorithm>
#include <filesystem>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnDateTimeUtils.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEventArgs.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "iPad/UI/chat/BaloonCell.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"

using namespace platform::ui;

namespace {

std::string dayOf(const NgnHistoryEvent& e) { return NgnDateTimeUtils::historyEventDate().stringFromSeconds(e.start()); }

NgnHistoryService* history() { return NgnEngine::getInstance()->getHistoryService(); }

}  // namespace

bool ChatViewController::isMessageOfParty(const NgnHistorySMSEvent& e) const {
  return (e.mediaType() & kChatMediaMask) != 0 && e.remoteParty() == remoteParty_;
}

std::vector<ChatViewController::EventPtr> ChatViewController::messages() const {
  std::lock_guard<std::recursive_mutex> lock(messagesMutex_);
  return messages_;
}

std::vector<ChatViewController::EventPtr> ChatViewController::showListLoadMore() const {
  std::lock_guard<std::recursive_mutex> lock(pageMutex_);
  return showListLoadMore_;
}

int ChatViewController::getMessageCount() const {
  std::lock_guard<std::recursive_mutex> lock(messagesMutex_);
  return int(messages_.size());
}

// By time; within one second in the order they came (rows the history
// keeps in memory on a full disk came after every stored one).
bool ChatViewController::listedBefore(const NgnHistoryEvent& a, const NgnHistoryEvent& b) {
  const int byDate = NgnHistoryEvent::compareHistoryEventByDateDESC(a, b);
  return byDate != 0 ? byDate < 0 : NgnHistoryService::arrivedBefore(a.id(), b.id());
}

void ChatViewController::refreshData() {
  heights_.clear();
  // Read before the screen's lock is taken: the history has locks of its
  // own, and a screen's lock comes after them.
  std::vector<std::shared_ptr<NgnHistoryEvent>> all;
  for (auto& [id, e] : history()->events()) all.push_back(e);
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return listedBefore(*a, *b); });
  {
    std::lock_guard<std::recursive_mutex> lock(messagesMutex_);
    messages_.clear();
    for (auto& e : all) {
      auto sms = std::dynamic_pointer_cast<NgnHistorySMSEvent>(e);
      if (!sms || !isMessageOfParty(*sms)) continue;
      messages_.push_back(sms);
      if (!strSearch_.empty() && sms->getContentAsString() == strSearch_) indexSearch_ = unsigned(messages_.size() - 1);
    }
  }
  std::lock_guard<std::recursive_mutex> lock(pageMutex_);
  if (showListLoadMore_.empty() && getMessageCount() == 0) return;
  indexLoadMore_ = indexSearch_ != 0 ? int(indexSearch_) : getMessageCount() - kPageSize;
  fillPageFrom(indexLoadMore_);
}

// The page becomes the messages from `index` to the end (all for a negative one).
void ChatViewController::fillPageFrom(int index) {
  std::scoped_lock lock(messagesMutex_, pageMutex_);
  showListLoadMore_.assign(messages_.begin() + std::clamp(index, 0, int(messages_.size())), messages_.end());
}

void ChatViewController::reloadData() {
  if (tableView) tableView->reloadData();
  showBarItems();
}

void ChatViewController::refreshDataAndReload() {
  refreshData();
  reloadData();
}

void ChatViewController::scrollToBottom(bool) {
  if (showListLoadMore().empty() || !tableView) return;
  reloadData();
  // Decided now: the search is forgotten once the screen is on display.
  bool toFound = indexSearch_ != 0 && !strSearch_.empty();
  std::weak_ptr<ViewController> weak = weak_from_this();
  platform::dispatch::mainAsync([weak, this, toFound] {
    auto self = weak.lock();
    if (!self || !tableView) return;
    int rows = tableView->numberOfRows(0);
    if (rows == 0) return;
    if (!toFound)
      tableView->scrollToRow({0, rows - 1}, TableView::ScrollPosition::Bottom, false);
    else
      tableView->scrollToRow({0, 0}, TableView::ScrollPosition::Top, false);
  });
}

void ChatViewController::onHistoryEvent(const platform::Notification& n) {
  auto args = n.objectAs<NgnHistoryEventArgs>();
  if (!args) return;
  bool chat = (args->mediaType() & kChatMediaMask) != 0;
  switch (args->eventType()) {
    case HISTORY_EVENT_ITEM_UPDATED:
    case 3:
      // Every bubble follows its own message; its height is measured again
      // at the next reload.
      forgetHeightsOf(args->eventId());
      return;
    case HISTORY_EVENT_ITEM_REMOVED: {
      if (!chat) return;
      forgetHeightsOf(args->eventId());
      auto sameId = [&](const EventPtr& e) { return e->id() == args->eventId(); };
      {
        std::scoped_lock lock(messagesMutex_, pageMutex_);
        std::erase_if(messages_, sameId);
        std::erase_if(showListLoadMore_, sameId);
      }
      reloadData();
      return;
    }
    case HISTORY_EVENT_ITEM_ADDED: {
      if (!chat) return;
      auto e = std::dynamic_pointer_cast<NgnHistorySMSEvent>(history()->eventWithId(args->eventId()));
      if (!e || e->remoteParty() != remoteParty_) return;
      // A negative id: the history could not write it (a full disk) and
      // keeps it in memory; a positive one: writing works (again). The
      // shell tells of received messages it cannot store.
      if (args->eventId() < 0 && history()->isOutOfSpace() && e->status() != HistoryEventStatus_Incoming) {
        showStorageFullAlert();
      } else if (args->eventId() > 0) {
        storageAlertShown_ = false;
      }
      {
        std::scoped_lock lock(messagesMutex_, pageMutex_);
        if (std::any_of(messages_.begin(), messages_.end(), [&](const EventPtr& m) { return m == e; })) return;
        // In the place its time gives it: a message that arrives late (kept
        // by the server, a room's history) lists among those of its time.
        auto byTime = [](const EventPtr& a, const EventPtr& b) { return listedBefore(*a, *b); };
        messages_.insert(std::upper_bound(messages_.begin(), messages_.end(), e, byTime), e);
        if (showListLoadMore_.empty() || !byTime(e, showListLoadMore_.front()))
          showListLoadMore_.insert(std::upper_bound(showListLoadMore_.begin(), showListLoadMore_.end(), e, byTime), e);
      }
      // One the user sends while older ones load stays in sight once the
      // longer page is shown.
      if (_reloading && e->status() != HistoryEventStatus_Incoming) sentWhilePulling_ = true;
      if (_disableReloadWhenAdded) return;
      reloadData();
      isNeedScrollToBottom_ = false;
      scrollToBottom(false);
      return;
    }
    default:
      refreshDataAndReload();
      scrollToBottom(false);
  }
}

// ---- Pull to refresh -------------------------------------------------------

void ChatViewController::pullToRefreshDidTriggerRefresh(PullToRefreshView&) {
  _reloading = true;
  pullDone_.cancel();
  std::weak_ptr<ViewController> weak = weak_from_this();
  pullDone_ = platform::RunLoop::main().postAfter(platform::seconds(kPullLoadSeconds), [weak, this] {
    if (weak.lock()) doneLoadingTableViewData();
  });
}

void ChatViewController::doneLoadingTableViewData() {
  _reloading = false;
  if (_refreshHeaderView && tableView) _refreshHeaderView->refreshScrollViewDataSourceDidFinishedLoading(*tableView);
  if (indexLoadMore_ >= 0) {
    int pageSize = int(showListLoadMore().size());
    int count = getMessageCount();
    indexLoadMore_ = pageSize >= kPageSize ? count - 2 * pageSize : count - kPageSize;
    fillPageFrom(indexLoadMore_);
  }
  if (int(showListLoadMore().size()) >= getMessageCount() && _refreshHeaderView) {
    // Nothing older is left: the next layout pass makes a fresh header.
    _refreshHeaderView->setDelegate(nullptr);
    _refreshHeaderView->removeFromSuperview();
    _refreshHeaderView.reset();
  }
  reloadData();
  if (sentWhilePulling_) {
    sentWhilePulling_ = false;
    scrollToBottom(false);
  }
}

void ChatViewController::scrollViewDidScroll(ScrollView& s) {
  if (_refreshHeaderView) _refreshHeaderView->refreshScrollViewDidScroll(s);
}

void ChatViewController::scrollViewDidEndDragging(ScrollView& s, bool) {
  if (_refreshHeaderView) _refreshHeaderView->refreshScrollViewDidEndDragging(s);
}

// ---- Rows ------------------------------------------------------------------

int ChatViewController::numberOfRows(TableView&, int) {
  std::lock_guard<std::recursive_mutex> lock(pageMutex_);
  return int(showListLoadMore_.size());
}

TableViewCellPtr ChatViewController::cellForRow(TableView& table, IndexPath p) {
  auto cell = std::dynamic_pointer_cast<chat::BaloonCell>(table.dequeueReusableCell(chat::BaloonCell::kReuseIdentifier));
  if (!cell) {
    chat::BaloonCell::registerWith(table);
    cell = std::dynamic_pointer_cast<chat::BaloonCell>(table.dequeueReusableCell(chat::BaloonCell::kReuseIdentifier));
  }
  if (!cell) return std::make_shared<TableViewCell>();
  ImagePtr avatar;
  if (contact_) {
    std::string file = contact_->getLocalAvatarFile();
    if (!file.empty() && std::filesystem::exists(file)) avatar = Image::fromFile(file);
  }
  if (cell->avatarImageView()) cell->avatarImageView()->setImage(avatar ? avatar : Image::named("noavatar_icon_48.png"));
  std::lock_guard<std::recursive_mutex> lock(pageMutex_);
  if (p.row < 0 || p.row >= int(showListLoadMore_.size())) return cell;
  const EventPtr& e = showListLoadMore_[size_t(p.row)];
  cell->setScheduletimer(e->schedule() == 0
                             ? std::string()
                             : NgnDateFormatter::withPattern("yy-MM-dd HH:mm:ss").stringFromSeconds(e->schedule()));
  cell->setEventNoShow(e, &table, this);
  cell->setBackgroundColor(Color::clear());
  cell->setTag(p.row + 1);
  cell->enableShareMode(!_isShareModeEnable);
  cell->setShareChecked(isCheckAtIndex(p.row + 1));
  return cell;
}

double ChatViewController::heightForRow(TableView& table, IndexPath p) {
  if (!defaultCell_) defaultCell_ = std::make_shared<chat::BaloonCell>();
  std::lock_guard<std::recursive_mutex> lock(pageMutex_);
  if (p.row < 0 || p.row >= int(showListLoadMore_.size())) return 0;
  const EventPtr& e = showListLoadMore_[size_t(p.row)];
  e->setShowDate(p.row == 0 || dayOf(*e) != dayOf(*showListLoadMore_[size_t(p.row - 1)]));
  const double width = table.frame().width();
  // Measuring lays out the text and reads the picture: done once a message,
  // not for every row of a long page at every reload.
  auto known = heights_.find(e->id());
  if (known != heights_.end() && known->second.event.lock() == e && known->second.width == width &&
      known->second.showDate == e->showDate())
    return known->second.height;
  const double height = chat::BaloonCell::getHeight(e, width, *defaultCell_);
  ++rowHeightsMeasured_;
  measuredHeightSum_ += height;
  heights_[e->id()] = MeasuredHeight{e, width, e->showDate(), height};
  return height;
}

// Laying out a bubble's text and reading its picture is what a row costs:
// rows not in view hold the height they had, or the mean of those measured,
// and are measured when the table shows them.
double ChatViewController::estimatedHeightForRow(TableView& table, IndexPath p) {
  constexpr double kFirstGuess = 60;
  std::lock_guard<std::recursive_mutex> lock(pageMutex_);
  if (p.row < 0 || p.row >= int(showListLoadMore_.size())) return 0;
  const EventPtr& e = showListLoadMore_[size_t(p.row)];
  auto known = heights_.find(e->id());
  if (known != heights_.end() && known->second.event.lock() == e && known->second.width == table.frame().width())
    return known->second.height;
  return rowHeightsMeasured_ > 0 ? measuredHeightSum_ / double(rowHeightsMeasured_) : kFirstGuess;
}

void ChatViewController::forgetHeightsOf(int64_t eventId) { heights_.erase(eventId); }

void ChatViewController::willDisplayCell(TableView&, TableViewCell& cell, IndexPath) {
  if (auto* bubble = dynamic_cast<chat::BaloonCell*>(&cell)) bubble->updateShow();
}

void ChatViewController::didEndDisplayingCell(TableView&, TableViewCell& cell, IndexPath) {
  if (auto* bubble = dynamic_cast<chat::BaloonCell*>(&cell)) bubble->removeHistoryListener();
}

void ChatViewController::didSelectRow(TableView& table, IndexPath p) { table.deselectRow(p, true); }

void ChatViewController::commitEditingStyle(TableView&, TableViewCell::EditingStyle style, IndexPath p) {
  if (style != TableViewCell::EditingStyle::Delete) return;
  EventPtr e;
  {
    std::lock_guard<std::recursive_mutex> lock(pageMutex_);
    if (p.row < 0 || p.row >= int(showListLoadMore_.size())) return;
    e = showListLoadMore_[size_t(p.row)];
  }
  // The row goes when the history confirms the removal.
  history()->deleteEvent(e);
}

bool ChatViewController::gestureRecognizerShouldReceiveTouch(GestureRecognizer&, const Touch& t) {
  if (!tableView) return false;
  // While a row shows its Delete, a tap is the table's (it confirms there).
  if (tableView->rowConfirmingDelete()) return false;
  if (t.view == tableView) return true;
  for (View* v = t.view; v && v != tableView; v = v->superview()) {
    if (auto* bubble = dynamic_cast<chat::BaloonCell*>(v)) {
      if (t.view != bubble->contentView() && t.view != bubble) return false;
      return bubble->isEmptyZone(t.locationInView(bubble));
    }
  }
  return false;
}
