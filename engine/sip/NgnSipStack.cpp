/*
 * Wraps one binding SIP stack so that a forwarded call made without it returns a failure instead
 * of using a null pointer. initWithSipCallback builds the log bridge first, then the binding
 * stack, then installs the debug callback and the default headers; the destructor takes these down
 * in the opposite direction. Setting calls pass through the FORWARD macro, which asks missing()
 * first. mutex_ guards the proxy and compartment id of one object, while two file-level mutexes
 * guard what the whole process shares: the version and the owner of the debug callback.
 */
#include "engine/sip/NgnSipStack.h"

#include <algorithm>
#include <cctype>

#include "engine/services/impl/Ngn_Debug.h"
#include "engine/sip/NgnSipLog.h"
#include "engine/services/impl/NgnLog.h"
#include "platform/Device.h"
#include "stack-extensions/Install.h"
#include "stack/binding/SipStack.h"

namespace {

// Announced to peers in each stack's Allow header, so adding a method here tells them they may
// send it.
constexpr char kAllow[] = "INVITE,ACK,CANCEL,BYE,MESSAGE,OPTIONS,NOTIFY,PRACK,UPDATE,REFER,INFO,SUBSCRIBE";

std::mutex gVersionMutex;
std::string gVersion = "1.0.0";

// The debug callback is process-wide in the stack: only the stack that
// installed the current one removes it.
std::mutex gDebugOwnerMutex;
// Only compared, never dereferenced. If stack A is made and then stack B, B is the owner, so
// destroying A leaves B's callback installed.
const void* gDebugOwner = nullptr;

}  // namespace

// Hands the stack's log lines to the engine's log bridge.
class NgnSipStack::DebugBridge : public DebugCallback {
 public:
  // Borrows `debug`, which must outlive the bridge. A null text from the stack is passed on as an
  // empty string.
  explicit DebugBridge(Ngn_Debug* debug) : debug_(debug) {}
  int OnDebugInfo(const char* m) override { return debug_->debug_info(m ? m : ""); }
  int OnDebugWarn(const char* m) override { return debug_->debug_warn(m ? m : ""); }
  int OnDebugError(const char* m) override { return debug_->debug_error(m ? m : ""); }
  int OnDebugFatal(const char* m) override { return debug_->debug_fatal(m ? m : ""); }

 private:
  Ngn_Debug* debug_;
};

// Leaves sipStack_ null. emptyStack() stops at this point, which is why its forwarding calls
// return false.
NgnSipStack::NgnSipStack() = default;

std::shared_ptr<NgnSipStack> NgnSipStack::emptyStack() { return std::shared_ptr<NgnSipStack>(new NgnSipStack()); }

std::shared_ptr<NgnSipStack> NgnSipStack::initWithSipCallback(SipCallback* callback, const std::string& realm,
                                                              const std::string& impi, const std::string& impu) {
  // The program's extensions go into every stack it creates.
  tsip_extensions_install_into_stacks();
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<NgnSipStack> self(new NgnSipStack());
  // Must exist before the bridge, which keeps a raw pointer to it.
  self->debug_ = std::make_unique<Ngn_Debug>();
  self->debugBridge_ = std::make_unique<DebugBridge>(self->debug_.get());
  SipStack::setValue("video_jitterbuffer", 1);
  self->sipStack_ = std::make_unique<SipStack>(callback, realm.c_str(), impi.c_str(), impu.c_str());
  {
    // Installing the callback and recording its owner happen under one lock, so a destructor on
    // another thread cannot see one without the other.
    std::lock_guard lock(gDebugOwnerMutex);
    self->sipStack_->setDebugCallback(self->debugBridge_.get());
    gDebugOwner = self.get();
  }
  self->sipStack_->addHeader("Allow", kAllow);
  self->sipStack_->addHeader("User-Agent", userAgent().c_str());
  return self;
}

NgnSipStack::~NgnSipStack() {
  // A wrapper without binding stack never installed a callback, so there is nothing to undo.
  if (!sipStack_) return;
  {
    std::lock_guard lock(gDebugOwnerMutex);
    if (gDebugOwner == this) {
      sipStack_->setDebugCallback(nullptr);
      gDebugOwner = nullptr;
    }
  }
  // The stack goes before the bridge it may log to, and the bridge before the Ngn_Debug it points
  // at. The members' declaration order gives the same sequence, so keep both in step.
  sipStack_.reset();
  debugBridge_.reset();
  debug_.reset();
}

void NgnSipStack::setApplicationVersion(const std::string& version) {
  std::lock_guard lock(gVersionMutex);
  gVersion = version;
}

std::string NgnSipStack::applicationVersion() {
  std::lock_guard lock(gVersionMutex);
  // The copy is made while the lock is still held, so a concurrent setApplicationVersion() cannot
  // disturb it.
  return gVersion;
}

// With version "2.1.0", machine "X86_64" and system version "6.1" this gives "itulvex/2.1.0 x86_64
// 6.1".
std::string NgnSipStack::userAgent() {
  std::string machine = platform::Device::current().machine();
  // The lambda takes unsigned char because std::tolower is undefined for negative char values.
  std::transform(machine.begin(), machine.end(), machine.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return "itulvex/" + applicationVersion() + " " + machine + " " + platform::Device::current().systemVersion();
}

// True means the caller must give up; the log entry carries the operation's name.
bool NgnSipStack::missing(const char* operation) const {
  if (sipStack_) return false;
  ngnLogError(operation, __FILE__, __LINE__, "Null embedded SipStack");
  return true;
}

// Contains the return itself, so it has to be a method's last statement. __func__ expands inside
// the method that uses it and so names that method in the log; the call's arguments are not
// evaluated when the stack is missing.
#define FORWARD(call) return missing(__func__) ? false : sipStack_->call

bool NgnSipStack::start() { FORWARD(start()); }
bool NgnSipStack::stop() { FORWARD(stop()); }
bool NgnSipStack::setRealm(const std::string& realm) { FORWARD(setRealm(realm.c_str())); }
bool NgnSipStack::setIMPI(const std::string& impi) { FORWARD(setIMPI(impi.c_str())); }
bool NgnSipStack::setIMPU(const std::string& impu) { FORWARD(setIMPU(impu.c_str())); }
bool NgnSipStack::setPassword(const std::string& password) { FORWARD(setPassword(password.c_str())); }
bool NgnSipStack::setAMF(const std::string& amf) { FORWARD(setAMF(amf.c_str())); }
bool NgnSipStack::setOperatorId(const std::string& opid) { FORWARD(setOperatorId(opid.c_str())); }
bool NgnSipStack::setProxyCSCFWithFQDN(const std::string& fqdn, uint16_t port, const std::string& transport,
                                       const std::string& ipVersion) {
  {
    // Recorded before forwarding, so proxy() reports the last request even when the stack is
    // missing or refuses it. The lock ends before the stack is called.
    std::lock_guard<std::mutex> lock(mutex_);
    proxy_ = Proxy{fqdn, port, transport};
  }
  FORWARD(setProxyCSCF(fqdn.c_str(), port, transport.c_str(), ipVersion.c_str()));
}

std::optional<NgnSipStack::Proxy> NgnSipStack::proxy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return proxy_;
}
bool NgnSipStack::setLocalIP(const std::string& ip) { FORWARD(setLocalIP(ip.c_str())); }
bool NgnSipStack::setLocalPort(uint16_t port) { FORWARD(setLocalPort(port)); }
bool NgnSipStack::setEarlyIMS(bool enabled) { FORWARD(setEarlyIMS(enabled)); }
bool NgnSipStack::addHeaderName(const std::string& name, const std::string& value) {
  FORWARD(addHeader(name.c_str(), value.c_str()));
}
bool NgnSipStack::removeHeader(const std::string& name) { FORWARD(removeHeader(name.c_str())); }
bool NgnSipStack::addDnsServer(const std::string& ip) { FORWARD(addDnsServer(ip.c_str())); }
bool NgnSipStack::setDnsDiscovery(bool enabled) { FORWARD(setDnsDiscovery(enabled)); }
bool NgnSipStack::setAoRWithIP(const std::string& ip, int port) { FORWARD(setAoR(ip.c_str(), port)); }
bool NgnSipStack::setSigCompParamsWithDMS(unsigned dms, unsigned sms, unsigned cpb, bool presDict) {
  FORWARD(setSigCompParams(dms, sms, cpb, presDict));
}
bool NgnSipStack::setSTUNServerIP(const std::optional<std::string>& server, uint16_t port) {
  FORWARD(setSTUNServer(server ? server->c_str() : "", port));
}
bool NgnSipStack::setSTUNCredLogin(const std::string& login, const std::string& password) {
  FORWARD(setSTUNCred(login.c_str(), password.c_str()));
}
bool NgnSipStack::networkChanged() { FORWARD(networkChanged()); }
bool NgnSipStack::setSSLCertificates(const std::string& privKey, const std::string& pubKey, const std::string& caKey) {
  FORWARD(setSSLCertificates(privKey.c_str(), pubKey.c_str(), caKey.c_str()));
}
bool NgnSipStack::isValid() const { FORWARD(isValid()); }

#undef FORWARD

std::optional<std::string> NgnSipStack::dnsENUMWithService(const std::string& service, const std::string& e164,
                                                           const std::string& domain) {
  if (missing(__func__)) return std::nullopt;
  std::string uri = sipStack_->dnsENUM(service.c_str(), e164.c_str(), domain.c_str());
  // An empty answer from the stack means nothing was found and becomes nullopt.
  return uri.empty() ? std::nullopt : std::optional<std::string>(uri);
}

std::optional<std::string> NgnSipStack::dnsNaptrSrvWithDomain(const std::string& domain, const std::string& service,
                                                              uint16_t* port) {
  if (missing(__func__)) return std::nullopt;
  unsigned short p = 0;
  std::string host = sipStack_->dnsNaptrSrv(domain.c_str(), service.c_str(), &p);
  // Written even when no host was found, but left untouched when there is no binding stack.
  // Callers who don't need the port pass null.
  if (port) *port = p;
  return host.empty() ? std::nullopt : std::optional<std::string>(host);
}

std::optional<std::string> NgnSipStack::dnsSrvWithService(const std::string& service, uint16_t* port) {
  if (missing(__func__)) return std::nullopt;
  unsigned short p = 0;
  std::string host = sipStack_->dnsSrv(service.c_str(), &p);
  if (port) *port = p;
  if (host.empty()) {
    NGN_ERROR("Null embedded SipStack");
    return std::nullopt;
  }
  return host;
}

std::optional<std::string> NgnSipStack::getSigCompId() const {
  std::lock_guard lock(mutex_);
  return compId_;
}

// Swaps the id under the lock and talks to the stack after releasing it. Going from "a" to "b"
// withdraws "a" and adds "b"; setting "a" again only adds it; null only withdraws the old one.
// Without a binding stack the id is just stored.
void NgnSipStack::setSigCompId(const std::optional<std::string>& compId) {
  std::optional<std::string> old;
  {
    std::lock_guard lock(mutex_);
    old = compId_;
    compId_ = compId;
  }
  if (!sipStack_) return;
  // A replaced id is withdrawn so that only the current one compresses.
  if (old && old != compId) sipStack_->removeSigCompCompartment(old->c_str());
  if (compId) sipStack_->addSigCompCompartment(compId->c_str());
}

std::optional<std::string> NgnSipStack::getPreferredIdentity() const {
  // Returns nullopt without logging, unlike the calls that go through missing().
  if (!sipStack_) return std::nullopt;
  std::string identity = sipStack_->getPreferredIdentity();
  return identity.empty() ? std::nullopt : std::optional<std::string>(identity);
}

// Static in the binding too, so it works before any stack exists.
bool NgnSipStack::setCodecs(int64_t mask) { return SipStack::setCodecs(mask); }
