// HTTP exchanges with the operator's web service.
#pragma once

#include "engine/services/impl/NgnBaseService.h"

class NgnHttpClientService : public NgnBaseService {
 public:
  bool start() override;
  bool stop() override;
};
