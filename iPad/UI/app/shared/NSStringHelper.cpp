/*
 * Works on UTF-8 strings while callers count in 16-bit characters, so the index functions first
 * build a table of byte offsets and translate through it in both directions. The two web look-ups
 * copy their base address under a lock, escape the address into a query and pass the URL to one
 * shared fetch step, which uses the installed fetcher or else the engine's connection. The
 * remaining functions are plain byte-wise helpers without state.
 */
#include "iPad/UI/app/shared/NSStringHelper.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <vector>

#include "engine/services/impl/NgnJson.h"
#include "engine/services/impl/NgnURLConnection.h"
#include "platform/Bundle.h"
#include "platform/Log.h"

namespace {

// Guards the fetcher and both base addresses below; hold it only to copy or replace them, never
// during a request.
std::mutex g_mutex;
NSStringHelper::WebFetcher g_fetcher;
std::string g_geocoder = "https://maps.google.com";
std::string g_shortener = "https://to.ly";

// Text indexes count 16-bit characters: one for a character up to U+FFFF,
// two (a surrogate pair) above. These walk the UTF-8 text by that measure.
size_t utf8Length(unsigned char lead) {
  // The lead byte's top bits give the length: 110 means two bytes, 1110 three and 11110 four.
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xe) return 3;
  if ((lead >> 3) == 0x1e) return 4;
  return 1;  // a stray byte counts as one character
}

// Byte offsets of each 16-bit character start; the last entry is the size.
// A character of two units gets the same offset twice, so an index between
// the two halves rounds to the character's start.
std::vector<size_t> unitOffsets(const std::string& s) {
  std::vector<size_t> offsets;
  for (size_t i = 0; i < s.size();) {
    // A sequence cut off by the end of the text is clamped to the bytes left, so no offset passes
    // the size.
    size_t n = std::min(utf8Length(static_cast<unsigned char>(s[i])), s.size() - i);
    offsets.push_back(i);
    if (n == 4) offsets.push_back(i);
    i += n;
  }
  // Thanks to this entry the table is never empty, and its length minus one is the text's length
  // in 16-bit characters.
  offsets.push_back(s.size());
  return offsets;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::optional<std::string> fetch(const std::string& url) {
  NSStringHelper::WebFetcher fetcher;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The fetcher is copied and then called with the lock released, so a slow request neither
    // holds up other threads nor deadlocks if the fetcher calls a setter.
    fetcher = g_fetcher;
  }
  if (fetcher) return fetcher(url);
  NgnURLRequest request;
  request.url = url;
  NgnURLResponse response;
  NgnURLError error;
  auto body = NgnURLConnection::sendSynchronousRequest(request, &response, &error);
  if (!body) platform::log::linef("NSStringHelper: request to %s failed", url.c_str());
  return body;
}

}  // namespace

std::string NSStringHelper::substringFrom(const std::string& s, long from, long to) {
  auto offsets = unitOffsets(s);
  long units = long(offsets.size()) - 1;
  if (from < 0 || to < from || to > units) return {};
  // For "a", a four-byte character and "b" the offsets are 0, 1, 1, 5, 6. The range [0, 2) ends
  // inside the pair and gives just "a"; [1, 3) gives the whole character.
  return s.substr(offsets[size_t(from)], offsets[size_t(to)] - offsets[size_t(from)]);
}

long NSStringHelper::indexOf(const std::string& s, const std::string& text, long from) {
  auto offsets = unitOffsets(s);
  long units = long(offsets.size()) - 1;
  // `from` may equal the length: the search then starts at the end and finds only an empty text.
  if (from < 0 || from > units) return -1;
  size_t at = s.find(text, offsets[size_t(from)]);
  if (at == std::string::npos) return -1;
  // In "aéb" the offsets are 0, 1, 3, 4. Searching "é" matches at byte 1 and ends at byte 3, which
  // is index 2.
  size_t end = at + text.size();
  // Back from bytes to 16-bit characters.
  return long(std::lower_bound(offsets.begin(), offsets.end(), end) - offsets.begin());
}

std::string NSStringHelper::trim(const std::string& s) {
  auto blank = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  size_t b = 0, e = s.size();
  while (b < e && blank(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && blank(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool NSStringHelper::startsWith(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool NSStringHelper::containsString(const std::string& s, const std::string& text) {
  // Case is folded byte by byte, so in the default C locale only ASCII letters match across cases:
  // "É" does not match "é".
  return lower(s).find(lower(text)) != std::string::npos;
}

std::string NSStringHelper::urlEncodeCopy(const std::string& s) {
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(char(c));
    } else {
      // Exactly room for "%", two digits and the closing zero. Multi-byte characters are escaped
      // per byte: "é" becomes "%C3%A9".
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string NSStringHelper::reverseGeocode(const std::string& address) {
  std::string base;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    base = g_geocoder;
  }
  std::string language = platform::Bundle::main().localizedString("language");
  std::string url = base + "/maps/geo?q=" + urlEncodeCopy(address) + "&hl=" + language + "&oe=UTF8";
  auto reply = fetch(url);
  // A failed request and an empty list both count as no answer, as does any reply below that lacks
  // the expected shape.
  if (!reply || *reply == "[]") return {};
  auto json = NgnJson::parse(*reply);
  if (json.is_discarded() || !json.is_object()) return {};
  auto placemarks = json.find("Placemark");
  if (placemarks == json.end() || !placemarks->is_array() || placemarks->empty()) return {};
  const auto& first = (*placemarks)[0];
  if (!first.is_object() || !first.contains("Point") || !first["Point"].is_object()) return {};
  // `value` returns a copy, which the reference keeps alive. Without "coordinates" it is an empty
  // array and fails the size check next.
  const auto& coordinates = first["Point"].value("coordinates", nlohmann::json::array());
  if (!coordinates.is_array() || coordinates.size() < 2 || !coordinates[0].is_number() || !coordinates[1].is_number())
    return {};
  char text[96];
  // The numbers keep the reply's order: [2.5, 41] gives "2.5000000000,41.0000000000".
  std::snprintf(text, sizeof text, "%.10f,%.10f", coordinates[0].get<double>(), coordinates[1].get<double>());
  return text;
}

std::optional<std::string> NSStringHelper::shortURL(const std::string& address) {
  std::string base;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    base = g_shortener;
  }
  return fetch(base + "/api.php?longurl=" + urlEncodeCopy(address));
}

std::string NSStringHelper::reformatTelephone(const std::string& s) {
  std::string out = s;
  for (char c : {'-', ' ', '(', ')'}) {
    if (!containsString(out, std::string(1, c))) continue;
    // `remove` only shifts the kept characters forward; `erase` cuts off the leftover tail. "+(12)
    // 34-56" ends as "+123456".
    out.erase(std::remove(out.begin(), out.end(), c), out.end());
  }
  return out;
}

bool NSStringHelper::containsNullString(const std::string& s) { return containsString(s, "null"); }

void NSStringHelper::setWebFetcher(WebFetcher fetcher) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_fetcher = std::move(fetcher);
}

void NSStringHelper::setServiceHosts(std::string geocoder, std::string shortener) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_geocoder = std::move(geocoder);
  g_shortener = std::move(shortener);
}
