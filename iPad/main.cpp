// Process entry point of the client. It brings the engine up over the
// settings' defaults and, when given an account, registers it over SIP,
// prints the registration events and stays registered until SIGINT or
// SIGTERM, then unregisters and takes the engine down. Without an account it
// reports the engine's start and stops again. With --call it places one
// audio call once registered, prints the call's events, hangs up after the
// given time in the call and then unregisters and stops by itself. The
// screens come later.
//
// Usage: itulvex [--home DIR] [--realm HOST[:PORT]] [--user ID] [--password P]
//                [--proxy HOST:PORT] [--transport udp|tcp|tls]
//                [--call PARTY [--call-seconds N]]
//   --home          the application's data folder (default: $ITULVEX_HOME or
//                   the user's data folder)
//   --user          registers this account (with --realm and --password)
//   --proxy         the outbound proxy (default: the realm's host and port)
//   --call          calls this party ("bob", a number, a SIP URI, "bob#subject")
//   --call-seconds  seconds in the call before hanging up (default 3, 1-600);
//                   a call not answered within 30 s is hung up
//
// Exit status: 0 after a clean run (registered, interrupted or the call made
// and ended, unregistered), 1 when the registration failed, 2 for bad
// arguments, 3 when the call was not answered.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFileUtils.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"

namespace {

struct Account {
  std::optional<std::string> realm, user, password, proxy, transport;
};

// The one call of --call.
struct CallPlan {
  std::optional<std::string> party;
  int seconds = 3;
};

// How long an unanswered call rings before it is hung up, and how long a
// hang-up may take before the run gives up on it.
constexpr double kAnswerWaitSeconds = 30;
constexpr double kHangupWaitSeconds = 10;

const char* inviteEventName(int type) {
  switch (type) {
    case INVITE_EVENT_INCOMING: return "incoming call";
    case INVITE_EVENT_INPROGRESS: return "calling";
    case INVITE_EVENT_RINGING: return "ringing";
    case INVITE_EVENT_EARLY_MEDIA: return "early media";
    case INVITE_EVENT_CONNECTED: return "connected";
    case INVITE_EVENT_TERMINATING: return "hanging up";
    case INVITE_EVENT_TERMINATED: return "call ended";
    case INVITE_EVENT_LOCAL_HOLD_OK: return "held";
    case INVITE_EVENT_LOCAL_RESUME_OK: return "resumed";
    case INVITE_EVENT_REMOTE_HOLD: return "held by the other side";
    case INVITE_EVENT_REMOTE_RESUME: return "resumed by the other side";
    default: return "call event";
  }
}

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
               "[--transport udp|tcp|tls] [--call PARTY [--call-seconds N]]\n",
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

// Places the call of `plan` and ends the run after it: hangs up after the
// planned time in the call (or when nobody answers), and stops the loop when
// the call has ended. Runs on the main thread.
class CallRun {
 public:
  CallRun(const CallPlan& plan, std::atomic<int>* status) : plan_(plan), status_(status) {}

  void start(NgnEngine* engine) {
    platform::RunLoop& loop = platform::RunLoop::main();
    call_ = NgnAVSession::makeAudioCallWithRemoteParty(*plan_.party, engine->getSipService()->getSipStack());
    if (!call_) {
      std::printf("iTulvex: cannot call %s\n", plan_.party->c_str());
      finish(3);
      return;
    }
    std::printf("iTulvex: calling %s\n", call_->getToUri().value_or("").c_str());
    std::fflush(stdout);
    deadline_ = loop.postAfter(platform::seconds(kAnswerWaitSeconds), [this] {
      std::printf("iTulvex: no answer, hanging up\n");
      hangUp();
    });
  }

  // The run ends before the call did (interrupted): hang it up.
  void abandon() {
    deadline_.cancel();
    if (call_) call_->hangUpCall();
    call_.reset();
  }

  void onEvent(const NgnInviteEventArgs& e) {
    if (!call_ || e.sessionId() != call_->getId()) return;
    std::printf("iTulvex: %s (%d %s)\n", inviteEventName(e.eventType()), e.sipCode(), e.sipPhrase().c_str());
    std::fflush(stdout);
    platform::RunLoop& loop = platform::RunLoop::main();
    if (e.eventType() == INVITE_EVENT_CONNECTED) {
      connected_ = true;
      deadline_.cancel();
      deadline_ = loop.postAfter(platform::seconds(plan_.seconds), [this] { hangUp(); });
    } else if (e.eventType() == INVITE_EVENT_TERMINATED) {
      deadline_.cancel();
      finish(connected_ ? 0 : 3);
    }
  }

 private:
  void hangUp() {
    if (call_) call_->hangUpCall();
    deadline_ = platform::RunLoop::main().postAfter(platform::seconds(kHangupWaitSeconds), [this] {
      std::printf("iTulvex: the call did not end\n");
      finish(3);
    });
  }
  void finish(int status) {
    if (*status_ == 0) *status_ = status;
    call_.reset();
    platform::RunLoop::main().stop();
  }

  CallPlan plan_;
  std::atomic<int>* status_;
  std::shared_ptr<NgnAVSession> call_;
  platform::DelayedHandle deadline_;
  bool connected_ = false;
};

// Registers, prints the events, and waits for SIGINT/SIGTERM (blocked in
// every thread; `signals` is the set to wait for), or for the end of the
// planned call. Returns the exit status.
int runRegistered(NgnEngine* engine, const sigset_t& signals, const CallPlan& plan) {
  platform::RunLoop& loop = platform::RunLoop::main();
  std::atomic<int> status{0};
  std::atomic<bool> registeredOnce{false};
  std::atomic<bool> unregistered{false};
  auto& center = platform::NotificationCenter::defaultCenter();
  int owner = 0;
  CallRun callRun(plan, &status);
  center.addObserver(&owner, kNgnInviteEventArgs_Name, [&](const platform::Notification& n) {
    if (auto args = n.objectAs<NgnInviteEventArgs>()) callRun.onEvent(*args);
  });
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
      if (plan.party) callRun.start(engine);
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
  callRun.abandon();

  sip->unRegisterIdentity();
  loop.runUntilIdle();  // the unregistration events
  center.removeObserver(&owner);
  return status.load();
}

}  // namespace

int main(int argc, char** argv) {
  Account account;
  CallPlan plan;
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
    } else if (std::strcmp(argv[i], "--call") == 0) {
      ok = value(&plan.party) && !plan.party->empty();
    } else if (std::strcmp(argv[i], "--call-seconds") == 0) {
      std::optional<std::string> seconds;
      ok = value(&seconds);
      if (ok) {
        char* end = nullptr;
        long n = std::strtol(seconds->c_str(), &end, 10);
        ok = end && *end == '\0' && n >= 1 && n <= 600;
        plan.seconds = static_cast<int>(n);
      }
    } else {
      ok = false;
    }
    if (!ok) return usage(argv[0]);
  }
  if (plan.party && !account.user) return usage(argv[0]);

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
  if (account.user) status = runRegistered(engine, signals, plan);

  platform::RunLoop::main().runUntilIdle();
  bool stopped = engine->stop();
  std::printf("iTulvex: engine stopped (%s)\n", stopped ? "every service down" : "a service failed to stop");
  NgnEngine::destroyInstance();
  return status;
}
