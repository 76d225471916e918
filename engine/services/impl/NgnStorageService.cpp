#include "engine/services/impl/NgnStorageService.h"

bool NgnStorageService::start() { return true; }

bool NgnStorageService::stop() { return true; }
