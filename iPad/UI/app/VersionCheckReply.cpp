/*
 * Splits a version reply into lines and each line into a name and a value, skipping lines without
 * "=" and names it does not know. Unusable values are replaced, not reported: a bad number becomes
 * 0 and a refused address becomes empty. Numbers from packVersion compare directly with the
 * reply's.
 */
#include "iPad/UI/app/VersionCheckReply.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "messaging/NgnSMSText.h"

namespace app {

namespace {

std::string_view trimmedView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// The leading signed integer of `text` when it fits 32 bits, else 0.
int32_t packedValue(std::string_view text) {
  // from_chars accepts a minus sign but not a plus, so the plus is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  return error == std::errc() ? value : 0;
}

bool isWebPage(std::string_view url) {
  if (!ngnsms::equalsNoCase(url.substr(0, 7), "http://") && !ngnsms::equalsNoCase(url.substr(0, 8), "https://"))
    return false;
  for (char c : url)
    if (std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

int32_t packVersion(const std::string& text) {
  long part[3] = {0, 0, 0};
  size_t start = 0;
  for (int i = 0; i < 3 && start <= text.size(); ++i) {
    size_t dot = text.find('.', start);
    // After the last dot the count is npos less start, which substr cuts to the rest of the text.
    part[i] = std::strtol(text.substr(start, dot - start).c_str(), nullptr, 10);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // "2.1.3" gives 33554432 + 65536 + 3 = 33619971. The parts are added unmasked, so minor and
  // patch must stay below 256 to read back unchanged.
  return static_cast<int32_t>(part[0] * 16777216 + part[1] * 65536 + part[2]);
}

VersionReply readVersionReply(std::string_view text, int32_t installed) {
  VersionReply reply;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find("\r\n", start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Without a further CR LF, start moves past the end and this line is the last.
    start = end == std::string_view::npos ? text.size() + 1 : end + 2;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = trimmedView(line.substr(0, eq));
    std::string_view value = line.substr(eq + 1);
    // A second "=" ends the value: "a=b=c" gives "b".
    value = trimmedView(value.substr(0, value.find('=')));
    if (ngnsms::equalsNoCase(name, "version")) {
      const int32_t v = packedValue(value);
      if (installed < v) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%ld.%ld.%ld", static_cast<long>(v >> 24), static_cast<long>((v >> 16) & 0xFF),
                      static_cast<long>(v & 0xFF));
        reply.newer = buf;
      } else {
        reply.newer = std::string();
      }
    } else if (ngnsms::equalsNoCase(name, "downloadurl")) {
      reply.downloadUrl = isWebPage(value) ? std::string(value) : std::string();
    }
  }
  return reply;
}

}  // namespace app
