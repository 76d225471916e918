#include "stack/sip/Uri.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <osipparser2/osip_parser.h>

#include "stack/sip/Osip.h"
#include "stack/sip/SipMessageRules.h"
#include "stack/sip/Text.h"

namespace stack {
namespace {

// A host name, an IPv4 address or (brackets removed) an IPv6 address.
bool isHost(const char* host) {
  bool v6 = std::strchr(host, ':') != nullptr;
  for (const char* p = host; *p; ++p) {
    char c = *p;
    bool ok = v6 ? std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'
                 : std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return *host != '\0';
}

// Around the <URI> of a name-addr: nothing, a quoted string or tokens
// before it; nothing or header parameters after it. A text without
// brackets passes.
bool isNameAddrFrame(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  if (pos < text.size() && text[pos] == '"') {
    for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
      if (text[pos] == '\\') ++pos;
    }
    if (pos >= text.size()) return false;
    ++pos;
  }
  size_t open = text.find('<', pos);
  if (open == std::string_view::npos) return text.find('>', pos) == std::string_view::npos;
  for (size_t i = pos; i < open; ++i) {
    if (text[i] != ' ' && text[i] != '\t' && !isTokenChar(text[i])) return false;
  }
  size_t close = text.find('>', open);
  if (close == std::string_view::npos) return false;
  size_t after = close + 1;
  while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
  return after == text.size() || text[after] == ';';
}

// Every '%' starts an escape of two hex digits, and none is a NUL (the
// unescaped text would end there).
bool hasSoundEscapes(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2])) || (text[i + 1] == '0' && text[i + 2] == '0')) {
      return false;
    }
    i += 2;
  }
  return true;
}

}  // namespace

Uri::Uri(const std::string& text) {
  initOsip();
  // Control characters have no place in a URI or a display name; the C
  // parser would also stop at a NUL and read a different URI.
  if (text.empty()) return;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return;
  }
  // Without brackets a ';' starts the header parameters, unless it comes
  // before the '@': then it is in the user part ("sip:+1;phone-context=x@gw"),
  // which only a URI alone can carry, as uri() writes it back.
  size_t semicolon = text.find(';');
  size_t at = text.find('@');
  bool userHasSemicolon = semicolon != std::string::npos && at != std::string::npos && semicolon < at;
  std::string value = text.find('<') == std::string::npos && userHasSemicolon ? "<" + text + ">" : text;
  // A text that starts with its scheme and has no closing bracket is a URI
  // alone, odd characters and all ("sip:c<d@host"); anything else with
  // brackets must be a well-formed name-addr.
  size_t colon = text.find(':');
  static const char kSchemeChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
  bool startsWithScheme = colon != std::string::npos && colon > 0 && text.find_first_not_of(kSchemeChars) == colon;
  bool alone = startsWithScheme && text.find('>') == std::string::npos;
  if (!alone && !isNameAddrFrame(value)) return;
  std::optional<std::string_view> written = alone ? std::optional<std::string_view>(text) : addressUri(value);
  if (!written || !hasSoundEscapes(*written)) return;
  osip_from_t* from = nullptr;
  if (osip_from_init(&from) != 0) return;
  if (osip_from_parse(from, value.c_str()) != 0 || !from->url || !from->url->scheme) {
    osip_from_free(from);
    return;
  }
  const osip_uri_t* url = from->url;
  scheme_ = url->scheme;
  bool sip = strcasecmp(url->scheme, "sip") == 0 || strcasecmp(url->scheme, "sips") == 0;
  bool tel = strcasecmp(url->scheme, "tel") == 0;
  if (sip) {
    if (!url->host || !isHost(url->host)) {
      osip_from_free(from);
      return;
    }
    host_ = url->host;
    if (url->port) {  // present but empty ("host:") is no port number either
      char* end = nullptr;
      long port = std::strtol(url->port, &end, 10);
      if (*end != '\0' || port <= 0 || port > 65535) {
        osip_from_free(from);
        return;
      }
      port_ = static_cast<uint16_t>(port);
    }
    if (url->username) user_ = url->username;
    if (url->password) password_ = url->password;
  } else if (tel) {
    // libosip2 keeps the number of a tel: URI as its opaque string.
    if (url->string) user_ = url->string;
  } else {
    osip_from_free(from);
    return;
  }
  displayName_ = unquote(from->displayname);
  osip_list_iterator_t it;
  for (void* item = osip_list_get_first(&from->url->url_params, &it); item; item = osip_list_get_next(&it)) {
    const osip_uri_param_t* param = static_cast<const osip_uri_param_t*>(item);
    if (param->gname) params_.emplace_back(param->gname, param->gvalue ? param->gvalue : "");
  }
  char* uriText = nullptr;
  if (osip_uri_to_str(from->url, &uriText) == 0 && uriText) {
    uri_ = uriText;
    osip_free(uriText);
  }
  osip_from_free(from);
  // libosip2 keeps a tel: URI as it came, parameters and all.
  valid_ = !uri_.empty() && hasOnlyUriChars(uri_);
}

bool Uri::isValid(const std::string& text) { return Uri(text).isValid(); }

std::optional<std::string> Uri::getParamValue(const std::string& name) const {
  for (const auto& [key, value] : params_) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

}  // namespace stack
