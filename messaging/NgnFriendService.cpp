#include "messaging/NgnFriendService.h"

#include "engine/services/impl/NgnContact.h"

bool NgnFriendService::start() { return true; }

bool NgnFriendService::stop() { return true; }

std::shared_ptr<NgnContact> NgnFriendService::getContactByUri(const std::string&) { return nullptr; }
