// The company directory and the cache of the user's contacts.
#pragma once

#include "engine/services/impl/NgnBaseService.h"

class NgnFriendService : public NgnBaseService {
 public:
  bool start() override;
  bool stop() override;
};
