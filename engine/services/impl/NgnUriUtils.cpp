/*
 * Builds SIP URIs from whatever a user or a reply supplies, and picks URIs apart for display.
 * Input that already names a scheme or a host is kept close to what it was; a bare number or
 * identifier gets a domain, from the argument, the engine's realm or the built-in default, in that
 * order. The reading helpers lean on the stack's parser and fall back to a fixed answer when it
 * rejects the text, so callers get a value without checking first.
 */
#include "engine/services/impl/NgnUriUtils.h"

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "stack/sip/Uri.h"

namespace {

// A text shorter than the prefix compares unequal instead of throwing, since position 0 is valid
// even in an empty string.
bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

// One pass over the text: "(02) 55#1" becomes "0255%231". A "%" is left alone, so text that was
// trimmed before comes out unchanged.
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
  // The scheme tests come before the "@" test; otherwise "sip:bob@r1" would get a second "sip:" in
  // front.
  if (startsWith(text, "sip:") || startsWith(text, "sips:")) return trimInvalidStrings(text);
  if (startsWith(text, "tel:")) return text;
  if (text.find('@') != std::string::npos) return "sip:" + text;

  std::string domain;
  if (!NgnStringUtils::isNullOrEmpty(realm)) {
    domain = *realm;
  } else {
    // The engine is asked only when the caller gave no realm, so a call with a realm does not
    // depend on engine settings.
    domain = NgnEngine::getInstance()->currentRealm();
    if (domain.empty()) domain = kNgnDefaultSipDomain;
  }
  // Drops a scheme ("sip:r1"); an IPv6 reference ("[fd00::1]") has colons
  // of its own and is kept whole.
  size_t colon = domain.find(':');
  // "sip:r1" gives "r1". Calling front() is valid here because a colon was found, so the domain is
  // not empty.
  if (colon != std::string::npos && domain.front() != '[') domain = domain.substr(colon + 1);
  return "sip:" + trimInvalidStrings(text) + "@" + domain;
}

std::string NgnUriUtils::getUserName(const std::string& uri) {
  stack::Uri parsed(uri);
  return parsed.isValid() ? parsed.getUserName() : uri;
}

std::string NgnUriUtils::getHost(const std::string& uri) {
  stack::Uri parsed(uri);
  return parsed.isValid() ? parsed.getHost() : uri;
}

int NgnUriUtils::getPort(const std::string& uri) {
  stack::Uri parsed(uri);
  // A parsed port of 0 stands for a URI that names none, and 5060 is SIP's standard port.
  return parsed.isValid() && parsed.getPort() != 0 ? parsed.getPort() : 5060;
}

bool NgnUriUtils::isValidSipUri(const std::string& text) {
  stack::Uri parsed(text);
  return parsed.isValid() && !parsed.getHost().empty();
}

std::string NgnUriUtils::getDisplayName(const std::string& uri) {
  if (uri.empty()) return uri;
  NgnEngine* engine = NgnEngine::getInstance();
  INgnFriendService* friends = engine->friendServiceInterface();
  // This lookup takes the text unparsed, so it can match before the URI is known to be valid. A
  // missing service, an unknown contact or an empty name each lead on to the next source.
  if (auto contact = friends ? friends->getContactByUri(uri) : nullptr) {
    auto name = contact->displayName();
    if (!NgnStringUtils::isNullOrEmpty(name)) return *name;
  }
  stack::Uri parsed(uri);
  if (!parsed.isValid()) return uri;
  if (auto contact = engine->getContactByPhoneNumber(parsed.getUserName())) {
    auto name = contact->displayName();
    if (!NgnStringUtils::isNullOrEmpty(name)) return *name;
  }
  return parsed.getUserName();
}

std::optional<std::string> NgnUriUtils::getValidPhoneNumber(const std::string&) { return std::nullopt; }
