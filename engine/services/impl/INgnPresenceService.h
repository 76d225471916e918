// What the engine needs of the presence service: the account it works for.
// The service lives in messaging/ and is handed to the engine through
// NgnEngine::Options.
//
// Threads: as the implementation states. Ownership: the engine owns the
// service from its first use to its end.
#pragma once

#include <optional>
#include <string>

#include "engine/services/impl/NgnBaseService.h"

class INgnPresenceService : public NgnBaseService {
 public:
  virtual void setProfile(const std::optional<std::string>& profile) = 0;
};
