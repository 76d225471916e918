// Shared PDFs' bounds on documents written here: the pages read, the page
// sizes drawn, the picture sizes made, and the page sizes of a merged copy.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <poppler.h>
#include <qpdf/qpdf-c.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/HandWrittenPdf.h"
#include "whiteboard/PdfPages.h"

namespace {

using testsupport::pdfOf;

std::string streamOf(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A one-page PDF whose page has `mediaBox` and a black square in its corner.
std::string onePagePdf(const std::string& mediaBox) {
  return pdfOf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBox + " /Contents 4 0 R >>",
      streamOf("", "0 0 0 rg 0 0 10 10 re f"),
  });
}

// A two-page PDF: page 1 draws a `width` x `height` grey picture (its data
// cut short: only the dictionary is read), directly or through a form; page 2
// is plain.
std::string pictureOnFirstPage(int width, int height, bool throughForm) {
  std::string image = streamOf("/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                                   std::to_string(height) + " /ColorSpace /DeviceGray /BitsPerComponent 1",
                               std::string(16, '\0'));
  std::string form =
      streamOf("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /Im 5 0 R >> >>",
               "q 100 0 0 100 0 0 cm /Im Do Q");
  std::string drawn = throughForm ? "/Fm" : "/Im";
  return pdfOf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im 5 0 R /Fm 6 0 R >> >> "
      "/Contents 4 0 R >>",
      streamOf("", "q 100 0 0 100 0 0 cm " + drawn + " Do Q"),
      image,
      form,
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 8 0 R >>",
      streamOf("", "0 0 0 rg 0 0 10 10 re f"),
  });
}

cairo_status_t append(void* out, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// `pages` pages of `width` x `height` points, written by cairo.
std::string cairoPdf(int pages, double width, double height) {
  std::string out;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append, &out, width, height);
  cairo_t* cr = cairo_create(surface);
  for (int i = 0; i < pages; ++i) {
    cairo_rectangle(cr, 0, 0, 10, 10);
    cairo_fill(cr);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return out;
}

struct DocFree {
  void operator()(PopplerDocument* d) const { g_object_unref(d); }
};
struct PageFree {
  void operator()(PopplerPage* p) const { g_object_unref(p); }
};
struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Doc = std::unique_ptr<PopplerDocument, DocFree>;
using Page = std::unique_ptr<PopplerPage, PageFree>;
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;

Doc load(const std::string& pdf) {
  GBytes* bytes = g_bytes_new(pdf.data(), pdf.size());
  PopplerDocument* doc = poppler_document_new_from_bytes(bytes, nullptr, nullptr);
  g_bytes_unref(bytes);
  return Doc(doc);
}

Page firstPage(const Doc& doc) { return Page(doc ? poppler_document_get_page(doc.get(), 0) : nullptr); }

}  // namespace

TEST(PdfPages, PageSizesDrawnOrRefused) {
  struct Case {
    const char* mediaBox;
    bool usable;
  } cases[] = {
      {"[0 0 612 792]", true},
      {"[0 0 14400 14400]", true},
      {"[0 0 1 1]", true},
      {"[0 0 612 0]", false},  // nothing to fit: an infinite scale
      {"[0 0 0.001 0.001]", false},
      {"[0 0 0.5 792]", false},          // thinner than a point
      {"[0 0 14401 792]", false},        // wider than any page we draw
      {"[0 0 1000000 1000000]", false},  // a picture of it at any useful scale is gigabytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mediaBox);
    Doc doc = load(onePagePdf(c.mediaBox));
    ASSERT_TRUE(doc);
    Page page = firstPage(doc);
    ASSERT_TRUE(page);
    EXPECT_EQ(wbpdf::usablePageSize(page.get()).has_value(), c.usable);
    Surface picture(wbpdf::renderPagePicture(page.get(), 65, 42));
    EXPECT_EQ(picture != nullptr, c.usable);
  }
}

TEST(PdfPages, PictureFitsThePageIntoItsSize) {
  Doc doc = load(onePagePdf("[0 0 100 100]"));
  Page page = firstPage(doc);
  ASSERT_TRUE(page);
  // A square page in a wide picture: centred, white around it, its black
  // corner square at the bottom left of the page's area.
  Surface picture(wbpdf::renderPagePicture(page.get(), 200, 100));
  ASSERT_TRUE(picture);
  EXPECT_EQ(cairo_image_surface_get_width(picture.get()), 200);
  EXPECT_EQ(cairo_image_surface_get_height(picture.get()), 100);
  const unsigned char* px = cairo_image_surface_get_data(picture.get());
  const int stride = cairo_image_surface_get_stride(picture.get());
  auto grey = [&](int x, int y) { return px[y * stride + x * 4 + 1]; };
  EXPECT_EQ(grey(10, 95), 255) << "left of the page";
  EXPECT_EQ(grey(55, 95), 0) << "the page's corner square";
  EXPECT_EQ(grey(100, 50), 255) << "the page's middle";

  for (auto [w, h] : {std::pair{0, 100}, {100, -1}, {wbpdf::kMaxPictureSide + 1, 10}, {10, 1 << 20}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    EXPECT_EQ(wbpdf::renderPagePicture(page.get(), w, h), nullptr);
  }
  EXPECT_EQ(wbpdf::renderPagePicture(nullptr, 10, 10), nullptr);
}

TEST(PdfPages, PagesReadAreCapped) {
  EXPECT_EQ(wbpdf::readablePageCount(nullptr), 0);
  Doc few = load(cairoPdf(3, 612, 792));
  ASSERT_TRUE(few);
  EXPECT_EQ(wbpdf::readablePageCount(few.get()), 3);
  Doc many = load(cairoPdf(wbpdf::kMaxPages + 40, 100, 100));
  ASSERT_TRUE(many);
  ASSERT_EQ(poppler_document_get_n_pages(many.get()), wbpdf::kMaxPages + 40);
  EXPECT_EQ(wbpdf::readablePageCount(many.get()), wbpdf::kMaxPages);
}

TEST(PdfPages, MergedPagesKeepTheirShapeWithinTheMergedSide) {
  struct Case {
    const char* mediaBox;
    bool written;
    double width, height;  // of the merged page
  } cases[] = {
      {"[0 0 612 792]", true, 612, 792},
      {"[0 0 14400 7200]", true, wbpdf::kMaxMergedSide, wbpdf::kMaxMergedSide / 2},
      {"[0 0 3168 6336]", true, wbpdf::kMaxMergedSide / 2, wbpdf::kMaxMergedSide},
      {"[0 0 612 0]", false, 0, 0},
  };
  std::string merged;
  cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(append, &merged, 612, 792);
  cairo_t* cr = cairo_create(pdf);
  std::vector<const Case*> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mediaBox);
    Doc doc = load(onePagePdf(c.mediaBox));
    Page page = firstPage(doc);
    ASSERT_TRUE(page);
    EXPECT_EQ(wbpdf::appendPageForPrinting(page.get(), pdf, cr), c.written);
    if (c.written) expected.push_back(&c);
  }
  cairo_destroy(cr);
  cairo_surface_finish(pdf);
  EXPECT_EQ(cairo_surface_status(pdf), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(pdf);

  Doc back = load(merged);
  ASSERT_TRUE(back);
  ASSERT_EQ(poppler_document_get_n_pages(back.get()), static_cast<int>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i]->mediaBox);
    Page page(poppler_document_get_page(back.get(), static_cast<int>(i)));
    ASSERT_TRUE(page);
    double w = 0, h = 0;
    poppler_page_get_size(page.get(), &w, &h);
    EXPECT_NEAR(w, expected[i]->width, 0.5);
    EXPECT_NEAR(h, expected[i]->height, 0.5);
  }
}

// A small file can name a picture of billions of pixels, which poppler would
// decode whole to draw the page: such a page is not drawn; the others are.
TEST(PdfPages, PagesWithHugePicturesAreNotDrawn) {
  struct Case {
    const char* name;
    std::string pdf;
    bool firstDrawn;
  };
  const Case cases[] = {
      {"a small picture", pictureOnFirstPage(800, 600, false), true},
      {"a scanned A4 page at 600 dpi", pictureOnFirstPage(4960, 7016, false), true},
      {"20000 x 20000", pictureOnFirstPage(20000, 20000, false), false},
      {"20000 x 20000 inside a form", pictureOnFirstPage(20000, 20000, true), false},
      {"sizes past any integer", pictureOnFirstPage(2147483647, 2147483647, false), false},
      {"no pictures", onePagePdf("[0 0 595 842]"), true},
      {"not a PDF", "hello", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto budget = wbpdf::ImageBudget::ofBytes(c.pdf);
    EXPECT_EQ(budget.allows(0), c.firstDrawn);
    EXPECT_TRUE(budget.allows(1));
  }
  // From a file, as the shared documents and the presentation viewer read them.
  auto path = std::filesystem::temp_directory_path() / ("pdfpages-" + std::to_string(::getpid()) + ".pdf");
  {
    std::ofstream out(path, std::ios::binary);
    out << pictureOnFirstPage(20000, 20000, false);
  }
  auto fromFile = wbpdf::ImageBudget::ofFile(path);
  std::filesystem::remove(path);
  EXPECT_FALSE(fromFile.allows(0));
  EXPECT_TRUE(fromFile.allows(1));
  EXPECT_TRUE(wbpdf::ImageBudget::ofFile(path).allows(0)) << "a file that is gone refuses nothing";
}

namespace {

std::string image(int width, int height, const std::string& more = "") {
  return streamOf("/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                      std::to_string(height) + " /ColorSpace /DeviceGray /BitsPerComponent 1 " + more,
                  std::string(16, '\0'));
}

std::string form(const std::string& resources) {
  return streamOf("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources " + resources,
                  "q 100 0 0 100 0 0 cm /Im Do Q");
}

// A one-page PDF: `page` and `pages` go into the page's and the page tree's
// dictionaries, `objects` are objects 5 on. Only dictionaries are read, so
// the page's content does not matter.
std::string pageWith(const std::string& page, const std::vector<std::string>& objects, const std::string& pages = "") {
  std::vector<std::string> all = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 " + pages + " >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " + page + " /Contents 4 0 R >>",
      streamOf("", "q 100 0 0 100 0 0 cm /Im Do Q"),
  };
  all.insert(all.end(), objects.begin(), objects.end());
  return pdfOf(all);
}

std::string chainOfForms(int forms) {
  std::vector<std::string> objects;
  for (int i = 0; i < forms; ++i)
    objects.push_back(form(i + 1 < forms ? "<< /XObject << /Fm " + std::to_string(6 + i) + " 0 R >> >>" : "<< >>"));
  return pageWith("/Resources << /XObject << /Fm 5 0 R >> >>", objects);
}

std::string manyNames(int names) {
  std::string dict;
  for (int i = 0; i < names; ++i) dict += "/I" + std::to_string(i) + " 5 0 R ";
  return pageWith("/Resources << /XObject << " + dict + ">> >>", {image(10, 10)});
}

}  // namespace

// Wherever a page's content can reach a picture from, its pixels count; a
// structure that loops or nests without end is walked within bounds.
TEST(PdfPages, PicturesCountedWhereverThePageDrawsThem) {
  const std::string huge = image(20000, 20000);
  const std::string uses5 = "/Resources << /XObject << /Im 5 0 R >> >>";
  struct Case {
    const char* name;
    std::string pdf;
    bool drawn;
  };
  const Case cases[] = {
      {"three forms deep",
       pageWith("/Resources << /XObject << /Fm 5 0 R >> >>",
                {form("<< /XObject << /Fm 6 0 R >> >>"), form("<< /XObject << /Fm 7 0 R >> >>"),
                 form("<< /XObject << /Im 8 0 R >> >>"), huge}),
       false},
      {"a form naming itself, small picture",
       pageWith("/Resources << /XObject << /Fm 5 0 R >> >>",
                {form("<< /XObject << /Fm 5 0 R /Im 6 0 R >> >>"), image(800, 600)}),
       true},
      {"a form naming itself, huge picture",
       pageWith("/Resources << /XObject << /Fm 5 0 R >> >>", {form("<< /XObject << /Fm 5 0 R /Im 6 0 R >> >>"), huge}),
       false},
      {"two forms naming each other",
       pageWith("/Resources << /XObject << /Fm 5 0 R >> >>",
                {form("<< /XObject << /Fm 6 0 R >> >>"), form("<< /XObject << /Fm 5 0 R >> >>")}),
       true},
      {"forms nested a little", chainOfForms(10), true},
      {"forms nested without end", chainOfForms(40), false},
      {"a few thousand names", manyNames(2000), true},
      {"too many names to look at", manyNames(30000), false},
      {"one picture through two forms counts once",
       pageWith("/Resources << /XObject << /Fa 5 0 R /Fb 6 0 R >> >>",
                {form("<< /XObject << /Im 7 0 R >> >>"), form("<< /XObject << /Im 7 0 R >> >>"), image(7000, 6000)}),
       true},
      {"two pictures of 42 million pixels",
       pageWith("/Resources << /XObject << /Ia 5 0 R /Ib 6 0 R >> >>", {image(7000, 6000), image(7000, 6000)}), false},
      {"a soft mask as large as its picture", pageWith(uses5, {image(7000, 6000, "/SMask 6 0 R"), image(7000, 6000)}),
       false},
      {"a stencil mask as large as its picture", pageWith(uses5, {image(7000, 6000, "/Mask 6 0 R"), image(7000, 6000)}),
       false},
      {"resources inherited from the page tree", pageWith("", {huge}, uses5), false},
      // poppler hands them down from the root, whatever /Parent says
      {"resources inherited by a page with a broken /Parent",
       pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 " + uses5 + " >>",
              "<< /Type /Page /Parent 9 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
              streamOf("", "q 100 0 0 100 0 0 cm /Im Do Q"), huge}),
       false},
      {"a tiling pattern",
       pageWith("/Resources << /Pattern << /P 5 0 R >> >>",
                {streamOf("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 "
                          "/YStep 10 " +
                              uses5.substr(0, uses5.size() - 9) + "6 0 R >> >>",
                          "/Im Do"),
                 huge}),
       false},
      {"a Type 3 glyph",
       pageWith("/Resources << /Font << /F 5 0 R >> >>",
                {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /CharProcs << >> "
                 "/Encoding << /Differences [] >> /FirstChar 0 /LastChar 0 /Widths [1] "
                 "/Resources << /XObject << /Im 6 0 R >> >> >>",
                 huge}),
       false},
      {"a soft mask group",
       pageWith("/Resources << /ExtGState << /G 5 0 R >> >>",
                {"<< /Type /ExtGState /SMask << /S /Luminosity /G 6 0 R >> >>", form("<< /XObject << /Im 7 0 R >> >>"),
                 huge}),
       false},
      {"an annotation's appearance",
       pageWith("/Annots [5 0 R]", {"<< /Type /Annot /Subtype /Stamp /Rect [0 0 100 100] /AP << /N 6 0 R >> >>",
                                    form("<< /XObject << /Im 7 0 R >> >>"), huge}),
       false},
      {"an annotation's appearance in one of its states",
       pageWith("/Annots [5 0 R]",
                {"<< /Type /Annot /Subtype /Widget /Rect [0 0 100 100] /AP << /N << /Off 6 0 R /On 7 0 R >> >> >>",
                 form("<< >>"), form("<< /XObject << /Im 8 0 R >> >>"), huge}),
       false},
      {"sizes given as reals", pageWith(uses5, {streamOf("/Subtype /Image /Width 20000.0 /Height 20000.0", "")}),
       false},
      {"negative sizes", pageWith(uses5, {image(-20000, -20000)}), true},
      {"sizes that are no numbers", pageWith(uses5, {streamOf("/Subtype /Image /Width (20000) /Height /Big", "")}),
       true},
      {"a picture that is no stream", pageWith(uses5, {"<< /Subtype /Image /Width 20000 /Height 20000 >>"}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wbpdf::ImageBudget::ofBytes(c.pdf).allows(0), c.drawn);
  }

  // Many writers give every page one resource dictionary naming all the
  // document's pictures: walked once, it leaves every page drawn.
  std::string names, kids;
  for (int i = 0; i < 1000; ++i) names += "/I" + std::to_string(i) + " 4 0 R ";
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "", "<< /XObject << " + names + ">> >>",
                                      image(100, 100), streamOf("", "q 100 0 0 100 0 0 cm /I0 Do Q")};
  for (int i = 0; i < wbpdf::kMaxPages; ++i) {
    kids += std::to_string(objects.size() + 1) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 3 0 R /Contents 5 0 R >>");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(wbpdf::kMaxPages) + " >>";
  auto shared = wbpdf::ImageBudget::ofBytes(pdfOf(objects));
  for (int i = 0; i < wbpdf::kMaxPages; ++i) EXPECT_TRUE(shared.allows(i)) << "page " << i;
}

// A page whose pictures are not drawn keeps its place, blank and of its size,
// in a merged document: the pages after it keep their numbers.
TEST(PdfPages, BlankPageKeepsThePlaceAndSize) {
  std::string merged;
  cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(append, &merged, 612, 792);
  cairo_t* cr = cairo_create(pdf);
  Doc page = load(onePagePdf("[0 0 100 200]"));
  Doc flat = load(onePagePdf("[0 0 612 0]"));
  ASSERT_TRUE(page && flat);
  EXPECT_TRUE(wbpdf::appendBlankPage(firstPage(page).get(), pdf, cr));
  EXPECT_FALSE(wbpdf::appendBlankPage(firstPage(flat).get(), pdf, cr)) << "no usable size, nothing written";
  EXPECT_TRUE(wbpdf::appendPageForPrinting(firstPage(page).get(), pdf, cr));
  cairo_destroy(cr);
  cairo_surface_finish(pdf);
  cairo_surface_destroy(pdf);

  Doc back = load(merged);
  ASSERT_TRUE(back);
  ASSERT_EQ(poppler_document_get_n_pages(back.get()), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    Page written(poppler_document_get_page(back.get(), i));
    ASSERT_TRUE(written);
    double w = 0, h = 0;
    poppler_page_get_size(written.get(), &w, &h);
    EXPECT_NEAR(w, 100, 0.5);
    EXPECT_NEAR(h, 200, 0.5);
    Surface picture(wbpdf::renderPagePicture(written.get(), 100, 200));
    ASSERT_TRUE(picture);
    const unsigned char* px = cairo_image_surface_get_data(picture.get());
    const int stride = cairo_image_surface_get_stride(picture.get());
    // The black corner square on the page drawn; white where the blank one has it.
    EXPECT_EQ(px[195 * stride + 5 * 4 + 1], i == 0 ? 255 : 0);
  }
}

namespace {

// `pdf` with `from` (its first occurrence) replaced by `to`.
std::string damaged(std::string pdf, const std::string& from, const std::string& to) {
  const size_t at = pdf.find(from);
  if (at == std::string::npos) return "";  // a fixture that no longer matches fails its case
  return pdf.replace(at, from.size(), to);
}

std::string deflated(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(),
                Z_BEST_COMPRESSION) != Z_OK)
    return "";
  out.resize(size);
  return out;
}

// A one-page PDF whose page draws `contents` (objects 4 on, one content
// stream each), with `objects` after them.
std::string pageDrawing(const std::vector<std::string>& contents, const std::vector<std::string>& objects = {},
                        const std::string& resources = "<< >>") {
  std::string refs;
  for (size_t i = 0; i < contents.size(); ++i) refs += std::to_string(4 + i) + " 0 R ";
  std::vector<std::string> all = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + resources + " /Contents [" + refs + "] >>",
  };
  for (const auto& c : contents) all.push_back(c);
  all.insert(all.end(), objects.begin(), objects.end());
  return pdfOf(all);
}

std::string inlinePicture(const std::string& sizes) {
  return "q 100 0 0 100 0 0 cm BI " + sizes + " /CS /G /BPC 8 ID " + std::string(16, '\x7f') + " EI Q";
}

}  // namespace

// A damaged file is repaired by poppler, which then draws what it finds;
// a page qpdf could not read whole is bounded by the pictures the file's
// bytes name, so a huge picture stays undrawn however the file is broken,
// and a damaged file with small pictures still draws.
TEST(PdfPages, DamagedFilesKeepThePictureBudget) {
  // The page names only the form, the form the picture.
  auto throughForm = [](int side) {
    return pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Fm 5 0 R >> >> "
                  "/Contents 4 0 R >>",
                  streamOf("", "q 100 0 0 100 0 0 cm /Fm Do Q"),
                  streamOf("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Im 6 0 R >> >>",
                           "/Im Do"),
                  image(side, side)});
  };
  const std::string huge = throughForm(20000), small = throughForm(800);
  const std::string formStart = "<< /Type /XObject /Subtype /Form", strayBracket = "<<[ /Type /XObject /Subtype /Form";
  auto noXref = [](const std::string& pdf) {
    return pdf.substr(0, pdf.find("xref")) + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
  };
  // An object's entry in the xref table given generation 10000 (its
  // references say 0): qpdf finds no such object, poppler takes it.
  auto otherGeneration = [](const std::string& pdf, const std::string& object) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n", pdf.find(object + " 0 obj"));
    return damaged(pdf, entry, std::string(entry).replace(11, 1, "1"));
  };
  struct Case {
    const char* name;
    std::string pdf;
    bool firstDrawn;
  };
  const Case cases[] = {
      {"a stray [ opening the form's dictionary", damaged(huge, formStart, strayBracket), false},
      {"a stray / in the form's resources", damaged(huge, "/Im 6 0 R >> >>", "/Im 6 0 R /> >>"), false},
      {"a stray R in the form's resources", damaged(huge, "/Im 6 0 R >> >>", "/Im 6 0R R >> >>"), false},
      {"an xref table numbered from 10", damaged(huge, "xref\n0 ", "xref\n10 "), false},
      {"the page's xref entry of another generation", otherGeneration(huge, "3"), false},
      {"the picture's xref entry of another generation", otherGeneration(huge, "6"), false},
      {"the form's xref entry of another generation", otherGeneration(huge, "5"), false},
      {"no xref at all", noXref(huge), false},
      {"a side hidden behind a string and a comment",
       damaged(damaged(huge, "/Width 20000", "/N (%) /Wid#74h % 1\n20000"), formStart, strayBracket), false},
      {"a side given by reference",
       damaged(damaged(huge, "/Width 20000", "/Width 9 0 R"), "xref\n0 ", "xref\n10 ") + "9 0 obj 20000 endobj\n",
       false},
      {"a stray [ in a file with a small picture", damaged(small, formStart, strayBracket), true},
      {"an xref table numbered from 10, small picture", damaged(small, "xref\n0 ", "xref\n10 "), true},
      {"no xref at all, small picture", noXref(small), true},
      {"the picture's xref entry of another generation, small picture", otherGeneration(small, "6"), true},
      {"offsets shifted, the picture's object given twice",
       damaged(small, "%PDF-1.4\n", "%PDF-1.4\n%shifted\n") + "6 0 obj\n" + image(20000, 20000) + "\nendobj\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.pdf.empty());
    EXPECT_EQ(wbpdf::ImageBudget::ofBytes(c.pdf).allows(0), c.firstDrawn);
  }

  // From a file, whose bytes are read for the bound.
  auto path = std::filesystem::temp_directory_path() / ("pdfpages-damaged-" + std::to_string(::getpid()) + ".pdf");
  {
    std::ofstream out(path, std::ios::binary);
    out << damaged(huge, formStart, strayBracket);
  }
  EXPECT_FALSE(wbpdf::ImageBudget::ofFile(path).allows(0));
  std::filesystem::remove(path);

  // A file whose offsets are all off (a line added at its start, say) is
  // repaired the same way by both readers: each page is counted as usual,
  // and a hundred pages of small pictures all draw.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int i = 0; i < 100; ++i) {
    const std::string page = std::to_string(objects.size() + 1);
    kids += page + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im " +
                      std::to_string(objects.size() + 3) + " 0 R >> >> /Contents " + std::to_string(objects.size() + 2) +
                      " 0 R >>");
    objects.push_back(streamOf("", "q 100 0 0 100 0 0 cm /Im Do Q"));
    objects.push_back(image(1000, 800));
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 100 >>";
  const auto repaired = wbpdf::ImageBudget::ofBytes(damaged(pdfOf(objects), "%PDF-1.4\n", "%PDF-1.4\n%shifted\n"));
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(repaired.allows(i)) << "page " << i;
}

namespace {

// A scan of `pages` pages, each one 3000 x 2000 picture (6 million pixels,
// more than the budget all together), with `pictureExtra` in the first
// picture's dictionary.
std::string scan(int pages, const std::string& pictureExtra = "") {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    const size_t page = objects.size() + 1;
    kids += std::to_string(page) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im " +
                      std::to_string(page + 2) + " 0 R >> >> /Contents " + std::to_string(page + 1) + " 0 R >>");
    objects.push_back(streamOf("", "q 100 0 0 100 0 0 cm /Im Do Q"));
    objects.push_back(image(3000, 2000, i == 0 ? pictureExtra : ""));
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return pdfOf(objects);
}

}  // namespace

// A damaged scan is bounded page by page: a page read from objects that are
// whole keeps its own count, however many pictures the other pages hold;
// only a page resting on damage is bounded by every picture the file names.
TEST(PdfPages, DamagedScansDrawTheirWholePages) {
  constexpr int kPages = 20;
  struct Case {
    const char* name;
    std::string pdf;
    bool firstDrawn;
  };
  const Case cases[] = {
      {"undamaged", scan(kPages), true},
      // qpdf warns, in words about objects; the table is all that is wrong
      {"a wrong object count in the trailer", damaged(scan(kPages), "/Size ", "/Size 1"), true},
      {"a stray token in the first picture's dictionary", scan(kPages, "/Interpolate false ) /Decode [0 1]"), false},
      // qpdf gives up reading it: an object it lacks, named by that page alone
      {"a stray [ opening the first page's content", damaged(scan(kPages), "<<  /Length", "<<[  /Length"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.pdf.empty());
    const auto budget = wbpdf::ImageBudget::ofBytes(c.pdf);
    EXPECT_EQ(budget.allows(0), c.firstDrawn);
    for (int i = 1; i < kPages; ++i) EXPECT_TRUE(budget.allows(i)) << "page " << i;
  }
}

// A file qpdf reads without damage is counted from its structure alone: its
// bytes are not read, so a file too large to scan whole still draws.
TEST(PdfPages, UndamagedLargeFileIsCountedWithoutItsBytes) {
  const std::string pdf = scan(3);
  // The objects, then a hole past the largest file scanned (sparse: no
  // disk), then the table at its true offsets.
  const size_t table = pdf.find("xref\n");
  const std::string head = pdf.substr(0, table);
  std::string tail = pdf.substr(table);
  const size_t gap = (size_t(257) << 20);
  tail = damaged(tail, "startxref\n" + std::to_string(table), "startxref\n" + std::to_string(table + gap));
  ASSERT_FALSE(tail.empty());
  auto path = std::filesystem::temp_directory_path() / ("pdfpages-large-" + std::to_string(::getpid()) + ".pdf");
  {
    std::ofstream out(path, std::ios::binary);
    out << head;
    out.seekp(std::streamoff(table + gap));
    out << tail;
  }
  const auto budget = wbpdf::ImageBudget::ofFile(path);
  std::filesystem::remove(path);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(budget.allows(i)) << "page " << i;
}

// The hostile files the fuzzer found, kept in its corpus: each names a huge
// picture on its first page, however it hides it, and stays undrawn.
TEST(PdfPages, HostileFilesFromTheFuzzerStayUndrawn) {
  const auto corpus = std::filesystem::path(ITULVEX_SOURCE_DIR) / "tests/whiteboard/corpus/pdf_pages";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with("huge-picture.pdf")) continue;
    SCOPED_TRACE(name);
    ++files;
    EXPECT_FALSE(wbpdf::ImageBudget::ofFile(entry.path()).allows(0));
  }
  EXPECT_GE(files, 6);
}

// Pictures written into the content itself (BI ... ID ... EI) count as the
// others do, wherever content is: the page's streams, its forms, its Type 3
// glyphs; compressed or not.
TEST(PdfPages, InlinePicturesCount) {
  const std::string hugeInline = inlinePicture("/W 20000 /H 20000");
  std::string manyMid;  // ten of 3000 x 2000: 60 million pixels together
  for (int i = 0; i < 10; ++i) manyMid += inlinePicture("/Width 3000 /Height 2000") + "\n";
  struct Case {
    const char* name;
    std::string pdf;
    bool drawn;
  };
  const Case cases[] = {
      {"a small one", pageDrawing({streamOf("", inlinePicture("/W 100 /H 100"))}), true},
      {"a scanned page's size", pageDrawing({streamOf("", inlinePicture("/Width 4960 /Height 7016"))}), true},
      {"a huge one", pageDrawing({streamOf("", hugeInline)}), false},
      {"a huge one, long key names", pageDrawing({streamOf("", inlinePicture("/Width 20000 /Height 20000"))}), false},
      {"a huge one, compressed", pageDrawing({streamOf("/Filter /FlateDecode", deflated(hugeInline))}), false},
      {"a huge one, compressed, the filter in an array",
       pageDrawing({streamOf("/Filter [/FlateDecode]", deflated(hugeInline))}), false},
      {"a huge one, hex then compressed",
       pageDrawing({streamOf("/Filter [/ASCIIHexDecode /FlateDecode]", [&] {
         std::string hex;
         for (unsigned char c : deflated(hugeInline)) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
         return hex + ">";
       }())}),
       false},
      {"many that add up", pageDrawing({streamOf("", manyMid)}), false},
      {"a huge one, compressed, in a file qpdf cannot read",
       damaged(pageDrawing({streamOf("/Filter /FlateDecode", deflated(hugeInline))}), "xref\n0 ", "xref\n10 "), false},
      {"a small one, compressed, in a file qpdf cannot read",
       damaged(pageDrawing({streamOf("/Filter /FlateDecode", deflated(inlinePicture("/W 100 /H 100")))}), "xref\n0 ",
               "xref\n10 "),
       true},
      {"a comment between key and value", pageDrawing({streamOf("", inlinePicture("/W % wide\n20000 /H 20000"))}),
       false},
      {"keys split between two content streams",
       pageDrawing({streamOf("", "q 100 0 0 100 0 0 cm BI /W"), streamOf("", "20000 /H 20000 /CS /G /BPC 8 ID x EI Q")}),
       false},
      {"in a form", pageDrawing({streamOf("", "/Fm Do")}, {streamOf("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", hugeInline)},
                                "<< /XObject << /Fm 5 0 R >> >>"),
       false},
      {"in a Type 3 glyph",
       pageDrawing({streamOf("", "BT /F 12 Tf (a) Tj ET")},
                   {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /CharProcs << /a 6 0 R >> "
                    "/Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1] >>",
                    streamOf("", "1 0 0 0 1 1 d1 " + hugeInline)},
                   "<< /Font << /F 5 0 R >> >>"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wbpdf::ImageBudget::ofBytes(c.pdf).allows(0), c.drawn);
  }
}

// Content that inflates past what one page may hold is not scanned to its
// end: the page is not drawn, and finding that out stays quick.
TEST(PdfPages, ContentScanIsBounded) {
  const std::string bomb = deflated(std::string(wbpdf::kMaxContentBytes + 1, ' ') + inlinePicture("/W 1 /H 1"));
  const std::string fits = deflated(std::string(1 << 20, ' ') + inlinePicture("/W 100 /H 100"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(wbpdf::ImageBudget::ofBytes(pageDrawing({streamOf("/Filter /FlateDecode", bomb)})).allows(0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(wbpdf::ImageBudget::ofBytes(pageDrawing({streamOf("/Filter /FlateDecode", fits)})).allows(0));
}

namespace {

// `pdf` written again by qpdf as a linearized ("fast web view") file, its
// streams as they were.
std::string linearized(const std::string& pdf) {
  qpdf_data q = qpdf_init();
  qpdf_silence_errors(q);
  std::string out;
  if (!(qpdf_read_memory(q, "fixture", pdf.data(), pdf.size(), nullptr) & QPDF_ERRORS)) {
    qpdf_init_write_memory(q);
    qpdf_set_linearization(q, QPDF_TRUE);
    qpdf_set_object_stream_mode(q, qpdf_o_disable);
    qpdf_set_compress_streams(q, QPDF_FALSE);
    if (!(qpdf_write(q) & QPDF_ERRORS))
      out.assign(reinterpret_cast<const char*>(qpdf_get_buffer(q)), qpdf_get_buffer_length(q));
  }
  qpdf_cleanup(&q);
  return out;
}

// The pages of `pdf`'s page tree as qpdf reads them: each one's object
// number and width.
struct TreePage {
  int id = 0;
  double width = 0;
  bool operator==(const TreePage&) const = default;
};
std::vector<TreePage> treePages(const std::string& pdf) {
  qpdf_data q = qpdf_init();
  qpdf_silence_errors(q);
  qpdf_set_suppress_warnings(q, QPDF_TRUE);
  std::vector<TreePage> pages;
  if (!(qpdf_read_memory(q, "fixture", pdf.data(), pdf.size(), nullptr) & QPDF_ERRORS)) {
    const int n = qpdf_get_num_pages(q);
    for (int i = 0; i < n; ++i) {
      qpdf_oh page = qpdf_get_page_n(q, size_t(i));
      qpdf_oh box = qpdf_oh_get_key(q, page, "/MediaBox");
      pages.push_back({qpdf_oh_get_object_id(q, page), qpdf_oh_get_numeric_value(q, qpdf_oh_get_array_item(q, box, 2))});
    }
  }
  qpdf_cleanup(&q);
  return pages;
}

// The widths of the pages poppler offers of `doc`, 0 for one it counts but
// cannot give.
std::vector<double> offeredWidths(PopplerDocument* doc) {
  std::vector<double> widths;
  for (int i = 0; doc && i < poppler_document_get_n_pages(doc); ++i) {
    Page page(poppler_document_get_page(doc, i));
    double w = 0, h = 0;
    if (page) poppler_page_get_size(page.get(), &w, &h);
    widths.push_back(w);
  }
  return widths;
}

// `pdf` with its first /Kids array in reverse order, its length kept.
std::string kidsReversed(std::string pdf) {
  const size_t open = pdf.find("/Kids [");
  const size_t close = pdf.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return "";
  std::vector<std::string> words, refs;
  std::string list = pdf.substr(open + 7, close - open - 7), word;
  for (char c : list + ' ') {
    if (c != ' ' && c != '\n' && c != '\r') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  for (size_t i = 0; i + 2 < words.size(); i += 3) refs.push_back(words[i] + " " + words[i + 1] + " " + words[i + 2]);
  std::reverse(refs.begin(), refs.end());
  std::string reversed = " ";
  for (const auto& ref : refs) reversed += ref + " ";
  if (reversed.size() > list.size()) return "";
  reversed.resize(list.size(), ' ');
  return pdf.replace(open + 7, list.size(), reversed);
}

// `pdf` with `key`'s number in its first object (the linearization
// dictionary) replaced by `value`, its length kept.
std::string linearizationSays(const std::string& pdf, const std::string& key, int value) {
  const size_t at = pdf.find(key + " ");
  if (at == std::string::npos || at > pdf.find("endobj")) return "";
  size_t end = at + key.size() + 1;
  while (end < pdf.size() && pdf[end] >= '0' && pdf[end] <= '9') ++end;
  std::string number = std::to_string(value);
  const size_t room = end - at - key.size() - 1;
  if (number.size() > room) return "";
  number.resize(room, ' ');
  return std::string(pdf).replace(at + key.size() + 1, room, number);
}

}  // namespace

// A linearized ("fast web view") file names its page count and where its
// pages are in its first object and hint tables, which a cut or rewritten
// file gets wrong: the pages offered, and what each shows, are those of its
// page tree whatever those say, and the picture budget judges the page drawn.
TEST(PdfPages, LinearizedFilesOfferTheirPageTree) {
  // Three pages 100, 200 and 300 wide; the first draws a huge picture.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 >>"};
  for (int i = 0; i < 3; ++i) {
    const std::string side = std::to_string(100 * (i + 1)), next = std::to_string(objects.size() + 2);
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + side + " " + side + "] " +
                      (i == 0 ? "/Resources << /XObject << /Im 9 0 R >> >> " : "") + "/Contents " + next + " 0 R >>");
    objects.push_back(streamOf("", i == 0 ? "q 100 0 0 100 0 0 cm /Im Do Q" : "0 0 0 rg 0 0 10 10 re f"));
  }
  objects.push_back(image(20000, 20000));
  const std::string lin = linearized(pdfOf(objects));
  ASSERT_FALSE(lin.empty());
  const std::vector<TreePage> tree = treePages(lin);
  ASSERT_EQ(tree.size(), 3u);
  // The hint stream, its data damaged.
  std::string hintsDamaged = lin;
  if (size_t h = lin.find("/H [ "); h != std::string::npos) {
    const size_t data = lin.find("stream", size_t(std::atol(lin.c_str() + h + 5))) + 7;
    for (size_t i = data; i < data + 12 && i < lin.size(); ++i) hintsDamaged[i] = char(hintsDamaged[i] ^ 0x5a);
  }
  struct Case {
    const char* name;
    std::string pdf;
  };
  const Case cases[] = {
      {"as qpdf wrote it", lin},
      {"its pages reordered since", kidsReversed(lin)},
      {"claiming fewer pages", linearizationSays(lin, "/N", 2)},
      {"claiming more pages", linearizationSays(lin, "/N", 9)},
      {"naming another first page", linearizationSays(lin, "/O", tree[2].id)},
      {"its hint tables damaged", hintsDamaged},
      {"reordered, its hint tables damaged", kidsReversed(hintsDamaged)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.pdf.empty());
    ASSERT_TRUE(poppler_document_is_linearized(load(c.pdf).get())) << "the fixture reads as linearized";
    std::vector<double> expected;
    for (const auto& page : treePages(c.pdf)) expected.push_back(page.width);
    std::string error;
    Doc doc(wbpdf::openDocument(std::string_view(c.pdf), &error));
    ASSERT_TRUE(doc) << error;
    const std::vector<double> offered = offeredWidths(doc.get());
    EXPECT_EQ(offered, expected);
    const auto budget = wbpdf::ImageBudget::ofBytes(c.pdf);
    for (size_t i = 0; i < offered.size(); ++i)
      EXPECT_EQ(budget.allows(int(i)), offered[i] != 100) << "page " << i << ", " << offered[i] << " wide";
  }

  // Cut short, as an upload that stopped: no longer linearized, its pages
  // those both readers find.
  for (size_t keep : {lin.size() - 40, lin.size() * 3 / 4, lin.size() / 2}) {
    SCOPED_TRACE("cut to " + std::to_string(keep));
    const std::string cut = lin.substr(0, keep);
    Doc doc(wbpdf::openDocument(std::string_view(cut)));
    std::vector<double> expected;
    for (const auto& page : treePages(cut)) expected.push_back(page.width);
    if (!doc) continue;
    const std::vector<double> offered = offeredWidths(doc.get());
    EXPECT_EQ(offered, expected);
    const auto budget = wbpdf::ImageBudget::ofBytes(cut);
    for (size_t i = 0; i < offered.size(); ++i)
      if (offered[i] == 100) {
        EXPECT_FALSE(budget.allows(int(i))) << "page " << i;
      }
  }

  // From a file, as the shared documents and the presentation viewer open it.
  auto path = std::filesystem::temp_directory_path() / ("pdfpages-linearized-" + std::to_string(::getpid()) + ".pdf");
  {
    std::ofstream out(path, std::ios::binary);
    out << kidsReversed(lin);
  }
  Doc fromFile(wbpdf::openDocument(path));
  EXPECT_EQ(offeredWidths(fromFile.get()), (std::vector<double>{300, 200, 100}));
  EXPECT_EQ(std::filesystem::file_size(path), lin.size()) << "the file itself is left as it is";
  std::filesystem::remove(path);
  std::string error;
  EXPECT_EQ(wbpdf::openDocument(path, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

namespace {

// A PDF written from its objects (object 1 the catalogue), each given as
// "number generation" and its text, in file order; the cross-reference
// table lists `listed` (number, and the index in `objects` of the one it
// gives, or -1 for a free entry), `between` lying between the objects and
// the table. `previous` is the file this one updates (its objects and table
// come first, and this table's trailer points at its table).
struct Written {
  std::string pdf;
  size_t table = 0;
};
Written withTable(const std::vector<std::pair<std::string, std::string>>& objects,
                  const std::vector<std::pair<int, int>>& listed, const std::string& trailer,
                  const Written* previous = nullptr) {
  Written out;
  out.pdf = previous ? previous->pdf : "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (const auto& [header, text] : objects) {
    offsets.push_back(out.pdf.size());
    out.pdf += header + " obj\n" + text + "\nendobj\n";
  }
  out.table = out.pdf.size();
  out.pdf += "xref\n";
  for (const auto& [number, index] : listed) {
    char line[64];
    const int generation = index < 0 ? 65535 : std::atoi(objects[size_t(index)].first.c_str() +
                                                          objects[size_t(index)].first.find(' ') + 1);
    std::snprintf(line, sizeof line, "%d 1\n%010zu %05d %c \n", number, index < 0 ? size_t(0) : offsets[size_t(index)],
                  generation, index < 0 ? 'f' : 'n');
    out.pdf += line;
  }
  out.pdf += "trailer\n<< " + trailer + (previous ? " /Prev " + std::to_string(previous->table) : "") +
             " >>\nstartxref\n" + std::to_string(out.table) + "\n%%EOF\n";
  return out;
}

}  // namespace

// A file can hold two objects of one number: an update that gives a page or
// a picture anew (a later table, a later generation), or one no table gives.
// Each reader takes the one the cross-reference table gives, and the budget
// judges that one; but a reference to an object the table lacks (a freed
// one, another generation, a number past the table, wherever in the file)
// makes poppler rebuild its table from the file's bytes, where the other can
// take its place: the page is then bounded by every picture the file names.
TEST(PdfPages, DuplicateObjectsJudgedAsTheTableGivesThem) {
  const std::string small = image(800, 600), huge = image(20000, 20000);
  auto pageNaming = [](const std::string& picture, const std::string& more = "") {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im " + picture +
           " >> >> /Contents 4 0 R " + more + " >>";
  };
  const std::string content = streamOf("", "q 100 0 0 100 0 0 cm /Im Do Q");
  // The first version: page 3 draws picture 5, `picture`; `catalog` and
  // `trailer` added to theirs, `page` to the page's dictionary; `hidden`
  // objects after them, which the table does not give.
  auto first = [&](const std::string& picture, const std::string& catalog = "", const std::string& page = "",
                   const std::string& trailer = "", const std::string& hidden = "") {
    std::vector<std::pair<std::string, std::string>> objects = {
        {"1 0", "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>"},
        {"2 0", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {"3 0", pageNaming("5 0 R", page)},
        {"4 0", content},
        {"5 0", picture}};
    if (!hidden.empty()) objects.push_back({"5 0", hidden});
    return withTable(objects, {{0, -1}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}}, "/Size 6 /Root 1 0 R " + trailer);
  };
  // A second "5 0 obj", huge, that no table gives, after the objects.
  auto hiddenHuge = [&](const std::string& catalog = "", const std::string& page = "",
                        const std::string& trailer = "") { return first(small, catalog, page, trailer, huge).pdf; };
  const Written withHuge = first(huge), withSmall = first(small);
  struct Case {
    const char* name;
    std::string pdf;
    bool drawn;
  };
  const Case cases[] = {
      {"a hidden huge picture no reference misses", hiddenHuge(), true},
      {"... the trailer's /Info missing", hiddenHuge("", "", "/Info 9 0 R"), false},
      {"... the catalogue's form missing", hiddenHuge("/AcroForm 9 0 R"), false},
      {"... the catalogue's optional content missing", hiddenHuge("/OCProperties 9 0 R"), false},
      {"... the page's group missing", hiddenHuge("", "/Group 9 0 R"), false},
      {"... the page's group freed", hiddenHuge("", "/Group 0 0 R"), false},
      {"... the page's group of another generation", hiddenHuge("", "/Group 4 1 R"), false},
      {"... the page's group missing, a comment within its reference", hiddenHuge("", "/Group 9 0 % note\nR"), false},
      {"an update giving the huge picture anew, small",
       withTable({{"5 0", small}}, {{5, 0}}, "/Size 6 /Root 1 0 R", &withHuge).pdf, true},
      {"an update giving the small picture anew, huge",
       withTable({{"5 0", huge}}, {{5, 0}}, "/Size 6 /Root 1 0 R", &withSmall).pdf, false},
      {"an update giving the page anew, naming a small picture",
       withTable({{"3 0", pageNaming("6 0 R")}, {"6 0", small}}, {{3, 0}, {6, 1}}, "/Size 7 /Root 1 0 R", &withHuge)
           .pdf,
       true},
      {"an update freeing the huge picture, a small one of the next generation in its place",
       withTable({{"3 0", pageNaming("5 1 R")}, {"5 1", small}}, {{3, 0}, {5, 1}}, "/Size 6 /Root 1 0 R", &withHuge)
           .pdf,
       true},
      {"an update freeing the small picture, a huge one of the next generation in its place",
       withTable({{"3 0", pageNaming("5 1 R")}, {"5 1", huge}}, {{3, 0}, {5, 1}}, "/Size 6 /Root 1 0 R", &withSmall)
           .pdf,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.pdf.empty());
    EXPECT_EQ(wbpdf::ImageBudget::ofBytes(c.pdf).allows(0), c.drawn);
  }
}

namespace {

// `pdf` written to a sparse file of `size` bytes: its objects at the start,
// a hole, then its table and trailer at their true offset, ending the file.
// Nothing when `pdf`'s objects do not fit before its table.
std::optional<std::filesystem::path> spread(const std::string& pdf, size_t size, const std::string& name) {
  const size_t table = pdf.rfind("\nxref\n") + 1;
  const std::string head = pdf.substr(0, table), oldTail = pdf.substr(table);
  const std::string from = "startxref\n" + std::to_string(table);
  std::string tail;
  size_t at = 0;
  for (int i = 0; i < 2; ++i) {  // the offset's digits change the tail's length
    at = size - (tail.empty() ? oldTail.size() : tail.size());
    tail = damaged(oldTail, from, "startxref\n" + std::to_string(at));
  }
  if (tail.empty() || at + tail.size() != size || at < head.size()) return std::nullopt;
  auto path = std::filesystem::temp_directory_path() / ("pdfpages-" + name + "-" + std::to_string(::getpid()) + ".pdf");
  std::ofstream out(path, std::ios::binary);
  out << head;
  out.seekp(std::streamoff(at));
  out << tail;
  return path;
}

}  // namespace

// A file is held whole in memory up to kMaxHeldFile bytes; past it, it is
// read where it lies, a piece at a time: a whole file draws on both sides of
// the bound, a damaged one's pages are not drawn, and the file is left as it
// was. (Held in memory, the file is judged as its bytes are.)
TEST(PdfPages, FilesAtAndPastTheHeldSize) {
  const std::string small = image(800, 600), huge = image(20000, 20000);
  // One page drawing picture 5; `hidden`, when given, a second "5 0 obj"
  // no table gives; `trailer` added to the trailer.
  auto pdf = [&](const std::string& hidden, const std::string& trailer) {
    std::vector<std::pair<std::string, std::string>> objects = {
        {"1 0", "<< /Type /Catalog /Pages 2 0 R >>"},
        {"2 0", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {"3 0", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im 5 0 R >> >> "
                "/Contents 4 0 R >>"},
        {"4 0", streamOf("", "q 100 0 0 100 0 0 cm /Im Do Q")},
        {"5 0", small}};
    if (!hidden.empty()) objects.push_back({"5 0", hidden});
    return withTable(objects, {{0, -1}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}}, "/Size 6 /Root 1 0 R " + trailer)
        .pdf;
  };
  const std::string whole = pdf("", ""), hidden = pdf(huge, "/Info 9 0 R");
  // The same with the "R" of its missing /Info the first byte of a piece
  // of 4 MB read from the file (65 of them: past the bound).
  const size_t table = hidden.rfind("\nxref\n") + 1;
  const size_t straddling = (size_t(65) << 22) - (hidden.rfind("9 0 R") + 4 - table) + (hidden.size() - table);
  struct Case {
    const char* name;
    std::string pdf;
    size_t size;
    bool drawn;
  };
  const Case cases[] = {
      {"whole, as large as we hold", whole, wbpdf::kMaxHeldFile, true},
      {"whole, a byte larger", whole, wbpdf::kMaxHeldFile + 1, true},
      {"a hidden huge picture, its /Info missing, a byte larger", hidden, wbpdf::kMaxHeldFile + 1, false},
      {"a hidden huge picture, its /Info missing, across two pieces", hidden, straddling, false},
      {"its table broken, a byte larger", damaged(whole, "xref\n0 ", "xref\n10 "), wbpdf::kMaxHeldFile + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.pdf.empty());
    const auto path = spread(c.pdf, c.size, "held");
    ASSERT_TRUE(path);
    EXPECT_EQ(wbpdf::ImageBudget::ofFile(*path).allows(0), c.drawn);
    EXPECT_EQ(std::filesystem::file_size(*path), c.size) << "the file is left as it was";
    std::filesystem::remove(*path);
  }
}
