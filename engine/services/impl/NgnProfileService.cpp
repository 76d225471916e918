#include "engine/services/impl/NgnProfileService.h"

bool NgnProfileService::start() { return true; }

bool NgnProfileService::stop() { return true; }
