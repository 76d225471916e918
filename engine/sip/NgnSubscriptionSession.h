// SIP SUBSCRIBE/NOTIFY: serves incoming presence subscriptions (accepted by
// the bridge and answered with a NOTIFY of the own presence) and subscribes
// to the usual event packages. Wraps one binding SubscriptionSession.
//
// Threads: any thread; incoming sessions are made on the stack's thread.
// Ownership: shared; held by the services and screens that use it; its
// kind's session table lists it weakly, so it lives until the last holder
// releases it.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "engine/sip/NgnSipSession.h"

class SubscriptionSession;
class SipMessage;

// Package of an Event header value (any case); unknown names are presence,
// a missing one is conference. Never gives EventPackage_PresenceList.
NgnEventPackage NgnEventPackageFromName(const std::optional<std::string>& name);

class NgnSubscriptionSession : public NgnSipSession, public NgnSessionTableOps<NgnSubscriptionSession> {
 public:
  ~NgnSubscriptionSession() override;
  SipSession* getSession() const override;

  static std::shared_ptr<NgnSubscriptionSession> createOutgoingSessionWithStack(
      const std::shared_ptr<NgnSipStack>& stack, const std::optional<std::string>& toUri = std::nullopt,
      NgnEventPackage package = EventPackage_Presence);
  static std::shared_ptr<NgnSubscriptionSession> takeIncomingSessionWithSipStack(
      const std::shared_ptr<NgnSipStack>& stack, std::unique_ptr<SubscriptionSession>* binding,
      const SipMessage* message);

  bool subscribe();
  bool unSubscribe();
  bool accept(const ActionConfig* config = nullptr);
  bool reject(const ActionConfig* config = nullptr);
  // NOTIFY with the PIDF document of the status (numbering of the presence
  // service), "Subscription-State: active;expires=N" and "Event: presence".
  bool sendPresence(const std::string& entityUri, int status, const std::optional<std::string>& note = std::nullopt);

  NgnEventPackage eventPackage() const { return _mPackage; }
  // Seconds; 0 means 300.
  int expires() const { return _mExpires.load(); }
  void setExpires(int seconds) { _mExpires = seconds; }

 private:
  NgnSubscriptionSession(std::shared_ptr<NgnSipStack> stack, std::unique_ptr<SubscriptionSession> binding,
                         const std::optional<std::string>& uri, NgnEventPackage package);
  unsigned effectiveExpires() const;

  std::unique_ptr<SubscriptionSession> _mSession;
  NgnEventPackage _mPackage;
  std::atomic<int> _mExpires{0};
};
