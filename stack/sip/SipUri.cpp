/*
 * Takes an address apart by having libosip2 parse it as a From header value, then copying the
 * pieces into the object's own strings. All the work is done in the constructor; the static check
 * builds a temporary object and asks it. The libosip2 result is freed on every way out, so nothing
 * kept may point into it.
 */
#include "stack/sip/SipUri.h"

#include <cstdlib>
#include <strings.h>

#include <osipparser2/osip_parser.h>

#include "stack/sip/Osip.h"
#include "stack/sip/Text.h"

namespace stack {
SipUri::SipUri(const std::string& text) {
  initOsip();
  if (text.empty()) return;
  osip_from_t* from = nullptr;
  if (osip_from_init(&from) != 0) return;
  if (osip_from_parse(from, text.c_str()) != 0 || !from->url || !from->url->scheme) {
    osip_from_free(from);
    return;
  }
  const osip_uri_t* url = from->url;
  // Set before the later checks, so a refused text can leave this and the host filled in; valid_,
  // set last, is what tells a complete result.
  scheme_ = url->scheme;
  bool sip = strcasecmp(url->scheme, "sip") == 0 || strcasecmp(url->scheme, "sips") == 0;
  bool tel = strcasecmp(url->scheme, "tel") == 0;
  if (sip) {
    if (!url->host || !*url->host) {
      osip_from_free(from);
      return;
    }
    host_ = url->host;
    if (url->port && *url->port) {
      char* end = nullptr;
      long port = std::strtol(url->port, &end, 10);
      // strtol stops at the first character it cannot use: "5060x" leaves `end` on the x and is
      // refused. The range test comes before the cast, which would turn 70000 into 4464.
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
  for (void* item = osip_list_get_first(&from->url->url_params, &it); item;
       item = osip_list_get_next(&it)) {
    const osip_uri_param_t* param = static_cast<const osip_uri_param_t*>(item);
    // A parameter without a value, such as "lr", is kept with an empty string, so that a lookup
    // can tell it from an absent one (nullopt).
    if (param->gname) params_.emplace_back(param->gname, param->gvalue ? param->gvalue : "");
  }
  char* uriText = nullptr;
  if (osip_uri_to_str(from->url, &uriText) == 0 && uriText) {
    uri_ = uriText;
    osip_free(uriText);
  }
  osip_from_free(from);
  valid_ = true;
}

bool SipUri::isValid(const std::string& text) { return SipUri(text).isValid(); }

std::optional<std::string> SipUri::getParamValue(const std::string& name) const {
  for (const auto& [key, value] : params_) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

}  // namespace stack
