// The application's stand-ins for cairo, pango and pango-cairo: none of
// them is mapped until the first call, and then a picture drawn with shapes
// and laid-out text, written as PNG and read back, arrives whole (each
// stand-in passes its arguments through in order).
#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <string>
#include <vector>

#include "tests/support/MappedLibraries.h"

// fontconfig keeps process-wide caches it never frees; the screen layer
// tells LeakSanitizer so, but this test runs without it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libglib\nleak:libgobject\nleak:libharfbuzz\n";
}

namespace {

using testsupport::mapped;

cairo_status_t appendPng(void* into, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(into)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

struct PngReader {
  const std::string* bytes;
  size_t at = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
  std::copy_n(r->bytes->data() + r->at, length, data);
  r->at += length;
  return CAIRO_STATUS_SUCCESS;
}

// A white picture in memory the test can read (only the functions the
// application calls may be used here, or the library is linked directly).
struct Canvas {
  static constexpr int kWidth = 160, kHeight = 60;
  Canvas() {
    stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, kWidth);
    pixels.assign(static_cast<size_t>(stride) * kHeight, 0xFF);
    surface = cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, kWidth, kHeight, stride);
  }
  ~Canvas() { cairo_surface_destroy(surface); }
  // Pixels that are no longer white.
  int inked() {
    cairo_surface_flush(surface);
    int n = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (reinterpret_cast<const uint32_t*>(pixels.data() + y * stride)[x] != 0xFFFFFFFF) ++n;
    return n;
  }
  int stride = 0;
  std::vector<unsigned char> pixels;
  cairo_surface_t* surface = nullptr;
};

TEST(LazyCairo, LoadsOnFirstCallAndDrawsShapesAndText) {
  EXPECT_FALSE(mapped("libcairo.so"));
  EXPECT_FALSE(mapped("libpango-1.0.so"));
  Canvas canvas;
  ASSERT_EQ(cairo_surface_status(canvas.surface), CAIRO_STATUS_SUCCESS);
  EXPECT_TRUE(mapped("libcairo.so"));
  EXPECT_EQ(canvas.inked(), 0);
  cairo_t* cr = cairo_create(canvas.surface);
  cairo_set_source_rgba(cr, 1, 0, 0, 1);
  cairo_rectangle(cr, 2, 2, 10, 10);  // 100 pixels
  cairo_fill(cr);
  EXPECT_EQ(canvas.inked(), 100);

  PangoFontMap* fonts = pango_cairo_font_map_new();
  ASSERT_NE(fonts, nullptr);
  EXPECT_TRUE(mapped("libpangocairo-1.0.so"));
  PangoContext* context = pango_font_map_create_context(fonts);
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, "sans");
  pango_font_description_set_absolute_size(font, 20 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_width(layout, 140 * PANGO_SCALE);
  pango_layout_set_text(layout, "Hello there", -1);
  PangoRectangle logical{};
  pango_layout_get_extents(layout, nullptr, &logical);
  EXPECT_GT(logical.width, 0);
  EXPECT_EQ(pango_layout_get_line_count(layout), 1);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_move_to(cr, 20, 20);
  pango_cairo_show_layout(cr, layout);
  const int drawn = canvas.inked();
  EXPECT_GT(drawn, 100);  // the text's glyphs came out

  std::string png;
  ASSERT_EQ(cairo_surface_write_to_png_stream(canvas.surface, appendPng, &png), CAIRO_STATUS_SUCCESS);
  PngReader reader{&png};
  cairo_surface_t* copy = cairo_image_surface_create_from_png_stream(readPng, &reader);
  ASSERT_EQ(cairo_surface_status(copy), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(copy), Canvas::kWidth);
  EXPECT_EQ(cairo_image_surface_get_height(copy), Canvas::kHeight);
  Canvas again;
  cairo_t* cr2 = cairo_create(again.surface);
  cairo_set_source_surface(cr2, copy, 0, 0);
  cairo_paint(cr2);
  EXPECT_EQ(again.inked(), drawn);

  cairo_destroy(cr2);
  cairo_surface_destroy(copy);
  pango_font_description_free(font);
  g_object_unref(layout);
  g_object_unref(context);
  g_object_unref(fonts);
  cairo_destroy(cr);
}

}  // namespace
