#include "engine/services/impl/NgnUriUtils.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "messaging/NgnFriendService.h"

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool startsWith(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::string trimBlanks(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

bool validHost(const std::string& host) {
  if (host.empty()) return false;
  if (host.front() == '[') return host.size() > 2 && host.back() == ']';
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_';
  });
}

}  // namespace

std::optional<NgnSipUri> NgnSipUri::parse(const std::string& input) {
  NgnSipUri uri;
  std::string text = trimBlanks(input);
  size_t lt = text.find('<');
  if (lt != std::string::npos) {
    size_t gt = text.find('>', lt);
    if (gt == std::string::npos) return std::nullopt;
    std::string name = trimBlanks(text.substr(0, lt));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    uri.displayName = name;
    text = text.substr(lt + 1, gt - lt - 1);
  }
  size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  uri.scheme = lower(text.substr(0, colon));
  if (uri.scheme != "sip" && uri.scheme != "sips" && uri.scheme != "tel") return std::nullopt;
  std::string rest = text.substr(colon + 1);
  if (rest.empty()) return std::nullopt;

  size_t q = rest.find('?');
  if (q != std::string::npos) {
    uri.headers = rest.substr(q + 1);
    rest.resize(q);
  }
  if (uri.scheme == "tel") {
    size_t semi = rest.find(';');
    if (semi != std::string::npos) {
      uri.params = rest.substr(semi + 1);
      rest.resize(semi);
    }
    if (rest.empty()) return std::nullopt;
    uri.userName = rest;
    return uri;
  }

  size_t at = rest.rfind('@');
  std::string hostPart = rest;
  if (at != std::string::npos) {
    std::string userInfo = rest.substr(0, at);
    hostPart = rest.substr(at + 1);
    size_t pw = userInfo.find(':');
    uri.userName = userInfo.substr(0, pw);
    if (pw != std::string::npos) uri.password = userInfo.substr(pw + 1);
    if (uri.userName.empty()) return std::nullopt;
  }
  size_t semi = hostPart.find(';');
  if (semi != std::string::npos) {
    uri.params = hostPart.substr(semi + 1);
    hostPart.resize(semi);
  }
  size_t portColon = std::string::npos;
  if (!hostPart.empty() && hostPart.front() == '[') {
    size_t close = hostPart.find(']');
    if (close == std::string::npos) return std::nullopt;
    if (close + 1 < hostPart.size()) {
      if (hostPart[close + 1] != ':') return std::nullopt;
      portColon = close + 1;
    }
  } else {
    portColon = hostPart.find(':');
  }
  if (portColon != std::string::npos) {
    std::string portText = hostPart.substr(portColon + 1);
    int port = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || end != portText.data() + portText.size() || port <= 0 || port > 65535) {
      return std::nullopt;
    }
    uri.port = port;
    hostPart.resize(portColon);
  }
  if (!validHost(hostPart)) return std::nullopt;
  uri.host = hostPart;
  return uri;
}

std::string NgnUriUtils::trimInvalidStrings(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '(' || c == ')' || c == ' ') continue;
    if (c == '#') {
      out += "%23";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string NgnUriUtils::makeValidSipUri(const std::optional<std::string>& input) {
  return makeValidSipUri(input, std::nullopt);
}

std::string NgnUriUtils::makeValidSipUri(const std::optional<std::string>& input,
                                         const std::optional<std::string>& realm) {
  if (NgnStringUtils::isNullOrEmpty(input)) return std::string("sip:invalid@") + kNgnDefaultSipDomain;
  const std::string& text = *input;
  if (startsWith(text, "sip:") || startsWith(text, "sips:")) return trimInvalidStrings(text);
  if (startsWith(text, "tel:")) return text;
  if (text.find('@') != std::string::npos) return "sip:" + text;

  std::string domain;
  if (!NgnStringUtils::isNullOrEmpty(realm)) {
    domain = *realm;
  } else {
    domain = NgnEngine::getInstance()->currentRealm();
    if (domain.empty()) domain = kNgnDefaultSipDomain;
  }
  size_t colon = domain.find(':');
  if (colon != std::string::npos) domain = domain.substr(colon + 1);
  return "sip:" + trimInvalidStrings(text) + "@" + domain;
}

std::string NgnUriUtils::getUserName(const std::string& uri) {
  auto parsed = NgnSipUri::parse(uri);
  return parsed ? parsed->userName : uri;
}

std::string NgnUriUtils::getHost(const std::string& uri) {
  auto parsed = NgnSipUri::parse(uri);
  return parsed ? parsed->host : uri;
}

int NgnUriUtils::getPort(const std::string& uri) {
  auto parsed = NgnSipUri::parse(uri);
  return parsed && parsed->port != 0 ? parsed->port : 5060;
}

bool NgnUriUtils::isValidSipUri(const std::string& text) {
  auto parsed = NgnSipUri::parse(text);
  return parsed && !parsed->host.empty();
}

std::string NgnUriUtils::getDisplayName(const std::string& uri) {
  if (uri.empty()) return uri;
  NgnEngine* engine = NgnEngine::getInstance();
  if (auto contact = engine->getFriendService()->getContactByUri(uri)) {
    auto name = contact->displayName();
    if (!NgnStringUtils::isNullOrEmpty(name)) return *name;
  }
  auto parsed = NgnSipUri::parse(uri);
  if (!parsed) return uri;
  if (auto contact = engine->getContactByPhoneNumber(parsed->userName)) {
    auto name = contact->displayName();
    if (!NgnStringUtils::isNullOrEmpty(name)) return *name;
  }
  return parsed->userName;
}

std::optional<std::string> NgnUriUtils::getValidPhoneNumber(const std::string&) { return std::nullopt; }
