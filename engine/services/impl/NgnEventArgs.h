// Base of the event-arguments objects carried by the engine's notifications.
// A notification is named after its event-arguments class plus "_Name".
// Ownership: shared; made by the poster, carried by the notification and kept
// by observers as long as they like.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Object.h"
#include "platform/Value.h"

class NgnEventArgs : public platform::Object {
 public:
  // Stores the value under the key; a null value is ignored (an existing
  // value stays). Thread-safe.
  void putExtraWithKey(const std::string& key, const platform::Value& value);
  // The stored value, or a null value.
  platform::Value getExtraWithKey(const std::string& key) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, platform::Value> mExtras;
};
