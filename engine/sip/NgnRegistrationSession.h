// The REGISTER of the SIP service, with the values the registrar returned
// in its answer ("X-Web", "X-ID", "X-Tag"). Wraps one binding
// RegistrationSession.
//
// Threads: made on the registering thread; the bridge writes the header
// values on the stack's thread (guarded).
// Ownership: shared; held by the services and screens that use it; its
// kind's session table lists it weakly, so it lives until the last holder
// releases it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/sip/NgnSipSession.h"

class RegistrationSession;

// The setting that keeps this installation's registration name, a
// "urn:uuid:..." sent as "+sip.instance" (RFC 5626): made once and kept, so
// a client started again after a crash replaces the binding its previous
// run left at the registrar.
inline constexpr char kSipInstanceSetting[] = "IDENTITY_SIP_INSTANCE";

class NgnRegistrationSession : public NgnSipSession, public NgnSessionTableOps<NgnRegistrationSession> {
 public:
  ~NgnRegistrationSession() override;
  SipSession* getSession() const override;

  // Null ("Null Sip Stack") without a stack. `expires` is the REGISTER's
  // expiry in seconds (the setting "NETWORK_REGISTRATION_TIMEOUT").
  static std::shared_ptr<NgnRegistrationSession> createOutgoingSessionWithStack(
      const std::shared_ptr<NgnSipStack>& stack, unsigned expires,
      const std::optional<std::string>& toUri = std::nullopt);

  bool register_();
  bool unRegister();

  std::string mXWebUrl() const;
  void setMXWebUrl(const std::string& value);
  std::string mXZEVRIId() const;
  void setMXZEVRIId(const std::string& value);
  std::string mXTag() const;
  void setMXTag(const std::string& value);

 private:
  explicit NgnRegistrationSession(std::shared_ptr<NgnSipStack> stack);
  std::unique_ptr<RegistrationSession> _mSession;
  mutable std::mutex valuesMutex_;
  std::string _mXWebUrl, _mXZEVRIId, _mXTag;
};
