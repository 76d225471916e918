/*
 * Opens PDFs through poppler, checks page sizes and draws pages into cairo pictures or a cairo
 * PDF. Both openDocument overloads hand a linearized file to plain(), which reopens it from padded
 * bytes; other files keep their first document. Drawing goes through picture() or appendPage(),
 * which ask usablePageSize() before they scale anything, and whose `drawn` flag gives the blank
 * variants the same geometry. Documents, surfaces and error texts go back to the caller.
 */
#include "whiteboard/PdfPages.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>

#include "platform/Files.h"
#include "platform/Log.h"
#include "whiteboard/PdfPagesBytes.h"

namespace wbpdf {

namespace detail {

// The file's bytes, read at once into a string of its size (a stream copy
// grows and copies a large file many times over); nothing when it cannot
// be read, or is larger than kMaxHeldFile.
std::optional<std::string> readHeld(const std::filesystem::path& path, std::string* error) {
  // Opening at the end makes tellg() give the size; -1 stands for a file that did not open.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
  if (size < 0 || size_t(size) > kMaxHeldFile) {
    if (error) *error = size < 0 ? "cannot read " + path.string() : "larger than we hold";
    return std::nullopt;
  }
  std::string bytes(size_t(size), '\0');
  in.seekg(0);
  in.read(bytes.data(), size);
  bytes.resize(size_t(in.gcount()));  // what is there, should it have shrunk meanwhile
  // A short read sets eofbit and failbit but not badbit, so a file that shrank still comes back,
  // only shorter.
  if (in.bad()) {
    if (error) *error = "cannot read " + path.string();
    return std::nullopt;
  }
  return bytes;
}

}  // namespace detail

using detail::readHeld;

namespace {

void deleteString(gpointer data) { delete static_cast<std::string*>(data); }

// `pdf` as poppler reads it, a newline after it when `padded`.
PopplerDocument* fromBytes(std::string_view pdf, bool padded, std::string* error) {
  // The GBytes points into this string's buffer, so the string lives on the heap until the last
  // reference goes and deleteString frees it.
  auto* held = new std::string(pdf);
  // The newline goes in before data() is taken, since growing the string can move its buffer.
  if (padded) held->push_back('\n');
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(), deleteString, held);
  if (!bytes) {
    delete held;
    if (error) *error = "glib not available";
    return nullptr;
  }
  GError* failure = nullptr;
  PopplerDocument* doc = poppler_document_new_from_bytes(bytes, nullptr, &failure);
  g_bytes_unref(bytes);  // the document holds its own reference
  if (failure) {
    if (error) *error = failure->message;
    g_error_free(failure);
  } else if (!doc && error) {
    *error = "not readable";
  }
  return doc;
}

// poppler reads a file as linearized only while the length its first object
// gives is the file's: one byte more (a newline after its end, which no
// reader minds) makes it a plain file, read from its last cross-reference
// table and page tree, as qpdf reads it.
PopplerDocument* plain(PopplerDocument* doc, std::string_view pdf, std::string* error) {
  // Takes over the caller's reference: `doc` comes back as it is or is released here. A null
  // passes through with its error already set.
  if (!doc || !poppler_document_is_linearized(doc)) return doc;
  g_object_unref(doc);
  doc = fromBytes(pdf, true, error);
  if (doc && poppler_document_is_linearized(doc)) {
    g_object_unref(doc);
    if (error) *error = "linearized file not readable as a plain one";
    return nullptr;
  }
  return doc;
}

}  // namespace

PopplerDocument* openDocument(std::string_view pdf, std::string* error) {
  return plain(fromBytes(pdf, false, error), pdf, error);
}

PopplerDocument* openDocument(const std::filesystem::path& path, std::string* error) {
  GError* failure = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &failure);
  PopplerDocument* doc = uri ? poppler_document_new_from_file(uri, nullptr, &failure) : nullptr;
  g_free(uri);
  if (failure) {
    if (error) *error = failure->message;
    g_error_free(failure);
  } else if (!doc && error) {
    *error = "not readable";
  }
  // A file that is not linearized stays open from its path, with no copy held in memory.
  if (!doc || !poppler_document_is_linearized(doc)) return doc;
  g_object_unref(doc);
  std::error_code ec;
  // The size is checked before anything is read; readHeld() checks again because the file may
  // change in between.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxHeldFile) {
    platform::log::linef("whiteboard: linearized PDF %s of %ju bytes too large to open, more than %zu", path.c_str(),
                         uintmax_t(ec ? 0 : size), kMaxHeldFile);
    if (error) *error = "linearized PDF too large to open";
    return nullptr;
  }
  std::string why;
  std::optional<std::string> bytes = readHeld(path, &why);
  if (!bytes) {
    if (error) *error = why;
    return nullptr;
  }
  // fromBytes() copies the bytes each time, so the local string may go once this returns.
  return plain(fromBytes(*bytes, false, error), *bytes, error);
}

int readablePageCount(PopplerDocument* doc) {
  if (!doc) return 0;
  return std::clamp(poppler_document_get_n_pages(doc), 0, kMaxPages);
}

std::optional<PageSize> usablePageSize(PopplerPage* page) {
  if (!page) return std::nullopt;
  PageSize size;
  poppler_page_get_size(page, &size.width, &size.height);
  // The lower bound also keeps the divisions by a page side in picture() and appendPage() away
  // from zero.
  auto usable = [](double side) { return std::isfinite(side) && side >= kMinPageSide && side <= kMaxPageSide; };
  if (!usable(size.width) || !usable(size.height)) return std::nullopt;
  return size;
}

namespace {
cairo_surface_t* picture(PopplerPage* page, int width, int height, bool drawn) {
  // Checked before allocating: at four bytes a pixel, the largest picture takes 4096 x 4096 x 4
  // bytes, 64 MiB.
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
  // The smaller ratio fits both sides: a 600 x 800 page in 300 x 300 pixels gets 0.375, is drawn
  // 225 x 300 and leaves 37.5 pixels left and right.
  const double scale = std::min(width / size->width, height / size->height);
  // Moved before scaling, so the margins count in pixels, not points.
  cairo_translate(cr, (width - size->width * scale) / 2, (height - size->height * scale) / 2);
  cairo_scale(cr, scale, scale);
  if (drawn) poppler_page_render(page, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}
}  // namespace

cairo_surface_t* renderPagePicture(PopplerPage* page, int width, int height) {
  return picture(page, width, height, true);
}

cairo_surface_t* renderBlankPicture(PopplerPage* page, int width, int height) {
  return picture(page, width, height, false);
}

namespace {
bool appendPage(PopplerPage* page, cairo_surface_t* pdf, cairo_t* cr, bool drawn) {
  auto size = usablePageSize(page);
  if (!size) return false;
  // Never enlarges: a 3168 x 1000 page gets 0.5 and becomes 1584 x 500, while a smaller one keeps
  // 1.0.
  const double scale = std::min(1.0, kMaxMergedSide / std::max(size->width, size->height));
  // cairo wants the page size set before anything is drawn on that page.
  cairo_pdf_surface_set_size(pdf, size->width * scale, size->height * scale);
  if (drawn) {
    // Saved and restored so that this page's scale does not carry over to the next one drawn with
    // `cr`.
    cairo_save(cr);
    cairo_scale(cr, scale, scale);
    poppler_page_render_for_printing(page, cr);
    cairo_restore(cr);
  }
  cairo_show_page(cr);
  return true;
}
}  // namespace

bool appendPageForPrinting(PopplerPage* page, cairo_surface_t* pdf, cairo_t* cr) {
  return appendPage(page, pdf, cr, true);
}

bool appendBlankPage(PopplerPage* page, cairo_surface_t* pdf, cairo_t* cr) { return appendPage(page, pdf, cr, false); }

}  // namespace wbpdf
