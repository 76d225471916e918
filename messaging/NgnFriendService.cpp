#include "messaging/NgnFriendService.h"

bool NgnFriendService::start() { return true; }

bool NgnFriendService::stop() { return true; }
