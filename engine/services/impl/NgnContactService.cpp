#include "engine/services/impl/NgnContactService.h"

bool NgnContactService::start() { return true; }

bool NgnContactService::stop() { return true; }
