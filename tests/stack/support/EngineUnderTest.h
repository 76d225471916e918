// A fresh engine for one test, with its documents in the test's home and
// its configuration and SIP services started, and the account settings of
// a user registering over UDP at a registrar on loopback.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnSipService.h"

namespace stacktest {

struct EngineUnderTest {
  NgnEngine* engine = nullptr;
  NgnConfigurationService* config = nullptr;
  NgnSipService* sip = nullptr;
};

// Replaces the engine instance; NgnEngine::destroyInstance ends it.
inline EngineUnderTest startEngine(const std::filesystem::path& home) {
  NgnEngine::Options options;
  options.documents = home / "Documents";
  std::filesystem::create_directories(options.documents);
  EngineUnderTest e;
  e.engine = NgnEngine::resetInstance(options);
  e.config = e.engine->getConfigurationService();
  e.config->start();
  e.sip = e.engine->getSipService();
  e.sip->start();
  return e;
}

// Realm and proxy 127.0.0.1:`port` over UDP, without STUN.
inline void setLoopbackAccount(NgnConfigurationService& config, const std::string& user, const std::string& password,
                               uint16_t port) {
  config.setStringWithKey(NETWORK_REALM, "127.0.0.1");
  config.setStringWithKey(IDENTITY_IMPI, user);
  config.setStringWithKey(IDENTITY_PASSWORD, password);
  config.setStringWithKey(NETWORK_PCSCF_HOST_2, "127.0.0.1");
  config.setIntWithKey(NETWORK_PCSCF_PORT, port);
  config.setStringWithKey(NETWORK_TRANSPORT, "udp");
  config.setBoolWithKey(NATT_USE_STUN, false);
}

}  // namespace stacktest
