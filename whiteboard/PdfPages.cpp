#include "whiteboard/PdfPages.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>

namespace wbpdf {

int readablePageCount(PopplerDocument* doc) {
  if (!doc) return 0;
  return std::clamp(poppler_document_get_n_pages(doc), 0, kMaxPages);
}

std::optional<PageSize> usablePageSize(PopplerPage* page) {
  if (!page) return std::nullopt;
  PageSize size;
  poppler_page_get_size(page, &size.width, &size.height);
  auto usable = [](double side) { return std::isfinite(side) && side >= kMinPageSide && side <= kMaxPageSide; };
  if (!usable(size.width) || !usable(size.height)) return std::nullopt;
  return size;
}

cairo_surface_t* renderPagePicture(PopplerPage* page, int width, int height) {
  if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide) return nullptr;
  auto size = usablePageSize(page);
  if (!size) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  const double scale = std::min(width / size->width, height / size->height);
  cairo_translate(cr, (width - size->width * scale) / 2, (height - size->height * scale) / 2);
  cairo_scale(cr, scale, scale);
  poppler_page_render(page, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

bool appendPageForPrinting(PopplerPage* page, cairo_surface_t* pdf, cairo_t* cr) {
  auto size = usablePageSize(page);
  if (!size) return false;
  const double scale = std::min(1.0, kMaxMergedSide / std::max(size->width, size->height));
  cairo_pdf_surface_set_size(pdf, size->width * scale, size->height * scale);
  cairo_save(cr);
  cairo_scale(cr, scale, scale);
  poppler_page_render_for_printing(page, cr);
  cairo_restore(cr);
  cairo_show_page(cr);
  return true;
}

}  // namespace wbpdf
