#include "whiteboard/WhiteboardPictures.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/Log.h"

namespace {

// The size to decode for a drawn size: whole pixels, at least one, no more
// than kMaxDrawnPixels together (the proportions kept).
std::pair<int, int> decodeSize(platform::ui::Size pixels) {
  double w = std::isfinite(pixels.width) ? std::max(1.0, pixels.width) : 1;
  double h = std::isfinite(pixels.height) ? std::max(1.0, pixels.height) : 1;
  if (w * h > DecodedPictures::kMaxDrawnPixels) {
    double shrink = std::sqrt(DecodedPictures::kMaxDrawnPixels / (w * h));
    w *= shrink;
    h *= shrink;
  }
  return {std::max(1, static_cast<int>(std::ceil(w))), std::max(1, static_cast<int>(std::ceil(h)))};
}

// A size differs much from another when a side is a quarter off.
bool farFrom(int a, int b) { return std::abs(a - b) * 4 > std::max(a, b); }

}  // namespace

DecodedPictures::DecodedPictures(std::function<void()> landed) : landed_(std::move(landed)) {}

DecodedPictures::~DecodedPictures() { shared_->alive.store(false); }

platform::ui::ImagePtr DecodedPictures::picture(const std::shared_ptr<PathCell>& element, platform::ui::Size pixels) {
  if (!element || !element->image) return nullptr;
  auto [width, height] = decodeSize(pixels);
  auto it = entries_.find(element.get());
  if (it != entries_.end() && it->second.element.lock() != element) {
    entries_.erase(it);  // another element now lives at that address
    it = entries_.end();
  }
  if (it == entries_.end()) {
    Entry fresh;
    fresh.element = element;
    it = entries_.emplace(element.get(), std::move(fresh)).first;
    it->second.pass = pass_;
    start(it->second, element, width, height);
    return nullptr;
  }
  Entry& entry = it->second;
  entry.pass = pass_;
  if (!entry.pending && !entry.failed && (farFrom(entry.width, width) || farFrom(entry.height, height)))
    start(entry, element, width, height);
  return entry.image;
}

bool DecodedPictures::failed(const PathCell* element) const {
  auto it = entries_.find(element);
  return it != entries_.end() && it->second.failed;
}

void DecodedPictures::endPass() {
  std::erase_if(entries_, [this](const auto& e) { return e.second.pass != pass_; });
}

void DecodedPictures::start(Entry& entry, const std::shared_ptr<PathCell>& element, int width, int height) {
  entry.pending = true;
  entry.serial = nextSerial_++;
  entry.width = width;
  entry.height = height;
  std::shared_ptr<const WBPicture> bytes = element->image;
  const PathCell* key = element.get();
  uint64_t serial = entry.serial;
  auto shared = shared_;
  shared->decoding.fetch_add(1);
  queue_.async([this, shared, bytes, key, serial, width, height] {
    platform::ui::ImagePtr image;
    if (shared->alive.load()) {
      image = platform::ui::Image::fromData(std::vector<uint8_t>(bytes->bytes.begin(), bytes->bytes.end()));
      // Never larger than the picture itself: cairo draws a small one larger.
      if (image && (image->pixelWidth() > width || image->pixelHeight() > height))
        image = image->scaledTo({double(width), double(height)});
    }
    platform::dispatch::mainAsync([this, shared, key, serial, width, height, image] {
      shared->decoding.fetch_sub(1);
      if (shared->alive.load()) land(key, serial, width, height, image);
    });
  });
}

void DecodedPictures::land(const PathCell* key, uint64_t serial, int width, int height, platform::ui::ImagePtr image) {
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.serial != serial) return;  // forgotten, or asked again since
  Entry& entry = it->second;
  entry.pending = false;
  if (image) {
    entry.image = std::move(image);
  } else if (!entry.image) {
    entry.failed = true;
    platform::log::linef("whiteboard: a picture of %dx%d points is no picture we read; not drawn", width, height);
  }
  if (landed_) landed_();
}
