// One SIP stack as the engine layer sees it: identity, proxy, transports,
// stack-wide headers, compression compartments, STUN, DNS helpers, and its
// start and stop. Sessions are created on it; its SipCallback receives the
// events of all of them on the stack's signalling thread.
//
// Thread safety: every operation may be called from any thread except from
// inside a callback for start and stop. Settings take effect at start (the
// identity and password also for the next request).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "stack/binding/SipCallback.h"

namespace binding {
class StackCore;
}

class SipStack {
 public:
  SipStack(SipCallback* callback, const char* realmUri, const char* impiString, const char* impuUri);
  ~SipStack();
  SipStack(const SipStack&) = delete;
  SipStack& operator=(const SipStack&) = delete;

  bool start();
  // Withdraws registrations that are up (Expires: 0, waiting at most a
  // second for the answers), reports "stopped" and closes the transports.
  bool stop();
  // True when the identities given at construction were usable.
  bool isValid() const;

  // Receives the log lines of every stack; null removes it.
  bool setDebugCallback(DebugCallback* callback);
  static void setDebugLevel(int level);

  bool setRealm(const char* realmUri);
  bool setIMPI(const char* impi);
  bool setIMPU(const char* impuUri);
  bool setPassword(const char* password);
  bool setAMF(const char* amf);
  bool setOperatorId(const char* operatorId);
  // Outbound proxy (an IPv6 address bare or in brackets); transport "udp",
  // "tcp" or "tls"; IP version "ipv4" or "ipv6": only addresses of that
  // family are used for it (a name gives its A or AAAA records), "ipv46"
  // either.
  bool setProxyCSCF(const char* fqdn, unsigned short port, const char* transport, const char* ipversion);
  // The address to listen on (IPv4 or IPv6); without one the stack listens
  // on every interface and announces the one that routes to the proxy.
  // False for anything that is not an address.
  bool setLocalIP(const char* ip);
  // The network changed (route, address or link): the announced address is
  // looked up again and connections that no longer route are closed; when
  // either happened the registration hears a transport error (702) and
  // registers again. Any thread; returns at once (false when the stack is
  // not running).
  bool networkChanged();
  bool setLocalPort(unsigned short port);
  // The port the SIP transport listens on (0 while the stack is not
  // running). Any thread but the stack's own; waits for the stack's thread.
  unsigned short boundLocalPort() const;
  bool setEarlyIMS(bool enabled);
  // Headers added to every request of every session ("User-Agent", "Allow").
  bool addHeader(const char* name, const char* value);
  bool removeHeader(const char* name);
  bool addDnsServer(const char* ip);
  bool setDnsDiscovery(bool enabled);
  // Public address and port announced in Contact (behind NAT); port 0
  // keeps the local port.
  bool setAoR(const char* ip, int port);
  bool setSigCompParams(unsigned dms, unsigned sms, unsigned cpb, bool enablePresDict);
  // "SIGBBQ" (any case) selects BBQComp; another id is accepted and its
  // messages are sent uncompressed (no SigComp library here).
  bool addSigCompCompartment(const char* compId);
  bool removeSigCompCompartment(const char* compId);
  bool setSTUNServer(const char* hostname, unsigned short port);
  bool setSTUNCred(const char* login, const char* password);
  // Our certificate and key (optional) and the CAs trusted for TLS: a PEM
  // file or a folder of them (empty: the system's store).
  bool setSSLCertificates(const char* privKey, const char* pubKey, const char* caKey, bool verify = true);

  // DNS helpers (libresolv). Empty results when nothing is found.
  std::string dnsENUM(const char* service, const char* e164num, const char* domain);
  std::string dnsNaptrSrv(const char* domain, const char* service, unsigned short* port);
  std::string dnsSrv(const char* service, unsigned short* port);
  // The STUN server's answer to a binding request: our public address and
  // port as the server sees them, asked over the IP version given with the
  // proxy (setProxyCSCF); nullopt after a timeout or error.
  std::optional<std::pair<std::string, unsigned short>> stunBinding(int timeoutMs = 3000);

  // The identity the registrar asserted (P-Associated-URI), else the IMPU.
  std::string getPreferredIdentity();

  // Process-wide switches, names ignore case: "denoiser", "jitterbuffer",
  // "KeepAlivesInterval" (seconds; CRLF keep-alives over UDP and the
  // ping/pong of TCP and TLS connections opened by stacks started later),
  // "prefer_speex_denoiser",
  // "video_jitterbuffer", "adaptive_aec". An unknown name only logs.
  static void setValue(const char* name, int value);
  static int getValue(const char* name);
  static bool setCodecs(int64_t codecs);
  static bool setCodecPriority(int codec, int priority);

  // Internal, for the sessions.
  const std::shared_ptr<binding::StackCore>& core() const { return core_; }

 private:
  std::shared_ptr<binding::StackCore> core_;
};
