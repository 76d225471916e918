/*
 * Takes the oldest name from the back of the vector and looks names up by a linear, exact
 * comparison.
 */
#include "iPad/UI/reports/VideoUploadQueue.h"

#include <algorithm>

std::optional<std::string> VideoUploadQueue::popItem() {
  if (_mQueue.empty()) return std::nullopt;
  std::string name = std::move(_mQueue.back());
  _mQueue.pop_back();
  return name;
}

bool VideoUploadQueue::isExist(const std::string& name) const {
  return std::find(_mQueue.begin(), _mQueue.end(), name) != _mQueue.end();
}

void VideoUploadQueue::removeObject(const std::string& name) {
  auto it = std::find(_mQueue.begin(), _mQueue.end(), name);
  // An absent name changes nothing; of two equal names the newer one goes.
  if (it != _mQueue.end()) _mQueue.erase(it);
}
