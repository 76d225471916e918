#include "engine/services/impl/NgnNetworkService.h"

bool NgnNetworkService::start() { return true; }

bool NgnNetworkService::stop() { return true; }
