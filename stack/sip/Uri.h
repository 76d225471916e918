// A SIP or SIPS URI, alone ("sip:alice@example.com:5088;transport=tcp") or
// as a name-addr with a display name ("\"Alice\" <sip:alice@example.com>").
// The text is parsed once at construction; the object is a plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace stack {

class Uri {
 public:
  explicit Uri(const std::string& text);

  // True when `text` parses as a sip:, sips: or tel: URI (display name
  // allowed). Refused, as the parser would read them as something else:
  // control characters, a '%' not followed by two hex digits or escaping a
  // NUL, a host with characters no host has, an empty port, and text
  // around a name-addr's brackets that is neither a display name nor
  // parameters.
  static bool isValid(const std::string& text);
  bool isValid() const { return valid_; }

  const std::string& getScheme() const { return scheme_; }
  const std::string& getHost() const { return host_; }
  uint16_t getPort() const { return port_; }  // 0 when absent
  const std::string& getUserName() const { return user_; }
  const std::string& getPassword() const { return password_; }
  const std::string& getDisplayName() const { return displayName_; }
  // Value of URI parameter `name` (names ignore case); "" for a parameter
  // without value, nullopt when absent.
  std::optional<std::string> getParamValue(const std::string& name) const;
  // The URI alone, without display name.
  const std::string& uri() const { return uri_; }

 private:
  bool valid_ = false;
  std::string scheme_, host_, user_, password_, displayName_, uri_;
  uint16_t port_ = 0;
  std::vector<std::pair<std::string, std::string>> params_;
};

}  // namespace stack
