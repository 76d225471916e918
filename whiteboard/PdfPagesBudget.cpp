// The picture budget of a shared PDF: qpdf walks each page's resources and
// content for the pictures it draws, and a damaged file, which poppler may
// repair otherwise than qpdf, is bounded by what its bytes name.
#include <qpdf/qpdf-c.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "platform/Log.h"
#include "whiteboard/PdfPages.h"
#include "whiteboard/PdfPagesBytes.h"

namespace wbpdf {

using detail::inflateInto;
using detail::kMaxCheckedObjects;
using detail::named;
using detail::Named;
using detail::namedPixels;
using detail::readHeld;
using detail::References;
using detail::Sides;

namespace {

// Content streams compressed with a filter other than zlib alone (old LZW
// files, ASCII armour) are undone by qpdf when this small: what it makes of
// them stays within some tens of megabytes.
constexpr size_t kMaxOtherFilterInput = 64 * 1024;
// All content read for the pictures written into it, for one document.
constexpr size_t kMaxDocumentContentBytes = size_t(256) << 20;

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
  const bool zlibOnly =
      (qpdf_oh_is_name_and_equals(pdf, filter, "/FlateDecode") || qpdf_oh_is_name_and_equals(pdf, filter, "/Fl")) &&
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
  if (qpdf_oh_get_stream_data(pdf, stream, qpdf_dl_generalized, &filtered, &decoded.data, &decoded.size) & QPDF_ERRORS)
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
      platform::log::linef(
          "whiteboard: damaged PDF larger than the %zu bytes we read whole: its pages not tied to "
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
  Verdict verdict =
      pagesOver([&](qpdf_data qpdf) { return qpdf_read_memory(qpdf, "shared PDF", pdf.data(), pdf.size(), nullptr); },
                bytes, chunks);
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
