#include "engine/services/impl/NgnHttpClientService.h"

bool NgnHttpClientService::start() { return true; }

bool NgnHttpClientService::stop() { return true; }
