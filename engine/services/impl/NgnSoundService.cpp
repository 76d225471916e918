#include "engine/services/impl/NgnSoundService.h"

bool NgnSoundService::start() { return true; }

bool NgnSoundService::stop() { return true; }
