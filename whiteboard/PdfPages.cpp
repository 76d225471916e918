#include "whiteboard/PdfPages.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <poppler.h>
#include <qpdf/qpdf-c.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "platform/Files.h"
#include "platform/Log.h"

namespace wbpdf {

namespace {

// The file's bytes, read at once into a string of its size (a stream copy
// grows and copies a large file many times over); nothing when it cannot
// be read, or is larger than kMaxHeldFile.
std::optional<std::string> readHeld(const std::filesystem::path& path, std::string* error = nullptr) {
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
  if (in.bad()) {
    if (error) *error = "cannot read " + path.string();
    return std::nullopt;
  }
  return bytes;
}

void deleteString(gpointer data) { delete static_cast<std::string*>(data); }

// `pdf` as poppler reads it, a newline after it when `padded`.
PopplerDocument* fromBytes(std::string_view pdf, bool padded, std::string* error) {
  auto* held = new std::string(pdf);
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
  if (!doc || !poppler_document_is_linearized(doc)) return doc;
  g_object_unref(doc);
  std::error_code ec;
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

// Picture sides as PDF syntax writes them (/Width or /W, /Height or /H, then
// a number), found in bytes without reading the structure around them: the
// pictures written into content (BI /W 640 /H 480 ... ID), and every picture
// a damaged file names. Widths are not paired with their heights, since a
// broken dictionary could part them: the pixels are bounded by the widest
// picture times all heights added up (and the other way round).
class Sides {
 public:
  void scan(std::string_view bytes);
  void add(const Sides& other) {
    widest_ = std::max(widest_, other.widest_);
    tallest_ = std::max(tallest_, other.tallest_);
    widths_ += other.widths_;
    heights_ += other.heights_;
    unknown_ = unknown_ || other.unknown_;
  }
  // Infinite when a side is given by reference, which a plain scan cannot follow.
  double bound() const {
    if (unknown_) return std::numeric_limits<double>::infinity();
    return std::min(widest_ * heights_, widths_ * tallest_);
  }

 private:
  double widest_ = 0, widths_ = 0, tallest_ = 0, heights_ = 0;
  bool unknown_ = false;
};

bool pdfSpace(char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool pdfDelimiter(char c) { return c != 0 && std::strchr("()<>[]{}/%", c) != nullptr; }
bool digit(char c) { return c >= '0' && c <= '9'; }
int hexDigit(char c) {
  if (digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Past spaces and comments, which a PDF reader skips between a key and its value.
size_t skipBlank(std::string_view s, size_t i) {
  while (i < s.size()) {
    if (pdfSpace(s[i])) {
      ++i;
    } else if (s[i] == '%') {
      while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
    } else {
      break;
    }
  }
  return i;
}

// The number at `i` and the index after it. Its size only: a negative side
// is no picture, and signs are where a damaged file could hide one.
std::optional<double> numberAt(std::string_view s, size_t& i) {
  size_t j = i;
  while (j < s.size() && (s[j] == '-' || s[j] == '+')) ++j;
  double value = 0;
  bool any = false;
  for (; j < s.size() && digit(s[j]); ++j, any = true) value = value * 10 + (s[j] - '0');
  if (j < s.size() && s[j] == '.')
    for (double scale = 0.1; ++j < s.size() && digit(s[j]); scale /= 10, any = true) value += (s[j] - '0') * scale;
  if (!any) return std::nullopt;
  i = j;
  return value;
}

// Whether "generation R" follows the number that ends at `i`.
bool referenceAt(std::string_view s, size_t i) {
  size_t j = skipBlank(s, i);
  if (j == i) return false;
  size_t k = j;
  while (k < s.size() && digit(s[k])) ++k;
  if (k == j) return false;
  k = skipBlank(s, k);
  return k < s.size() && s[k] == 'R' && (k + 1 == s.size() || pdfSpace(s[k + 1]) || pdfDelimiter(s[k + 1]));
}

void Sides::scan(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const void* slash = std::memchr(s.data() + i, '/', s.size() - i);
    if (!slash) break;
    i = size_t(static_cast<const char*>(slash) - s.data()) + 1;
    // The name, #xx escapes undone; only a short one can be a side.
    char name[8];
    size_t length = 0;
    bool tooLong = false;
    while (i < s.size() && !pdfSpace(s[i]) && !pdfDelimiter(s[i])) {
      char c = s[i++];
      if (c == '#' && i + 1 < s.size() && hexDigit(s[i]) >= 0 && hexDigit(s[i + 1]) >= 0) {
        c = char(hexDigit(s[i]) * 16 + hexDigit(s[i + 1]));
        i += 2;
      }
      if (length < sizeof name)
        name[length++] = c;
      else
        tooLong = true;
    }
    const std::string_view key(name, length);
    const bool width = key == "Width" || key == "W", height = key == "Height" || key == "H";
    if (tooLong || (!width && !height)) continue;
    size_t at = skipBlank(s, i);
    std::optional<double> side = numberAt(s, at);
    if (!side) continue;
    i = at;
    if (referenceAt(s, at)) {
      unknown_ = true;
    } else if (width) {
      widest_ = std::max(widest_, *side);
      widths_ += *side;
    } else {
      tallest_ = std::max(tallest_, *side);
      heights_ += *side;
    }
  }
}

// Content streams compressed with a filter other than zlib alone (old LZW
// files, ASCII armour) are undone by qpdf when this small: what it makes of
// them stays within some tens of megabytes.
constexpr size_t kMaxOtherFilterInput = 64 * 1024;
// All content read for the pictures written into it, for one document.
constexpr size_t kMaxDocumentContentBytes = size_t(256) << 20;

// `size` bytes decompressed with zlib onto `out`, as long as `out` stays
// within `room` bytes: false past it (nothing after it is looked at). A
// damaged stream gives what came before the damage, as poppler draws it.
bool inflateInto(const unsigned char* in, size_t size, size_t room, std::string& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  constexpr size_t kChunk = 64 * 1024;
  auto chunk = std::make_unique<unsigned char[]>(kChunk);
  z.next_in = const_cast<unsigned char*>(in);
  size_t left = size;
  bool fits = true;
  for (int status = Z_OK; status == Z_OK;) {
    if (z.avail_in == 0) {
      z.avail_in = static_cast<uInt>(std::min<size_t>(left, UINT_MAX));
      left -= z.avail_in;
    }
    z.next_out = chunk.get();
    z.avail_out = kChunk;
    status = inflate(&z, Z_NO_FLUSH);
    const size_t made = kChunk - z.avail_out;
    if (made > room - std::min(room, out.size())) {
      fits = false;
      break;
    }
    out.append(reinterpret_cast<const char*>(chunk.get()), made);
    if (made == 0 && z.avail_in == 0 && left == 0) break;  // a stream cut short
  }
  inflateEnd(&z);
  return fits;
}

struct QpdfBuffer {
  unsigned char* data = nullptr;
  size_t size = 0;
  ~QpdfBuffer() { std::free(data); }
};

// The bytes a content stream draws from, appended to `out` while it stays
// within `room`: false when they do not fit, or are compressed in a way we
// do not undo for a stream this large. Data qpdf cannot read adds nothing:
// qpdf reports the file damaged then, which bounds the page otherwise.
bool appendContent(qpdf_data pdf, qpdf_oh stream, size_t room, std::string& out) {
  qpdf_oh dict = qpdf_oh_get_dict(pdf, stream);
  qpdf_oh filter = qpdf_oh_get_key(pdf, dict, "/Filter");
  if (qpdf_oh_is_array(pdf, filter) && qpdf_oh_get_array_n_items(pdf, filter) == 1)
    filter = qpdf_oh_get_array_item(pdf, filter, 0);
  const bool plain = qpdf_oh_is_null(pdf, filter);
  const bool zlibOnly = (qpdf_oh_is_name_and_equals(pdf, filter, "/FlateDecode") ||
                         qpdf_oh_is_name_and_equals(pdf, filter, "/Fl")) &&
                        qpdf_oh_is_null(pdf, qpdf_oh_get_key(pdf, dict, "/DecodeParms"));
  QpdfBuffer raw;
  if (qpdf_oh_get_stream_data(pdf, stream, qpdf_dl_none, nullptr, &raw.data, &raw.size) & QPDF_ERRORS) return true;
  if (plain) {
    if (raw.size > room - std::min(room, out.size())) return false;
    out.append(reinterpret_cast<const char*>(raw.data), raw.size);
    return true;
  }
  if (zlibOnly) return inflateInto(raw.data, raw.size, room, out);
  if (raw.size > kMaxOtherFilterInput) return false;
  QpdfBuffer decoded;
  QPDF_BOOL filtered = QPDF_FALSE;
  if (qpdf_oh_get_stream_data(pdf, stream, qpdf_dl_generalized, &filtered, &decoded.data, &decoded.size) &
      QPDF_ERRORS)
    return true;
  if (!filtered || decoded.size > room - std::min(room, out.size())) return false;
  out.append(reinterpret_cast<const char*>(decoded.data), decoded.size);
  return true;
}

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
  // What the walk of one resource dictionary found.
  struct Walked {
    double pixels = 0;
    Sides written;              // of the pictures written into its forms and glyphs
    const char* why = nullptr;  // why it stopped, if it did
    std::set<int> objects;      // the objects it read, by number
  };
  // The resource dictionaries walked so far, by object number: many
  // documents give every page the same one, walked once then.
  using Shared = std::map<int, Walked>;
  // What the document's walks have cost so far.
  struct Spent {
    int visits = 0;
    size_t contentBytes = 0;
  };

  PageWalk(qpdf_data pdf, Spent& spent, Shared& shared) : pdf_(pdf), spent_(spent), shared_(shared) {}

  // The page's pixels: its pictures' and those written into its content.
  // Nothing when the walk ran past its bounds (why() says which).
  std::optional<double> pixels(qpdf_oh page) {
    if (page == 0) return 0.0;  // none at this index
    held(page);
    qpdf_oh res = inheritedResources(page);
    const int id = res ? qpdf_oh_get_object_id(pdf_, res) : 0;
    if (auto known = shared_.find(id); id != 0 && known != shared_.end()) {
      pixels_ = known->second.pixels;
      written_ = known->second.written;
      why_ = known->second.why;
      objects_.insert(known->second.objects.begin(), known->second.objects.end());
    } else {
      std::set<int> before;
      before.swap(objects_);
      resources(res, 0);
      if (id != 0) shared_[id] = {pixels_, written_, why_, objects_};
      objects_.insert(before.begin(), before.end());
    }
    if (!why_) pageContent(key(page, "/Contents"));
    qpdf_oh annots = key(page, "/Annots");
    if (qpdf_oh_is_array(pdf_, annots)) {
      const int n = qpdf_oh_get_array_n_items(pdf_, annots);
      for (int i = 0; i < n && !why_; ++i) appearance(item(annots, i));
    }
    if (why_) return std::nullopt;
    return pixels_ + written_.bound();
  }
  const char* why() const { return why_; }
  // Whether the page named an object the file does not hold: a reference
  // qpdf's repair of a damaged file lost (poppler's may have found it).
  bool dangling() const { return dangling_; }
  // The objects the page was read from, by number (its page tree nodes
  // apart): what its count rests on.
  const std::set<int>& objects() const { return objects_; }

 private:
  qpdf_oh key(qpdf_oh dict, const char* name) { return held(qpdf_oh_get_key(pdf_, dict, name)); }
  qpdf_oh item(qpdf_oh array, int i) { return held(qpdf_oh_get_array_item(pdf_, array, i)); }
  qpdf_oh held(qpdf_oh value) {
    const int id = qpdf_oh_get_object_id(pdf_, value);
    if (id != 0) {
      objects_.insert(id);
      if (qpdf_oh_is_null(pdf_, value)) dangling_ = true;
    }
    return value;
  }

  // /Resources of the page. Those it inherits were put in it from the page
  // tree as poppler walks it, from the root down; should that have failed,
  // the nearest node above it by /Parent that has some.
  qpdf_oh inheritedResources(qpdf_oh node) {
    for (int up = 0; up < kMaxNesting && qpdf_oh_is_dictionary(pdf_, node); ++up) {
      qpdf_oh res = key(node, "/Resources");
      if (qpdf_oh_is_dictionary(pdf_, res)) return res;
      node = key(node, "/Parent");
    }
    return 0;
  }

  static constexpr const char* kTooMany = "names too many or too deeply nested resources";
  static constexpr const char* kTooLarge = "has more content than we read";

  // False once the bounds are passed; the walk then stops where it is.
  bool visit() {
    if (++visits_ > kMaxPageVisits || ++spent_.visits > kMaxDocumentVisits) stop(kTooMany);
    return !why_;
  }
  void stop(const char* why) {
    if (!why_) why_ = why;
  }

  // The pictures written into content: `streams` read one after the other,
  // as poppler reads a page's content streams (a space between two), at
  // most kMaxContentBytes for the page and kMaxDocumentContentBytes for the
  // document.
  void written(const std::vector<qpdf_oh>& streams) {
    std::string bytes;
    for (qpdf_oh stream : streams) {
      if (why_) return;
      const size_t room = std::min(kMaxContentBytes - contentBytes_, kMaxDocumentContentBytes - spent_.contentBytes);
      const size_t before = bytes.size();
      if (before > 0) bytes += '\n';
      const bool fits = appendContent(pdf_, stream, bytes.size() + room, bytes);
      const size_t read = bytes.size() - before;
      contentBytes_ += std::min(read, kMaxContentBytes - contentBytes_);
      spent_.contentBytes += std::min(read, kMaxDocumentContentBytes - spent_.contentBytes);
      if (!fits) stop(kTooLarge);
    }
    if (!why_) written_.scan(bytes);
  }

  // The page's content: one stream or an array of them.
  void pageContent(qpdf_oh contents) {
    std::vector<qpdf_oh> streams;
    if (qpdf_oh_is_array(pdf_, contents)) {
      const int n = qpdf_oh_get_array_n_items(pdf_, contents);
      for (int i = 0; i < n && visit(); ++i) streams.push_back(item(contents, i));
    } else {
      streams.push_back(contents);
    }
    std::erase_if(streams, [&](qpdf_oh s) { return !qpdf_oh_is_stream(pdf_, s); });
    written(streams);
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
      std::string name = next;  // qpdf's copy lasts until its next call
      out.push_back(key(dict, name.c_str()));
    }
    return out;
  }

  double side(qpdf_oh dict, const char* name) {
    qpdf_oh value = key(dict, name);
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
      qpdf_oh m = key(dict, mask);
      if (qpdf_oh_is_stream(pdf_, m) && firstTime(m)) pixels_ += area(m);
    }
  }

  // A stream drawn with resources of its own: a form, a tiling pattern, an
  // appearance.
  void content(qpdf_oh stream, int depth) {
    if (!qpdf_oh_is_stream(pdf_, stream) || !firstTime(stream)) return;
    if (depth > kMaxNesting) {
      stop(kTooMany);
      return;
    }
    written({stream});
    resources(key(qpdf_oh_get_dict(pdf_, stream), "/Resources"), depth);
  }

  void resources(qpdf_oh res, int depth) {
    if (why_ || res == 0 || !qpdf_oh_is_dictionary(pdf_, res)) return;
    for (qpdf_oh x : values(key(res, "/XObject"))) {
      if (why_ || !qpdf_oh_is_stream(pdf_, x)) continue;
      qpdf_oh subtype = key(qpdf_oh_get_dict(pdf_, x), "/Subtype");
      if (qpdf_oh_is_name_and_equals(pdf_, subtype, "/Image")) {
        if (firstTime(x)) picture(x);
      } else if (qpdf_oh_is_name_and_equals(pdf_, subtype, "/Form")) {
        content(x, depth + 1);
      }
    }
    for (qpdf_oh pattern : values(key(res, "/Pattern"))) content(pattern, depth + 1);
    for (qpdf_oh font : values(key(res, "/Font"))) {
      if (why_ || !qpdf_oh_is_dictionary(pdf_, font) ||
          !qpdf_oh_is_name_and_equals(pdf_, key(font, "/Subtype"), "/Type3") || !firstTime(font))
        continue;
      if (depth + 1 > kMaxNesting) {
        stop(kTooMany);
        continue;
      }
      // Its glyphs are content too (bitmap fonts write each glyph as a picture).
      std::vector<qpdf_oh> glyphs = values(key(font, "/CharProcs"));
      for (qpdf_oh glyph : glyphs)
        if (qpdf_oh_is_stream(pdf_, glyph) && firstTime(glyph)) written({glyph});
      resources(key(font, "/Resources"), depth + 1);
    }
    for (qpdf_oh state : values(key(res, "/ExtGState"))) {
      if (why_ || !qpdf_oh_is_dictionary(pdf_, state)) continue;
      qpdf_oh mask = key(state, "/SMask");
      if (qpdf_oh_is_dictionary(pdf_, mask)) content(key(mask, "/G"), depth + 1);
    }
  }

  // An annotation's normal appearance: one stream, or one per state.
  void appearance(qpdf_oh annot) {
    if (!visit() || !qpdf_oh_is_dictionary(pdf_, annot)) return;
    qpdf_oh normal = qpdf_oh_get_key_if_dict(pdf_, key(annot, "/AP"), "/N");
    if (qpdf_oh_is_stream(pdf_, normal)) {
      content(normal, 1);
      return;
    }
    for (qpdf_oh state : values(normal)) content(state, 1);
  }

  qpdf_data pdf_;
  Spent& spent_;
  Shared& shared_;
  int visits_ = 0;
  size_t contentBytes_ = 0;
  const char* why_ = nullptr;
  bool dangling_ = false;
  double pixels_ = 0;
  Sides written_;
  std::set<int> seen_;
  std::set<int> objects_;
};

// qpdf is loaded on first use in the application; without it every page is
// drawn, as before pictures were counted.
bool qpdfMissing(qpdf_data pdf) {
  if (pdf) return false;
  static std::once_flag logged;
  std::call_once(logged, [] { platform::log::line("whiteboard: qpdf not available, PDF pictures not counted"); });
  return true;
}

// Where in the file qpdf met each damage it warned of since it was last
// asked (it warns of every repair), 0 for a place it does not give. The
// places are numbers qpdf reports, not its wording, which changes between
// its versions.
std::vector<unsigned long long> warnings(qpdf_data pdf) {
  std::vector<unsigned long long> at;
  while (qpdf_more_warnings(pdf)) {
    qpdf_error warning = qpdf_next_warning(pdf);
    at.push_back(warning ? qpdf_get_error_file_position(pdf, warning) : 0);
  }
  return at;
}

// An object as its header ("12 0 obj") places it in the file's bytes.
struct Header {
  int id = 0, generation = 0;
  size_t at = 0;
};

// The objects a file holds, found in its bytes, in file order: poppler
// repairs a broken cross-reference table from these.
constexpr size_t kMaxCheckedObjects = 100000;
std::vector<Header> objectHeaders(std::string_view s) {
  std::vector<Header> out;
  for (size_t at = s.find("obj"); at != std::string_view::npos; at = s.find("obj", at + 3)) {
    if (at + 3 < s.size() && !pdfSpace(s[at + 3]) && !pdfDelimiter(s[at + 3])) continue;
    size_t i = at;
    auto number = [&](size_t& end) -> std::optional<int> {
      size_t start = end;
      while (start > 0 && digit(s[start - 1])) --start;
      if (start == end || end - start > 9) return std::nullopt;
      const int n = std::atoi(std::string(s.substr(start, end - start)).c_str());
      end = start;
      return n;
    };
    while (i > 0 && pdfSpace(s[i - 1])) --i;
    std::optional<int> generation = number(i);
    if (!generation || i == 0 || !pdfSpace(s[i - 1])) continue;
    while (i > 0 && pdfSpace(s[i - 1])) --i;
    std::optional<int> id = number(i);
    if (!id || *id == 0) continue;  // what comes before it does not matter: poppler finds "endobj12 0 obj" too
    out.push_back({*id, *generation, i});
    if (out.size() > kMaxCheckedObjects) break;
  }
  return out;
}

// What the file's bytes say, whatever its structure.
struct Named {
  std::vector<Header> objects;
  bool whole = true;  // false for a file too large to scan, or with too many objects to check
  // What could make two repairs of a broken cross-reference table differ:
  // two objects of one number, objects packed in object streams, two roots.
  bool ambiguous = false;

  // The object whose bytes hold `position` (from its header to the next
  // one), 0 for none.
  int objectAt(unsigned long long position) const {
    auto after = std::upper_bound(objects.begin(), objects.end(), position,
                                  [](unsigned long long p, const Header& h) { return p < h.at; });
    return after == objects.begin() ? 0 : std::prev(after)->id;
  }
};

// All content decompressed from a damaged file's streams, found without its
// structure, to find the pictures written into it.
constexpr size_t kMaxDamagedContentBytes = size_t(128) << 20;

// The pixels of the pictures a damaged file's bytes name, those written into
// its compressed streams too; infinite when there is more than we read.
double namedPixels(std::optional<std::string_view> bytes) {
  if (!bytes) return std::numeric_limits<double>::infinity();
  const std::string_view s = *bytes;
  Sides all;
  all.scan(s);
  size_t room = kMaxDamagedContentBytes;
  for (size_t at = s.find("stream"); at != std::string_view::npos; at = s.find("stream", at + 6)) {
    if (at >= 3 && s.substr(at - 3, 3) == "end") continue;
    size_t start = at + 6;
    if (start < s.size() && s[start] == '\r') ++start;
    if (start < s.size() && s[start] == '\n') ++start;
    const size_t end = std::min(s.find("endstream", start), s.size());
    std::string content;
    const bool fits = inflateInto(reinterpret_cast<const unsigned char*>(s.data() + start), end - start, room, content);
    if (!fits) return std::numeric_limits<double>::infinity();
    room -= content.size();
    all.scan(content);
  }
  return all.bound();
}

Named named(std::optional<std::string_view> bytes) {
  Named out;
  if (!bytes) {
    out.whole = false;
    return out;
  }
  out.objects = objectHeaders(*bytes);
  out.whole = out.objects.size() <= kMaxCheckedObjects;
  std::vector<int> ids;
  for (const auto& object : out.objects) ids.push_back(object.id);
  std::sort(ids.begin(), ids.end());
  const size_t root = bytes->find("/Root");
  out.ambiguous = std::adjacent_find(ids.begin(), ids.end()) != ids.end() ||
                  bytes->find("/ObjStm") != std::string_view::npos ||
                  (root != std::string_view::npos && bytes->find("/Root", root + 1) != std::string_view::npos);
  return out;
}

// The objects the file holds that qpdf lacks: it reads a cross-reference
// table that lies (a wrong generation, say) as it stands, where poppler
// takes the object it points at, and it drops an object it gave up reading.
std::set<int> objectsLost(qpdf_data pdf, const Named& file) {
  std::set<int> lost;
  for (size_t i = 0; i < file.objects.size(); ++i) {
    if (qpdf_oh_is_null(pdf, qpdf_get_object_by_id(pdf, file.objects[i].id, file.objects[i].generation)))
      lost.insert(file.objects[i].id);
    if (i % 1000 == 999) qpdf_oh_release_all(pdf);
  }
  qpdf_oh_release_all(pdf);
  return lost;
}

// The references ("12 0 R") a file's bytes make, read a piece at a time:
// every one poppler can follow in a file of plain cross-reference tables,
// whose objects all stand in its bytes, and perhaps a few that are only
// text within strings, comments or streams, or in an object a later one
// of its number replaced.
class References {
 public:
  // The next piece of the file; `last` for its end.
  void scan(std::string_view piece, bool last) {
    // What is left of the previous piece first: a reference can straddle two.
    std::string_view s = piece;
    if (!carry_.empty()) {
      carry_.append(piece);  // into the room of the previous pieces
      s = carry_;
    }
    const size_t end = last ? s.size() : s.size() - std::min(s.size(), size_t(1));
    for (size_t at = from_; at < end;) {
      const void* r = std::memchr(s.data() + at, 'R', end - at);
      if (!r) break;
      at = size_t(static_cast<const char*>(r) - s.data());
      reference(s, at);
      ++at;
    }
    // Enough of the end kept to look back from an "R" in the next piece.
    constexpr size_t kKept = 256;
    const size_t keep = std::min(s.size(), kKept);
    from_ = keep - (s.size() - end);
    atStart_ = atStart_ && s.size() == keep;
    if (carry_.empty())
      carry_.assign(s.substr(s.size() - keep));
    else
      carry_.erase(0, carry_.size() - keep);
  }
  const std::set<std::pair<int, int>>& found() const { return found_; }
  // Whether they are more than we look up, or one could not be read whole.
  bool unsure() const { return unsure_ || found_.size() > kMaxCheckedObjects; }

 private:
  // The "R" at `at`: a reference when it stands alone after two whole numbers.
  void reference(std::string_view s, size_t at) {
    if (at + 1 < s.size() && !pdfSpace(s[at + 1]) && !pdfDelimiter(s[at + 1])) return;
    size_t i = at;
    int numbers[2] = {0, 0};
    for (int& number : numbers) {
      const size_t spaces = i;
      bool newLine = false;
      for (; i > 0 && pdfSpace(s[i - 1]); --i) newLine = newLine || s[i - 1] == '\n' || s[i - 1] == '\r';
      // A comment can stand between the parts of a reference ("9 0 %...\nR");
      // one ending a line in the way is not taken apart.
      if (newLine) {
        size_t line = i;
        while (line > 0 && s[line - 1] != '\n' && s[line - 1] != '\r') --line;
        if ((line == 0 && !atStart_) || s.substr(line, i - line).find('%') != std::string_view::npos) {
          unsure_ = true;
          return;
        }
      }
      const size_t digits = i;
      while (i > 0 && digit(s[i - 1]) && digits - i <= 9) --i;
      if (i == 0 && !atStart_) {  // ran into the start of what is kept
        unsure_ = true;
        return;
      }
      if (spaces == digits || digits == i || digits - i > 9) return;
      number = std::atoi(std::string(s.substr(i, digits - i)).c_str());
    }
    if (i > 0 && !pdfSpace(s[i - 1]) && !pdfDelimiter(s[i - 1])) return;
    if (found_.size() <= kMaxCheckedObjects) found_.insert({numbers[1], numbers[0]});
  }

  std::string carry_;
  size_t from_ = 0;  // where in the carried bytes the "R"s not yet looked at start
  bool atStart_ = true;
  bool unsure_ = false;
  std::set<std::pair<int, int>> found_;
};

// Whether every reference in the file reaches an object qpdf holds. poppler,
// meeting one that does not (a number its table frees or lacks, or gives
// another generation), rebuilds its whole table from the file's bytes,
// where a second object of a number, one the table does not give, can take
// the place of the one qpdf read; wherever the reference is (the page, the
// catalogue, the trailer), every page is drawn from that table then. qpdf
// reads a dictionary's missing entries as absent, so the references are
// found in the bytes. `chunks` hands the file's bytes to its argument,
// false when it cannot.
template <typename Chunks>
bool referencesWhole(qpdf_data pdf, Chunks chunks) {
  References refs;
  if (!chunks([&](std::string_view piece, bool last) { refs.scan(piece, last); }) || refs.unsure()) return false;
  const auto& found = refs.found();
  size_t looked = 0;
  for (const auto& [id, generation] : found) {
    if (id == 0 || qpdf_oh_is_null(pdf, qpdf_get_object_by_id(pdf, id, generation))) {
      qpdf_oh_release_all(pdf);
      return false;
    }
    if (++looked % 1000 == 0) qpdf_oh_release_all(pdf);
  }
  qpdf_oh_release_all(pdf);
  return true;
}

struct Verdict {
  std::vector<bool> over;  // by page, as far as qpdf counted them
  bool restOver = false;   // for the pages past those
};

// What qpdf found on reading one page.
struct PageRead {
  std::optional<double> pixels;  // nothing when the walk stopped
  const char* why = nullptr;
  std::set<int> objects;  // that the count rests on
  bool dangling = false;
  std::vector<unsigned long long> warnings;  // where qpdf met damage while reading it
};

// `bytes` gives the whole file; it is read only for a damaged file.
// `chunks` hands the file to its argument a piece at a time, whatever its
// size, to find its references.
template <typename Read, typename Bytes, typename Chunks>
Verdict pagesOver(Read read, Bytes bytes, Chunks chunks) {
  qpdf_data pdf = qpdf_init();
  if (qpdfMissing(pdf)) return {};
  qpdf_silence_errors(pdf);
  qpdf_set_suppress_warnings(pdf, QPDF_TRUE);
  qpdf_set_attempt_recovery(pdf, QPDF_TRUE);
  Verdict verdict;
  const bool readable = !(read(pdf) & QPDF_ERRORS);
  // Damage met while reading the cross-reference table and the root.
  const std::vector<unsigned long long> onRead = readable ? warnings(pdf) : std::vector<unsigned long long>{};
  const int pages = readable ? qpdf_get_num_pages(pdf) : -1;
  if (pages >= 0) qpdf_push_inherited_attributes_to_page(pdf);  // resources a broken /Parent would hide
  if (pages < 0) {
    qpdf_error error = qpdf_has_error(pdf) ? qpdf_get_error(pdf) : nullptr;
    const char* why = error ? qpdf_get_error_full_text(pdf, error) : nullptr;
    platform::log::linef("whiteboard: PDF not readable for its pictures (%s), bounded by those its bytes name",
                         why ? why : "unreadable");
  }
  // A page tree qpdf had to mend may not be the one poppler builds.
  const bool treeMended = pages >= 0 && (!warnings(pdf).empty() || qpdf_has_error(pdf));
  // The page tree as qpdf read it: the root and every page's nodes above it.
  std::set<int> tree;
  if (pages >= 0) tree.insert(qpdf_oh_get_object_id(pdf, qpdf_get_root(pdf)));
  PageWalk::Spent spent;
  PageWalk::Shared shared;
  std::vector<PageRead> counted;
  bool damaged = pages < 0 || !onRead.empty() || treeMended;
  for (int i = 0; i < std::min(pages, kMaxPages); ++i) {
    PageWalk walk(pdf, spent, shared);
    qpdf_oh page = qpdf_get_page_n(pdf, size_t(i));
    PageRead r;
    r.pixels = walk.pixels(page);
    r.why = walk.why();
    r.objects = walk.objects();
    r.dangling = walk.dangling();
    r.warnings = warnings(pdf);
    qpdf_oh node = qpdf_oh_get_key_if_dict(pdf, page, "/Parent");
    for (int up = 0; up < kMaxNesting && qpdf_oh_is_dictionary(pdf, node); ++up) {
      if (!tree.insert(qpdf_oh_get_object_id(pdf, node)).second) break;
      node = qpdf_oh_get_key_if_dict(pdf, node, "/Parent");
    }
    damaged = damaged || r.dangling || !r.warnings.empty() || qpdf_has_error(pdf);
    counted.push_back(std::move(r));
    qpdf_oh_release_all(pdf);  // the handles of this page's walk
  }
  // poppler takes the page tree's own count of its pages: more than qpdf
  // found, and poppler has pages qpdf did not count.
  if (!damaged) {
    qpdf_oh claimed =
        qpdf_oh_get_key_if_dict(pdf, qpdf_oh_get_key_if_dict(pdf, qpdf_get_root(pdf), "/Pages"), "/Count");
    damaged = !qpdf_oh_is_number(pdf, claimed) || qpdf_oh_get_numeric_value(pdf, claimed) > pages;
    qpdf_oh_release_all(pdf);
    // An object qpdf's table lacks reads as null, where poppler may find it
    // in the file's bytes: a reference to one is damage, the bytes are read.
    qpdf_oh size = qpdf_oh_get_key_if_dict(pdf, qpdf_get_trailer(pdf), "/Size");
    const double objects = qpdf_oh_is_number(pdf, size) ? qpdf_oh_get_numeric_value(pdf, size) : 0;
    damaged = damaged || !(objects >= 1 && objects <= double(kMaxCheckedObjects));
    qpdf_oh_release_all(pdf);
    damaged = damaged || !referencesWhole(pdf, chunks);
    damaged = damaged || !warnings(pdf).empty() || qpdf_has_error(pdf);
  }
  // Which pages poppler, repairing the file its own way, could draw other
  // than qpdf read them: a page that cannot be tied to objects read whole is
  // bounded by every picture the file's bytes name.
  std::vector<bool> untied(counted.size(), false);
  double damagedBound = 0;
  if (damaged) {
    const std::optional<std::string_view> raw = bytes();
    if (!raw)
      platform::log::linef("whiteboard: damaged PDF larger than the %zu bytes we read whole: its pages not tied to "
                           "what qpdf read are not drawn",
                           kMaxHeldFile);
    const Named file = named(raw);
    // A file whose repair leaves a choice, or a page tree qpdf mended: no
    // page can be tied.
    bool none = pages < 0 || treeMended || !file.whole || file.ambiguous;
    // An object the file holds that qpdf lacks unties the pages that name
    // it; qpdf reads a reference to an object missing from its table as a
    // plain null, so one no page names could be any page's.
    const std::set<int> lost = none ? std::set<int>() : objectsLost(pdf, file);
    for (int object : lost)
      if (std::none_of(counted.begin(), counted.end(), [&](const PageRead& r) { return r.objects.count(object) > 0; }))
        none = true;
    // Damage qpdf met while reading objects, by the object it is in. Damage
    // met while reading the cross-reference table is the table's (a repair
    // both readers make alike while the file leaves no choice), unless it
    // is in the page tree itself.
    std::set<int> hurt = lost;
    // Reading the objects no page led to: damage there with no place to it
    // could be anywhere.
    for (unsigned long long at : warnings(pdf)) {
      const int object = file.objectAt(at);
      if (object == 0) none = true;
      hurt.insert(object);
    }
    for (unsigned long long at : onRead)
      if (tree.count(file.objectAt(at))) none = true;
    int unplacedFrom = std::numeric_limits<int>::max();
    for (int i = 0; i < int(counted.size()); ++i)
      for (unsigned long long at : counted[size_t(i)].warnings) {
        const int object = at ? file.objectAt(at) : 0;
        if (object == 0)
          unplacedFrom = std::min(unplacedFrom, i);  // qpdf warns of an object once: the later pages may rest on it
        else
          hurt.insert(object);
      }
    for (int object : hurt)
      if (tree.count(object)) none = true;
    int firstUntied = -1;
    for (int i = 0; i < int(counted.size()); ++i) {
      const PageRead& r = counted[size_t(i)];
      untied[size_t(i)] = none || i >= unplacedFrom || r.dangling ||
                          std::any_of(r.objects.begin(), r.objects.end(), [&](int o) { return hurt.count(o) > 0; });
      if (untied[size_t(i)] && firstUntied < 0) firstUntied = i;
    }
    if (firstUntied >= 0)
      platform::log::linef(
          "whiteboard: PDF damaged, page %d and others not tied to what qpdf read bounded by the "
          "pictures its bytes name",
          firstUntied);
    else if (pages >= 0)
      platform::log::line("whiteboard: PDF damaged, its pages counted as read");
    // What a page qpdf could not read whole may hold, with what is written
    // into its compressed content.
    damagedBound = namedPixels(raw);
    // Pages qpdf did not count (poppler may repair a page tree qpdf could not
    // read) are bounded by the whole file too.
    verdict.restOver = damagedBound > kMaxImagePixels;
  }
  for (int i = 0; i < int(counted.size()); ++i) {
    const PageRead& r = counted[size_t(i)];
    bool over = true;
    if (!r.pixels)
      platform::log::linef("whiteboard: page %d %s, not drawn", i, r.why);
    else if (*r.pixels > kMaxImagePixels)
      platform::log::linef("whiteboard: page %d holds pictures of %.0f pixels, not drawn", i, *r.pixels);
    else if (untied[size_t(i)] && damagedBound > kMaxImagePixels)
      platform::log::linef("whiteboard: page %d of a damaged PDF not drawn: its bytes name pictures of %.0f pixels", i,
                           damagedBound);
    else
      over = false;
    verdict.over.push_back(over);
  }
  qpdf_cleanup(&pdf);
  return verdict;
}

}  // namespace

ImageBudget ImageBudget::ofFile(const std::filesystem::path& path) {
  // qpdf reads a file through its own seeks, a system call for each token it
  // reads; from memory it reads several times faster. A file too large to
  // hold is read where it lies.
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  std::optional<std::string> file;
  if (!error && size <= kMaxHeldFile) file = readHeld(path);
  auto read = [&](qpdf_data pdf) {
    return file ? qpdf_read_memory(pdf, path.c_str(), file->data(), file->size(), nullptr)
                : qpdf_read(pdf, path.c_str(), nullptr);
  };
  auto bytes = [&]() -> std::optional<std::string_view> {
    if (file) return std::string_view(*file);
    if (error) return std::string_view();  // gone: nothing to draw either
    if (size > kMaxHeldFile) return std::nullopt;
    return std::string_view();  // unreadable
  };
  auto chunks = [&](auto&& take) {
    if (file) {
      take(std::string_view(*file), true);
      return true;
    }
    // A file too large to hold is read a piece at a time.
    std::ifstream in(path, std::ios::binary);
    std::string piece(size_t(4) << 20, '\0');
    while (in) {
      in.read(piece.data(), std::streamsize(piece.size()));
      take(std::string_view(piece.data(), size_t(in.gcount())), !in);
    }
    return in.eof() && !in.bad();
  };
  Verdict verdict = pagesOver(read, bytes, chunks);
  ImageBudget budget;
  budget.over_ = std::move(verdict.over);
  budget.restOver_ = verdict.restOver;
  return budget;
}

ImageBudget ImageBudget::ofBytes(std::string_view pdf) {
  auto bytes = [&]() -> std::optional<std::string_view> {
    if (pdf.size() > kMaxHeldFile) return std::nullopt;
    return pdf;
  };
  auto chunks = [&](auto&& take) {
    take(pdf, true);
    return true;
  };
  Verdict verdict = pagesOver(
      [&](qpdf_data qpdf) { return qpdf_read_memory(qpdf, "shared PDF", pdf.data(), pdf.size(), nullptr); }, bytes,
      chunks);
  ImageBudget budget;
  budget.over_ = std::move(verdict.over);
  budget.restOver_ = verdict.restOver;
  return budget;
}

bool ImageBudget::allows(int page) const {
  if (page < 0) return true;
  return size_t(page) < over_.size() ? !over_[size_t(page)] : !restOver_;
}

}  // namespace wbpdf
