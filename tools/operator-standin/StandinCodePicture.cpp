// The verify-code picture: the code's characters drawn large and dark on a
// light ground, each a little turned and raised or lowered as such pictures
// are, with a few faint lines behind them, so a person reads it at a glance.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tools/operator-standin/OperatorStandin.h"

// cairo's text reaches fontconfig, whose caches live to the end of the
// process; the leak checker of sanitized builds is told so.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STANDIN_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(STANDIN_ASAN)
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libcairo\nleak:libfreetype\n";
}
#endif

namespace standin {

namespace {

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string verifyCodePicture(const std::string& code) {
  constexpr int kWidth = 150, kHeight = 56;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.96, 0.95, 0.88);
  cairo_paint(cr);

  // Faint lines behind the text: part of the look, never across its strokes' colour.
  cairo_set_line_width(cr, 1.5);
  cairo_set_source_rgb(cr, 0.80, 0.84, 0.90);
  for (int i = 0; i < 4; ++i) {
    cairo_move_to(cr, 0, 8 + i * 13);
    cairo_curve_to(cr, 50, 2 + i * 15, 100, 20 + i * 9, kWidth, 6 + i * 14);
    cairo_stroke(cr);
  }

  cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 30);
  const double step = code.empty() ? 0 : std::min(26.0, (kWidth - 16.0) / double(code.size()));
  double x = (kWidth - step * double(code.size())) / 2;
  for (size_t i = 0; i < code.size(); ++i) {
    const char glyph[2] = {code[i], '\0'};
    cairo_text_extents_t extents;
    cairo_text_extents(cr, glyph, &extents);
    cairo_save(cr);
    cairo_translate(cr, x + step / 2, kHeight / 2.0 + ((i % 2) ? 3 : -3));
    // Turned a little only: a "1" must not pass for an "l".
    cairo_rotate(cr, ((i % 3) - 1.0) * 0.05);
    cairo_move_to(cr, -(extents.x_bearing + extents.width / 2), -(extents.y_bearing + extents.height / 2));
    cairo_set_source_rgb(cr, 0.10 + 0.05 * double(i % 3), 0.15, 0.35);
    cairo_show_text(cr, glyph);
    cairo_restore(cr);
    x += step;
  }

  std::string png;
  cairo_surface_flush(surface);
  cairo_surface_write_to_png_stream(surface, &appendBytes, &png);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return png;
}

}  // namespace standin
