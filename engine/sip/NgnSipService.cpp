#include "engine/sip/NgnSipService.h"

bool NgnSipService::start() { return true; }

bool NgnSipService::stop() { return true; }

void NgnSipService::setDeviceToken(const std::optional<std::string>& token) {
  std::lock_guard lock(mutex_);
  deviceToken_ = token;
}

std::optional<std::string> NgnSipService::deviceToken() const {
  std::lock_guard lock(mutex_);
  return deviceToken_;
}

bool NgnSipService::registerIdentity() { return false; }
