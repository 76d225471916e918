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

namespace wbpdf {

namespace {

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
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    if (error) g_error_free(error);
    return nullptr;
  }
  PopplerDocument* doc = poppler_document_new_from_file(uri, nullptr, &error);
  g_free(uri);
  if (error) g_error_free(error);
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

bool Merge2PDFwithpdf1(const std::filesystem::path& first, const std::filesystem::path& second,
                       const std::filesystem::path& out) {
  PopplerDocument* a = open(first);
  PopplerDocument* b = open(second);
  bool ok = a && b;
  if (ok) {
    cairo_surface_t* surface = cairo_pdf_surface_create(out.c_str(), 612, 792);
    cairo_t* cr = cairo_create(surface);
    int index = 0;
    for (PopplerDocument* doc : {a, b}) {
      int pages = poppler_document_get_n_pages(doc);
      platform::log::linef("GENERATING PAGES FROM PDF %d (%d)...", ++index, pages);
      for (int i = 0; i < pages; ++i) {
        PopplerPage* page = poppler_document_get_page(doc, i);
        if (!page) continue;  // a page tree that counts more pages than it holds
        double w = 612, h = 792;
        poppler_page_get_size(page, &w, &h);
        cairo_pdf_surface_set_size(surface, w, h);
        poppler_page_render_for_printing(page, cr);
        cairo_show_page(cr);
        g_object_unref(page);
      }
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
  }
  if (a) g_object_unref(a);
  if (b) g_object_unref(b);
  return ok;
}

std::optional<std::filesystem::path> pageImagePath(const std::string& documentId, int index) {
  if (documentId.empty() || documentId.find('/') != std::string::npos || documentId.find("..") != std::string::npos)
    return std::nullopt;
  return FileUtils::generateFilePathFromFileOrDirectory("Vantrelmore/root/media/local_" + documentId + "_" +
                                                        std::to_string(index));
}

std::vector<std::filesystem::path> renderDocument(const std::vector<std::string>& fields, platform::ui::Size size) {
  std::vector<std::filesystem::path> made;
  if (fields.size() < 3) return made;
  std::vector<std::filesystem::path> fetched;
  for (const auto& link : fileLinks(fields[2])) {
    NgnURLRequest request;
    request.url = link;
    NgnURLResponse response;
    NgnURLError error;
    auto body = NgnURLConnection::sendSynchronousRequest(request, &response, &error);
    auto file = scratchFile("fetched");
    if (!body || !response.isSuccess() || !platform::files::writeAtomically(file, *body)) {
      platform::log::linef("whiteboard: PDF %s not fetched", link.c_str());
      fetched.clear();
      break;
    }
    fetched.push_back(file);
  }
  // Merged in order, each step into a fresh file.
  std::optional<std::filesystem::path> merged;
  std::vector<std::filesystem::path> scratch = fetched;
  if (!fetched.empty()) {
    merged = fetched[0];
    for (size_t i = 1; i < fetched.size() && merged; ++i) {
      auto out = scratchFile("out");
      scratch.push_back(out);
      merged = Merge2PDFwithpdf1(*merged, fetched[i], out) ? std::optional(out) : std::nullopt;
    }
  }
  PopplerDocument* doc = merged ? open(*merged) : nullptr;
  if (doc) {
    int count = std::atoi(fields[1].c_str());
    int available = poppler_document_get_n_pages(doc);
    for (int i = 0; i < count && i < available; ++i) {
      auto path = pageImagePath(fields[0], i);
      if (!path || FileUtils::isFileExist(*path)) continue;
      PopplerPage* page = poppler_document_get_page(doc, i);
      if (!page) {
        // A page the document counts but does not hold: no blank picture in its place.
        platform::log::linef("whiteboard: page %d of %s missing from its PDF", i, fields[0].c_str());
        continue;
      }
      double pw = 1, ph = 1;
      poppler_page_get_size(page, &pw, &ph);
      int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
      cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
      cairo_t* cr = cairo_create(surface);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      // The page fitted into the picture, its aspect kept, centred.
      double scale = std::min(w / pw, h / ph);
      cairo_translate(cr, (w - pw * scale) / 2, (h - ph * scale) / 2);
      cairo_scale(cr, scale, scale);
      poppler_page_render(page, cr);
      cairo_destroy(cr);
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
      g_object_unref(page);
    }
    g_object_unref(doc);
  }
  std::error_code ignored;
  for (const auto& f : scratch) std::filesystem::remove(f, ignored);
  return made;
}

void LoadFromPDF(const std::vector<std::string>& fields, platform::ui::Size size,
                 std::function<void(std::vector<std::filesystem::path>)> done) {
  std::thread([fields, size, done = std::move(done)] {
    auto made = renderDocument(fields, size);
    platform::dispatch::mainAsync([made, done] {
      if (done) done(made);
    });
  }).detach();
}

}  // namespace wbpdf
