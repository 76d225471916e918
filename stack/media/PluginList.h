// A process-wide, ordered list of plug-in descriptions (codecs of one kind),
// shared by the registries. Plug-ins are static objects owned elsewhere; the
// list only orders pointers to them. Thread safe.
// Ownership: each list is a process-wide static that lives until exit.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

namespace media {

template <class Plugin>
class PluginList {
 public:
  // Inserts at `priority` (0 first; negative or past the end: last). A
  // plug-in already listed moves. -1 for a null plug-in.
  int add(const Plugin* plugin, int priority) {
    if (!plugin) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    list_.erase(std::remove(list_.begin(), list_.end(), plugin), list_.end());
    size_t at = priority < 0 ? list_.size() : std::min<size_t>(static_cast<size_t>(priority), list_.size());
    list_.insert(list_.begin() + static_cast<long>(at), plugin);
    return 0;
  }

  // -1 when it was not listed.
  int remove(const Plugin* plugin) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(list_.begin(), list_.end(), plugin);
    if (it == list_.end()) return -1;
    list_.erase(it);
    return 0;
  }

  bool contains(const Plugin* plugin) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(list_.begin(), list_.end(), plugin) != list_.end();
  }

  std::vector<const Plugin*> all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return list_;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    list_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<const Plugin*> list_;
};

}  // namespace media
