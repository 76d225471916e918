/*
 * Gathers what one request or answer should carry, copying the caller's strings and bytes so that
 * they need not outlive the call. Headers keep their order and their duplicates, while a media
 * parameter set twice keeps only its last value.
 */
#include "stack/binding/ActionConfig.h"

#include <strings.h>

namespace {

// Folds ASCII letters only, independent of the locale, so "TCP" and "tcp" become one map key.
std::string lower(const char* text) {
  std::string out(text ? text : "");
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool ActionConfig::addHeader(const char* name, const char* value) {
  if (!name || !*name) return false;
  headers_.emplace_back(name, value ? value : "");
  return true;
}

bool ActionConfig::addPayload(const void* data, unsigned size) {
  if (!data && size) return false;
  // Replaces an earlier payload instead of appending to it; null with size 0 empties it.
  payload_.assign(static_cast<const char*>(data), size);
  return true;
}

ActionConfig* ActionConfig::setResponseLine(short code, const char* phrase) {
  responseCode_ = code;
  responsePhrase_ = phrase ? phrase : "";
  return this;
}

ActionConfig* ActionConfig::setMediaString(int media, const char* key, const char* value) {
  if (key) media_[{media, lower(key)}] = value ? value : "";
  return this;
}

ActionConfig* ActionConfig::setMediaInt(int media, const char* key, int value) {
  if (key) media_[{media, lower(key)}] = std::to_string(value);
  return this;
}

const std::string* ActionConfig::header(const std::string& name) const {
  // Searched from the back so that the header added last wins.
  for (auto it = headers_.rbegin(); it != headers_.rend(); ++it) {
    if (strcasecmp(it->first.c_str(), name.c_str()) == 0) return &it->second;
  }
  return nullptr;
}
