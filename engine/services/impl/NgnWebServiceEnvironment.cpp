// The web-service client's view of the running engine: the signed-in id, the
// settings it reads and the registration answer's addresses.

#include <mutex>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnWebServiceUtils.h"

namespace {

// Guards the two sources below, which are replaced and copied under it but called without it.
std::mutex gSourceMutex;
std::function<std::string()> gXWeb;
std::function<std::string()> gSws;

// Calling an empty std::function throws, so a source that was never set reads as an empty address.
std::string read(const std::function<std::string()>& source) { return source ? source() : ""; }

NgnConfigurationService& configuration() { return *NgnEngine::getInstance()->getConfigurationService(); }

}  // namespace

void NgnWebAddress::setRegistrationSource(std::function<std::string()> xWeb, std::function<std::string()> sws) {
  // Both sources change under one lock. A reader that already copied an old source may still call
  // it after this returns, so whatever the old functions capture has to stay usable for that long.
  std::lock_guard<std::mutex> lock(gSourceMutex);
  gXWeb = std::move(xWeb);
  gSws = std::move(sws);
}

std::string NgnWebAddress::registrationXWeb() {
  // The source is copied under the lock and called after it is released. The mutex is not
  // recursive, so a source that itself set a new one would otherwise block on it.
  std::function<std::string()> source;
  {
    std::lock_guard<std::mutex> lock(gSourceMutex);
    source = gXWeb;
  }
  return read(source);
}

std::string NgnWebAddress::registrationSws() {
  std::function<std::string()> source;
  {
    std::lock_guard<std::mutex> lock(gSourceMutex);
    source = gSws;
  }
  return read(source);
}

NgnWebServiceEnvironment NgnWebServiceUtils::engineEnvironment() {
  // The lambdas capture nothing and look everything up when called, so an environment obtained
  // before sign-in still gives the id, digest and addresses current at the time of each request.
  NgnWebServiceEnvironment env;
  // No signed-in id becomes an empty string, which the request builders take as the signal not to
  // send.
  env.ownId = [] { return NgnEngine::getInstance()->zevriID().value_or(""); };
  env.passwordDigest = [] { return configuration().getStringWithKey(IDENTITY_PASSWORD_MD5); };
  env.webUrl = [](const std::string& path) {
    NgnConfigurationService& config = configuration();
    // The registration answer's address comes first; the realm replaces a loopback host in it, and
    // the default web server serves when the answer named none.
    return NgnWebAddress::xWebUrl(NgnWebAddress::registrationXWeb(), config.getStringWithKey(NETWORK_REALM),
                                  config.getDefaultStringWithKey(NETWORK_WEBSERVER), path);
  };
  env.whiteboardHost = [] {
    return NgnWebAddress::swsServer(NgnWebAddress::registrationSws(), configuration().getStringWithKey(NETWORK_REALM),
                                    NgnWebAddress::kDefaultWhiteboardHost);
  };
  return env;
}
