// SIP registration, the stack settings and the addresses the registrar hands out.
#pragma once

#include "engine/services/impl/NgnBaseService.h"

class NgnSipService : public NgnBaseService {
 public:
  bool start() override;
  bool stop() override;
};
