#include "platform/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>

namespace platform {

struct NotificationCenter::Entry {
  const void* owner;
  std::string name;
  const void* sender;
  Callback callback;
  uint64_t token;
  // Set under the centre's lock when the observer is removed; a post that
  // copied the entry before the removal checks it before each call.
  std::atomic<bool> removed{false};
  // Deliveries of this entry running now (guarded by the centre's lock).
  int inFlight = 0;

  bool matches(const Notification& n) const {
    return (name.empty() || name == n.name) && (sender == nullptr || sender == n.sender);
  }
};

namespace {
// Entries this thread is delivering to right now (nested posts included), so
// a removal from inside a callback does not wait for itself.
thread_local std::vector<const void*> tDelivering;

int deliveringHere(const void* entry) {
  return static_cast<int>(std::count(tDelivering.begin(), tDelivering.end(), entry));
}
}  // namespace

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = new NotificationCenter;  // used until exit
  return *center;
}

uint64_t NotificationCenter::addObserver(const void* owner, const std::string& name, Callback callback,
                                         const void* sender) {
  auto entry = std::make_shared<Entry>();
  entry->owner = owner;
  entry->name = name;
  entry->sender = sender;
  entry->callback = std::move(callback);
  std::lock_guard<std::mutex> lock(mutex_);
  entry->token = nextToken_++;
  entries_.push_back(entry);
  return entry->token;
}

void NotificationCenter::removeIf(const std::function<bool(const Entry&)>& pred) {
  std::vector<std::shared_ptr<Entry>> gone;  // callbacks are destroyed outside the lock
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = std::stable_partition(entries_.begin(), entries_.end(), [&](const auto& e) { return !pred(*e); });
  for (auto i = it; i != entries_.end(); ++i) {
    (*i)->removed.store(true);
    gone.push_back(std::move(*i));
  }
  entries_.erase(it, entries_.end());
  // Deliveries already running on other threads finish before the removal
  // returns, so the observer's owner may go away right after it.
  delivered_.wait(lock, [&] {
    return std::all_of(gone.begin(), gone.end(), [](const auto& e) { return e->inFlight <= deliveringHere(e.get()); });
  });
  lock.unlock();
}

void NotificationCenter::removeObserver(const void* owner) {
  removeIf([&](const Entry& e) { return e.owner == owner; });
}

void NotificationCenter::removeObserver(const void* owner, const std::string& name) {
  removeIf([&](const Entry& e) { return e.owner == owner && e.name == name; });
}

void NotificationCenter::removeObserverToken(uint64_t token) {
  removeIf([&](const Entry& e) { return e.token == token; });
}

void NotificationCenter::removeAllObservers() {
  removeIf([](const Entry&) { return true; });
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<std::shared_ptr<Entry>> matching;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : entries_) {
      if (e->matches(notification)) matching.push_back(e);
    }
  }
  for (const auto& e : matching) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (e->removed.load()) continue;
      ++e->inFlight;
    }
    struct Done {
      NotificationCenter* center;
      Entry* entry;
      ~Done() {
        tDelivering.pop_back();
        {
          std::lock_guard<std::mutex> lock(center->mutex_);
          --entry->inFlight;
        }
        center->delivered_.notify_all();
      }
    };
    tDelivering.push_back(e.get());
    Done done{this, e.get()};
    e->callback(notification);
  }
}

void NotificationCenter::post(const std::string& name, const void* sender, std::shared_ptr<Object> object,
                              Value userInfo) {
  Notification n;
  n.name = name;
  n.sender = sender;
  n.object = std::move(object);
  n.userInfo = std::move(userInfo);
  post(n);
}

size_t NotificationCenter::observerCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace platform
