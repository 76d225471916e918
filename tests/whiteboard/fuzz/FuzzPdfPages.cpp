// A shared PDF from anyone: whatever the bytes, counting its pictures' pixels,
// reading its pages, drawing each into a page picture and writing it into a
// merged document stay within the page, size and picture bounds, and leave no
// file behind (the merged document goes to memory). Pages over the picture
// budget are written blank, as the whiteboard writes them.
#include <cairo-pdf.h>
#include <cairo.h>
#include <poppler.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "whiteboard/PdfPages.h"

// fontconfig keeps, for the whole process, what its first font lookup
// allocates (the screen layer tells the leak checker the same).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {
cairo_status_t discard(void* written, const unsigned char*, unsigned int length) {
  *static_cast<size_t*>(written) += length;
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto budget = wbpdf::ImageBudget::ofBytes({reinterpret_cast<const char*>(data), size});
  GBytes* bytes = g_bytes_new(data, size);
  GError* error = nullptr;
  PopplerDocument* doc = poppler_document_new_from_bytes(bytes, nullptr, &error);
  g_bytes_unref(bytes);
  if (error) g_error_free(error);
  if (!doc) return 0;

  const int pages = wbpdf::readablePageCount(doc);
  if (pages < 0 || pages > wbpdf::kMaxPages) std::abort();
  size_t written = 0;
  cairo_surface_t* merged = cairo_pdf_surface_create_for_stream(discard, &written, 612, 792);
  cairo_t* cr = cairo_create(merged);
  // Small pictures: the bounds are what is under test, not poppler's speed.
  for (int i = 0; i < pages && i < 8; ++i) {
    PopplerPage* page = poppler_document_get_page(doc, i);
    if (!page) continue;
    auto pageSize = wbpdf::usablePageSize(page);
    if (pageSize && (!(pageSize->width >= wbpdf::kMinPageSide) || !(pageSize->width <= wbpdf::kMaxPageSide) ||
                     !(pageSize->height >= wbpdf::kMinPageSide) || !(pageSize->height <= wbpdf::kMaxPageSide)))
      std::abort();
    if (!budget.allows(i)) {
      if (wbpdf::appendBlankPage(page, merged, cr) != pageSize.has_value()) std::abort();
      g_object_unref(page);
      continue;
    }
    if (cairo_surface_t* picture = wbpdf::renderPagePicture(page, 64, 48)) {
      if (!pageSize || cairo_image_surface_get_width(picture) != 64 || cairo_image_surface_get_height(picture) != 48)
        std::abort();
      cairo_surface_destroy(picture);
    } else if (pageSize) {
      std::abort();  // a usable page always gets its picture
    }
    if (wbpdf::appendPageForPrinting(page, merged, cr) != pageSize.has_value()) std::abort();
    g_object_unref(page);
  }
  cairo_destroy(cr);
  cairo_surface_finish(merged);
  cairo_surface_destroy(merged);
  g_object_unref(doc);
  return 0;
}
