// Photos for sending: drawn upright (orientation up) and, on request,
// scaled down so the longer side is at most 1280 (quality 1) or 640
// (quality 2) pixels. Any thread (images are immutable).
// Ownership: not instantiated (class operations); the images are the caller's.
#pragma once

#include "platform/ui/Image.h"

class UIImageNgnUtils {
 public:
  // Same as quality 0: upright, size kept.
  static platform::ui::ImagePtr rotateImage(const platform::ui::ImagePtr& image);
  // Upright and scaled for `quality` (1: 1280, 2: 640, else unscaled);
  // null for a null or empty image.
  static platform::ui::ImagePtr rotateImage(const platform::ui::ImagePtr& image, int quality);
  // The image drawn upright (the platform image's rotate).
  static platform::ui::ImagePtr rotate(const platform::ui::ImagePtr& image) { return rotateImage(image); }
};
