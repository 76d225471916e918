// What one shared PDF may cost us: how many of its pages are read, which page
// sizes are drawn, and how large a page picture may be. A hostile document
// can claim a million pages or a page miles wide; these bounds keep its
// pictures, its merged copy, the time and the memory small, and say so in
// the log instead of running out of either.
//
// Threads: any; a document and its pages must be used by one thread at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _PopplerDocument PopplerDocument;
typedef struct _PopplerPage PopplerPage;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace wbpdf {

// The most pages of one shared document (all its files together) we read.
inline constexpr int kMaxPages = 200;
// Page sides, in points, we draw: 1/72 inch up to 200 inches.
inline constexpr double kMinPageSide = 1;
inline constexpr double kMaxPageSide = 14400;
// Pages written into a merged document are scaled down to this longer side,
// so whatever the PDF writer turns into pixels stays small.
inline constexpr double kMaxMergedSide = 1584;
// The largest page picture, in pixels per side.
inline constexpr int kMaxPictureSide = 4096;
// The most picture pixels one page may hold (a page scanned at 600 dpi has
// 35 million). poppler decodes each picture at its full size, whatever size
// the page is drawn at, so a file of a few kilobytes could otherwise ask for
// gigabytes and minutes.
inline constexpr double kMaxImagePixels = 50e6;
// The most content (decompressed) read from one page to find the pictures
// written into it; a page with more is not drawn.
inline constexpr size_t kMaxContentBytes = size_t(32) << 20;

// A shared PDF opened for drawing, from its file or its bytes; nullptr when
// poppler cannot read it (`error`, when given, says why). poppler takes a
// linearized ("fast web view") file's page count and pages from its first
// object and hint tables, which a cut or rewritten file gets wrong: such a
// file is opened as a plain one, so its pages are always those of its page
// tree, the pages the picture budget judges. It is held in memory then, a
// file larger than kMaxHeldFile refused.
PopplerDocument* openDocument(const std::filesystem::path& path, std::string* error = nullptr);
PopplerDocument* openDocument(std::string_view pdf, std::string* error = nullptr);
// The largest file held whole in memory, to open it or to find its pictures.
inline constexpr size_t kMaxHeldFile = size_t(256) << 20;

struct PageSize {
  double width = 0, height = 0;
};

// The pages of `doc` we read: its page count, at most kMaxPages (0 for none).
int readablePageCount(PopplerDocument* doc);

// The page's size when it is one we draw: finite, each side within
// [kMinPageSide, kMaxPageSide]. Nothing for a degenerate or absurd page.
std::optional<PageSize> usablePageSize(PopplerPage* page);

// A white `width` x `height` ARGB picture with the page fitted in it, aspect
// kept, centred; the caller destroys it. nullptr when the page's size is not
// usable or the picture's size is outside [1, kMaxPictureSide].
cairo_surface_t* renderPagePicture(PopplerPage* page, int width, int height);
// The same picture left white: for a page we do not draw.
cairo_surface_t* renderBlankPicture(PopplerPage* page, int width, int height);

// Writes the page as the next page of the PDF `cr` draws into (a cairo PDF
// surface), scaled down to kMaxMergedSide when larger. False, and nothing
// written, when the page's size is not usable.
bool appendPageForPrinting(PopplerPage* page, cairo_surface_t* pdf, cairo_t* cr);
// The same page left blank: its size, none of its content (a page we do not
// draw keeps its place, so the pages after it keep their numbers).
bool appendBlankPage(PopplerPage* page, cairo_surface_t* pdf, cairo_t* cr);

// Which pages hold more picture pixels than kMaxImagePixels, read with qpdf
// from the pictures' dictionaries (no picture is decoded): the pictures of
// the page, of its forms, patterns, Type 3 glyphs and soft masks, and of its
// annotations' appearances, and those written into their content (read up
// to kMaxContentBytes). A page naming too many or too deeply nested
// resources, or with more content, is over the budget too. Once qpdf finds
// the file damaged beyond a repaired cross-reference table that leaves no
// choice (or cannot read it), a page is also bounded by all the pictures the
// file's bytes name: poppler repairs a file in its own way and could draw a
// picture qpdf did not see. A process without qpdf refuses no page: poppler
// decides alone then.
class ImageBudget {
 public:
  static ImageBudget ofFile(const std::filesystem::path& path);
  static ImageBudget ofBytes(std::string_view pdf);
  // False for a page over the budget (index from 0).
  bool allows(int page) const;

 private:
  std::vector<bool> over_;
  bool restOver_ = false;  // for the pages qpdf did not count
};

}  // namespace wbpdf
