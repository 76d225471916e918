// Process entry point of the client. For now it brings the engine up over the
// settings' coded defaults, reports what it did, and takes it down again;
// registration and the screens come later.
//
// Usage: itulvex [--home DIR]   (default: $ITULVEX_HOME or the user's data folder)
#include <cstdio>
#include <cstring>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFileUtils.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--home") == 0 && i + 1 < argc) {
      platform::paths::setHome(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--home DIR]\n", argv[0]);
      return 2;
    }
  }
  platform::RunLoop::main().bindToCurrentThread();

  std::printf("iTulvex: documents folder %s\n", NgnFileUtils::getDocumentDirectory().c_str());
  NgnEngine* engine = NgnEngine::getInstance();
  bool started = engine->start();
  std::printf("iTulvex: engine started (%s)\n", started ? "every service up" : "a service failed to start");

  NgnConfigurationService* config = engine->getConfigurationService();
  bool fromResources = config->registerDefaultSettingsFromResources();
  std::printf("iTulvex: default settings from %s; realm %s\n",
              fromResources ? "the resources" : "the built-in values",
              config->getStringWithKey(NETWORK_REALM).c_str());
  auto fallback = engine->getSecondServers(config->getStringWithKey(NETWORK_REALM));
  std::printf("iTulvex: fail-over server %s\n", fallback ? fallback->c_str() : "(none)");

  platform::RunLoop::main().runUntilIdle();
  bool stopped = engine->stop();
  std::printf("iTulvex: engine stopped (%s)\n", stopped ? "every service down" : "a service failed to stop");
  NgnEngine::destroyInstance();
  return 0;
}
