/*
 * Redraws a photo through Cairo so that its stored orientation becomes real pixel order, shrinking
 * it in the same pass. The size is worked out on the stored bitmap first and swapped for quarter
 * turns afterwards.
 */
#include "engine/media/UIImageNgnUtils.h"

#include <cairo.h>

#include <cmath>

#include "platform/ui/ImageData.h"

using platform::ui::Image;
using platform::ui::ImagePtr;

ImagePtr UIImageNgnUtils::rotateImage(const ImagePtr& image) { return rotateImage(image, 0); }

ImagePtr UIImageNgnUtils::rotateImage(const ImagePtr& image, int quality) {
  if (!image || !image->pixels() || image->pixelWidth() <= 0 || image->pixelHeight() <= 0) return nullptr;
  const int w = image->pixelWidth(), h = image->pixelHeight();
  // The new size of the bitmap: the longer side brought down to the limit.
  int limit = quality == 1 ? 1280 : quality == 2 ? 640 : 0;
  int nw = w, nh = h;
  if (limit) {
    // The other side follows in proportion: 4000x3000 at quality 1 becomes 1280 by 3000 * 1280 /
    // 4000 = 960. The product is formed in long long so that large sides cannot overflow an int.
    if (w > limit && w > h) {
      nw = limit, nh = static_cast<int>(static_cast<long long>(h) * limit / w);
    } else if (h > w && h > limit) {
      nw = static_cast<int>(static_cast<long long>(w) * limit / h), nh = limit;
    }
  }
  // Integer division can reach zero for very thin pictures: 5000x2 at limit 640 gives 2 * 640 /
  // 5000 = 0, raised to 1 here.
  nw = std::max(nw, 1), nh = std::max(nh, 1);
  const Image::Orientation o = image->orientation();
  const bool turned = o == Image::Orientation::Left || o == Image::Orientation::Right ||
                      o == Image::Orientation::LeftMirrored || o == Image::Orientation::RightMirrored;
  const bool mirrored = o == Image::Orientation::UpMirrored || o == Image::Orientation::DownMirrored ||
                        o == Image::Orientation::LeftMirrored || o == Image::Orientation::RightMirrored;
  double angle = 0;
  switch (o) {
    case Image::Orientation::Down:
    case Image::Orientation::DownMirrored:
      angle = M_PI;
      break;
    case Image::Orientation::Left:
    case Image::Orientation::LeftMirrored:
      angle = -M_PI / 2;
      break;
    case Image::Orientation::Right:
    case Image::Orientation::RightMirrored:
      angle = M_PI / 2;
      break;
    default:
      break;
  }
  // A quarter turn swaps the sides: 1280x960 stored as Left is drawn into 960x1280.
  const int outW = turned ? nh : nw, outH = turned ? nw : nh;
  cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, outW, outH);
  cairo_t* cr = cairo_create(dst);
  // Centre, turn, mirror the stored bitmap, scale it to the new size.
  cairo_translate(cr, outW / 2.0, outH / 2.0);
  // Cairo applies the last transform to the picture first. The bitmap is thus centred on the
  // origin, scaled, mirrored, turned and finally moved to the middle of the output; another order
  // would shift it out of the frame.
  cairo_rotate(cr, angle);
  if (mirrored) cairo_scale(cr, -1, 1);
  cairo_scale(cr, static_cast<double>(nw) / w, static_cast<double>(nh) / h);
  cairo_translate(cr, -w / 2.0, -h / 2.0);
  cairo_surface_t* src = platform::ui::detail::surfaceOf(*image->pixels());
  cairo_set_source_surface(cr, src, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  // The context held its own reference to the source until cairo_destroy, so ours is released only
  // now.
  cairo_surface_destroy(src);
  auto pixels = platform::ui::detail::pixelsOf(dst);
  cairo_surface_destroy(dst);
  return std::make_shared<Image>(pixels, 1.0, image->name());
}
