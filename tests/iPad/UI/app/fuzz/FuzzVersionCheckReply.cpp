// The version check's reply from the operator's web service. The input is
// the installed version's packed value (4 bytes, little-endian) and the
// reply. Whatever the bytes: a version offered is "a.b.c" of a packed value
// newer than the installed one, each part within its bits; a download page
// is an http or https address without blanks or control characters.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "iPad/UI/app/VersionCheckReply.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "version reply: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t raw = 0;
  std::memcpy(&raw, data, 4);
  const auto installed = static_cast<int32_t>(raw);
  const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);
  const app::VersionReply reply = app::readVersionReply(text, installed);
  if (reply.newer && !reply.newer->empty()) {
    long major = 0, minor = 0, patch = 0;
    char rest = 0;
    if (std::sscanf(reply.newer->c_str(), "%ld.%ld.%ld%c", &major, &minor, &patch, &rest) != 3)
      fail("a version not of three numbers");
    if (major < -128 || major > 127 || minor < 0 || minor > 255 || patch < 0 || patch > 255)
      fail("a part past its bits");
    // What is shown is the packed value without bits 8 to 15: at least that
    // value's top and bottom parts beat the installed one's.
    const int64_t shown = major * 16777216 + minor * 65536 + patch;
    if (shown + 0xFF00 <= installed) fail("an older version offered");
  }
  const std::string& page = reply.downloadUrl;
  if (!page.empty()) {
    std::string head = page.substr(0, 8);
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head.rfind("http://", 0) != 0 && head.rfind("https://", 0) != 0) fail("a page of another scheme");
    for (char c : page)
      if (std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c)))
        fail("a blank or control character in the page");
  }
  return 0;
}
