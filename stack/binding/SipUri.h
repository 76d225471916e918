// The binding layer's SIP URI parser: validity, scheme, user, host, port,
// display name and URI parameters of "sip:", "sips:" and "tel:" URIs.
#pragma once

#include <string>

#include "stack/sip/Uri.h"

class SipUri {
 public:
  explicit SipUri(const char* uri, const char* displayName = nullptr)
      : uri_(uri ? uri : ""), displayName_(displayName ? displayName : uri_.getDisplayName()) {}

  static bool isValid(const char* uri) { return uri && stack::Uri::isValid(uri); }
  bool isValid() const { return uri_.isValid(); }
  const std::string& getScheme() const { return uri_.getScheme(); }
  const std::string& getHost() const { return uri_.getHost(); }
  unsigned short getPort() const { return uri_.getPort(); }
  const std::string& getUserName() const { return uri_.getUserName(); }
  const std::string& getPassword() const { return uri_.getPassword(); }
  const std::string& getDisplayName() const { return displayName_; }
  void setDisplayName(const char* name) { displayName_ = name ? name : ""; }
  // "" for a parameter without value; nullopt when absent.
  std::optional<std::string> getParamValue(const char* name) const {
    return name ? uri_.getParamValue(name) : std::nullopt;
  }

 private:
  stack::Uri uri_;
  std::string displayName_;
};
