#include "messaging/NgnPresenceService.h"

bool NgnPresenceService::start() { return true; }

bool NgnPresenceService::stop() { return true; }
