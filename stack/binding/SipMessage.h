// The binding layer's read-only view of a SIP message carried by an event:
// status, header values by name (any letter case, compact forms
// included), header parameters and the body. The event owns it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "stack/sip/Message.h"

class SipMessage {
 public:
  explicit SipMessage(std::unique_ptr<stack::Message> message) : message_(std::move(message)) {}

  bool isResponse() const { return message_->isResponse(); }
  short getResponseCode() const { return static_cast<short>(message_->status()); }
  std::string getResponsePhrase() const { return message_->phrase(); }
  std::string getRequestMethod() const { return message_->method(); }
  // The `index`th value of header `name`; nullopt when there is none.
  std::optional<std::string> getSipHeaderValue(const char* name, unsigned index = 0) const {
    return name ? message_->headerValue(name, index) : std::nullopt;
  }
  std::optional<std::string> getSipHeaderParamValue(const char* name, const char* param) const {
    return name && param ? message_->headerParamValue(name, param) : std::nullopt;
  }
  // The body as bytes ("" when there is none).
  std::string getSipContent() const { return message_->body(); }
  unsigned getSipContentLength() const { return static_cast<unsigned>(message_->body().size()); }
  bool hasSdp() const { return message_->hasSdp(); }

  const stack::Message& message() const { return *message_; }

 private:
  std::unique_ptr<stack::Message> message_;
};
