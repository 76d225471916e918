// Objects carried by the chat service's notifications besides stanzas and
// rooms: a text (a state such as "connected", a room's address) and a value
// (the schedule list). Immutable once posted; any thread may read them.
// Ownership: made by the poster (shared), carried by the notification and kept
// by observers as long as they like; immutable once posted.
#pragma once

#include <string>

#include "platform/Object.h"
#include "platform/Value.h"

class XMPPTextObject : public platform::Object {
 public:
  explicit XMPPTextObject(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

class XMPPValueObject : public platform::Object {
 public:
  explicit XMPPValueObject(platform::Value value) : value_(std::move(value)) {}
  const platform::Value& value() const { return value_; }

 private:
  platform::Value value_;
};
