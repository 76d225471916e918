#include "whiteboard/PdfPages.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <poppler.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "platform/Log.h"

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

namespace {

double side(QPDFObjectHandle dict, const char* key) {
  QPDFObjectHandle value = dict.getKey(key);
  if (!value.isNumber()) return 0;
  double v = value.getNumericValue();
  return std::isfinite(v) && v > 0 ? v : 0;
}

// A picture's pixels with its soft mask's, which poppler decodes too.
double pixelsOf(QPDFObjectHandle image) {
  QPDFObjectHandle dict = image.getDict();
  double pixels = side(dict, "/Width") * side(dict, "/Height");
  QPDFObjectHandle mask = dict.getKey("/SMask");
  if (mask.isStream()) pixels += side(mask.getDict(), "/Width") * side(mask.getDict(), "/Height");
  return pixels;
}

std::vector<bool> pagesOver(QPDF& pdf) {
  std::vector<bool> over;
  for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    if (int(over.size()) >= kMaxPages) break;
    double pixels = 0;
    std::set<QPDFObjGen> seen;  // a picture named by several forms is one picture
    page.forEachImage(true, [&](QPDFObjectHandle& image, QPDFObjectHandle&, const std::string&) {
      if (seen.insert(image.getObjGen()).second) pixels += pixelsOf(image);
    });
    if (pixels > kMaxImagePixels)
      platform::log::linef("whiteboard: page %zu holds pictures of %.0f pixels, not drawn", over.size(), pixels);
    over.push_back(pixels > kMaxImagePixels);
  }
  return over;
}

template <typename Load>
std::vector<bool> readPages(Load load) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(true);
    load(pdf);
    return pagesOver(pdf);
  } catch (const std::exception& e) {
    platform::log::linef("whiteboard: pictures of a PDF not counted: %s", e.what());
  }
  return {};
}

}  // namespace

ImageBudget ImageBudget::ofFile(const std::filesystem::path& path) {
  ImageBudget budget;
  budget.over_ = readPages([&](QPDF& pdf) { pdf.processFile(path.c_str()); });
  return budget;
}

ImageBudget ImageBudget::ofBytes(std::string_view bytes) {
  ImageBudget budget;
  budget.over_ = readPages([&](QPDF& pdf) { pdf.processMemoryFile("shared PDF", bytes.data(), bytes.size()); });
  return budget;
}

bool ImageBudget::allows(int page) const { return page < 0 || size_t(page) >= over_.size() || !over_[size_t(page)]; }

}  // namespace wbpdf
