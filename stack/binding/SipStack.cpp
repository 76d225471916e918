#include "stack/binding/SipStack.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <thread>
#include <strings.h>

#include "stack/binding/Dns.h"
#include "stack/binding/SipSession.h"
#include "stack/binding/StackCore.h"
#include "stack/binding/StackExtensions.h"
#include "stack/binding/Stun.h"
#include "stack/sip/DigestAuth.h"
#include "stack/sip/StackLog.h"
#include "platform/Signals.h"

namespace binding {
namespace {

// Process-wide switches of SipStack::setValue, read by the stack's threads.
std::atomic<int> gKeepAliveMs{30000};
std::atomic<int> gPreferSpeexDenoiser{0};
std::atomic<int> gVideoJitterBuffer{0};
std::atomic<int> gAdaptiveAec{0};
std::atomic<int> gDenoiser{0};
std::atomic<int> gJitterBuffer{0};

std::mutex gDebugMutex;
DebugCallback* gDebug = nullptr;

std::string withSipScheme(const std::string& uri) {
  if (uri.empty() || uri.rfind("sip:", 0) == 0 || uri.rfind("sips:", 0) == 0 || uri.rfind("tel:", 0) == 0) return uri;
  return "sip:" + uri;
}

}  // namespace

int keepAliveIntervalMs() { return gKeepAliveMs.load(); }

unsigned StackCore::nextId() {
  static std::atomic<unsigned> next{1};
  return next.fetch_add(1);
}

bool StackCore::exec(const std::function<void()>& task) {
  if (!agent_ || !agent_->running() || agent_->loop().inLoopThread()) {
    task();
    return true;
  }
  return agent_->runSync(task);
}

bool StackCore::start() {
  if (running()) return true;
  StackExtensions extensions = stackExtensions();
  if (extensions.registerHeaders) extensions.registerHeaders();
  Settings s = snapshot();
  stack::AgentConfig config;
  config.transport.localIp = s.localIp;
  config.transport.localPort = s.localPort;
  config.transport.primaryPeer = !s.proxyHost.empty() ? s.proxyHost : stack::Uri(withSipScheme(s.realm)).getHost();
  config.transport.keepAliveMs = keepAliveIntervalMs();
  config.transport.tls.caFile = s.tlsCa;
  config.transport.tls.certFile = s.tlsCert;
  config.transport.tls.keyFile = s.tlsKey;
  config.transport.tls.verifyPeer = s.tlsVerify;
  config.compartment = s.compartment;
  for (const auto& [name, value] : s.headers) {
    if (strcasecmp(name.c_str(), "User-Agent") == 0) config.userAgent = value;
  }
  agent_ = std::make_unique<stack::SipAgent>(config);
  hook_.setInner(extensions.makeTransportHook ? extensions.makeTransportHook() : nullptr);
  agent_->setHook(&hook_);
  std::weak_ptr<StackCore> weak = weak_from_this();
  hook_.setStreamErrorReporter([weak](const stack::Source& source) {
    if (auto core = weak.lock()) core->onStreamError(source);
  });
  agent_->transport().setRouteChangeHandler([weak] {
    if (auto core = weak.lock()) core->onNetworkChanged();
  });
  if (!agent_->start()) {
    agent_.reset();
    emitStack(tsip_event_code_stack_failed_to_start, "Failed to open the transports");
    return false;
  }
  agent_->setRequestHandler([weak](int id, const stack::Message& request, const stack::Source& source) {
    if (auto core = weak.lock()) core->onIncomingRequest(id, request, source);
  });
  agent_->runSync([this, weak] {
    agent_->transactions().setStrayHandler([weak](std::unique_ptr<stack::Message> message,
                                                  const stack::Source& source) {
      if (auto core = weak.lock()) core->onStray(std::move(message), source);
    });
    emitStack(tsip_event_code_stack_started, "Stack started");
  });
  return true;
}

bool StackCore::stop() {
  if (!agent_) return false;
  // Registrations still up are withdrawn (Expires: 0) before the transports
  // close; their answers are awaited briefly.
  bool pending = false;
  agent_->runSync([this, &pending] {
    for (auto& [id, state] : sessions_) {
      if (state->kind == Kind::kRegistration && state->phase == Phase::kConnected) {
        unregisterNow(state);
        pending = true;
      }
    }
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  while (pending && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    agent_->runSync([this, &pending] {
      pending = false;
      for (auto& [id, state] : sessions_) pending = pending || state->phase == Phase::kTerminating;
    });
  }
  agent_->runSync([this] {
    for (auto& [id, state] : sessions_) stopRegistrationTimers(*state);
    emitStack(tsip_event_code_stack_stopped, "Stack stopped");
  });
  agent_->stop();
  agent_.reset();
  return true;
}

void StackCore::remove(unsigned id) {
  std::shared_ptr<SessionState> state;
  {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    state = it->second;
    sessions_.erase(it);
  }
  stopRegistrationTimers(*state);
  if (state->kind == Kind::kInvite) dropCall(state);
  if (!state->answered && state->request && agent_) {
    // Nobody took the request over: it must not stay unanswered forever.
    answerNow(*state, 480, "Temporarily Unavailable", {}, {});
  }
}

std::shared_ptr<SessionState> StackCore::find(unsigned id) {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

std::string StackCore::realmUri() {
  std::lock_guard<std::mutex> lock(mutex);
  return withSipScheme(settings.realm);
}

std::string StackCore::localAddress() {
  if (agent_ && agent_->running()) return agent_->transport().localIp();
  Settings s = snapshot();
  return s.localIp.empty() ? "127.0.0.1" : s.localIp;
}

void StackCore::onNetworkChanged() {
  if (!agent_ || !agent_->running()) return;
  // Connections that left with the old address report themselves as they
  // close; a new address must reach the registrar in any case.
  if (!agent_->transport().onNetworkChanged()) return;
  std::vector<stack::Source> flows;
  {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    for (const auto& [id, state] : sessions_) {
      if (state->kind != Kind::kRegistration) continue;
      flows.push_back({state->registrar.kind, state->registrar.host, state->registrar.port, 0});
    }
  }
  for (const stack::Source& flow : flows) onStreamError(flow);
}

std::string StackCore::contactUri(const std::string& user, stack::TransportKind kind) {
  Settings s = snapshot();
  if (s.aorIp.empty() || !agent_) return agent_ ? agent_->contactUri(user, kind) : std::string();
  std::string uri = "<sip:" + (user.empty() ? "" : user + "@") + s.aorIp + ":" +
                    std::to_string(s.aorPort ? s.aorPort : agent_->transport().localPort());
  if (kind != stack::TransportKind::kUdp) uri += kind == stack::TransportKind::kTcp ? ";transport=tcp" : ";transport=tls";
  return uri + ">";
}

std::optional<stack::Credentials> StackCore::credentials() { return credentials(outbound(realmUri())); }

std::optional<stack::Credentials> StackCore::credentials(const stack::Endpoint& dest) {
  // Only the account's own server (the outbound proxy, else the registrar
  // of the realm) may challenge for the password: never a party reached
  // directly.
  stack::Endpoint server = outbound(realmUri());
  if (strcasecmp(dest.host.c_str(), server.host.c_str()) != 0 || dest.port != server.port ||
      dest.kind != server.kind) {
    return std::nullopt;
  }
  Settings s = snapshot();
  if (s.password.empty()) return std::nullopt;
  stack::Credentials credentials{s.impi, s.password, {}};
  // The realm is named after the account's domain: the configured realm's
  // host, or the domain of the public identity (what a registrar such as
  // kamailio takes from From).
  for (const std::string& uri : {withSipScheme(s.realm), withSipScheme(s.impu)}) {
    std::string host = stack::Uri(uri).getHost();
    if (!host.empty()) credentials.realms.push_back(host);
  }
  if (credentials.realms.empty()) return std::nullopt;
  return credentials;
}

stack::Endpoint StackCore::outbound(const std::string& requestUri) {
  Settings s = snapshot();
  if (!s.proxyHost.empty()) return {s.proxyHost, s.proxyPort, s.proxyTransport};
  stack::Uri uri(requestUri);
  stack::Endpoint dest{uri.getHost(), uri.getPort() ? uri.getPort() : uint16_t{5060}, stack::TransportKind::kUdp};
  if (auto transport = uri.getParamValue("transport")) stack::parseTransportName(*transport, &dest.kind);
  return dest;
}

std::unique_ptr<stack::Message> StackCore::newRequest(SessionState& s, const std::string& method,
                                                         const std::string& requestUri) {
  Settings settings = snapshot();
  auto request = stack::Message::newRequest(method, requestUri);
  if (!request) return nullptr;
  if (s.callId.empty()) s.callId = stack::randomToken() + stack::randomToken() + "@" + localAddress();
  if (s.localTag.empty()) s.localTag = stack::randomToken();
  std::string from = s.from.empty() ? withSipScheme(settings.impu) : s.from;
  std::string to = s.to.empty() ? from : s.to;
  std::string fromValue = (from.find('<') == std::string::npos ? "<" + from + ">" : from) + ";tag=" + s.localTag;
  std::string toValue = to.find('<') == std::string::npos ? "<" + to + ">" : to;
  if (!s.remoteTag.empty()) toValue += ";tag=" + s.remoteTag;
  if (!request->addHeader("From", fromValue) || !request->addHeader("To", toValue) ||
      !request->addHeader("Call-ID", s.callId) ||
      !request->addHeader("CSeq", std::to_string(++s.cseq) + " " + method) ||
      !request->addHeader("Max-Forwards", "70")) {
    STACK_ERROR("Cannot build %s from '%s' to '%s'", method.c_str(), from.c_str(), to.c_str());
    return nullptr;
  }
  for (const auto& [name, value] : settings.headers) {
    if (strcasecmp(name.c_str(), "User-Agent") != 0) request->addHeader(name, value);
  }
  for (const auto& [name, value] : s.headers) {
    request->removeHeaders(name);
    request->addHeader(name, value);
  }
  request->setCompartment(s.compartment.empty() ? settings.compartment : s.compartment);
  return request;
}

void StackCore::emitStack(short code, const std::string& phrase) {
  if (!callback_) return;
  StackEvent event(code, phrase, nullptr, nullptr, stack_);
  callback_->OnStackEvent(&event);
}

void StackCore::emitDialog(SessionState& s, short code, const std::string& phrase, const stack::Message* message) {
  if (!callback_ || !s.owner) return;
  std::unique_ptr<SipMessage> copy = message ? std::make_unique<SipMessage>(message->clone()) : nullptr;
  DialogEvent event(code, phrase, s.owner, std::move(copy), stack_);
  callback_->OnDialogEvent(&event);
}

void StackCore::emitKind(SessionState& s, int type, short code, const std::string& phrase,
                         const stack::Message* message) {
  if (!callback_ || !s.owner) return;
  auto copy = [message] { return message ? std::make_unique<SipMessage>(message->clone()) : nullptr; };
  switch (s.kind) {
    case Kind::kRegistration: {
      RegistrationEvent e(code, phrase, static_cast<RegistrationSession*>(s.owner), copy(), stack_,
                          static_cast<tsip_register_event_type_t>(type));
      callback_->OnRegistrationEvent(&e);
      break;
    }
    case Kind::kMessaging: {
      MessagingEvent e(code, phrase, static_cast<MessagingSession*>(s.owner), copy(), stack_,
                       static_cast<tsip_request_event_type_t>(type));
      callback_->OnMessagingEvent(&e);
      break;
    }
    case Kind::kOptions: {
      OptionsEvent e(code, phrase, static_cast<OptionsSession*>(s.owner), copy(), stack_,
                     static_cast<tsip_request_event_type_t>(type));
      callback_->OnOptionsEvent(&e);
      break;
    }
    case Kind::kInfo: {
      InfoEvent e(code, phrase, static_cast<InfoSession*>(s.owner), copy(), stack_,
                  static_cast<tsip_request_event_type_t>(type));
      callback_->OnInfoEvent(&e);
      break;
    }
    case Kind::kSubscription: {
      SubscriptionEvent e(code, phrase, static_cast<SubscriptionSession*>(s.owner), copy(), stack_,
                          static_cast<tsip_subscribe_event_type_t>(type));
      callback_->OnSubscriptionEvent(&e);
      break;
    }
    case Kind::kInvite:
      emitInvite(s, type, code, phrase, message);
      break;
    case Kind::kPublication: {
      PublicationEvent e(code, phrase, static_cast<PublicationSession*>(s.owner), copy(), stack_,
                         static_cast<tsip_publish_event_type_t>(type));
      callback_->OnPublicationEvent(&e);
      break;
    }
  }
}

}  // namespace binding

using binding::StackCore;

SipStack::SipStack(SipCallback* callback, const char* realmUri, const char* impiString, const char* impuUri)
    : core_(std::make_shared<StackCore>(this, callback)) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->settings.realm = realmUri ? realmUri : "";
  core_->settings.impi = impiString ? impiString : "";
  core_->settings.impu = impuUri ? impuUri : "";
}

SipStack::~SipStack() {
  core_->stop();
  setDebugCallback(nullptr);
}

namespace {

// The media layer (codecs, denoiser, jitter buffer, audio session) is set up
// once per process, before the first stack runs, so that every call finds
// its codecs; a failure is retried by the next start.
void initMediaOnce() {
  static std::mutex mutex;
  static bool ready = false;
  std::lock_guard<std::mutex> lock(mutex);
  if (ready) return;
  binding::StackExtensions extensions = binding::stackExtensions();
  int rc = extensions.initMedia ? extensions.initMedia() : 0;
  if (rc != 0) {
    STACK_ERROR("Failed to initialize the media layer: %d", rc);
    return;
  }
  ready = true;
}

}  // namespace

bool SipStack::start() {
  // TLS writes go through OpenSSL's plain write(): a peer that closed must not end the process.
  platform::ignoreSigpipe();
  initMediaOnce();
  return core_->start();
}
bool SipStack::stop() { return core_->stop(); }

bool SipStack::isValid() const {
  binding::Settings s = core_->snapshot();
  return !s.impi.empty() && stack::Uri::isValid(binding::withSipScheme(s.impu));
}

bool SipStack::setDebugCallback(DebugCallback* callback) {
  std::lock_guard<std::mutex> lock(binding::gDebugMutex);
  if (!callback) {
    if (binding::gDebug) stack::setDebugCallback(nullptr);
    binding::gDebug = nullptr;
    return true;
  }
  binding::gDebug = callback;
  stack::setDebugCallback([callback](stack::LogKind kind, const std::string& text) {
    switch (kind) {
      case stack::LogKind::kInfo: callback->OnDebugInfo(text.c_str()); break;
      case stack::LogKind::kWarn: callback->OnDebugWarn(text.c_str()); break;
      case stack::LogKind::kError: callback->OnDebugError(text.c_str()); break;
    }
  });
  return true;
}

void SipStack::setDebugLevel(int level) { stack::setDebugLevel(level); }

#define SETTING(assignment)                          \
  do {                                               \
    std::lock_guard<std::mutex> lock(core_->mutex);  \
    core_->settings.assignment;                      \
  } while (0)

bool SipStack::setRealm(const char* realmUri) {
  if (!realmUri) return false;
  SETTING(realm = realmUri);
  return true;
}
bool SipStack::setIMPI(const char* impi) {
  if (!impi) return false;
  SETTING(impi = impi);
  return true;
}
bool SipStack::setIMPU(const char* impuUri) {
  if (!impuUri || !stack::Uri::isValid(binding::withSipScheme(impuUri))) return false;
  SETTING(impu = impuUri);
  return true;
}
bool SipStack::setPassword(const char* password) {
  SETTING(password = password ? password : "");
  return true;
}
// AKA is not offered by this stack; the values are accepted and unused.
bool SipStack::setAMF(const char* amf) { return amf != nullptr; }
bool SipStack::setOperatorId(const char* operatorId) { return operatorId != nullptr; }

bool SipStack::setProxyCSCF(const char* fqdn, unsigned short port, const char* transport, const char* ipversion) {
  stack::TransportKind kind = stack::TransportKind::kUdp;
  if (!fqdn || !*fqdn || (transport && !stack::parseTransportName(transport, &kind))) return false;
  if (ipversion && strcasecmp(ipversion, "ipv4") != 0 && strcasecmp(ipversion, "ipv6") != 0 &&
      strcasecmp(ipversion, "ipv46") != 0) {
    return false;
  }
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->settings.proxyHost = fqdn;
  core_->settings.proxyPort = port ? port : 5060;
  core_->settings.proxyTransport = kind;
  return true;
}

bool SipStack::setLocalIP(const char* ip) {
  unsigned char address[16];
  if (!ip || (inet_pton(AF_INET, ip, address) != 1 && inet_pton(AF_INET6, ip, address) != 1)) {
    STACK_ERROR("setLocalIP: '%s' is not an IPv4 or IPv6 address", ip ? ip : "(null)");
    return false;
  }
  SETTING(localIp = ip);
  return true;
}
bool SipStack::setLocalPort(unsigned short port) {
  SETTING(localPort = port);
  return true;
}
bool SipStack::setEarlyIMS(bool) { return true; }

bool SipStack::addHeader(const char* name, const char* value) {
  if (!name || !*name) return false;
  std::lock_guard<std::mutex> lock(core_->mutex);
  auto& headers = core_->settings.headers;
  for (auto& entry : headers) {
    if (strcasecmp(entry.first.c_str(), name) == 0) {
      entry.second = value ? value : "";
      return true;
    }
  }
  headers.emplace_back(name, value ? value : "");
  return true;
}

bool SipStack::removeHeader(const char* name) {
  if (!name) return false;
  std::lock_guard<std::mutex> lock(core_->mutex);
  auto& headers = core_->settings.headers;
  std::erase_if(headers, [name](const auto& entry) { return strcasecmp(entry.first.c_str(), name) == 0; });
  return true;
}

bool SipStack::addDnsServer(const char* ip) {
  if (!ip || !*ip) return false;
  SETTING(dnsServers.push_back(ip));
  return true;
}
bool SipStack::setDnsDiscovery(bool) { return true; }
bool SipStack::setAoR(const char* ip, int port) {
  if (!ip || port < 0 || port > 65535) return false;
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->settings.aorIp = ip;
  core_->settings.aorPort = static_cast<uint16_t>(port);
  return true;
}
bool SipStack::setSigCompParams(unsigned, unsigned, unsigned, bool) { return true; }

bool SipStack::addSigCompCompartment(const char* compId) {
  if (!compId || !*compId) return false;
  static std::atomic<bool> warned{false};
  binding::StackExtensions extensions = binding::stackExtensions();
  bool compressed = extensions.compressesCompartment && extensions.compressesCompartment(compId);
  if (!compressed && !warned.exchange(true)) {
    STACK_WARN("SigComp is not available; compartment '%s' is sent uncompressed", compId);
  }
  SETTING(compartment = compId);
  return true;
}

bool SipStack::removeSigCompCompartment(const char* compId) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  if (compId && strcasecmp(core_->settings.compartment.c_str(), compId) == 0) core_->settings.compartment.clear();
  return true;
}

bool SipStack::setSTUNServer(const char* hostname, unsigned short port) {
  if (!hostname) return false;
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->settings.stunHost = hostname;
  core_->settings.stunPort = port ? port : 3478;
  return true;
}

bool SipStack::setSTUNCred(const char* login, const char* password) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->settings.stunLogin = login ? login : "";
  core_->settings.stunPassword = password ? password : "";
  return true;
}

bool SipStack::networkChanged() {
  stack::SipAgent* agent = core_->agent();
  if (!agent || !agent->running()) return false;
  // Posted, not waited for: the caller may be the main thread, which the
  // signalling thread may be waiting on.
  std::weak_ptr<binding::StackCore> weak = core_;
  agent->loop().post([weak] {
    if (auto core = weak.lock()) core->onNetworkChanged();
  });
  return true;
}

bool SipStack::setSSLCertificates(const char* privKey, const char* pubKey, const char* caKey, bool verify) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->settings.tlsKey = privKey ? privKey : "";
  core_->settings.tlsCert = pubKey ? pubKey : "";
  core_->settings.tlsCa = caKey ? caKey : "";
  core_->settings.tlsVerify = verify;
  return true;
}

std::string SipStack::dnsENUM(const char* service, const char* e164num, const char* domain) {
  if (!e164num) return {};
  return binding::dnsEnum(core_->snapshot().dnsServers, service ? service : "E2U+SIP", e164num,
                          domain ? domain : "e164.arpa");
}

std::string SipStack::dnsNaptrSrv(const char* domain, const char* service, unsigned short* port) {
  if (!domain) return {};
  return binding::dnsNaptrSrv(core_->snapshot().dnsServers, domain, service ? service : "SIP+D2U", port);
}

std::string SipStack::dnsSrv(const char* service, unsigned short* port) {
  if (!service) return {};
  return binding::dnsSrv(core_->snapshot().dnsServers, service, port);
}

std::optional<std::pair<std::string, unsigned short>> SipStack::stunBinding(int timeoutMs) {
  binding::Settings s = core_->snapshot();
  if (s.stunHost.empty()) return std::nullopt;
  return binding::stunBindingRequest(s.stunHost, s.stunPort, s.localIp, timeoutMs);
}

std::string SipStack::getPreferredIdentity() {
  binding::Settings s = core_->snapshot();
  return s.preferredIdentity.empty() ? binding::withSipScheme(s.impu) : s.preferredIdentity;
}

void SipStack::setValue(const char* name, int value) {
  if (!name) return;
  STACK_INFO("Set value %s to %d\n", name, value);
  if (strcasecmp(name, "denoiser") == 0) {
    binding::gDenoiser = value;
    if (auto set = binding::stackExtensions().setDenoiser) set(value);
  }
  if (strcasecmp(name, "jitterbuffer") == 0) {
    binding::gJitterBuffer = value;
    if (auto set = binding::stackExtensions().setJitterBuffer) set(value);
  }
  if (strcasecmp(name, "KeepAlivesInterval") == 0) {
    // Seconds to milliseconds, clamped instead of overflowing.
    long long ms = static_cast<long long>(value) * 1000;
    binding::gKeepAliveMs = static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
  }
  if (strcasecmp(name, "prefer_speex_denoiser") == 0) {
    binding::gPreferSpeexDenoiser = value;
  } else if (strcasecmp(name, "video_jitterbuffer") == 0) {
    binding::gVideoJitterBuffer = value;
  } else if (strcasecmp(name, "adaptive_aec") == 0) {
    binding::gAdaptiveAec = value;
  }
}

int SipStack::getValue(const char* name) {
  if (!name) return 0;
  if (strcasecmp(name, "denoiser") == 0) return binding::gDenoiser;
  if (strcasecmp(name, "jitterbuffer") == 0) return binding::gJitterBuffer;
  if (strcasecmp(name, "KeepAlivesInterval") == 0) return binding::gKeepAliveMs / 1000;
  if (strcasecmp(name, "prefer_speex_denoiser") == 0) return binding::gPreferSpeexDenoiser;
  if (strcasecmp(name, "video_jitterbuffer") == 0) return binding::gVideoJitterBuffer;
  if (strcasecmp(name, "adaptive_aec") == 0) return binding::gAdaptiveAec;
  return 0;
}

bool SipStack::setCodecs(int64_t codecs) {
  if (auto set = binding::stackExtensions().setCodecs) set(codecs);
  return true;
}

bool SipStack::setCodecPriority(int codec, int priority) {
  auto set = binding::stackExtensions().setCodecPriority;
  return set && set(codec, priority) == 0;
}
