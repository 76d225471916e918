// Internal to platform/ui: the pixel store of an Image and its cairo surface.
#pragma once

#include <cairo.h>

#include <vector>

#include "platform/ui/Image.h"

namespace platform::ui {

struct Image::Pixels {
  int width = 0, height = 0, stride = 0;
  std::vector<unsigned char> data;  // CAIRO_FORMAT_ARGB32
};

namespace detail {
// A surface reading the pixels (valid while they live); destroy after use.
cairo_surface_t* surfaceOf(const Image::Pixels& p);
std::shared_ptr<Image::Pixels> pixelsOf(cairo_surface_t* s);
}  // namespace detail

}  // namespace platform::ui
