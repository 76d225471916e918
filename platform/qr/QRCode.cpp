/*
 * Turns text into a QR picture with libqrencode, lays one picture over another with cairo, and
 * reads QR codes back with zbar. The three paths share no state: each builds new pixels or strings
 * and leaves its input images unchanged. Pixels are four bytes in B, G, R, A order, with colour
 * premultiplied by alpha, and rows are reached through the stride.
 */
#include "platform/qr/QRCode.h"

#include <cairo.h>
#include <qrencode.h>
#include <zbar.h>

#include <cstdlib>
#include <memory>

#include "platform/ui/ImageData.h"

namespace platform::qr {

using namespace zbar;

namespace {
constexpr int kQuietModules = 4;

struct QRcodeFree {
  void operator()(QRcode* c) const { QRcode_free(c); }
};
}  // namespace

ui::ImagePtr writeQRCode(const std::string& text, int side) {
  if (text.empty() || side <= 0) return nullptr;
  // Version 0 lets the library choose the smallest version that fits. The length is passed
  // explicitly, so a zero byte inside the text doesn't cut it short.
  std::unique_ptr<QRcode, QRcodeFree> code(QRcode_encodeData(
      static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_L));
  if (!code) return nullptr;
  // The smallest code has 21 modules a side, so with both margins it needs 29 and a side of 28 is
  // refused; below that, some modules would get no pixel at all.
  const int modules = code->width + 2 * kQuietModules;
  if (side < modules) return nullptr;

  auto px = std::make_shared<ui::Image::Pixels>();
  px->width = px->height = side;
  px->stride = side * 4;
  px->data.assign(static_cast<size_t>(px->stride) * side, 0xff);  // opaque white
  // Whole-pixel module edges: module m covers [m*side/modules, (m+1)*side/modules).
  auto edge = [&](int m) { return static_cast<int>(static_cast<long long>(m) * side / modules); };
  for (int my = 0; my < code->width; ++my) {
    for (int mx = 0; mx < code->width; ++mx) {
      // Only the low bit tells dark from light; the other bits of the byte describe the module's
      // role in the symbol.
      if (!(code->data[my * code->width + mx] & 1)) continue;
      // With side 100 and 29 modules, edges 4, 5 and 6 fall at 13, 17 and 20: neighbours may
      // differ by a pixel in width, but share an edge and leave no gap.
      const int x0 = edge(mx + kQuietModules), x1 = edge(mx + kQuietModules + 1);
      const int y0 = edge(my + kQuietModules), y1 = edge(my + kQuietModules + 1);
      for (int y = y0; y < y1; ++y) {
        unsigned char* row = px->data.data() + static_cast<size_t>(y) * px->stride;
        for (int x = x0; x < x1; ++x) {
          row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = 0;  // black, alpha stays 0xff
        }
      }
    }
  }
  return std::make_shared<const ui::Image>(std::move(px), 1.0, std::string());
}

ui::ImagePtr drawPictureOver(const ui::Image& base, const ui::Image& picture, const ui::Rect& rect) {
  if (!base.pixels() || !picture.pixels()) return nullptr;
  // A copy of the base's pixels, so the caller's image stays as it was; the surface made from it
  // draws into the picture that is returned.
  auto out = std::make_shared<ui::Image::Pixels>(*base.pixels());
  cairo_surface_t* target = ui::detail::surfaceOf(*out);
  cairo_surface_t* source = ui::detail::surfaceOf(*picture.pixels());
  cairo_t* cr = cairo_create(target);
  const double s = base.scale();
  cairo_rectangle(cr, rect.origin.x * s, rect.origin.y * s, rect.size.width * s, rect.size.height * s);
  cairo_clip(cr);
  cairo_translate(cr, rect.origin.x * s, rect.origin.y * s);
  // Stretches the picture to fill the rect without keeping its proportions: at base scale 2, a
  // rect 50 points wide and a picture 200 pixels wide give a factor of 0.5.
  cairo_scale(cr, rect.size.width * s / picture.pixelWidth(), rect.size.height * s / picture.pixelHeight());
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  // Cairo may hold back drawing, so it is flushed before the bytes are used as plain pixels.
  cairo_surface_flush(target);
  cairo_surface_destroy(source);
  cairo_surface_destroy(target);
  return std::make_shared<const ui::Image>(std::move(out), s, std::string());
}

std::vector<std::string> readQRCodes(const ui::Image* image) {
  std::vector<std::string> out;
  if (!image || !image->pixels()) return out;
  const ui::Image::Pixels& px = *image->pixels();
  if (px.width <= 0 || px.height <= 0) return out;

  // Grey levels, with transparent pixels read as white (what a camera sees
  // of a picture on a white page).
  const size_t n = static_cast<size_t>(px.width) * px.height;
  // From malloc because zbar_image_free_data releases the buffer with free(); memory from new[]
  // would not match.
  auto* grey = static_cast<unsigned char*>(std::malloc(n));
  if (!grey) return out;
  for (int y = 0; y < px.height; ++y) {
    const unsigned char* row = px.data.data() + static_cast<size_t>(y) * px.stride;
    for (int x = 0; x < px.width; ++x) {
      const unsigned b = row[x * 4 + 0], g = row[x * 4 + 1], r = row[x * 4 + 2], a = row[x * 4 + 3];
      // Premultiplied: composite over white.
      const unsigned lum = (r * 299 + g * 587 + b * 114) / 1000;
      // Premultiplied colour never exceeds alpha, so the sum stays within 255: half-transparent
      // black (alpha 128) gives 0 + 127, half-transparent white 128 + 127 = 255.
      grey[static_cast<size_t>(y) * px.width + x] = static_cast<unsigned char>(lum + (255 - a));
    }
  }

  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  // Switches every symbology off first; the next call then enables QR alone. The other order would
  // disable QR too.
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_t* img = zbar_image_create();
  zbar_image_set_format(img, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(img, static_cast<unsigned>(px.width), static_cast<unsigned>(px.height));
  zbar_image_set_data(img, grey, n, zbar_image_free_data);  // zbar frees `grey`
  if (zbar_scan_image(scanner, img) > 0) {
    for (const zbar_symbol_t* s = zbar_image_first_symbol(img); s; s = zbar_symbol_next(s)) {
      if (zbar_symbol_get_type(s) != ZBAR_QRCODE) continue;
      // Copied with its length, since the symbol's data goes away with the image destroyed below.
      out.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
    }
  }
  zbar_image_destroy(img);
  zbar_image_scanner_destroy(scanner);
  return out;
}

std::optional<std::string> readQRCode(const ui::Image* image) {
  auto all = readQRCodes(image);
  if (all.empty()) return std::nullopt;
  return all.front();
}

}  // namespace platform::qr
