// Ring tones, ring-back, DTMF tones and audio routes.
#pragma once

#include "engine/services/impl/NgnBaseService.h"

class NgnSoundService : public NgnBaseService {
 public:
  bool start() override;
  bool stop() override;
};
