// Contacts of the address book.
#pragma once

#include "engine/services/impl/NgnBaseService.h"

class NgnContactService : public NgnBaseService {
 public:
  bool start() override;
  bool stop() override;
};
