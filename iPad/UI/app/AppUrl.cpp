#include "iPad/UI/app/AppUrl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "messaging/NgnSMSText.h"

namespace app {

namespace {

constexpr char kScheme[] = "tulvex";
constexpr char kCallPath[] = "/call";

bool hasControl(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

}  // namespace

std::optional<UrlParts> parseUrl(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  UrlParts parts;
  parts.scheme = url.substr(0, colon);
  std::string rest = url.substr(colon + 1);
  if (size_t hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
  if (size_t q = rest.find('?'); q != std::string::npos) {
    parts.query = rest.substr(q + 1);
    rest.resize(q);
  }
  if (rest.rfind("//", 0) == 0) {
    rest.erase(0, 2);
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    parts.path = slash == std::string::npos ? std::string() : rest.substr(slash);
    if (size_t at = authority.rfind('@'); at != std::string::npos) {
      std::string userInfo = authority.substr(0, at);
      authority.erase(0, at + 1);
      size_t sep = userInfo.find(':');
      parts.user = ngnsms::percentDecode(userInfo.substr(0, sep));
      if (sep != std::string::npos) parts.password = ngnsms::percentDecode(userInfo.substr(sep + 1));
    }
    // A port after the host (an IPv6 host's own colons stand inside "[...]").
    if (size_t colon = authority.rfind(':'); colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
      parts.port = authority.substr(colon + 1);
      parts.hasPort = true;
      authority.resize(colon);
    }
    parts.host = authority;
  } else {
    parts.path = rest;
  }
  return parts;
}

std::optional<AppUrlRequest> readAppUrl(const std::string& url) {
  std::optional<UrlParts> parts = parseUrl(url);
  if (!parts || !ngnsms::equalsNoCase(parts->scheme, kScheme)) return std::nullopt;
  AppUrlRequest request;
  request.peer = ngnsms::equalsNoCase(parts->path, kCallPath) ? parts->query : std::string();
  request.signIn = !parts->host.empty() && !parts->user.empty();
  if (request.signIn) {
    request.user = parts->user;
    request.password = parts->password;
    request.host = parts->host;
    if (parts->hasPort) {
      // A port that names none refuses the link: signing in elsewhere than
      // it says would be worse.
      const std::string& digits = parts->port;
      auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
      if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), digit)) return std::nullopt;
      request.port = std::stoi(digits);
      if (request.port < 1 || request.port > 65535) return std::nullopt;
    }
  }
  if (hasControl(request.user) || hasControl(request.password) || hasControl(request.host) || hasControl(request.peer) ||
      hasControl(ngnsms::percentDecode(request.peer)))
    return std::nullopt;
  return request;
}

std::string urlForLog(const std::string& url) {
  const size_t start = url.find("://");
  if (start == std::string::npos) return url;
  const size_t from = start + 3;
  const size_t end = std::min(url.find_first_of("/?#", from), url.size());
  const size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < from) return url;
  const size_t sep = url.find(':', from);
  if (sep == std::string::npos || sep + 1 >= at) return url;
  return url.substr(0, sep + 1) + "***" + url.substr(at);
}

std::string urlForLine(const std::string& url) {
  const std::string masked = urlForLog(url);
  std::string shown;
  size_t taken = 0;
  for (; taken < masked.size() && shown.size() < kLinkShownBytes; ++taken) {
    const auto c = static_cast<unsigned char>(masked[taken]);
    if (c < 0x20 || c == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  // Not in the middle of a character: its first byte goes with the rest.
  while (taken < masked.size() && taken > 0 && (static_cast<unsigned char>(masked[taken]) & 0xC0) == 0x80) {
    --taken;
    shown.pop_back();
  }
  if (taken < masked.size()) shown += "... (" + std::to_string(masked.size() - taken) + " more bytes)";
  return shown;
}

}  // namespace app
