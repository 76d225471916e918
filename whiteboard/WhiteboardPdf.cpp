#include "whiteboard/WhiteboardPdf.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "engine/services/impl/NgnURLConnection.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "whiteboard/FileUtils.h"
#include "whiteboard/PdfPages.h"

namespace wbpdf {

namespace {

// The most files of one shared document fetched and merged.
constexpr size_t kMaxFiles = 64;

std::string escapeLink(const std::string& link) {
  std::string out;
  for (unsigned char c : link) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' ||
        c == '|' || c == '}') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

PopplerDocument* open(const std::filesystem::path& path) {
  std::string error;
  PopplerDocument* doc = openDocument(path, &error);
  if (!doc) platform::log::linef("whiteboard: PDF %s not opened: %s", path.c_str(), error.c_str());
  return doc;
}

std::filesystem::path scratchFile(const std::string& stem) {
  static std::atomic<int> counter{0};
  auto dir = platform::paths::caches();
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return dir / (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".pdf");
}

}  // namespace

std::vector<std::string> fileLinks(const std::string& fileListText) {
  std::string text = fileListText;
  if (size_t brace = text.rfind('}'); brace != std::string::npos) text.resize(brace + 1);
  platform::Value list = NgnWebServiceUtils::parseReply(text);
  std::vector<std::string> links;
  const auto& files = list["files"];
  for (size_t i = 0;; ++i) {
    const auto& entry = files[std::to_string(i)];
    const auto* link = entry["link"].string();
    if (!link) break;
    std::string escaped = escapeLink(*link);
    if (escaped.find("http://") == std::string::npos && escaped.find("https://") == std::string::npos)
      escaped = "http://" + escaped;
    links.push_back(escaped);
  }
  return links;
}

namespace {

// Merge2PDFwithpdf1 with the pages it wrote (at most kMaxPages), or nothing
// when either document cannot be opened or the result cannot be written.
std::optional<int> mergePdfs(const std::filesystem::path& first, const std::filesystem::path& second,
                             const std::filesystem::path& out) {
  PopplerDocument* a = open(first);
  PopplerDocument* b = open(second);
  std::optional<int> written;
  if (a && b) {
    cairo_surface_t* surface = cairo_pdf_surface_create(out.c_str(), 612, 792);
    cairo_t* cr = cairo_create(surface);
    int index = 0, total = 0;
    const ImageBudget budgets[] = {ImageBudget::ofFile(first), ImageBudget::ofFile(second)};
    for (PopplerDocument* doc : {a, b}) {
      const ImageBudget& budget = budgets[index];
      int pages = poppler_document_get_n_pages(doc);
      platform::log::linef("GENERATING PAGES FROM PDF %d (%d)...", ++index, pages);
      for (int i = 0; i < pages; ++i) {
        if (total >= kMaxPages) {
          platform::log::linef("whiteboard: merged PDF holds %d pages, the rest of PDF %d left out", kMaxPages, index);
          break;
        }
        PopplerPage* page = poppler_document_get_page(doc, i);
        if (!page) continue;  // a page tree that counts more pages than it holds
        // A page whose pictures are too large stays, blank, so later pages keep their numbers.
        const bool drawn = budget.allows(i);
        if (!drawn)
          platform::log::linef("whiteboard: page %d of PDF %d holds too large pictures, left blank", i, index);
        if (drawn ? appendPageForPrinting(page, surface, cr) : appendBlankPage(page, surface, cr))
          ++total;
        else
          platform::log::linef("whiteboard: page %d of PDF %d has no usable size, left out", i, index);
        g_object_unref(page);
      }
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) written = total;
    cairo_surface_destroy(surface);
  }
  if (a) g_object_unref(a);
  if (b) g_object_unref(b);
  return written;
}

}  // namespace

bool Merge2PDFwithpdf1(const std::filesystem::path& first, const std::filesystem::path& second,
                       const std::filesystem::path& out) {
  return mergePdfs(first, second, out).has_value();
}

std::optional<std::filesystem::path> pageImagePath(const std::string& documentId, int index) {
  if (documentId.empty() || documentId.find('/') != std::string::npos || documentId.find("..") != std::string::npos)
    return std::nullopt;
  return FileUtils::generateFilePathFromFileOrDirectory("Vantrelmore/root/media/local_" + documentId + "_" +
                                                        std::to_string(index));
}

std::vector<std::filesystem::path> renderDocument(const std::vector<std::string>& fields, platform::ui::Size size,
                                                  const FileFetcher& fetch, const std::function<bool()>& stop) {
  std::vector<std::filesystem::path> made;
  if (fields.size() < 3) return made;
  auto stopped = [&stop] { return stop && stop(); };
  std::vector<std::filesystem::path> fetched;
  std::vector<std::string> links = fileLinks(fields[2]);
  if (links.size() > kMaxFiles) {
    platform::log::linef("whiteboard: %s lists %zu files, the first %zu read", fields[0].c_str(), links.size(),
                         kMaxFiles);
    links.resize(kMaxFiles);
  }
  for (const auto& link : links) {
    std::optional<std::string> body;
    if (fetch) {
      body = fetch(link);
    } else {
      NgnURLRequest request;
      request.url = link;
      NgnURLResponse response;
      NgnURLError error;
      body = NgnURLConnection::sendSynchronousRequest(request, &response, &error);
      if (!response.isSuccess()) body.reset();
    }
    auto file = scratchFile("fetched");
    if (!body || stopped() || !platform::files::writeAtomically(file, *body)) {
      platform::log::linef("whiteboard: PDF %s not fetched", link.c_str());
      std::error_code ignored;
      for (const auto& f : fetched) std::filesystem::remove(f, ignored);
      fetched.clear();
      break;
    }
    fetched.push_back(file);
  }
  // Merged in order, each step into a fresh file; once the merge holds as
  // many pages as we read, later files could add none.
  std::optional<std::filesystem::path> merged;
  std::vector<std::filesystem::path> scratch = fetched;
  if (!fetched.empty()) {
    merged = fetched[0];
    for (size_t i = 1; i < fetched.size() && merged && !stopped(); ++i) {
      auto out = scratchFile("out");
      scratch.push_back(out);
      std::optional<int> pages = mergePdfs(*merged, fetched[i], out);
      merged = pages ? std::optional(out) : std::nullopt;
      if (pages && *pages >= kMaxPages && i + 1 < fetched.size()) {
        platform::log::linef("whiteboard: %s reaches %d pages at file %zu, later files left out", fields[0].c_str(),
                             kMaxPages, i + 1);
        break;
      }
    }
  }
  PopplerDocument* doc = merged && !stopped() ? open(*merged) : nullptr;
  if (doc) {
    // An announced count past what an int holds is as many as we read.
    int count = static_cast<int>(std::clamp(std::atoll(fields[1].c_str()), 0LL, static_cast<long long>(kMaxPages)));
    int available = readablePageCount(doc);
    ImageBudget budget = ImageBudget::ofFile(*merged);
    if (count > available)
      platform::log::linef("whiteboard: %s announces %d pages, %d read", fields[0].c_str(), count, available);
    for (int i = 0; i < count && i < available && !stopped(); ++i) {
      auto path = pageImagePath(fields[0], i);
      if (!path || FileUtils::isFileExist(*path)) continue;
      PopplerPage* page = poppler_document_get_page(doc, i);
      if (!page) {
        // A page the document counts but does not hold: no blank picture in its place.
        platform::log::linef("whiteboard: page %d of %s missing from its PDF", i, fields[0].c_str());
        continue;
      }
      // A page whose pictures are too large (logged by the budget) is shown blank, as in a merged copy.
      const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);
      cairo_surface_t* surface =
          budget.allows(i) ? renderPagePicture(page, width, height) : renderBlankPicture(page, width, height);
      g_object_unref(page);
      if (!surface) {
        platform::log::linef("whiteboard: page %d of %s has no usable size, no picture made", i, fields[0].c_str());
        continue;
      }
      std::error_code ignored;
      std::filesystem::create_directories(path->parent_path(), ignored);
      auto temp = path->string() + ".part";
      if (cairo_surface_write_to_png(surface, temp.c_str()) == CAIRO_STATUS_SUCCESS) {
        std::filesystem::rename(temp, *path, ignored);
        if (!ignored) made.push_back(*path);
      } else {
        std::filesystem::remove(temp, ignored);  // what a full disk left of it
      }
      cairo_surface_destroy(surface);
    }
    g_object_unref(doc);
  }
  std::error_code ignored;
  for (const auto& f : scratch) std::filesystem::remove(f, ignored);
  return made;
}

bool LoadFromPDF(const std::vector<std::string>& fields, platform::ui::Size size, WhiteboardFetches& fetches,
                 std::function<void(std::vector<std::filesystem::path>)> done) {
  if (fields.size() < 3) return false;
  for (const auto& link : fileLinks(fields[2])) {
    if (!fetches.allows(link)) {
      platform::log::linef("whiteboard: document %.80s names %.200s, none of the group's servers; not fetched",
                           fields[0].c_str(), link.c_str());
      return false;
    }
  }
  return fetches.add("document " + fields[0].substr(0, 80),
                     [fields, size, done = std::move(done)](const WhiteboardFetches::Fetch& fetch) {
                       auto made = renderDocument(
                           fields, size,
                           [&fetch](const std::string& url) {
                             NgnURLRequest request;
                             request.url = url;
                             return fetch.get(request);
                           },
                           [&fetch] { return fetch.dropped(); });
                       if (fetch.dropped()) return;
                       platform::dispatch::mainAsync([made, done] {
                         if (done) done(made);
                       });
                     });
}

}  // namespace wbpdf
