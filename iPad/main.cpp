// Process entry point of the client. It brings the engine up over the
// settings' defaults and, when given an account, registers it over SIP,
// prints the registration events and stays registered until SIGINT or
// SIGTERM, then unregisters and takes the engine down. Without an account it
// reports the engine's start and stops again. The screens come later.
//
// Usage: itulvex [--home DIR] [--realm HOST[:PORT]] [--user ID] [--password P]
//                [--proxy HOST:PORT] [--transport udp|tcp|tls]
//   --home      the application's data folder (default: $ITULVEX_HOME or the
//               user's data folder)
//   --user      registers this account (with --realm and --password)
//   --proxy     the outbound proxy (default: the realm's host and port)
//
// Exit status: 0 after a clean run (registered, interrupted, unregistered),
// 1 when the registration failed, 2 for bad arguments.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFileUtils.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"

namespace {

struct Account {
  std::optional<std::string> realm, user, password, proxy, transport;
};

const char* registrationEventName(int type) {
  switch (type) {
    case REGISTRATION_OK: return "registered";
    case REGISTRATION_NOK: return "registration failed";
    case REGISTRATION_INPROGRESS: return "registering";
    case UNREGISTRATION_OK: return "unregistered";
    case UNREGISTRATION_NOK: return "unregistration failed";
    case UNREGISTRATION_INPROGRESS: return "unregistering";
    case REGISTRATION_REPLACED: return "registered elsewhere";
    default: return "registration event";
  }
}

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--home DIR] [--realm HOST[:PORT]] [--user ID] [--password P] [--proxy HOST:PORT] "
               "[--transport udp|tcp|tls]\n",
               program);
  return 2;
}

// Writes the account into the settings the SIP service registers with.
void applyAccount(NgnConfigurationService* config, const Account& account) {
  if (account.realm) config->setStringWithKey(NETWORK_REALM, *account.realm);
  config->setStringWithKey(IDENTITY_IMPI, *account.user);
  config->setStringWithKey(IDENTITY_IMPU_2, std::nullopt);
  config->setStringWithKey(IDENTITY_PASSWORD, account.password.value_or(""));
  // The web service signs requests with the password's digest, as sign-in stores it.
  config->setStringWithKey(IDENTITY_PASSWORD_MD5, NgnStringUtils::md5(account.password.value_or("")));
  if (account.transport) config->setStringWithKey(NETWORK_TRANSPORT, *account.transport);
  if (account.proxy) {
    std::string host = *account.proxy;
    int port = 0;
    size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
      port = std::atoi(host.c_str() + colon + 1);
      host.resize(colon);
    }
    config->setStringWithKey(NETWORK_PCSCF_HOST_2, host);
    config->setIntWithKey(NETWORK_PCSCF_PORT, port);
  }
  config->setBoolWithKey(NATT_USE_STUN, false);
}

// Registers, prints the events, and waits for SIGINT/SIGTERM (blocked in
// every thread; `signals` is the set to wait for). Returns the exit status.
int runRegistered(NgnEngine* engine, const sigset_t& signals) {
  platform::RunLoop& loop = platform::RunLoop::main();
  std::atomic<int> status{0};
  std::atomic<bool> registeredOnce{false};
  std::atomic<bool> unregistered{false};
  auto& center = platform::NotificationCenter::defaultCenter();
  int owner = 0;
  center.addObserver(&owner, kNgnRegistrationEventArgs_Name, [&](const platform::Notification& n) {
    auto args = n.objectAs<NgnRegistrationEventArgs>();
    if (!args) return;
    std::printf("iTulvex: %s (%d %s)\n", registrationEventName(args->eventType()), args->sipCode(),
                args->sipPhrase().c_str());
    std::fflush(stdout);
    if (args->eventType() == REGISTRATION_OK && !registeredOnce.exchange(true)) {
      NgnSipService* sip = engine->getSipService();
      std::printf("iTulvex: web service %s, user id %s\n", sip->getXWebUrl("").c_str(),
                  sip->getZEVRIID().value_or("(none)").c_str());
      std::fflush(stdout);
    }
    if (args->eventType() == REGISTRATION_NOK && !unregistered) {
      status = 1;
      loop.stop();
    }
    if (args->eventType() == UNREGISTRATION_OK) unregistered = true;
  });

  NgnSipService* sip = engine->getSipService();
  int sent = sip->registerIdentity();
  if (sent != 1) {
    std::printf("iTulvex: registration not started (%d)\n", sent);
    center.removeObserver(&owner);
    return 1;
  }

  // A signal thread turns SIGINT/SIGTERM into a stop of the main loop.
  std::atomic<bool> interrupted{false};
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    if (signal == SIGUSR1) return;  // released by main: the loop already ended
    interrupted = true;
    std::printf("iTulvex: %s, unregistering\n", signal == SIGINT ? "interrupted" : "terminated");
    std::fflush(stdout);
    loop.post([&loop] { loop.stop(); });
  });
  loop.run();
  if (!interrupted) pthread_kill(waiter.native_handle(), SIGUSR1);
  waiter.join();

  sip->unRegisterIdentity();
  loop.runUntilIdle();  // the unregistration events
  center.removeObserver(&owner);
  return status.load();
}

}  // namespace

int main(int argc, char** argv) {
  Account account;
  for (int i = 1; i < argc; ++i) {
    auto value = [&](std::optional<std::string>* into) {
      if (i + 1 >= argc) return false;
      *into = argv[++i];
      return true;
    };
    std::optional<std::string> home;
    bool ok = true;
    if (std::strcmp(argv[i], "--home") == 0) {
      ok = value(&home);
      if (ok) platform::paths::setHome(*home);
    } else if (std::strcmp(argv[i], "--realm") == 0) {
      ok = value(&account.realm);
    } else if (std::strcmp(argv[i], "--user") == 0) {
      ok = value(&account.user);
    } else if (std::strcmp(argv[i], "--password") == 0) {
      ok = value(&account.password);
    } else if (std::strcmp(argv[i], "--proxy") == 0) {
      ok = value(&account.proxy);
    } else if (std::strcmp(argv[i], "--transport") == 0) {
      ok = value(&account.transport);
    } else {
      ok = false;
    }
    if (!ok) return usage(argv[0]);
  }

  // Blocked before any thread starts, so that only the signal thread sees
  // them; a shell may have started us with them ignored, which would drop
  // them before sigwait could take them.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  platform::RunLoop::main().bindToCurrentThread();

  std::printf("iTulvex: documents folder %s\n", NgnFileUtils::getDocumentDirectory().c_str());
  NgnEngine* engine = NgnEngine::getInstance();
  bool started = engine->start();
  std::printf("iTulvex: engine started (%s)\n", started ? "every service up" : "a service failed to start");

  NgnConfigurationService* config = engine->getConfigurationService();
  bool fromResources = config->registerDefaultSettingsFromResources();
  if (account.user) applyAccount(config, account);
  std::printf("iTulvex: default settings from %s; realm %s\n",
              fromResources ? "the resources" : "the built-in values",
              config->getStringWithKey(NETWORK_REALM).c_str());
  auto fallback = engine->getSecondServers(config->getStringWithKey(NETWORK_REALM));
  std::printf("iTulvex: fail-over server %s\n", fallback ? fallback->c_str() : "(none)");
  std::fflush(stdout);

  int status = 0;
  if (account.user) status = runRegistered(engine, signals);

  platform::RunLoop::main().runUntilIdle();
  bool stopped = engine->stop();
  std::printf("iTulvex: engine stopped (%s)\n", stopped ? "every service down" : "a service failed to stop");
  NgnEngine::destroyInstance();
  return status;
}
