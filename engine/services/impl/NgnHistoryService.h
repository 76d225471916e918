// Call and chat history in memory and in SQLite.
#pragma once

#include "engine/services/impl/NgnBaseService.h"

class NgnHistoryService : public NgnBaseService {
 public:
  bool start() override;
  bool stop() override;
};
