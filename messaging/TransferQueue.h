// The queue shared by the upload and download services: at most
// `maxRunning` transfers run at once, the rest wait in order. Transfers are
// keyed by the message's history row id written in decimal.
//
// `Data` is the running transfer: `Data::create(message, delegates, owner)`,
// `start()`, `stop()` (ends it as failed and tells everyone), `cancel()`
// (ends it silently), `progress()` and `message()`.
//
// Threads: any thread. One recursive lock guards the three tables. A running
// transfer is never stopped or cancelled while that lock is held: stopping
// waits for the transfer's connection thread, which may itself be waiting
// for the lock to report its end.
// Ownership: a member of the upload or the download service, living with it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "messaging/TransferDelegateList.h"

template <class Data, class Delegate>
class TransferQueue {
 public:
  using Message = std::shared_ptr<NgnHistorySMSEvent>;
  using Delegates = TransferDelegateList<Delegate>;

  static std::string keyOf(int64_t id) { return std::to_string(id); }

  // Progress when running, -1 when waiting or newly queued, 0 when started now.
  template <class Owner>
  float enqueue(const Message& message, const std::shared_ptr<Delegate>& delegate, Owner* owner) {
    if (!message) return -2.0f;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::string key = keyOf(message->id());
    if (auto it = running_.find(key); it != running_.end()) {
      it->second->delegates()->addDelegate(delegate);
      return it->second->progress();
    }
    // By id: a bubble redrawn from the history holds another object for the
    // same message.
    for (const auto& m : waiting_) {
      if (m->id() == message->id()) {
        waitingListOf(key)->addDelegate(delegate);
        return -1.0f;
      }
    }
    if (static_cast<int>(running_.size()) < maxRunning_) {
      auto list = std::make_shared<Delegates>();
      list->addDelegate(delegate);
      auto data = Data::create(message, list, owner);
      running_[key] = data;
      data->start();
      return 0.0f;
    }
    waiting_.push_back(message);
    waitingListOf(key)->addDelegate(delegate);
    return -1.0f;
  }

  // Progress 0..1 when running, -1 when waiting, -2 when unknown.
  float state(int64_t id) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::string key = keyOf(id);
    if (auto it = running_.find(key); it != running_.end()) return it->second->progress();
    for (const auto& m : waiting_)
      if (m->id() == id) return -1.0f;
    return -2.0f;
  }

  void setDelegate(int64_t id, const std::shared_ptr<Delegate>& delegate) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::string key = keyOf(id);
    if (auto it = running_.find(key); it != running_.end()) it->second->delegates()->addDelegate(delegate);
    if (auto it = waitingLists_.find(key); it != waitingLists_.end()) it->second->addDelegate(delegate);
  }

  void removeDelegate(int64_t id, const std::shared_ptr<Delegate>& delegate) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::string key = keyOf(id);
    if (auto it = running_.find(key); it != running_.end()) it->second->delegates()->removeDelegate(delegate);
    if (auto it = waitingLists_.find(key); it != waitingLists_.end()) it->second->removeDelegate(delegate);
  }

  // Ends the transfer of `id`: a running one fails (`stop`) or ends silently
  // (`!failIt`); a waiting one leaves the queue.
  void stop(int64_t id, bool failIt) {
    std::shared_ptr<Data> data;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      std::string key = keyOf(id);
      if (auto it = running_.find(key); it != running_.end()) {
        data = it->second;
        running_.erase(it);
      }
      for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if ((*it)->id() == id) {
          waiting_.erase(it);
          break;
        }
      }
      waitingLists_.erase(key);
    }
    if (!data) return;
    if (failIt) {
      data->stop();  // reports its end, which may start the next one
    } else {
      data->cancel();
    }
  }

  // Stops every running transfer; nothing waiting starts.
  void cancelAll() {
    std::vector<std::shared_ptr<Data>> running;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      for (auto& [key, data] : running_) running.push_back(data);
      running_.clear();
      waiting_.clear();
      waitingLists_.clear();
    }
    for (auto& data : running) data->stop();
  }

  // A transfer has ended: its slot is freed and waiting ones start while
  // there is room.
  template <class Owner>
  void finished(int64_t id, Owner* owner) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    running_.erase(keyOf(id));
    while (!waiting_.empty() && static_cast<int>(running_.size()) < maxRunning_) {
      Message next = waiting_.front();
      waiting_.pop_front();
      std::string key = keyOf(next->id());
      std::shared_ptr<Delegates> list;
      if (auto it = waitingLists_.find(key); it != waitingLists_.end()) {
        list = it->second;
        waitingLists_.erase(it);  // it belongs to the running transfer now
      } else {
        list = std::make_shared<Delegates>();
      }
      auto data = Data::create(next, list, owner);
      running_[key] = data;
      data->start();
    }
  }

  int maxRunning() const { return maxRunning_; }
  std::vector<Message> waitingMessages() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return {waiting_.begin(), waiting_.end()};
  }
  std::map<std::string, std::shared_ptr<Data>> runningTransfers() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return running_;
  }
  std::map<std::string, std::shared_ptr<Delegates>> waitingDelegates() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return waitingLists_;
  }

 private:
  std::shared_ptr<Delegates> waitingListOf(const std::string& key) {
    auto& list = waitingLists_[key];
    if (!list) list = std::make_shared<Delegates>();
    return list;
  }

  const int maxRunning_ = 3;
  std::recursive_mutex mutex_;
  std::deque<Message> waiting_;
  std::map<std::string, std::shared_ptr<Data>> running_;
  std::map<std::string, std::shared_ptr<Delegates>> waitingLists_;
};
