// One picture a page needs from the server: where to fetch it, where it goes
// and under which name it is cached.
//
// Threads: a value; whoever holds it.
#pragma once

#include <cstdint>
#include <string>

struct DownloadQueue {
  std::string imageLink;
  std::string documentId;
  int32_t pageIndex = 0;  // counted from 1
  int32_t imageX = 0, imageY = 0, imageWidth = 0, imageHeight = 0;
  bool isBackGround = false;
  std::string imageName;
  int32_t atIndex = 0;  // where the picture element goes in the page's list
};
