// A shared document's file list as a member announces it: the links read
// from it, and which of them the board would fetch. A link is fetched only
// when its host is one of the group's servers, and the host we read must be
// the host libcurl connects to, whatever the link's form (user information,
// backslashes, escapes, odd ports): otherwise a member could have the board
// fetch from anywhere.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Log.h"
#include "whiteboard/WhiteboardFetches.h"
#include "whiteboard/WhiteboardPdf.h"

namespace {

// The host libcurl reads from `url`, lower-case; nothing when it refuses it.
std::optional<std::string> curlHost(const std::string& url) {
  CURLU* u = curl_url();
  std::optional<std::string> host;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
      std::string h = part;
      if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
      for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      host = h;
    }
    curl_free(part);
  }
  curl_url_cleanup(u);
  return host;
}

// A link the board would fetch goes to the host we read: libcurl reads the
// same one, or refuses the link (then nothing is fetched). Where we read
// another host, as libcurl reading "2130706433" as 127.0.0.1, ours is no
// server of the group and nothing is fetched either.
void checkLink(const WhiteboardFetches& fetches, const std::string& link) {
  if (!fetches.allows(link)) return;
  auto ours = wbfetch::plainHostOf(link);
  if (!ours || (*ours != "wb.example.com" && *ours != "127.0.0.1")) std::abort();
  auto theirs = curlHost(link);
  if (theirs && *theirs != *ours) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static WhiteboardFetches* fetches = [] {
    platform::log::setSink([](std::string_view) {});
    auto* f = new WhiteboardFetches();
    f->setServers({"wb.example.com", "127.0.0.1:53232"});
    return f;
  }();
  std::string text(reinterpret_cast<const char*>(data), size);
  checkLink(*fetches, text);  // the input as one link
  for (const auto& link : wbpdf::fileLinks(text)) {
    // Escaped for the request line: no blank, control or non-ASCII byte.
    for (unsigned char c : link)
      if (c <= 0x20 || c >= 0x7F) std::abort();
    checkLink(*fetches, link);
  }
  // Naming any link elsewhere, the document is not queued at all.
  bool elsewhere = false;
  for (const auto& link : wbpdf::fileLinks(text)) elsewhere |= !fetches->allows(link);
  if (elsewhere && wbpdf::LoadFromPDF({"doc", "1", text}, {65, 42}, *fetches, {})) std::abort();
  fetches->drop();
  return 0;
}
