// The settings store: typed values under upper-case keys, per account profile.
#pragma once

#include "engine/services/impl/NgnBaseService.h"

class NgnConfigurationService : public NgnBaseService {
 public:
  bool start() override;
  bool stop() override;
};
