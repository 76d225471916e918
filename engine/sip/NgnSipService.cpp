/*
 * Runs the client's SIP registration: it builds or reuses the stack from the settings, sends
 * REGISTER, and withdraws it before the stack stops. start() only connects the settings and
 * network notices; registerIdentity() does the actual work and is repeated when a lost network
 * returns. Registering and stopping exclude each other through registerMutex_, while mutex_ guards
 * the shared pointers and small values for brief access. A separate thread repeats REGISTER after
 * transport errors. The remaining methods read the registrar's answer from the current
 * registration session or adjust its headers.
 */
#include "engine/sip/NgnSipService.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnNetworkEventArgs.h"
#include "engine/services/impl/NgnNetworkService.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/services/impl/NgnUriUtils.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnRegistrationSession.h"
#include "engine/sip/NgnSipLog.h"
#include "engine/sip/NgnSipSettingsSink.h"
#include "engine/sip/NgnSipStack.h"
#include "engine/sip/_NgnSipCallback.h"
#include "engine/services/impl/NgnLog.h"
#include "platform/Bundle.h"
#include "platform/NotificationCenter.h"
#include "stack/binding/SipUri.h"
#include "stack/media/MediaSessionMgr.h"

namespace {

using namespace std::chrono_literals;

// How long a stop waits for the answer to its un-REGISTER.
constexpr auto kUnregisterWait = 3s;
// Re-REGISTER after a transport error at most this often.
constexpr auto kReRegisterInterval = 1s;

// The service whose registration answers the web-service client reads.
std::mutex gSourceMutex;
// The service constructed last owns the source. The destructor clears it only if it is still the
// owner, so an older service that goes away does not cut off a newer one.
const NgnSipService* gSourceOwner = nullptr;

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char can hold for non-ASCII bytes.
std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The first preferred language: "en_US.UTF-8" -> "en-US"; "" for C/POSIX.
std::string preferredLanguage() {
  // LANGUAGE is a list in order of preference, so only the part before the first colon counts:
  // "de_DE:en" gives "de_DE", returned as "de-DE".
  std::string value;
  if (const char* languages = std::getenv("LANGUAGE"); languages && *languages) {
    value = languages;
    value = value.substr(0, value.find(':'));
  } else {
    // The first variable that is set and not empty wins, in the order POSIX gives them.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      if (const char* v = std::getenv(name); v && *v) {
        value = v;
        break;
      }
    }
  }
  // Encoding and modifier are cut off before the comparison, so "C.UTF-8" is also recognised as no
  // language. Without either mark the find gives npos and the whole value stays.
  value = value.substr(0, value.find_first_of(".@"));
  if (value == "C" || value == "POSIX") return {};
  for (char& c : value) {
    if (c == '_') c = '-';
  }
  return value;
}

}  // namespace

// The two functions handed over here capture this service, so the destructor has to take them
// back. Both return an empty string when there is no registration session or no value.
NgnSipService::NgnSipService(NgnEngine* engine)
    : engine_(engine), _mSipCallback(std::make_unique<_NgnSipCallback>(this)) {
  std::lock_guard lock(gSourceMutex);
  gSourceOwner = this;
  NgnWebAddress::setRegistrationSource(
      [this] {
        auto reg = sipRegSession();
        return reg ? reg->mXWebUrl() : std::string();
      },
      [this] {
        auto tags = getXTag();
        auto it = tags.find("sws");
        return it == tags.end() ? std::string() : it->second;
      });
}

// The order matters: first the sources of new work are cut off (notices, web-address source,
// retries), then the helper threads are joined, and only then is the stack stopped and released.
// The threads use this object's members and must be finished before those go.
NgnSipService::~NgnSipService() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  {
    std::lock_guard lock(gSourceMutex);
    if (gSourceOwner == this) {
      NgnWebAddress::setRegistrationSource(nullptr, nullptr);
      gSourceOwner = nullptr;
    }
  }
  {
    // Set under the mutex the retry thread waits with, so the wake-up cannot fall between its
    // check and its sleep. From here on reRegisterAfterTransportError() starts no new thread.
    std::lock_guard lock(retryMutex_);
    closing_ = true;
  }
  retryWake_.notify_all();
  if (retryThread_.joinable()) retryThread_.join();
  if (asyncStopThread_.joinable()) asyncStopThread_.join();
  stopStackSynchronously();
  releaseSipRegSession();
  std::shared_ptr<NgnSipStack> stack;
  {
    std::lock_guard lock(mutex_);
    stack.swap(sipStack_);
  }
  // Sessions still holding the stack keep it; its callback is this
  // service's bridge, so they must be gone before the service.
  stack.reset();
}

NgnEngine* NgnSipService::engine() const { return engine_ ? engine_ : NgnEngine::getInstance(); }

NgnConfigurationService* NgnSipService::configuration() const { return engine()->getConfigurationService(); }

// The realm as written in the settings. It lacks the "sip:" that NgnSipPreferences::setRealm()
// puts before a realm with a port, so the two forms can differ.
std::string NgnSipService::realm() const { return configuration()->getStringWithKey(NETWORK_REALM); }

// Registers nothing and makes no stack; that is left to registerIdentity().
bool NgnSipService::start() {
  platform::log::linef("%sStart()", kNgnSipServiceTag);
  // The sink is made once and kept, so a start() after a stop() attaches the same one again.
  if (!settingsSink_) settingsSink_ = std::make_shared<NgnSipSettingsSink>(this);
  configuration()->setStackSettingsSink(settingsSink_);
  configuration()->userDefaultsDidChangeNotification();
  auto& center = platform::NotificationCenter::defaultCenter();
  // Removed before it is added, so calling start() twice does not leave two observers handling
  // each network change.
  center.removeObserver(this, kNgnNetworkEventArgs_Name);
  center.addObserver(this, kNgnNetworkEventArgs_Name, [this](const platform::Notification&) { onNetworkChange(); });
  return true;
}

void NgnSipService::onNetworkChange() {
  // A new route or address moves the stack to it (and registers again).
  if (auto stack = getSipStack(); stack && stack->getState() == STACK_STATE_STARTED) stack->networkChanged();
  // A network that is back gets a registration it lost meanwhile at once,
  // not at the owner's next retry, which may be half a minute away.
  NgnNetworkService* network = engine()->getNetworkService();
  // Every stop of the stack clears mRegisteredByUser, so a network that comes back after a logout
  // does not log the user in again.
  if (!mRegisteredByUser || !network || !network->isReachable() || isRegistered()) return;
  platform::log::linef("%sThe network is back: REGISTER again", kNgnSipServiceTag);
  registerIdentity();
}

bool NgnSipService::stop() {
  platform::log::linef("%sStop()", kNgnSipServiceTag);
  platform::NotificationCenter::defaultCenter().removeObserver(this, kNgnNetworkEventArgs_Name);
  stopStackSynchronously();
  configuration()->setStackSettingsSink(nullptr);
  return true;
}

// ---- Registration ------------------------------------------------------------

int NgnSipService::registerIdentity() {
  // Returns 1 when the REGISTER was sent, 0 when the settings or the stack did not allow it, and
  // -1 when sending failed. 1 does not mean that the registrar accepted; isRegistered() tells
  // that. The lock is shared with stopStackSynchronously(), so a call during a stop waits until
  // the un-REGISTER is answered or timed out.
  std::lock_guard serial(registerMutex_);
  NgnConfigurationService* config = configuration();
  platform::log::linef("%sregister()", kNgnSipServiceTag);

  std::shared_ptr<NgnSipStack> stack = getSipStack();
  std::shared_ptr<NgnRegistrationSession> reg = sipRegSession();
  // There are three cases. With a connected registration, stack and session are both kept and only
  // refreshed with the current settings. Without one, an active call on a started stack keeps the
  // stack. Otherwise both are dropped and made new below.
  if (stack && (!reg || !reg->isConnected()) && NgnAVSession::hasActiveSession() &&
      stack->getState() == STACK_STATE_STARTED) {
    // A registrar that went away does not end a call: its media and its
    // dialog go between the parties. The stack stays under it, and the
    // registration is made again on it.
    platform::log::linef("%sA call is up: the stack is kept, the registration made again on it", kNgnSipServiceTag);
    // Only a terminated session is replaced; one in another state is kept and used again for the
    // REGISTER at the end.
    if (reg && reg->getConnectionState() == CONN_STATE_TERMINATED) {
      reg.reset();
      releaseSipRegSession();
    }
  } else if (stack && (!reg || !reg->isConnected())) {
    platform::log::linef("%sRecycling the stack", kNgnSipServiceTag);
    if (NgnAVSession::hasSessions()) NgnAVSession::hangupAll();
    NgnStackState state = stack->getState();
    if (state != STACK_STATE_STOPPED && state != STACK_STATE_STOPPING) stack->stop();
    // A call hung up just before (its BYE still pending) dies with the stack.
    _mSipCallback->endCallsOfStoppedStack();
    {
      std::lock_guard lock(mutex_);
      // The local pointer still holds the stack here, so the lock covers only the reset of the
      // member; this function's own reference goes just after, outside the lock.
      sipStack_.reset();
    }
    stack.reset();
    reg.reset();
    releaseSipRegSession();
  }

  // Filled locally and copied to sipPreferences_ only once the stack has started, so after a
  // failed attempt the readers still see the previous values.
  NgnSipPreferences prefs;
  prefs.setRealm(config->findStringWithKey(NETWORK_REALM));
  prefs.setImpi(config->findStringWithKey(IDENTITY_IMPI));
  prefs.setImpu(config->findStringWithKey(IDENTITY_IMPU_2));
  auto logIdentity = [&] {
    platform::log::linef("%srealm='%s', impu='%s', impi='%s'", kNgnSipServiceTag, prefs.realm().value_or("").c_str(),
                         prefs.impu().value_or("").c_str(), prefs.impi().value_or("").c_str());
  };
  logIdentity();
  // Realm and private identity are required. This test comes after the recycling, so a return here
  // can leave the service without a stack.
  if (NgnStringUtils::isNullOrEmpty(prefs.realm()) || NgnStringUtils::isNullOrEmpty(prefs.impi())) return 0;
  // The public identity is optional: the private one stands in for it, and the result is then
  // completed to a SIP URI with the realm.
  if (NgnStringUtils::isNullOrEmpty(prefs.impu())) prefs.setImpu(prefs.impi());
  prefs.setImpu(NgnUriUtils::makeValidSipUri(prefs.impu(), prefs.realm()));
  logIdentity();
  std::string realmValue = *prefs.realm(), impi = *prefs.impi(), impu = *prefs.impu();

  if (stack) {
    if (!stack->setRealm(realmValue)) {
      NGN_ERROR("Failed to set realm");
      return 0;
    }
    if (!stack->setIMPI(impi)) {
      NGN_ERROR("Failed to set IMPI");
      return 0;
    }
    if (!stack->setIMPU(impu)) {
      NGN_ERROR("Failed to set IMPU");
      return 0;
    }
  } else {
    // Stored before isValid() and start() have been checked. If either fails, the next call finds
    // this stack without a connected registration and recycles it.
    stack = NgnSipStack::initWithSipCallback(_mSipCallback.get(), realmValue, impi, impu);
    std::lock_guard lock(mutex_);
    sipStack_ = stack;
  }

  stack->setPassword(config->getStringWithKey(IDENTITY_PASSWORD));
  // A CA of our own (a registrar with a self-signed certificate) replaces
  // the system's for TLS.
  std::string ca = config->getStringWithKey(SECURITY_SSL_FILE_KEY_CA);
  if (!ca.empty()) {
    stack->setSSLCertificates(config->getStringWithKey(SECURITY_SSL_FILE_KEY_PRIV),
                              config->getStringWithKey(SECURITY_SSL_FILE_KEY_PUB), ca);
  }
  stack->setAMF(config->getStringWithKey(SECURITY_IMSAKA_AMF));
  stack->setOperatorId(config->getStringWithKey(SECURITY_IMSAKA_OPID));
  if (!stack->isValid()) {
    NGN_ERROR("Trying to use invalid stack");
    return 0;
  }
  stack->setSSLCertificates(config->getStringWithKey(SECURITY_SSL_FILE_KEY_PRIV),
                            config->getStringWithKey(SECURITY_SSL_FILE_KEY_PUB),
                            config->getStringWithKey(SECURITY_SSL_FILE_KEY_CA));

  if (config->getBoolWithKey(NATT_USE_STUN)) {
    platform::log::linef("%sSTUN=yes", kNgnSipServiceTag);
    std::string server = config->getStringWithKey(NATT_STUN_SERVER);
    int port = config->getIntWithKey(NATT_STUN_PORT);
    platform::log::linef("%sSTUN2 - server=%s and port=%d", kNgnSipServiceTag, server.c_str(), port);
    stack->setSTUNServerIP(server, static_cast<uint16_t>(port));
  } else {
    platform::log::linef("%sSTUN=no", kNgnSipServiceTag);
    // Said explicitly, because a kept stack may have been given a server by an earlier
    // registration.
    stack->setSTUNServerIP(std::nullopt, 0);
  }
  // The calls of this stack offer ICE candidates as the setting says, from
  // the start (a change later reaches them through the settings' push).
  MediaSessionMgr::defaultsSetIceEnabled(config->getBoolWithKey(NATT_USE_ICE));

  prefs.setPcscfHost(config->findStringWithKey(NETWORK_PCSCF_HOST_2));
  prefs.setPcscfPort(config->getIntWithKey(NETWORK_PCSCF_PORT));
  prefs.setTransport(config->findStringWithKey(NETWORK_TRANSPORT));
  prefs.setIpVersion(config->findStringWithKey(NETWORK_IP_VERSION));
  auto logProxy = [&] {
    platform::log::linef("%spcscf-host='%s', pcscf-port='%d', transport='%s', ipversion='%s'", kNgnSipServiceTag,
                         prefs.pcscfHost().value_or("").c_str(), prefs.pcscfPort(),
                         prefs.transport().value_or("").c_str(), prefs.ipVersion().value_or("").c_str());
  };
  logProxy();
  // Without a configured proxy the realm's own host is used.
  if (NgnStringUtils::isNullOrEmpty(prefs.pcscfHost())) prefs.setPcscfHost(NgnUriUtils::getHost(realmValue));
  // The port is taken from the first source that gives one: the setting, the realm, the default
  // setting, then 5060. With the realm "example.org:5070" and no port set, setRealm() has stored
  // "sip:example.org:5070" and the parse gives 5070.
  if (prefs.pcscfPort() == 0) {
    // Only a port written in the realm counts here (a bare host has none).
    std::string uri = realmValue.rfind("sip:", 0) == 0 ? realmValue : "sip:" + realmValue;
    SipUri parsed(uri.c_str());
    prefs.setPcscfPort(parsed.isValid() ? parsed.getPort() : 0);
  }
  if (prefs.pcscfPort() == 0) prefs.setPcscfPort(config->getDefaultIntWithKey(NETWORK_PCSCF_PORT));
  // Defaults that name no port either leave SIP's own: no request goes to port 0.
  if (prefs.pcscfPort() <= 0 || prefs.pcscfPort() > 65535) prefs.setPcscfPort(5060);
  logProxy();
  if (!stack->setProxyCSCFWithFQDN(prefs.pcscfHost().value_or(""), static_cast<uint16_t>(prefs.pcscfPort()),
                                   prefs.transport().value_or(""), prefs.ipVersion().value_or(""))) {
    NGN_ERROR("Failed to set Proxy-CSCF parameters");
    return 0;
  }
  stack->setDnsDiscovery(false);
  stack->setEarlyIMS(config->getBoolWithKey(NETWORK_USE_EARLY_IMS));

  // When both settings are on, SIGBBQ wins. With SigComp a new id is generated at each
  // registration, and with neither the id is cleared.
  std::optional<std::string> compId;
  if (config->getBoolWithKey(NETWORK_USE_SIGBBQ)) {
    compId = "SIGBBQ";
  } else if (config->getBoolWithKey(NETWORK_USE_SIGCOMP)) {
    compId = "urn:uuid:" + NgnStringUtils::generateUuidString();
  }
  stack->setSigCompId(compId);

  if (!stack->start()) {
    NGN_ERROR("Failed to start the SIP stack");
    return 0;
  }
  prefs.setXcap(config->getBoolWithKey(XCAP_ENABLED));
  prefs.setPresence(config->getBoolWithKey(RCS_USE_PRESENCE));
  prefs.setMwi(config->getBoolWithKey(RCS_USE_MWI));
  {
    std::lock_guard lock(mutex_);
    sipPreferences_ = prefs;
  }

  if (reg) {
    // A kept session must follow the id chosen above, which may have changed; a new one reads it
    // from the stack in its constructor.
    reg->setSigCompId(stack->getSigCompId());
  } else {
    // A negative setting becomes 0 before the conversion; -1 cast directly would ask for
    // 4294967295 seconds.
    int expires = config->getIntWithKey(NETWORK_REGISTRATION_TIMEOUT);
    reg =
        NgnRegistrationSession::createOutgoingSessionWithStack(stack, static_cast<unsigned>(expires > 0 ? expires : 0));
    if (!reg) return 0;
    // A run killed without unregistering leaves its binding behind: calls
    // would fork to it as well, and the caller hear of a decline only when
    // the registrar gives that branch up. The same instance replaces it.
    std::string instance = config->getStringWithKey(kSipInstanceSetting);
    // The value is placed between "<" and ">" inside quotes, so one that contains any of these
    // characters would break the header parameter. An empty or unfit value is replaced and saved
    // before the REGISTER goes out, so the next run sends the same name.
    if (instance.rfind("urn:uuid:", 0) != 0 || instance.find_first_of("\"<>") != std::string::npos) {
      instance = "urn:uuid:" + NgnStringUtils::generateUuidString();
      config->setStringWithKey(kSipInstanceSetting, instance);
      config->synchronize();
    }
    reg->addCapsWithName("+sip.instance", "\"<" + instance + ">\"");
    std::lock_guard lock(mutex_);
    sipRegSession_ = reg;
  }
  // Done for kept sessions too: a token that changed replaces the old header and a missing one
  // removes it.
  applyToken(reg, engine()->deviceToken());
  reg->setFromUri(impu);
  if (!reg->register_()) {
    NGN_ERROR("Failed to send REGISTER request");
    return -1;
  }
  return 1;
}

// An empty path is accepted and means no CA of our own. Any other path is checked before it is
// stored, so a refused one leaves the previous setting in place; the reason goes to the log and,
// if wanted, to the caller.
bool NgnSipService::setCertificateAuthority(const std::string& path, std::string* error) {
  if (!path.empty()) {
    std::error_code why;
    auto status = std::filesystem::status(path, why);
    std::string reason;
    if (why) {
      reason = why.message();
    } else if (status.type() != std::filesystem::file_type::regular &&
               status.type() != std::filesystem::file_type::directory) {
      reason = "not a file or folder";
    } else if (access(path.c_str(), R_OK) != 0) {
      reason = std::strerror(errno);
    }
    if (!reason.empty()) {
      if (error) *error = "CA '" + path + "': " + reason;
      NGN_ERROR("CA '%s' cannot be used: %s", path.c_str(), reason.c_str());
      return false;
    }
  }
  // registerIdentity() reads this setting each time it runs.
  configuration()->setStringWithKey(SECURITY_SSL_FILE_KEY_CA, path);
  return true;
}

bool NgnSipService::unRegisterIdentity() {
  // This is what sets a logout apart from a plain stop: the auto-login setting is turned off as
  // well.
  configuration()->setBoolWithKey(AUTO_LOGIN, false);
  // Removed before the stop, so that the un-REGISTER sent there no longer carries the token.
  if (auto reg = sipRegSession()) reg->removeHeaderWithName("X-Token");
  return stopStackSynchronously();
}

bool NgnSipService::stopStackSynchronously() {
  std::lock_guard serial(registerMutex_);
  // Cleared even when there turns out to be no stack to stop, so that no network notice registers
  // again afterwards.
  mAllowBackAutoLogin = false;
  mRegisteredByUser = false;
  std::shared_ptr<NgnSipStack> stack = getSipStack();
  if (!stack) return true;
  NgnStackState state = stack->getState();
  // A stack that is neither starting nor started has nothing to withdraw, which counts as success.
  if (state != STACK_STATE_STARTING && state != STACK_STATE_STARTED) return true;
  // The stack itself sends nothing when it stops: the calls still up are
  // ended first (their BYEs go out while the registration is withdrawn), so
  // the other side, a person or a room, learns it now rather than from the
  // silence; a live registration is withdrawn so that the registrar forgets
  // us at once.
  if (NgnAVSession::hasSessions()) NgnAVSession::hangupAll();
  if (auto reg = sipRegSession()) {
    NgnConnectionState c = reg->getConnectionState();
    // The wait is entered only if an un-REGISTER was really sent; otherwise no answer would come
    // and the full time would be lost.
    if ((c == CONN_STATE_CONNECTED || c == CONN_STATE_CONNECTING) && reg->unRegister()) {
      std::unique_lock lock(mutex_);
      // Ends early when the session is terminated or replaced; registrationChanged() wakes it.
      // mutex_ is released while waiting, so other threads can still read the stack and session. A
      // timeout is not an error: the stack is stopped either way.
      regChanged_.wait_for(lock, kUnregisterWait,
                           [&] { return sipRegSession_ != reg || reg->getConnectionState() == CONN_STATE_TERMINATED; });
    }
    // `reg` may be the last reference; it goes here, outside every lock.
  }
  bool stopped = stack->stop();
  // Comes after stop(), to end the calls whose hang-up had not completed by then.
  _mSipCallback->endCallsOfStoppedStack();
  return stopped;
}

bool NgnSipService::stopStackAsynchronously() {
  // Cleared here as well as in the thread, so a network notice that arrives before the thread runs
  // does not register again.
  mAllowBackAutoLogin = false;
  mRegisteredByUser = false;
  std::lock_guard serial(registerMutex_);
  if (asyncStopThread_.joinable()) asyncStopThread_.join();
  asyncStopThread_ = std::thread([this] { stopStackSynchronously(); });
  // True says only that the stop was launched; its own result is not reported.
  return true;
}

// To be called after the session's state has changed. That state is not guarded by mutex_, so
// taking the lock briefly makes sure a waiting stop has either not yet checked it or is already
// asleep. Without this the notice could fall in between, and the stop would sit out its full three
// seconds.
void NgnSipService::registrationChanged() {
  { std::lock_guard lock(mutex_); }
  regChanged_.notify_all();
}

void NgnSipService::reRegisterAfterTransportError() {
  std::lock_guard lock(retryMutex_);
  // One pending retry is enough: further errors that arrive before it runs are covered by it.
  if (closing_ || retryPending_) return;
  retryPending_ = true;
  // With the last retry at second 10.0, an error at 10.3 is served at 11.0, while one at 12.0 is
  // served at once.
  auto due = std::max(std::chrono::steady_clock::now(), lastReRegister_ + kReRegisterInterval);
  // Each retry thread collects the one before it; the destructor the last.
  std::thread previous = std::move(retryThread_);
  retryThread_ = std::thread([this, due, previous = std::move(previous)]() mutable {
    if (previous.joinable()) previous.join();
    std::unique_lock wait(retryMutex_);
    // Sleeps until the due time; only closing_ ends it early, so the destructor does not have to
    // wait for the interval.
    retryWake_.wait_until(wait, due, [this] { return closing_; });
    // Cleared before the REGISTER is sent, so that an error of this very attempt can schedule the
    // next one.
    retryPending_ = false;
    if (closing_) return;
    lastReRegister_ = std::chrono::steady_clock::now();
    // register_() runs without the lock, so another transport error can be taken in meanwhile. The
    // session is fetched only now, since it may have been released or replaced during the wait.
    wait.unlock();
    if (auto reg = sipRegSession()) {
      platform::log::linef("%sTransport error: REGISTER again", kNgnSipServiceTag);
      reg->register_();
    }
  });
}

// ---- State -------------------------------------------------------------------

bool NgnSipService::isRegistered() const {
  // Only a completed registration counts; one still connecting gives false.
  auto reg = sipRegSession();
  return reg && reg->getConnectionState() == CONN_STATE_CONNECTED;
}

NgnConnectionState NgnSipService::getRegistrationState() const {
  auto reg = sipRegSession();
  return reg ? reg->getConnectionState() : CONN_STATE_NONE;
}

void NgnSipService::releaseSipRegSession() {
  std::shared_ptr<NgnRegistrationSession> reg;
  {
    std::lock_guard lock(mutex_);
    reg.swap(sipRegSession_);
  }
  if (reg) reg->keepAlive(false);
  // The last reference may go here, outside the lock.
}

// Looks first at the remembered identity, then at the stack's preferred one, which it remembers,
// and last at the setting. The setting's value is not remembered, so the stack's identity takes
// over once there is one. The lock is dropped before setDefaultIdentity(), which takes it again.
std::string NgnSipService::getDefaultIdentity() {
  {
    std::lock_guard lock(mutex_);
    if (sipDefaultIdentity_) return *sipDefaultIdentity_;
  }
  if (auto stack = getSipStack()) {
    if (auto identity = stack->getPreferredIdentity()) {
      setDefaultIdentity(identity);
      return *identity;
    }
  }
  return configuration()->getStringWithKey(IDENTITY_IMPU_2);
}

void NgnSipService::setDefaultIdentity(const std::optional<std::string>& identity) {
  std::lock_guard lock(mutex_);
  // Storing nullopt makes the next getDefaultIdentity() ask the stack again.
  sipDefaultIdentity_ = identity;
}

std::shared_ptr<NgnSipStack> NgnSipService::getSipStack() const {
  std::lock_guard lock(mutex_);
  // The returned copy keeps the stack alive for the caller, even if registerIdentity() drops it in
  // the meantime.
  return sipStack_;
}

std::shared_ptr<NgnRegistrationSession> NgnSipService::sipRegSession() const {
  std::lock_guard lock(mutex_);
  return sipRegSession_;
}

NgnSipPreferences NgnSipService::sipPreferences() const {
  std::lock_guard lock(mutex_);
  return sipPreferences_;
}

bool NgnSipService::configInt(const std::string& name, int value) {
  // This and the next three methods act on the current registration session and return false
  // without one. What they set is not carried over to a session that registerIdentity() makes
  // later.
  auto reg = sipRegSession();
  return reg && reg->configInt(name, static_cast<unsigned>(value));
}

bool NgnSipService::configString(const std::string& name, const std::string& value) {
  auto reg = sipRegSession();
  return reg && reg->configString(name, value);
}

bool NgnSipService::addRegHeaderWithName(const std::string& name, const std::string& value) {
  auto reg = sipRegSession();
  return reg && reg->addHeaderWithName(name, value);
}

bool NgnSipService::removeRegHeaderWithName(const std::string& name) {
  auto reg = sipRegSession();
  return reg && reg->removeHeaderWithName(name);
}

// ---- Push token --------------------------------------------------------------

std::optional<std::string> NgnSipService::getDeviceToken() const {
  std::lock_guard lock(mutex_);
  return mDeviceToken;
}

void NgnSipService::setDeviceToken(const std::optional<std::string>& token) {
  {
    std::lock_guard lock(mutex_);
    // An unchanged token does nothing. A new one only changes the header on the session; no
    // REGISTER is sent from here, so it goes out with the next one.
    if (mDeviceToken == token) return;
    mDeviceToken = token;
  }
  if (auto reg = sipRegSession()) applyToken(reg, token);
}

void NgnSipService::applyToken(const std::shared_ptr<NgnRegistrationSession>& reg,
                               const std::optional<std::string>& token) {
  // A null token and an empty one mean the same: no header.
  if (token && !token->empty()) {
    reg->addHeaderWithName("X-Token", xTokenValue(*token));
  } else {
    reg->removeHeaderWithName("X-Token");
  }
}

std::string NgnSipService::xTokenValue(const std::string& token) {
  std::string bundleId = platform::Bundle::main().infoValue("CFBundleIdentifier").asString();
  std::string language = preferredLanguage();
  if (language.empty()) language = "en";
  // With the token "abc", the bundle "my.app" and the language "de-DE" the value begins
  // "token=abc;type=", and after the type ends ";app-id=my.app.pro;tag=l<de-DE>".
  return "token=" + token + ";type=" + kNgnXTokenType + ";app-id=" + bundleId + ".pro;tag=l<" + language + ">";
}

// ---- Addresses from the registrar -------------------------------------------

std::map<std::string, std::string> NgnSipService::getXTag() const {
  // Splits the registrar's tag text at semicolons and each piece at "=". "SWS=h1:8080;ptt=h2;beta"
  // gives sws "h1:8080", ptt "h2" and beta "". Names are lowered, so lookups must use lower case,
  // and a name that comes twice keeps its last value.
  std::map<std::string, std::string> tags;
  auto reg = sipRegSession();
  std::string text = reg ? reg->mXTag() : std::string();
  size_t start = 0;
  // The start may equal the size, after a closing semicolon or for an empty text; the piece is
  // then empty and adds nothing. The loop ends where no further semicolon is found.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t eq = piece.find('=');
    if (eq == std::string::npos) {
      if (!piece.empty()) tags[lowered(piece)] = "";
    } else {
      // The value stops at a second "=", so "a=b=c" stores "b".
      size_t next = piece.find('=', eq + 1);
      tags[lowered(piece.substr(0, eq))] =
          piece.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return tags;
}

std::string NgnSipService::getXWebUrl(const std::string& path) {
  auto reg = sipRegSession();
  return NgnWebAddress::xWebUrl(reg ? reg->mXWebUrl() : std::string(), realm(),
                                configuration()->getDefaultStringWithKey(NETWORK_WEBSERVER), path);
}

std::string NgnSipService::getSWSServer() {
  auto tags = getXTag();
  // Indexing the local map yields an empty string for a missing tag, so a missing tag and an empty
  // one are treated alike. The same holds for the two methods below.
  return NgnWebAddress::swsServer(tags["sws"], realm(), NgnWebAddress::kDefaultWhiteboardHost);
}

std::string NgnSipService::getPTTServer() {
  auto tags = getXTag();
  return NgnWebAddress::swsServer(tags["ptt"], realm(), kNgnDefaultPttHost);
}

std::string NgnSipService::getSecondServers() {
  auto tags = getXTag();
  std::string value = tags["servers"];
  // A registrar that names itself by its loopback address would send the client to its own
  // machine, so the realm is used instead. Only this exact text is replaced; an address with a
  // port added is returned as it is.
  return value == "127.0.0.1" ? realm() : value;
}

std::optional<std::string> NgnSipService::getZEVRIID() const {
  auto reg = sipRegSession();
  if (reg) {
    // The id from the registrar's answer goes first. Without it the user part of the public
    // identity serves: "sip:1001@host" gives "1001". That identity is filled only once a stack has
    // started, and nullopt is returned when it cannot be parsed.
    std::string id = reg->mXZEVRIId();
    if (!id.empty()) return id;
  }
  std::string impu = sipPreferences().impu().value_or("");
  SipUri uri(impu.c_str());
  if (!uri.isValid()) return std::nullopt;
  return uri.getUserName();
}

bool NgnSipService::isTulvexServer() const {
  auto reg = sipRegSession();
  // Rests only on the registrar having sent a non-empty id, so it is false before an answer has
  // brought one.
  return reg && !reg->mXZEVRIId().empty();
}

// ---- Hooks -------------------------------------------------------------------

void NgnSipService::setPresenceHooks(NgnSipPresenceHooks hooks) {
  std::lock_guard lock(mutex_);
  presenceHooks_ = std::move(hooks);
}

NgnSipPresenceHooks NgnSipService::presenceHooks() const {
  std::lock_guard lock(mutex_);
  // Returned as a copy, so a caller can run the hooks without holding mutex_, which many methods
  // here take themselves.
  return presenceHooks_;
}
