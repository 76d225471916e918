// Shared PDFs' bounds on documents written here: the pages read, the page
// sizes drawn, the picture sizes made, and the page sizes of a merged copy.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <poppler.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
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
