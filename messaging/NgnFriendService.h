// The company directory and the cache of the user's contacts.
//
// Threads: any thread.
#pragma once

#include <memory>
#include <string>

#include "engine/services/impl/NgnBaseService.h"

class NgnContact;

class NgnFriendService : public NgnBaseService {
 public:
  bool start() override;
  bool stop() override;

  // The directory contact with this SIP URI, or null.
  virtual std::shared_ptr<NgnContact> getContactByUri(const std::string& uri);
};
