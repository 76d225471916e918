// The delegates of one attachment transfer and the queue each wants to be
// called on (always the main queue here).
//
// Delegates are held weakly: a chat bubble that went away is skipped, never
// called. `tell` runs the call at once when the caller is already on the
// main thread, otherwise hands it to the main queue; calls handed over keep
// their order.
//
// Threads: any thread. The list's lock is held while the calls are handed
// over, so a delegate added or removed meanwhile waits for it.
// Ownership: shared by the queue and the transfer it belongs to; lives until
// both let go.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Dispatch.h"

template <class Delegate>
class TransferDelegateList {
 public:
  using Call = std::function<void(Delegate&)>;

  // No effect when the delegate is already in the list, or null.
  void addDelegate(const std::shared_ptr<Delegate>& delegate) {
    if (!delegate) return;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    prune();
    for (const auto& d : delegates_)
      if (d.lock() == delegate) return;
    delegates_.push_back(delegate);
  }

  void removeDelegate(const std::shared_ptr<Delegate>& delegate) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    delegates_.erase(std::remove_if(delegates_.begin(), delegates_.end(),
                                    [&](const std::weak_ptr<Delegate>& d) {
                                      auto p = d.lock();
                                      return !p || p == delegate;
                                    }),
                     delegates_.end());
  }

  size_t count() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    prune();
    return delegates_.size();
  }

  // Calls `call` on every delegate on the main queue.
  void tell(const Call& call) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    bool onMain = platform::dispatch::isMainThread();
    for (const auto& weak : delegates_) {
      if (onMain) {
        if (auto d = weak.lock()) call(*d);
      } else {
        platform::dispatch::mainAsync([weak, call] {
          if (auto d = weak.lock()) call(*d);
        });
      }
    }
  }

 private:
  void prune() {
    delegates_.erase(std::remove_if(delegates_.begin(), delegates_.end(),
                                    [](const std::weak_ptr<Delegate>& d) { return d.expired(); }),
                     delegates_.end());
  }

  std::recursive_mutex mutex_;
  std::vector<std::weak_ptr<Delegate>> delegates_;
};
