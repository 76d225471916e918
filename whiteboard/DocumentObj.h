// One whiteboard document: an ordered list of pages ("base" is the plain
// board). Page number n is the page at index n - 1.
//
// Threads: no lock of its own; used on the main thread and the screen's
// command queue.
// Ownership: owned by the screen's document list; owns its pages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "whiteboard/NSPageObj.h"

class DocumentObj {
 public:
  void addObject(std::shared_ptr<NSPageObj> page) { pages_.push_back(std::move(page)); }
  int numberOfPage() const { return static_cast<int>(pages_.size()); }
  std::vector<std::shared_ptr<NSPageObj>>& getPageList() { return pages_; }
  // Removes one page; an index outside the list changes nothing.
  void removeObjectAtIndex(int index) {
    if (index >= 0 && index < numberOfPage()) pages_.erase(pages_.begin() + index);
  }

  std::string documentId;
  std::string documentName;

 private:
  std::vector<std::shared_ptr<NSPageObj>> pages_;
};
