// The engine's handle on one SIP stack: owns the binding SipStack and its
// log bridge, gives the stack its "Allow" and "User-Agent" headers at
// creation, and forwards every setting as a boolean-returning operation.
// The SIP service makes one per registration cycle and every session holds
// the one it was created on; the callback bridge records the running state.
//
// Threads: any thread, except that start and stop must not be called from
// inside a stack callback. The state and compartment id are guarded.
// Ownership: shared; made by NgnSipService for one registration cycle and held
// by it and by every session created on it; lives until the last of them lets
// go.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/sip/NgnSipTypes.h"

class SipCallback;
class SipStack;
class Ngn_Debug;

class NgnSipStack {
 public:
  // Creates the binding stack with the callback (which must outlive it),
  // the realm and the two identities.
  static std::shared_ptr<NgnSipStack> initWithSipCallback(SipCallback* callback, const std::string& realm,
                                                          const std::string& impi, const std::string& impu);
  // Tests: a wrapper without binding stack (every forwarding call fails).
  static std::shared_ptr<NgnSipStack> emptyStack();
  ~NgnSipStack();
  NgnSipStack(const NgnSipStack&) = delete;
  NgnSipStack& operator=(const NgnSipStack&) = delete;

  // The application version of the User-Agent of stacks created from now on
  // ("1.0.0" until set). Any thread.
  static void setApplicationVersion(const std::string& version);
  static std::string applicationVersion();
  // "itulvex/<version> <machine lower-cased> <system version>".
  static std::string userAgent();

  bool start();
  bool stop();
  bool setRealm(const std::string& realm);
  bool setIMPI(const std::string& impi);
  bool setIMPU(const std::string& impu);
  bool setPassword(const std::string& password);
  bool setAMF(const std::string& amf);
  bool setOperatorId(const std::string& opid);
  bool setProxyCSCFWithFQDN(const std::string& fqdn, uint16_t port, const std::string& transport,
                            const std::string& ipVersion);
  // Where requests go, as last given to setProxyCSCFWithFQDN (nullopt
  // before): for telling a person what the client is waiting for.
  struct Proxy {
    std::string host;
    uint16_t port = 0;
    std::string transport;
  };
  std::optional<Proxy> proxy() const;
  bool setLocalIP(const std::string& ip);
  bool setLocalPort(uint16_t port);
  bool setEarlyIMS(bool enabled);
  bool addHeaderName(const std::string& name, const std::string& value);
  bool removeHeader(const std::string& name);
  bool addDnsServer(const std::string& ip);
  bool setDnsDiscovery(bool enabled);
  bool setAoRWithIP(const std::string& ip, int port);
  bool setSigCompParamsWithDMS(unsigned dms, unsigned sms, unsigned cpb, bool presDict);
  // A null server turns STUN off (the stack gets an empty host).
  bool setSTUNServerIP(const std::optional<std::string>& server, uint16_t port);
  bool setSTUNCredLogin(const std::string& login, const std::string& password);
  // `caKey`: the trusted CAs for TLS, a PEM file or a folder (empty: the
  // system's store).
  bool setSSLCertificates(const std::string& privKey, const std::string& pubKey, const std::string& caKey);
  // The network changed: the stack looks its address and connections up
  // again (see SipStack::networkChanged).
  bool networkChanged();
  bool isValid() const;

  std::optional<std::string> dnsENUMWithService(const std::string& service, const std::string& e164,
                                                const std::string& domain);
  std::optional<std::string> dnsNaptrSrvWithDomain(const std::string& domain, const std::string& service,
                                                   uint16_t* port);
  std::optional<std::string> dnsSrvWithService(const std::string& service, uint16_t* port);

  NgnStackState getState() const { return state_.load(); }
  void setState(NgnStackState state) { state_ = state; }
  std::optional<std::string> getSigCompId() const;
  // Stores the id and, when not null, gives it to the stack ("SIGBBQ":
  // bzip2 compression of whole messages).
  void setSigCompId(const std::optional<std::string>& compId);
  std::optional<std::string> getPreferredIdentity() const;
  // The binding stack, for the sessions; null when construction failed.
  SipStack* getStack() const { return sipStack_.get(); }
  static bool setCodecs(int64_t mask);

 private:
  NgnSipStack();
  bool missing(const char* operation) const;

  class DebugBridge;
  std::atomic<NgnStackState> state_{STACK_STATE_NONE};
  mutable std::mutex mutex_;
  std::optional<std::string> compId_;
  std::optional<Proxy> proxy_;
  std::unique_ptr<Ngn_Debug> debug_;
  std::unique_ptr<DebugBridge> debugBridge_;
  std::unique_ptr<SipStack> sipStack_;
};
