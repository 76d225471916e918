// The presence of the user and of the contacts.
//
// Threads: any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "engine/services/impl/NgnBaseService.h"

class NgnPresenceService : public NgnBaseService {
 public:
  bool start() override;
  bool stop() override;

  // The signed-in account's profile (null: none).
  virtual void setProfile(const std::optional<std::string>& profile);
  std::optional<std::string> profile() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> profile_;
};
