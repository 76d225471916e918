// The pictures of a canvas decoded once each, at the size they are drawn,
// on a thread of their own: a page of large pictures costs a painting pass
// no more than drawing pictures of the page's size. Until its decode lands
// a picture is not there (the canvas draws a placeholder); a picture whose
// drawn size changes much is decoded again, the old one shown meanwhile.
//
// Threads: the painting pass (beginPass, picture, endPass) on the main
// thread; the
// decodes run on the cache's own serial queue, one at a time, and land on
// the main thread, which then calls `landed`.
// Ownership: the canvas owns one. Decodes still queued when it goes are
// dropped; the one running ends first.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "platform/Dispatch.h"
#include "platform/ui/Image.h"
#include "whiteboard/PathCell.h"

class DecodedPictures {
 public:
  // The most pixels one decoded picture keeps (a picture over the whole
  // canvas on a screen of scale 2 has 4 million).
  static constexpr double kMaxDrawnPixels = 2048.0 * 2048.0;

  explicit DecodedPictures(std::function<void()> landed);
  ~DecodedPictures();
  DecodedPictures(const DecodedPictures&) = delete;
  DecodedPictures& operator=(const DecodedPictures&) = delete;

  // The picture of `element` for a drawn size of `pixels` (device pixels);
  // null while it decodes (the decode starts here) or when its bytes are no
  // picture.
  platform::ui::ImagePtr picture(const std::shared_ptr<PathCell>& element, platform::ui::Size pixels);
  // True once the element's bytes turned out to be no picture.
  bool failed(const PathCell* element) const;
  // A painting pass: the pictures of elements it does not draw (another
  // page's, undone ones) are let go at its end.
  void beginPass() { ++pass_; }
  void endPass();
  // Decodes queued or running (for tests).
  int decoding() const { return shared_->decoding.load(); }

 private:
  struct Entry {
    std::weak_ptr<PathCell> element;
    uint64_t serial = 0;
    int width = 0, height = 0;  // the size asked for
    platform::ui::ImagePtr image;
    bool pending = false;
    bool failed = false;
    uint64_t pass = 0;  // the last pass that drew it
  };
  struct Shared {
    std::atomic<bool> alive{true};
    std::atomic<int> decoding{0};
  };
  void start(Entry& entry, const std::shared_ptr<PathCell>& element, int width, int height);
  void land(const PathCell* key, uint64_t serial, int width, int height, platform::ui::ImagePtr image);

  std::function<void()> landed_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::unordered_map<const PathCell*, Entry> entries_;
  uint64_t nextSerial_ = 1;
  uint64_t pass_ = 0;
  platform::dispatch::SerialQueue queue_{"whiteboard.pictures"};
};
