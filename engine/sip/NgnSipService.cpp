#include "engine/sip/NgnSipService.h"

bool NgnSipService::start() { return true; }

bool NgnSipService::stop() { return true; }
