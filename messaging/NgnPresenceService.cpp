#include "messaging/NgnPresenceService.h"

bool NgnPresenceService::start() { return true; }

bool NgnPresenceService::stop() { return true; }

void NgnPresenceService::setProfile(const std::optional<std::string>& profile) {
  std::lock_guard lock(mutex_);
  profile_ = profile;
}

std::optional<std::string> NgnPresenceService::profile() const {
  std::lock_guard lock(mutex_);
  return profile_;
}
