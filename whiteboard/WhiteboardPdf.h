// Shared PDF documents to page images: the documents of a file list are
// fetched, merged in order, and each announced page is rendered into the
// page-image cache ("local_<document>_<page index>", PNG) of the media
// folder. Pages already cached are not rendered again.
//
// Threads: LoadFromPDF queues the work on a board's fetch queue and calls
// back on the main thread; the merge and render helpers run on the caller's
// thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"
#include "whiteboard/WhiteboardFetches.h"

namespace wbpdf {

// A fetch of one file: its bytes, or nothing when it failed.
using FileFetcher = std::function<std::optional<std::string>(const std::string& url)>;

// [document id, page count, file list (JSON with "files" -> "0", "1", ... ->
// "link")]: queued on `fetches` (false, logged, when a link is none of the
// group's servers or the queue is full); `done` gets the paths of the newly
// rendered page images. A board that closes stops the work between files
// and pages.
bool LoadFromPDF(const std::vector<std::string>& fields, platform::ui::Size size, WhiteboardFetches& fetches,
                 std::function<void(std::vector<std::filesystem::path>)> done);
// The same work on the calling thread, fetching through `fetch` (a plain
// GET when none) until `stop` says so.
std::vector<std::filesystem::path> renderDocument(const std::vector<std::string>& fields, platform::ui::Size size,
                                                  const FileFetcher& fetch = {},
                                                  const std::function<bool()>& stop = {});
// The links of a file list, in order ("http://" put in front when missing).
std::vector<std::string> fileLinks(const std::string& fileList);
// Writes the pages of both documents into `out` (a fresh file); false when
// either cannot be opened.
bool Merge2PDFwithpdf1(const std::filesystem::path& first, const std::filesystem::path& second,
                       const std::filesystem::path& out);
// The page-image cache file of a document's page.
std::optional<std::filesystem::path> pageImagePath(const std::string& documentId, int index);

}  // namespace wbpdf
