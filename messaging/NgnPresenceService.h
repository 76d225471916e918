// The presence of the user and of the contacts.
#pragma once

#include "engine/services/impl/NgnBaseService.h"

class NgnPresenceService : public NgnBaseService {
 public:
  bool start() override;
  bool stop() override;
};
