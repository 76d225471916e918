// Named notifications delivered synchronously to observers on the poster's
// thread. Thread-safe: observers may be added, removed and posted to from any
// thread. An observer removed (from any thread, or by an earlier observer of
// the same post) is not called afterwards, and a removal waits for calls of
// that observer already running on other threads (never for a call on its
// own thread), so the owner may be destroyed once it returns. A callback must
// therefore not wait for a thread that may be removing its observer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Object.h"
#include "platform/Value.h"

namespace platform {

struct Notification {
  std::string name;
  // The posting object, compared by address for sender filters; may be null.
  const void* sender = nullptr;
  // The carried object (event arguments, ...); may be null.
  std::shared_ptr<Object> object;
  Value userInfo;

  // The carried object as T, or null when absent or of another type.
  template <class T>
  std::shared_ptr<T> objectAs() const {
    return std::dynamic_pointer_cast<T>(object);
  }
};

class NotificationCenter {
 public:
  using Callback = std::function<void(const Notification&)>;

  NotificationCenter();
  ~NotificationCenter();
  static NotificationCenter& defaultCenter();

  // Registers an observer. `owner` identifies it for removal (it is never
  // dereferenced). An empty name matches every notification; a null sender
  // matches any sender. Returns a token usable with removeObserver(token).
  uint64_t addObserver(const void* owner, const std::string& name, Callback callback, const void* sender = nullptr);
  void removeObserver(const void* owner);
  void removeObserver(const void* owner, const std::string& name);
  void removeObserverToken(uint64_t token);
  // Forgets every observer (tests, between cases).
  void removeAllObservers();

  // Calls every matching observer, in registration order, on this thread.
  void post(const Notification& notification);
  void post(const std::string& name, const void* sender = nullptr, std::shared_ptr<Object> object = nullptr,
            Value userInfo = {});

  size_t observerCount() const;

 private:
  struct Entry;
  void removeIf(const std::function<bool(const Entry&)>& pred);

  mutable std::mutex mutex_;
  std::condition_variable delivered_;
  std::vector<std::shared_ptr<Entry>> entries_;
  uint64_t nextToken_ = 1;
};

}  // namespace platform
