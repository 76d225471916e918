// Saved sign-in accounts.
#pragma once

#include "engine/services/impl/NgnBaseService.h"

class NgnProfileService : public NgnBaseService {
 public:
  bool start() override;
  bool stop() override;
};
