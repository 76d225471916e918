// The names of videos waiting for their upload: newest at the front, the
// oldest leaves first. Main thread only; owned by the upload list.
#pragma once

#include <optional>
#include <string>
#include <vector>

class VideoUploadQueue {
 public:
  void pushItem(const std::string& name) { _mQueue.insert(_mQueue.begin(), name); }
  // The oldest name, removed; none when empty.
  std::optional<std::string> popItem();
  bool isExist(const std::string& name) const;
  // Removes the first equal entry from the front.
  void removeObject(const std::string& name);
  int getCount() const { return int(_mQueue.size()); }
  const std::string& objectAtIndex(int i) const { return _mQueue.at(size_t(i)); }

 private:
  std::vector<std::string> _mQueue;
};
