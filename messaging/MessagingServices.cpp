/*
 * Registers makers for the friend and presence services as engine defaults; each is set only where
 * the options hold none, so a maker supplied earlier wins.
 */
#include "messaging/MessagingServices.h"

#include <memory>

#include "engine/services/impl/NgnEngine.h"
#include "messaging/NgnFriendService.h"
#include "messaging/NgnPresenceService.h"

namespace messaging {

void installEngineServices() {
  NgnEngine::setServiceDefaults([](NgnEngine::Options& options) {
    if (!options.friendService) options.friendService = [] { return std::make_unique<NgnFriendService>(); };
    if (!options.presenceService) options.presenceService = [] { return std::make_unique<NgnPresenceService>(); };
  });
}

}  // namespace messaging
