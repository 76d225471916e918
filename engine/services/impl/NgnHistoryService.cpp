#include "engine/services/impl/NgnHistoryService.h"

bool NgnHistoryService::start() { return true; }

bool NgnHistoryService::stop() { return true; }
