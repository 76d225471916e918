// The reuse queues of the list views: builders registered by identifier and
// the views that left the screen, waiting to be handed out again.
//
// Threads: main thread only, like the views that own it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

template <class T>
class ReuseQueue {
 public:
  using Builder = std::function<std::shared_ptr<T>()>;

  void registerBuilder(const std::string& identifier, Builder builder) { builders_[identifier] = std::move(builder); }
  bool hasBuilder(const std::string& identifier) const { return builders_.count(identifier) != 0; }

  // The last queued view with the identifier, after its prepareForReuse; a
  // newly built one when none waits (`built` says which); null when nothing
  // is registered under the identifier.
  std::shared_ptr<T> dequeue(const std::string& identifier, bool* built = nullptr) {
    if (built) *built = false;
    auto queued = queue_.find(identifier);
    if (queued != queue_.end() && !queued->second.empty()) {
      auto view = queued->second.back();
      queued->second.pop_back();
      view->prepareForReuse();
      return view;
    }
    auto builder = builders_.find(identifier);
    if (builder == builders_.end()) return nullptr;
    if (built) *built = true;
    return builder->second();
  }

  void enqueue(const std::string& identifier, std::shared_ptr<T> view) {
    if (!identifier.empty()) queue_[identifier].push_back(std::move(view));
  }

  size_t size(const std::string& identifier) const {
    auto it = queue_.find(identifier);
    return it == queue_.end() ? 0 : it->second.size();
  }

  void clear() { queue_.clear(); }

 private:
  std::map<std::string, std::vector<std::shared_ptr<T>>> queue_;
  std::map<std::string, Builder> builders_;
};

}  // namespace platform::ui
