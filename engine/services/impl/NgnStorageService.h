// The per-account SQLite database and favourites.
#pragma once

#include "engine/services/impl/NgnBaseService.h"

class NgnStorageService : public NgnBaseService {
 public:
  bool start() override;
  bool stop() override;
};
