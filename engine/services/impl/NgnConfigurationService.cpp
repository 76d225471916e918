#include "engine/services/impl/NgnConfigurationService.h"

bool NgnConfigurationService::start() { return true; }

bool NgnConfigurationService::stop() { return true; }
