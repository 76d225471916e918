// Text operations the screens share: substrings and searches counted in
// 16-bit characters (as the screens' texts are), trimming, prefix and
// case-blind containment, URL escaping, telephone-number cleaning, and two
// look-ups over outside web services (a geocoder and a URL shortener).
//
// Threads: every operation may be called from any thread. reverseGeocode
// and shortURL block their caller for a whole web request: never call them
// on the main thread. setWebFetcher and setServiceHosts are for start-up
// and tests, before any look-up runs.
#pragma once

#include <functional>
#include <optional>
#include <string>

class NSStringHelper {
 public:
  // Fetches a URL synchronously; nullopt when the request fails.
  using WebFetcher = std::function<std::optional<std::string>(const std::string& url)>;

  // The characters [from, to) of `s`, counted in 16-bit characters; empty
  // when from or to lies outside the text or from > to.
  static std::string substringFrom(const std::string& s, long from, long to);
  // The index just past the first occurrence of `text` at or after `from`
  // (its position plus its length, in 16-bit characters); -1 when absent.
  static long indexOf(const std::string& s, const std::string& text, long from);
  // Without leading and trailing blanks and line breaks.
  static std::string trim(const std::string& s);
  // Case-sensitive; false when `s` is shorter than the prefix.
  static bool startsWith(const std::string& s, const std::string& prefix);
  // Whether lower-cased `s` contains lower-cased `text`.
  static bool containsString(const std::string& s, const std::string& text);
  // The UTF-8 bytes of `s` with everything but letters, digits and "-._~"
  // written as "%XX".
  static std::string urlEncodeCopy(const std::string& s);
  // The address's coordinates as "%.10f,%.10f", or empty when the geocoder
  // has no answer for it.
  static std::string reverseGeocode(const std::string& address);
  // The short form of a web address, or nullopt when the request fails. The
  // address goes into the query escaped, so its own "&" and "?" stay in it.
  static std::optional<std::string> shortURL(const std::string& address);
  // Without "-", " ", "(" and ")".
  static std::string reformatTelephone(const std::string& s);
  // Whether `s` contains "null" in any letter case.
  static bool containsNullString(const std::string& s);

  // Replaces the fetcher (default: a synchronous HTTP GET with the engine's
  // time-outs); an empty function restores the default.
  static void setWebFetcher(WebFetcher fetcher);
  // Base addresses of the two services ("http://host[:port]").
  static void setServiceHosts(std::string geocoder, std::string shortener);
};
