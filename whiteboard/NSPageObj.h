// One whiteboard page: its elements in drawing order, the undo cursor, and
// the picture to prefetch for it.
//
// Threads: no lock of its own; the screen uses pages on the main thread and
// on its command queue, the canvas guards the element list of the page on
// show. `downloadImage` works on the shared pool on a copy of the item.
// Ownership: owned by its document.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "whiteboard/DownloadQueue.h"
#include "whiteboard/PathCell.h"

class PageDLDelegate {
 public:
  virtual ~PageDLDelegate() = default;
  virtual void downloadFinishPage() = 0;
};

class NSPageObj {
 public:
  using ElementList = std::shared_ptr<std::vector<std::shared_ptr<PathCell>>>;

  NSPageObj() : mTrackPath(std::make_shared<std::vector<std::shared_ptr<PathCell>>>()) {}

  // Prefetches the download item's picture into the media cache on a
  // detached thread and returns at once; an already cached file is kept.
  void downloadImage() const;

  // -1: every element shown; n >= 0: the first n shown, the rest undone.
  int32_t drawIndex = -1;
  std::string documentId;
  // The list itself is handed between the page and the canvas, not copied.
  ElementList mTrackPath;
  std::optional<DownloadQueue> downloadItem;
  PageDLDelegate* delegateDL = nullptr;  // not owned; never called here
  bool isNeedSync = false;
  int32_t startIndex = 0;
};
