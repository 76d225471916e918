// Network reachability and type.
#pragma once

#include "engine/services/impl/NgnBaseService.h"

class NgnNetworkService : public NgnBaseService {
 public:
  bool start() override;
  bool stop() override;
};
