#include "stack/binding/SipStack.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <strings.h>

#include "stack/binding/Dns.h"
#include "stack/binding/StackCore.h"
#include "stack/binding/StackExtensions.h"
#include "stack/binding/Stun.h"
#include "stack/media/MediaSessionMgr.h"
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

}  // namespace

int keepAliveIntervalMs() { return gKeepAliveMs.load(); }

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
      case stack::LogKind::kInfo:
        callback->OnDebugInfo(text.c_str());
        break;
      case stack::LogKind::kWarn:
        callback->OnDebugWarn(text.c_str());
        break;
      case stack::LogKind::kError:
        callback->OnDebugError(text.c_str());
        break;
    }
  });
  return true;
}

void SipStack::setDebugLevel(int level) { stack::setDebugLevel(level); }

#define SETTING(assignment)                         \
  do {                                              \
    std::lock_guard<std::mutex> lock(core_->mutex); \
    core_->settings.assignment;                     \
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
  // An IPv6 address may come as URIs write it, in brackets.
  std::string host = fqdn;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->settings.proxyHost = host;
  core_->settings.proxyPort = port ? port : 5060;
  core_->settings.proxyTransport = kind;
  // "ipv46" (or none) lets the proxy's name give either family.
  core_->settings.ipFamily = !ipversion                           ? AF_UNSPEC
                             : strcasecmp(ipversion, "ipv4") == 0 ? AF_INET
                             : strcasecmp(ipversion, "ipv6") == 0 ? AF_INET6
                                                                  : AF_UNSPEC;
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
unsigned short SipStack::boundLocalPort() const {
  unsigned short port = 0;
  core_->exec([&] {
    if (core_->agent()) port = core_->agent()->transport().localPort();
  });
  return port;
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
  // The calls' media ask the same server for their public address.
  MediaSessionMgr::defaultsSetStunServer(hostname, core_->settings.stunPort);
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
  // The account's IP version holds for STUN as for SIP.
  return binding::stunBindingRequest(s.stunHost, s.stunPort, s.localIp, timeoutMs, s.ipFamily);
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
