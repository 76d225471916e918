/*
 * Keeps an event's extras in a mutex-guarded map; null is never stored, so a null result means the
 * key has no value.
 */
#include "engine/services/impl/NgnEventArgs.h"

void NgnEventArgs::putExtraWithKey(const std::string& key, const platform::Value& value) {
  if (value.isNull()) return;
  std::lock_guard lock(mutex_);
  mExtras[key] = value;
}

platform::Value NgnEventArgs::getExtraWithKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = mExtras.find(key);
  return it == mExtras.end() ? platform::Value() : it->second;
}
