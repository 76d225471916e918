#include "whiteboard/PdfPages.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <poppler.h>
#include <qpdf/qpdf-c.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <string>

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

namespace {
cairo_surface_t* picture(PopplerPage* page, int width, int height, bool drawn) {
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
  const double scale = std::min(1.0, kMaxMergedSide / std::max(size->width, size->height));
  cairo_pdf_surface_set_size(pdf, size->width * scale, size->height * scale);
  if (drawn) {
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

namespace {

// A hostile file can nest forms without end, name a form from itself or list
// millions of resources; the walk stops at these bounds, and a page it could
// not finish counting is taken as over the budget.
constexpr int kMaxNesting = 16;             // forms, patterns and glyphs within each other
constexpr int kMaxPageVisits = 20000;       // resources looked at for one page
constexpr int kMaxDocumentVisits = 100000;  // and for the whole document

// The picture pixels of one page: the pictures its content, its forms, its
// patterns, its Type 3 glyphs, its soft masks and its annotations' appearances
// draw, each counted once per page.
class PageWalk {
 public:
  // Pixels of the resource dictionaries walked so far, by object number:
  // many documents give every page the same one, walked once then.
  using Shared = std::map<int, std::optional<double>>;

  PageWalk(qpdf_data pdf, int& documentVisits, Shared& shared)
      : pdf_(pdf), documentVisits_(documentVisits), shared_(shared) {}

  // The page's pixels, or nothing when the walk ran past its bounds.
  std::optional<double> pixels(qpdf_oh page) {
    if (page == 0) return 0.0;  // none at this index
    qpdf_oh res = inheritedResources(page);
    const int id = res ? qpdf_oh_get_object_id(pdf_, res) : 0;
    if (auto known = shared_.find(id); id != 0 && known != shared_.end()) {
      if (!known->second) return std::nullopt;
      pixels_ = *known->second;
    } else {
      resources(res, 0);
      if (id != 0) shared_[id] = stopped_ ? std::nullopt : std::optional(pixels_);
    }
    qpdf_oh annots = qpdf_oh_get_key(pdf_, page, "/Annots");
    if (qpdf_oh_is_array(pdf_, annots)) {
      const int n = qpdf_oh_get_array_n_items(pdf_, annots);
      for (int i = 0; i < n && !stopped_; ++i) appearance(qpdf_oh_get_array_item(pdf_, annots, i));
    }
    if (stopped_) return std::nullopt;
    return pixels_;
  }

 private:
  // /Resources of the page. Those it inherits were put in it from the page
  // tree as poppler walks it, from the root down; should that have failed,
  // the nearest node above it by /Parent that has some.
  qpdf_oh inheritedResources(qpdf_oh node) {
    for (int up = 0; up < kMaxNesting && qpdf_oh_is_dictionary(pdf_, node); ++up) {
      qpdf_oh res = qpdf_oh_get_key(pdf_, node, "/Resources");
      if (qpdf_oh_is_dictionary(pdf_, res)) return res;
      node = qpdf_oh_get_key(pdf_, node, "/Parent");
    }
    return 0;
  }

  // False once the bounds are passed; the walk then stops where it is.
  bool visit() {
    if (++visits_ > kMaxPageVisits || ++documentVisits_ > kMaxDocumentVisits) stopped_ = true;
    return !stopped_;
  }

  // An object met a second time on this page (through another form, or
  // through itself) is not walked again. (One number names one object: a
  // file holds one generation of each.)
  bool firstTime(qpdf_oh object) {
    const int id = qpdf_oh_get_object_id(pdf_, object);
    return id == 0 || seen_.insert(id).second;  // a direct object is within its parent: no loop
  }

  // The values of a dictionary. qpdf iterates one dictionary at a time, so
  // they are taken before any is walked.
  std::vector<qpdf_oh> values(qpdf_oh dict) {
    std::vector<qpdf_oh> out;
    if (!qpdf_oh_is_dictionary(pdf_, dict)) return out;
    qpdf_oh_begin_dict_key_iter(pdf_, dict);
    while (qpdf_oh_dict_more_keys(pdf_) && visit()) {
      const char* next = qpdf_oh_dict_next_key(pdf_);
      if (!next) break;
      std::string key = next;  // qpdf's copy lasts until its next call
      out.push_back(qpdf_oh_get_key(pdf_, dict, key.c_str()));
    }
    return out;
  }

  double side(qpdf_oh dict, const char* key) {
    qpdf_oh value = qpdf_oh_get_key(pdf_, dict, key);
    if (!qpdf_oh_is_number(pdf_, value)) return 0;
    const double v = qpdf_oh_get_numeric_value(pdf_, value);
    return std::isfinite(v) && v > 0 ? v : 0;
  }

  double area(qpdf_oh image) {
    qpdf_oh dict = qpdf_oh_get_dict(pdf_, image);
    return side(dict, "/Width") * side(dict, "/Height");
  }

  // A picture's pixels with its masks', which poppler decodes too.
  void picture(qpdf_oh image) {
    pixels_ += area(image);
    qpdf_oh dict = qpdf_oh_get_dict(pdf_, image);
    for (const char* mask : {"/SMask", "/Mask"}) {
      qpdf_oh m = qpdf_oh_get_key(pdf_, dict, mask);
      if (qpdf_oh_is_stream(pdf_, m) && firstTime(m)) pixels_ += area(m);
    }
  }

  // A stream drawn with resources of its own: a form, a tiling pattern, an
  // appearance.
  void content(qpdf_oh stream, int depth) {
    if (!qpdf_oh_is_stream(pdf_, stream) || !firstTime(stream)) return;
    if (depth > kMaxNesting) {
      stopped_ = true;
      return;
    }
    resources(qpdf_oh_get_key(pdf_, qpdf_oh_get_dict(pdf_, stream), "/Resources"), depth);
  }

  void resources(qpdf_oh res, int depth) {
    if (stopped_ || res == 0 || !qpdf_oh_is_dictionary(pdf_, res)) return;
    for (qpdf_oh x : values(qpdf_oh_get_key(pdf_, res, "/XObject"))) {
      if (stopped_ || !qpdf_oh_is_stream(pdf_, x)) continue;
      qpdf_oh subtype = qpdf_oh_get_key(pdf_, qpdf_oh_get_dict(pdf_, x), "/Subtype");
      if (qpdf_oh_is_name_and_equals(pdf_, subtype, "/Image")) {
        if (firstTime(x)) picture(x);
      } else if (qpdf_oh_is_name_and_equals(pdf_, subtype, "/Form")) {
        content(x, depth + 1);
      }
    }
    for (qpdf_oh pattern : values(qpdf_oh_get_key(pdf_, res, "/Pattern"))) content(pattern, depth + 1);
    for (qpdf_oh font : values(qpdf_oh_get_key(pdf_, res, "/Font"))) {
      if (stopped_ || !qpdf_oh_is_dictionary(pdf_, font) ||
          !qpdf_oh_is_name_and_equals(pdf_, qpdf_oh_get_key(pdf_, font, "/Subtype"), "/Type3") || !firstTime(font))
        continue;
      if (depth + 1 > kMaxNesting) {
        stopped_ = true;
        continue;
      }
      resources(qpdf_oh_get_key(pdf_, font, "/Resources"), depth + 1);
    }
    for (qpdf_oh state : values(qpdf_oh_get_key(pdf_, res, "/ExtGState"))) {
      if (stopped_ || !qpdf_oh_is_dictionary(pdf_, state)) continue;
      qpdf_oh mask = qpdf_oh_get_key(pdf_, state, "/SMask");
      if (qpdf_oh_is_dictionary(pdf_, mask)) content(qpdf_oh_get_key(pdf_, mask, "/G"), depth + 1);
    }
  }

  // An annotation's normal appearance: one stream, or one per state.
  void appearance(qpdf_oh annot) {
    if (!visit() || !qpdf_oh_is_dictionary(pdf_, annot)) return;
    qpdf_oh normal = qpdf_oh_get_key_if_dict(pdf_, qpdf_oh_get_key(pdf_, annot, "/AP"), "/N");
    if (qpdf_oh_is_stream(pdf_, normal)) {
      content(normal, 1);
      return;
    }
    for (qpdf_oh state : values(normal)) content(state, 1);
  }

  qpdf_data pdf_;
  int& documentVisits_;
  Shared& shared_;
  int visits_ = 0;
  bool stopped_ = false;
  double pixels_ = 0;
  std::set<int> seen_;
};

// qpdf is loaded on first use in the application; without it every page is
// drawn, as before pictures were counted.
bool qpdfMissing(qpdf_data pdf) {
  if (pdf) return false;
  static std::once_flag logged;
  std::call_once(logged, [] { platform::log::line("whiteboard: qpdf not available, PDF pictures not counted"); });
  return true;
}

template <typename Read>
std::vector<bool> pagesOver(Read read) {
  qpdf_data pdf = qpdf_init();
  if (qpdfMissing(pdf)) return {};
  qpdf_silence_errors(pdf);
  qpdf_set_suppress_warnings(pdf, QPDF_TRUE);
  qpdf_set_attempt_recovery(pdf, QPDF_TRUE);
  std::vector<bool> over;
  const int pages = (read(pdf) & QPDF_ERRORS) ? -1 : qpdf_get_num_pages(pdf);
  if (pages >= 0) qpdf_push_inherited_attributes_to_page(pdf);  // resources a broken /Parent would hide
  if (pages < 0) {
    qpdf_error error = qpdf_has_error(pdf) ? qpdf_get_error(pdf) : nullptr;
    const char* why = error ? qpdf_get_error_full_text(pdf, error) : nullptr;
    platform::log::linef("whiteboard: pictures of a PDF not counted: %s", why ? why : "unreadable");
  }
  int documentVisits = 0;
  PageWalk::Shared shared;
  for (int i = 0; i < std::min(pages, kMaxPages); ++i) {
    std::optional<double> pixels = PageWalk(pdf, documentVisits, shared).pixels(qpdf_get_page_n(pdf, size_t(i)));
    if (!pixels)
      platform::log::linef("whiteboard: page %d names too many or too deeply nested resources, not drawn", i);
    else if (*pixels > kMaxImagePixels)
      platform::log::linef("whiteboard: page %d holds pictures of %.0f pixels, not drawn", i, *pixels);
    over.push_back(!pixels || *pixels > kMaxImagePixels);
    qpdf_oh_release_all(pdf);  // the handles of this page's walk
  }
  qpdf_cleanup(&pdf);
  return over;
}

}  // namespace

ImageBudget ImageBudget::ofFile(const std::filesystem::path& path) {
  ImageBudget budget;
  budget.over_ = pagesOver([&](qpdf_data pdf) { return qpdf_read(pdf, path.c_str(), nullptr); });
  return budget;
}

ImageBudget ImageBudget::ofBytes(std::string_view bytes) {
  ImageBudget budget;
  budget.over_ = pagesOver(
      [&](qpdf_data pdf) { return qpdf_read_memory(pdf, "shared PDF", bytes.data(), bytes.size(), nullptr); });
  return budget;
}

bool ImageBudget::allows(int page) const { return page < 0 || size_t(page) >= over_.size() || !over_[size_t(page)]; }

}  // namespace wbpdf
