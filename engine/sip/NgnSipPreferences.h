// The identity and proxy values the SIP service reads from the settings
// before it gives them to the stack. A plain record; the SIP service owns
// one and fills it on the thread that registers.
// Ownership: value type; the SIP service keeps one as a member for its life.
#pragma once

#include <optional>
#include <string>

class NgnSipPreferences {
 public:
  bool presence() const { return presence_; }
  void setPresence(bool v) { presence_ = v; }
  bool xcap() const { return xcap_; }
  void setXcap(bool v) { xcap_ = v; }
  bool presenceRLS() const { return presenceRLS_; }
  void setPresenceRLS(bool v) { presenceRLS_ = v; }
  bool presencePub() const { return presencePub_; }
  void setPresencePub(bool v) { presencePub_ = v; }
  bool presenceSub() const { return presenceSub_; }
  void setPresenceSub(bool v) { presenceSub_ = v; }
  bool mwi() const { return mwi_; }
  void setMwi(bool v) { mwi_ = v; }
  const std::optional<std::string>& impi() const { return impi_; }
  void setImpi(std::optional<std::string> v) { impi_ = std::move(v); }
  const std::optional<std::string>& impu() const { return impu_; }
  void setImpu(std::optional<std::string> v) { impu_ = std::move(v); }
  const std::optional<std::string>& realm() const { return realm_; }
  // A realm with a port ("host:port") is stored as "sip:host:port"; any
  // other value unchanged; null stays null.
  void setRealm(const std::optional<std::string>& realm);
  const std::optional<std::string>& pcscfHost() const { return pcscfHost_; }
  void setPcscfHost(std::optional<std::string> v) { pcscfHost_ = std::move(v); }
  int pcscfPort() const { return pcscfPort_; }
  void setPcscfPort(int v) { pcscfPort_ = v; }
  const std::optional<std::string>& transport() const { return transport_; }
  void setTransport(std::optional<std::string> v) { transport_ = std::move(v); }
  const std::optional<std::string>& ipVersion() const { return ipVersion_; }
  void setIpVersion(std::optional<std::string> v) { ipVersion_ = std::move(v); }
  bool ipsecSecAgree() const { return ipsecSecAgree_; }
  void setIpsecSecAgree(bool v) { ipsecSecAgree_ = v; }
  const std::optional<std::string>& localIp() const { return localIp_; }
  void setLocalIp(std::optional<std::string> v) { localIp_ = std::move(v); }
  bool hackAoR() const { return hackAoR_; }
  void setHackAoR(bool v) { hackAoR_ = v; }

 private:
  bool presence_ = false;
  bool xcap_ = false;
  bool presenceRLS_ = false;
  bool presencePub_ = false;
  bool presenceSub_ = false;
  bool mwi_ = false;
  std::optional<std::string> impi_;
  std::optional<std::string> impu_;
  std::optional<std::string> realm_;
  std::optional<std::string> pcscfHost_;
  int pcscfPort_ = 0;
  std::optional<std::string> transport_;
  std::optional<std::string> ipVersion_;
  bool ipsecSecAgree_ = false;
  std::optional<std::string> localIp_;
  bool hackAoR_ = false;
};
