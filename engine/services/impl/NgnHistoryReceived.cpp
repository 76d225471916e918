// Received messages: stored in batches, confirmed to their senders only once
// committed (see NgnHistoryService.h).
#include <cstdlib>
#include <string>
#include <utility>

#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "engine/services/impl/NgnSqlite.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"

namespace {

const char kTag[] = "NgnHistoryService///: ";

// How often entries kept in memory are tried again.
constexpr auto kRetryEvery = std::chrono::seconds(2);

// An unset, non-numeric, zero or negative value gives no delay. strtol stops at the first
// character that is not a digit, so "50x" counts as 50.
platform::Duration delayFromEnvironment() {
  const char* text = std::getenv("ITULVEX_TEST_STORE_DELAY_MS");
  long ms = text ? std::strtol(text, nullptr, 10) : 0;
  return std::chrono::milliseconds(ms > 0 ? ms : 0);
}

}  // namespace

void NgnHistoryService::setReceivedCommitDelay(platform::Duration delay) {
  std::lock_guard lock(mutex_);
  commitDelay_ = delay;
  // Marks the delay as known, so that scheduleCommit does not replace it with the one from the
  // environment. A job already scheduled keeps its old delay.
  commitDelayRead_ = true;
}

void NgnHistoryService::addReceivedEvent(const std::shared_ptr<NgnHistoryEvent>& event,
                                         const std::shared_ptr<NgnDeliveryConfirmation>& confirmation) {
  if (!event) return;
  {
    std::lock_guard lock(mutex_);
    received_.push_back(event);
    if (confirmation) unconfirmed_[event].push_back(confirmation);
    // scheduleCommit locks mutex_ again while it is held here, so mutex_ has to stay recursive.
    scheduleCommit(false);
  }
}

void NgnHistoryService::confirmWith(const std::shared_ptr<NgnHistoryEvent>& event,
                                    const std::shared_ptr<NgnDeliveryConfirmation>& confirmation) {
  if (!event || !confirmation) return;
  {
    std::lock_guard lock(mutex_);
    // A positive id is a table row, so the message is committed and can be confirmed at once.
    // commitReceived sets the id and takes the waiting confirmations under this same lock, so one
    // added here is not missed by a commit in progress.
    if (event->id() <= 0) {
      unconfirmed_[event].push_back(confirmation);
      return;
    }
  }
  confirmation->confirm();
}

// At most one normal job and one retry job are pending at a time. Messages that arrive before the
// normal job runs join its batch, even with a zero delay, because the job is still queued to the
// main thread.
void NgnHistoryService::scheduleCommit(bool retry) {
  std::lock_guard lock(mutex_);
  bool& scheduled = retry ? retryScheduled_ : commitScheduled_;
  if (scheduled) return;
  scheduled = true;
  if (!retry && !commitDelayRead_) {
    commitDelayRead_ = true;
    commitDelay_ = delayFromEnvironment();
  }
  platform::Duration delay = retry ? std::chrono::duration_cast<platform::Duration>(kRetryEvery) : commitDelay_;
  // The job holds only a weak reference to alive_, so one that fires after the service is gone
  // returns before it touches any member.
  auto job = [this, alive = std::weak_ptr<int>(alive_), retry] {
    if (alive.expired()) return;
    {
      // Cleared before the commit, so a message that arrives from here on can schedule a job of
      // its own.
      std::lock_guard lock(mutex_);
      (retry ? retryScheduled_ : commitScheduled_) = false;
    }
    commitReceived();
  };
  if (delay == platform::Duration{})
    platform::dispatch::mainAsync(std::move(job));
  else
    platform::dispatch::mainAfter(delay, std::move(job));
}

// Collects all results under the lock, then posts events and answers senders after releasing it,
// so no observer or confirmation runs with mutex_ held by this method.
void NgnHistoryService::commitReceived() {
  std::vector<Moved> moved;
  std::vector<EventPtr> added;
  Confirmations confirm, refuse;
  bool failed = false, recovered = false;
  size_t waiting = 0, refusedCount = 0;
  {
    std::lock_guard lock(mutex_);
    std::vector<EventPtr> fresh;
    fresh.swap(received_);
    // A retry usually finds no fresh messages; it goes on as long as unsaved_ still holds entries.
    if (fresh.empty() && unsaved_.empty()) return;
    auto db = database();
    std::vector<int64_t> rows;
    std::string error;
    int code = 0;
    if (db && writeLocked(*db, fresh, &moved, &rows, &confirm, &error, &code)) {
      for (size_t i = 0; i < fresh.size(); ++i) {
        const EventPtr& event = fresh[i];
        // rows[i] is the row of fresh[i]. The positive id is also what tells confirmWith that the
        // message is committed.
        event->setId(rows[i]);
        mEvents[rows[i]] = event;
        added.push_back(event);
        if (auto it = unconfirmed_.find(event); it != unconfirmed_.end()) {
          confirm.insert(confirm.end(), it->second.begin(), it->second.end());
          unconfirmed_.erase(it);
        }
      }
      // True only for the first success after a failure, so the return to writable is announced
      // once.
      recovered = std::exchange(receivedRefused_, false);
    } else {
      if (!db) {
        error = "the history database cannot be opened";
        code = SQLITE_CANTOPEN;
      }
      for (const EventPtr& event : fresh) {
        Confirmations mine;
        if (auto it = unconfirmed_.find(event); it != unconfirmed_.end()) {
          mine = std::move(it->second);
          unconfirmed_.erase(it);
        }
        // A sender waiting for the answer is told now; any other message
        // waits in memory, unconfirmed, for room.
        bool keep = isPassing(code) && !mine.empty();
        // One waiting sender is enough to refuse the message to all its senders. A message without
        // confirmations is not kept either and counts as refused, though nobody is told.
        for (const auto& c : mine) keep = keep && !c->senderWaits();
        if (keep) {
          keepLocked(event, error, code);
          unconfirmed_[event] = std::move(mine);
          added.push_back(event);
        } else {
          refuse.insert(refuse.end(), mine.begin(), mine.end());
          ++refusedCount;
        }
      }
      // A failed retry with no fresh messages does not announce the storage failure again.
      if (!fresh.empty()) {
        if (refusedCount > 0) platform::log::taggedf(kTag, "%zu received messages refused: %s\n", refusedCount,
                                                     error.c_str());
        failed = true;
        receivedRefused_ = true;
      }
      // Counts kept messages from earlier batches too: three still waiting and two kept now give
      // 5.
      for (const auto& [event, confirmations] : unconfirmed_) waiting += event->id() < 0;
    }
    // Keeps the retries going, one every two seconds, until unsaved_ is empty.
    if (!unsaved_.empty()) scheduleCommit(true);
  }
  // A moved entry has changed its id, so observers are told to drop the old one before they see
  // the new one.
  for (const Moved& m : moved) {
    post(m.from, HISTORY_EVENT_ITEM_REMOVED, m.mediaType);
    post(m.to, HISTORY_EVENT_ITEM_ADDED, m.mediaType);
  }
  for (const EventPtr& event : added) post(event->id(), HISTORY_EVENT_ITEM_ADDED, event->mediaType());
  settle(confirm, refuse);
  if (failed)
    postStorage(false, waiting, refusedCount);
  else if (recovered)
    postStorage(true, 0, 0);
}

void NgnHistoryService::settle(const Confirmations& confirm, const Confirmations& refuse) {
  for (const auto& c : confirm) c->confirm();
  for (const auto& c : refuse) c->refuse();
}

void NgnHistoryService::postStorage(bool writable, size_t waiting, size_t refused) {
  NgnNotificationCenter::postNotificationOnMainThreadWithName(
      kNgnHistoryStorageEventArgs_Name, std::make_shared<NgnHistoryStorageEventArgs>(writable, waiting, refused));
}
