// Small text helpers of chat bodies, shared by the body parser and the
// history's media helpers.
#pragma once

#include <string>
#include <string_view>

namespace ngnsms {

std::string replaceAll(std::string text, std::string_view from, std::string_view to);
std::string trim(const std::string& text, std::string_view characters);
std::string lowercase(std::string text);
bool equalsNoCase(std::string_view a, std::string_view b);
bool containsNoCase(std::string_view haystack, std::string_view needle);
// The path of a URL ("scheme://host/path?query#fragment" gives "/path"); a
// text without "://" is taken as a path with an optional query.
std::string urlPath(const std::string& url);
// The query of a URL (after "?", before "#"), or empty.
std::string urlQuery(const std::string& url);
// The extension of the last path component, without the dot, or empty.
std::string urlPathExtension(const std::string& url);
// The last path component, percent-decoded.
std::string urlLastPathComponent(const std::string& url);
std::string percentDecode(std::string_view text);

}  // namespace ngnsms
