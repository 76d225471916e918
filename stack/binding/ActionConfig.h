// Per-request configuration handed to a session's action: extra headers,
// a payload, the response line of an accept or reject, and media
// parameters (read by the call sessions). A plain value; build it on any
// thread and pass it to one action.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

class ActionConfig {
 public:
  ActionConfig() = default;

  // Adds a header to the request or response this configuration goes with.
  // A configuration applied without a request (SipSession::config) hands
  // these pairs to the dialog as parameters.
  bool addHeader(const char* name, const char* value);
  bool addPayload(const void* data, unsigned size);
  // Status line of an accept or reject (e.g. 486 "Busy Here").
  ActionConfig* setResponseLine(short code, const char* phrase);
  // Media parameters: binding media 1 audio, 2 video, 3 both, 4 MSRP.
  ActionConfig* setMediaString(int media, const char* key, const char* value);
  ActionConfig* setMediaInt(int media, const char* key, int value);

  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  // Value of the last header `name` (names ignore case); null when absent.
  const std::string* header(const std::string& name) const;
  const std::string& payload() const { return payload_; }
  short responseCode() const { return responseCode_; }
  const std::string& responsePhrase() const { return responsePhrase_; }
  // Media parameters by (media, key); keys ignore case.
  const std::map<std::pair<int, std::string>, std::string>& media() const { return media_; }

 private:
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string payload_;
  short responseCode_ = 0;
  std::string responsePhrase_;
  std::map<std::pair<int, std::string>, std::string> media_;
};
